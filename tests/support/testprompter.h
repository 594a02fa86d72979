#pragma once
// A Prompter that answers dialogs in tests. While it lives it is the current
// prompter. Answers are taken first-in first-out from the queues; with an
// empty queue a dialog gets the "cancel" answer (No / Cancel / no value /
// empty file name / QDialog::Rejected). Every call is recorded.
//
//     vk::test::TestPrompter p;
//     p.buttons << QMessageBox::Yes;
//     p.files << "/tmp/x.txt";
//     ... run the code ...
//     QCOMPARE(p.calls.size(), 2);
//     QCOMPARE(p.calls[0].kind, "question");

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "vellkeep/shell/prompter.h"

namespace vk::test {

struct PromptCall {
    PromptCall(QString kind_ = {}, QString title_ = {}, QString text_ = {}, QString filter_ = {},
               QWidget* parent_ = nullptr)
        : kind(std::move(kind_)), title(std::move(title_)), text(std::move(text_)), filter(std::move(filter_)),
          parent(parent_)
    {
    }
    QString kind;     // "question", "ask", "choose", "warning", "information", "critical", "get_text",
                      // "get_int", "get_item", "open_file", "save_file", "directory",
                      // "dialog", "password"
    QString title;    // title or caption
    QString text;     // message text, label, proposed file/dir, or the why line
    QString filter;   // file dialogs
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;   // ask() and choose()
    QStringList choices;                            // choose(): the own buttons' texts
    QString initial;                                // get_text(): the text proposed
};

class TestPrompter : public Prompter {
public:
    TestPrompter();
    ~TestPrompter() override;

    QList<PromptCall> calls;
    QList<QMessageBox::StandardButton> buttons;   // question(), ask()
    QList<int> chosen;                            // choose(): the own button's index, -1 cancels
    QList<std::optional<QString>> texts;          // get_text(), get_item(), ask_password()
    QList<std::optional<int>> ints;               // get_int()
    QList<QString> files;                         // open/save/directory ("" = cancel)
    // Runs a program dialog instead of exec(); the default rejects it.
    std::function<int(QDialog&)> on_dialog;

    // The kinds of all calls, in order.
    QStringList kinds() const;
    // The last call of `kind`, or an empty record.
    PromptCall last(const QString& kind) const;

    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton def) override;
    QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton def) override;
    int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
               const QList<QPair<QString, QMessageBox::ButtonRole>>& own, bool cancel) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    void critical(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                    QLineEdit::EchoMode mode, const QString& text) override;
    std::optional<int> get_int(QWidget* parent, const QString& title, const QString& label, int value,
                               int min, int max, int step) override;
    std::optional<QString> get_item(QWidget* parent, const QString& title, const QString& label,
                                    const QStringList& items, int current, bool editable) override;
    QString open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override;
    QString save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                           const QString& filter) override;
    QString existing_directory(QWidget* parent, const QString& caption, const QString& dir) override;
    int exec_dialog(QDialog& dlg) override;
    std::optional<QString> ask_password(QWidget* parent, const QString& title,
                                        const QString& why) override;

private:
    QMessageBox::StandardButton next_button(QMessageBox::StandardButtons bs);
    QString next_file();
    std::optional<QString> next_text();
};

} // namespace vk::test
