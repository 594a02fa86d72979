#pragma once
// The modal dialog that shows a vault's recovery key the one time it exists
// in readable form. It lets the user copy it or save it as a text file and
// cannot be closed (Escape, the close button) until the box "I saved my
// recovery key somewhere safe." is ticked. Show it with
// prompter().exec_dialog(dlg); the result code does not matter.

#include <QDialog>
#include <QString>

class QCheckBox;
class QPushButton;

namespace vk {

class RecoveryKeyDialog : public QDialog {
    Q_OBJECT
public:
    RecoveryKeyDialog(QWidget* parent, const QString& text, const QString& vault_path);

    // Closes only while the box is ticked.
    void reject() override;
    // Puts the key on the clipboard, marked as a secret; no timed clear.
    void copy_it();
    // Asks for a file and writes the key file (owner-only, UTF-8, CRLF).
    void save();

    // The text of the key file, "Created:" at `created` (local time).
    static QByteArray file_text(const QString& text, const QString& vault_path, const QDateTime& created);

    QCheckBox* ack = nullptr;
    QPushButton* done = nullptr;

private:
    QString text_;
    QString vault_path_;
};

} // namespace vk
