// The settings page of a cloud vault: facts about the account (it changes
// nothing; the account is managed on the website), then this computer's
// preferences.

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/fitlabel.h"
#include "vellkeep/shell/widgets.h"

namespace vk {

namespace {

// A whole number of the account record as the service sent it; 0 for one
// that isn't a number or that no setting could hold.
qint64 number(const Json& v)
{
    if (!v.is_number())
        return 0;
    const double x = v.get<double>();
    return std::isfinite(x) && std::fabs(x) < 9.0e15 ? qint64(x) : 0;
}

QString grouped(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return n < 0 ? QStringLiteral("-") + digits : digits;
}

} // namespace

// "Master key: <type> (...) · AES-256-GCM. ..." for the account's kdf.
QString cloud_kdf_text(const Json& kdf)
{
    const QString type = json_text(member(kdf, "type"));
    QString t = QStringLiteral("Master key: ") + type;
    if (type == QStringLiteral("argon2id"))
        t += QStringLiteral(" (") + QString::number(number(member(kdf, "memory")) / 1024) + QStringLiteral(" MiB, ")
             + QString::number(number(member(kdf, "iterations"))) + QStringLiteral(" passes)");
    else
        t += QStringLiteral(" (") + grouped(number(member(kdf, "iterations"))) + QStringLiteral(" rounds)");
    return t + QStringLiteral(" \u00B7 AES-256-GCM. Items are encrypted on this computer before they're uploaded.");
}

void MainWindow::page_settings_cloud(QVBoxLayout* lay)
{
    auto cv = std::dynamic_pointer_cast<CloudVault>(v);
    const Json user = cv ? cv->user() : Json::object();
    const QString server = cv ? cv->api->server : QString();
    const Json& keys = member(user, "keys");
    const int nkeys = keys.is_array() ? int(keys.size()) : 0;
    const bool two_step = is_set(user, "totp") || nkeys > 0;
    const bool recovery = is_set(user, "hasRecovery");
    const QString sep = QStringLiteral("   \u00B7   ");
    const QString status = (two_step ? QStringLiteral("✓ Two-step login is on") : QStringLiteral("⚠ Two-step login is off"))
                           + sep + (recovery ? QStringLiteral("✓ Recovery key set") : QStringLiteral("⚠ No recovery key"))
                           + sep + QString::number(nkeys) + QStringLiteral(" security key(s)");
    lay->addWidget(card({
        lbl(QStringLiteral("Keystead Cloud account"), QStringLiteral("h2")),
        // A long address breaks anywhere rather than widen the page.
        fit_lbl(QStringLiteral("Signed in as ") + json_text(member(user, "email")) + QStringLiteral(" on ") + server,
                QString(), true, true),
        lbl(cloud_kdf_text(member(user, "kdf")), QStringLiteral("muted"), true),
        lbl(status, two_step && recovery ? QString() : QStringLiteral("warn"), true),
        lbl(QStringLiteral("Master password, recovery key, YubiKeys and two-step login are managed on the website, so "
                           "they stay the same everywhere. Changes made on the website or another computer appear here "
                           "within a minute."),
            QStringLiteral("muted"), true),
        row({btn(QStringLiteral("Open account settings on the website"),
                 [server] { QDesktopServices::openUrl(QUrl(server + QStringLiteral("/"))); }, QStringLiteral("primary"))}),
    }));
    prefs_card(lay);
}

} // namespace vk
