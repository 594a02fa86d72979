#pragma once
// Drives a real modal dialog from a test: `fn` runs with the next widget
// that becomes the active modal widget (a QMessageBox, a QDialog, ...),
// once the event loop of its exec() is running. Call it before the code
// that opens the dialog.
//
//     vk::test::on_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->accept(); });
//     const auto r = ask_password(&win, "Current master password");

#include <QWidget>
#include <functional>

namespace vk::test {

// Gives up (without calling fn) after `timeout_ms`.
void on_modal(std::function<void(QWidget*)> fn, int timeout_ms = 10000);

} // namespace vk::test
