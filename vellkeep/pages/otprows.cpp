#include "vellkeep/pages/otprows.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVariant>

#include "vellkeep/core/clock.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/tools/otp.h"

namespace vk {

void refresh_code_rows(std::vector<OtpWidgetRow>& rows)
{
    // The seconds come from the clock at every tick, never from counting
    // ticks, so a late timer shows the right code.
    const double t = now();
    for (OtpWidgetRow& row : rows) {
        if (!row.code)
            continue;
        try {
            const TotpCode c = totp(row.key, t);
            row.code->setText(code_display(c.code));
            row.code->setProperty("raw", c.code);
            row.code->setProperty("ok", true);
            if (row.secs) {
                row.secs->setText(QString::number(c.seconds_left) + u's');
                // Setting a style sheet polishes the label anew, so only a
                // change is set.
                const QString look = c.seconds_left <= 5 ? QStringLiteral("color:#c62f2f; font-weight:700;") : QString();
                if (row.secs->styleSheet() != look)
                    row.secs->setStyleSheet(look);
            }
            if (row.bar) {
                row.bar->setMaximum(c.period);
                row.bar->setValue(c.seconds_left);
            }
        } catch (...) {
            row.code->setText(QStringLiteral("invalid key"));
            row.code->setProperty("ok", false);
        }
    }
}

void start_code_rows(QTimer* timer, std::vector<OtpWidgetRow>& rows)
{
    refresh_code_rows(rows);
    timer->setTimerType(Qt::PreciseTimer);
    timer->start(1000);
}

QString otp_copy_text(const QLabel* code)
{
    if (!code || !code->property("ok").toBool())
        return QString();
    return code->property("raw").toString();
}

} // namespace vk
