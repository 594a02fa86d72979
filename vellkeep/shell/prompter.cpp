#include "vellkeep/shell/prompter.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>

#include "vellkeep/shell/askpassword.h"

namespace vk {

namespace {

Prompter*& current()
{
    static Prompter* p = nullptr;
    return p;
}

QMessageBox::StandardButton box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton def)
{
    QMessageBox mb(icon, title, text, buttons, parent);
    mb.setTextFormat(Qt::PlainText);
    if (def != QMessageBox::NoButton)
        mb.setDefaultButton(def);
    return QMessageBox::StandardButton(mb.exec());
}

} // namespace

Prompter::~Prompter() = default;

QMessageBox::StandardButton Prompter::question(QWidget* parent, const QString& title,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton def)
{
    return box(parent, QMessageBox::Question, title, text, buttons, def);
}

QMessageBox::StandardButton Prompter::ask(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                          const QString& text, QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton def)
{
    return box(parent, icon, title, text, buttons, def);
}

int Prompter::choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                     const QList<QPair<QString, QMessageBox::ButtonRole>>& own, bool cancel)
{
    QMessageBox mb(icon, title, text, QMessageBox::NoButton, parent);
    mb.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> added;
    for (const auto& [label, role] : own)
        added << mb.addButton(label, role);
    if (cancel)
        mb.addButton(QMessageBox::Cancel);
    mb.exec();
    return int(added.indexOf(mb.clickedButton()));
}

void Prompter::warning(QWidget* parent, const QString& title, const QString& text)
{
    box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void Prompter::information(QWidget* parent, const QString& title, const QString& text)
{
    box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void Prompter::critical(QWidget* parent, const QString& title, const QString& text)
{
    box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

std::optional<QString> Prompter::get_text(QWidget* parent, const QString& title,
                                          const QString& label, QLineEdit::EchoMode mode,
                                          const QString& text)
{
    bool ok = false;
    const QString r = QInputDialog::getText(parent, title, label, mode, text, &ok);
    if (!ok)
        return std::nullopt;
    return r;
}

std::optional<int> Prompter::get_int(QWidget* parent, const QString& title, const QString& label,
                                     int value, int min, int max, int step)
{
    bool ok = false;
    const int r = QInputDialog::getInt(parent, title, label, value, min, max, step, &ok);
    if (!ok)
        return std::nullopt;
    return r;
}

std::optional<QString> Prompter::get_item(QWidget* parent, const QString& title,
                                          const QString& label, const QStringList& items,
                                          int current, bool editable)
{
    bool ok = false;
    const QString r = QInputDialog::getItem(parent, title, label, items, current, editable, &ok);
    if (!ok)
        return std::nullopt;
    return r;
}

QString Prompter::open_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString Prompter::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString Prompter::existing_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

int Prompter::exec_dialog(QDialog& dlg)
{
    return dlg.exec();
}

std::optional<QString> Prompter::ask_password(QWidget* parent, const QString& title,
                                              const QString& why)
{
    return run_password_prompt(parent, title, why);
}

Prompter& prompter()
{
    static Prompter fallback;
    Prompter* p = current();
    return p ? *p : fallback;
}

void set_prompter(Prompter* p)
{
    current() = p;
}

} // namespace vk
