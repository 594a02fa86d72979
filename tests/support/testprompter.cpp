/*
 * Replaces interactive dialogs: each override appends a PromptCall to calls and then returns at
 * once, so code under test runs without a user. Several kinds of prompt share one queue:
 * question() and ask() take from buttons, the text, item and password prompts from texts, and the
 * three file pickers from files. A test must therefore queue answers in the order in which the
 * code will ask. The constructor installs the object as the current prompter and the destructor
 * clears it.
 */
#include "tests/support/testprompter.h"

namespace vk::test {

TestPrompter::TestPrompter()
{
    set_prompter(this);
}

TestPrompter::~TestPrompter()
{
    // The prompter that was current before is not put back, so two of these should not overlap in
    // lifetime.
    set_prompter(nullptr);
}

QStringList TestPrompter::kinds() const
{
    QStringList k;
    for (const auto& c : calls)
        k << c.kind;
    return k;
}

PromptCall TestPrompter::last(const QString& kind) const
{
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->kind == kind)
            return *it;
    return {};
}

QMessageBox::StandardButton TestPrompter::next_button(QMessageBox::StandardButtons bs)
{
    // A queued button is returned as it is, without a check that the dialog offered it.
    if (!buttons.isEmpty())
        return buttons.takeFirst();
    // Cancel is tried before No: Yes|No|Cancel gives Cancel, Yes|No gives No, and Ok alone gives
    // NoButton.
    if (bs & QMessageBox::Cancel)
        return QMessageBox::Cancel;
    if (bs & QMessageBox::No)
        return QMessageBox::No;
    return QMessageBox::NoButton;
}

QString TestPrompter::next_file()
{
    return files.isEmpty() ? QString() : files.takeFirst();
}

std::optional<QString> TestPrompter::next_text()
{
    // A queued element may itself be nullopt, so a test can cancel one prompt and still answer the
    // next.
    return texts.isEmpty() ? std::nullopt : texts.takeFirst();
}

QMessageBox::StandardButton TestPrompter::question(QWidget* parent, const QString& title,
                                                   const QString& text,
                                                   QMessageBox::StandardButtons bs,
                                                   QMessageBox::StandardButton)
{
    calls.push_back({QStringLiteral("question"), title, text, {}, parent});
    return next_button(bs);
}

QMessageBox::StandardButton TestPrompter::ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons bs,
                                              QMessageBox::StandardButton)
{
    PromptCall c{QStringLiteral("ask"), title, text, {}, parent};
    c.icon = icon;
    calls.push_back(c);
    return next_button(bs);
}

int TestPrompter::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                         const QList<QPair<QString, QMessageBox::ButtonRole>>& own, bool)
{
    PromptCall c{QStringLiteral("choose"), title, text, {}, parent};
    c.icon = icon;
    for (const auto& b : own)
        c.choices << b.first;
    calls.push_back(c);
    // The result is an index into `own`, not a StandardButton; an empty queue gives -1, the same
    // as a queued cancel.
    return chosen.isEmpty() ? -1 : chosen.takeFirst();
}

void TestPrompter::warning(QWidget* parent, const QString& title, const QString& text)
{
    calls.push_back({QStringLiteral("warning"), title, text, {}, parent});
}

void TestPrompter::information(QWidget* parent, const QString& title, const QString& text)
{
    calls.push_back({QStringLiteral("information"), title, text, {}, parent});
}

void TestPrompter::critical(QWidget* parent, const QString& title, const QString& text)
{
    calls.push_back({QStringLiteral("critical"), title, text, {}, parent});
}

std::optional<QString> TestPrompter::get_text(QWidget* parent, const QString& title,
                                              const QString& label, QLineEdit::EchoMode,
                                              const QString& text)
{
    PromptCall c{QStringLiteral("get_text"), title, label, {}, parent};
    c.initial = text;
    calls.push_back(c);
    return next_text();
}

std::optional<int> TestPrompter::get_int(QWidget* parent, const QString& title, const QString& label,
                                         int, int, int, int)
{
    calls.push_back({QStringLiteral("get_int"), title, label, {}, parent});
    // The range and step are ignored, so a queued number outside min and max reaches the caller
    // unchanged.
    return ints.isEmpty() ? std::nullopt : ints.takeFirst();
}

std::optional<QString> TestPrompter::get_item(QWidget* parent, const QString& title,
                                              const QString& label, const QStringList&, int, bool)
{
    // The offered items are not recorded, and the queued text need not be one of them.
    calls.push_back({QStringLiteral("get_item"), title, label, {}, parent});
    return next_text();
}

QString TestPrompter::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter)
{
    // The proposed folder or file goes into the record's text field, as it does for the other two
    // pickers.
    calls.push_back({QStringLiteral("open_file"), caption, dir, filter, parent});
    return next_file();
}

QString TestPrompter::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                     const QString& filter)
{
    calls.push_back({QStringLiteral("save_file"), caption, dir, filter, parent});
    return next_file();
}

QString TestPrompter::existing_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    calls.push_back({QStringLiteral("directory"), caption, dir, {}, parent});
    return next_file();
}

int TestPrompter::exec_dialog(QDialog& dlg)
{
    // Recorded before on_dialog runs, so prompts raised from inside the handler come later in
    // calls than the dialog itself.
    calls.push_back({QStringLiteral("dialog"), dlg.windowTitle(), {}, {}, dlg.parentWidget()});
    if (on_dialog)
        return on_dialog(dlg);
    return QDialog::Rejected;
}

std::optional<QString> TestPrompter::ask_password(QWidget* parent, const QString& title,
                                                  const QString& why)
{
    calls.push_back({QStringLiteral("password"), title, why, {}, parent});
    return next_text();
}

} // namespace vk::test
