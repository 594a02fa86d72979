#pragma once
// Every modal question, input dialog, file dialog and program dialog goes
// through the current Prompter, so tests answer them without a person
// (tests/support/testprompter.h). The default Prompter shows the real Qt
// dialogs; message boxes show their text as plain text.
//
//     if (prompter().question(this, "Delete", "Delete this entry?") == QMessageBox::Yes) ...
//     const QString f = prompter().open_file_name(this, "Open vault", dir, "Keystead vault (*.vellkeep)");
//     prompter().exec_dialog(dlg);   // instead of dlg.exec()

#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <optional>

class QDialog;
class QWidget;

namespace vk {

class Prompter {
public:
    virtual ~Prompter();

    // Message boxes. question() returns the button chosen (Escape or closing
    // gives the escape button, normally No or Cancel).
    virtual QMessageBox::StandardButton question(
        QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton def = QMessageBox::NoButton);
    // A box with `icon` and standard buttons (question() is this with the
    // question icon); the button chosen, the escape button on Escape.
    virtual QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton def = QMessageBox::NoButton);
    // A box with buttons of its own (text and role, added in order) and,
    // with `cancel`, the standard Cancel button after them; no default
    // button. Returns the index of the own button chosen, or -1 (Cancel,
    // Escape, closing).
    virtual int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                       const QList<QPair<QString, QMessageBox::ButtonRole>>& own, bool cancel = true);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    virtual void critical(QWidget* parent, const QString& title, const QString& text);

    // Input dialogs: no value when cancelled.
    virtual std::optional<QString> get_text(
        QWidget* parent, const QString& title, const QString& label,
        QLineEdit::EchoMode mode = QLineEdit::Normal, const QString& text = {});
    virtual std::optional<int> get_int(
        QWidget* parent, const QString& title, const QString& label,
        int value = 0, int min = -2147483647, int max = 2147483647, int step = 1);
    virtual std::optional<QString> get_item(
        QWidget* parent, const QString& title, const QString& label,
        const QStringList& items, int current = 0, bool editable = false);

    // File dialogs: the empty text when cancelled. They open large enough
    // to read, in a folder that exists (see file_dialog_start).
    virtual QString open_file_name(QWidget* parent, const QString& caption,
                                   const QString& dir = {}, const QString& filter = {});
    virtual QString save_file_name(QWidget* parent, const QString& caption,
                                   const QString& dir = {}, const QString& filter = {});
    virtual QString existing_directory(QWidget* parent, const QString& caption,
                                       const QString& dir = {});

    // The program's own modal dialogs (recovery key, QR scan, ...): runs
    // `dlg` modally and returns its result code. Default: dlg.exec().
    virtual int exec_dialog(QDialog& dlg);

    // The master-password prompt (askpassword.h); default: the real dialog.
    virtual std::optional<QString> ask_password(QWidget* parent, const QString& title,
                                                const QString& why);
};

// Where the default file dialogs open for a given `dir`: the folder (an
// existing one: `dir` itself, its nearest existing parent, or the home
// folder) and the file name proposed in the name box (empty for none).
struct FileDialogStart {
    QString folder;
    QString name;
};
FileDialogStart file_dialog_start(const QString& dir, bool save);

// The current prompter (the default one unless a test installed another).
Prompter& prompter();
// Installs `p` (not owned); nullptr restores the default.
void set_prompter(Prompter* p);

} // namespace vk
