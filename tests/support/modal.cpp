/*
 * Waits for a modal widget by rearming a short single-shot timer, which also fires in the nested
 * event loop of a dialog.
 */
#include "tests/support/modal.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <memory>

namespace vk::test {

namespace {
void poll(std::shared_ptr<std::function<void(QWidget*)>> fn, QDeadlineTimer deadline)
{
    QWidget* w = QApplication::activeModalWidget();
    // Returning without a new timer makes fn run at most once.
    if (w && w->isVisible()) {
        (*fn)(w);
        return;
    }
    if (deadline.hasExpired())
        return;
    QTimer::singleShot(5, [fn, deadline] { poll(fn, deadline); });
}
} // namespace

void on_modal(std::function<void(QWidget*)> fn, int timeout_ms)
{
    // Shared, so each rearmed timer copies a pointer and not the function.
    auto shared = std::make_shared<std::function<void(QWidget*)>>(std::move(fn));
    const QDeadlineTimer deadline(timeout_ms);
    QTimer::singleShot(0, [shared, deadline] { poll(shared, deadline); });
}

} // namespace vk::test
