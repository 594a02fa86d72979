#pragma once
// The master-password prompt: asks once more for the master password in a
// small modal dialog over `parent`. Returns the typed text when the dialog
// is accepted (also an empty text), no value when it is cancelled. Checking
// the password is the caller's business.

#include <QString>
#include <optional>

class QWidget;

namespace vk {

// Goes through the prompter, so tests can answer it.
std::optional<QString> ask_password(QWidget* parent, const QString& title, const QString& why = {});

// The dialog itself (what the default prompter runs).
std::optional<QString> run_password_prompt(QWidget* parent, const QString& title, const QString& why);

} // namespace vk
