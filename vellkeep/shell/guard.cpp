/*
 * Turns exceptions into reports: guarded() runs a callable, makes text of what it throws and hands
 * that to a sink built by one of the factories here.
 */
#include "vellkeep/shell/guard.h"

#include <QPointer>
#include <QWidget>

#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/runbg.h"

namespace vk {

ErrorSink box_sink(QWidget* parent, const QString& title)
{
    // The QPointer turns null when the parent is destroyed, so a late failure shows nothing;
    // had_parent keeps that apart from a sink made without a parent, which still shows its box.
    QPointer<QWidget> p(parent);
    const bool had_parent = parent != nullptr;
    return [p, had_parent, title](const QString& text) {
        if (had_parent && !p)
            return;
        prompter().warning(p, title, text);
    };
}

ErrorSink toast_sink(std::function<void(const QString&, bool)> toast)
{
    return [toast = std::move(toast)](const QString& text) {
        if (toast)
            toast(text, true);
    };
}

ErrorSink quiet_sink()
{
    return [](const QString&) {};
}

bool guarded(const ErrorSink& sink, const std::function<void()>& fn)
{
    QString text;
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        text = error_text(e);
    } catch (...) {
        text = QStringLiteral("Unexpected error");
    }
    try {
        if (sink)
            sink(text);
    } catch (...) {
    }
    return false;
}

} // namespace vk
