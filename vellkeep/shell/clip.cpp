#include "vellkeep/shell/clip.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "vellkeep/platform/clipformats.h"
#include "vellkeep/shell/prefs.h"

namespace vk {

namespace {

// clipSeconds as whole seconds, any fraction cut off: 30 when missing or not
// a number, 0 (never clear by timer) when below 0.
long long clip_seconds(const Json& d)
{
    if (!d.is_object() || !d.contains("clipSeconds"))
        return 30;
    const Json& v = d["clipSeconds"];
    if (v.is_number_integer())
        return v.is_number_unsigned() ? (long long)std::min<unsigned long long>(v.get<unsigned long long>(), 2000000)
                                      : std::clamp<long long>(v.get<long long>(), 0, 2000000);
    if (v.is_number_float()) {
        const double x = v.get<double>();
        if (!(x > 0))
            return 0;
        return (long long)std::min(x, 2.0e6);
    }
    return 30;
}

} // namespace

Clip::Clip(Prefs& p, std::function<void(const QString&)> toast_fn)
    : prefs(p), toast(std::move(toast_fn))
{
    t.setSingleShot(true);
    QObject::connect(&t, &QTimer::timeout, &t, [this] { clear(); });
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, &t, [this] { clear(); });
}

// A guard that goes away while it still holds a secret (its window was
// destroyed without a lock) clears it under the same rule, so the secret
// does not stay behind without a timer.
Clip::~Clip()
{
    if (last && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        clear();
}

void Clip::copy(const QString& text, const QString& what)
{
    QGuiApplication::clipboard()->setMimeData(secret_mime(text), QClipboard::Clipboard);
    last = text;
    const long long secs = clip_seconds(prefs.d);
    QString msg = what + QStringLiteral(" copied");
    if (secs != 0)
        msg += QStringLiteral(" \u00B7 clears in ") + QString::number(secs) + QLatin1Char('s');
    if (toast)
        toast(msg);
    if (secs != 0) {
        t.start(int(secs * 1000));
    }
}

void Clip::clear()
{
    if (last) {
        QClipboard* cb = QGuiApplication::clipboard();
        if (cb->text(QClipboard::Clipboard) == *last)
            cb->clear(QClipboard::Clipboard);
    }
    last.reset();
}

} // namespace vk
