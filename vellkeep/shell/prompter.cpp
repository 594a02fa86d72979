/*
 * Implements the default Prompter on Qt's modal dialogs and keeps the pointer that prompter() and
 * set_prompter() share. Boxes with standard buttons go through box(), and the three file dialogs
 * through run_file_dialog(), which gets its folder and proposed name from file_dialog_start(). A
 * modal dialog runs its own event loop, so these calls return only after the user has answered,
 * and other events are handled in the meantime.
 */
#include "vellkeep/shell/prompter.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QGuiApplication>
#include <QInputDialog>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>

#include "vellkeep/platform/env.h"
#include "vellkeep/shell/askpassword.h"
#include "vellkeep/shell/widgets.h"

namespace vk {

namespace {

// Returns a reference so that set_prompter() can assign through it. Null means that the built-in
// Prompter answers.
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
    // Without this Qt guesses the format, and a message with a name such as "<b>x</b>" in it could
    // be shown as markup.
    mb.setTextFormat(Qt::PlainText);
    if (def != QMessageBox::NoButton)
        mb.setDefaultButton(def);
    // The cast holds because this box has standard buttons only; choose() adds its own and has to
    // look at clickedButton() instead.
    return QMessageBox::StandardButton(mb.exec());
}


// The size a file dialog opens at: wide enough for its columns, within the
// available area of the screen it shows on.
constexpr int FILE_DIALOG_W = 880;
constexpr int FILE_DIALOG_H = 560;

// Runs a file dialog that opens in `dir`. A save dialog proposes the last
// part of `dir` as the file name unless it is an existing folder; an open
// dialog proposes only an existing file. A folder that doesn't exist (a
// fresh home without "Downloads") gives way to its nearest existing parent,
// then the home folder, so the name box never holds a missing folder.
QString run_file_dialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QFileDialog::AcceptMode accept, QFileDialog::FileMode mode)
{
    const FileDialogStart at = file_dialog_start(dir, accept == QFileDialog::AcceptSave);
    QFileDialog dlg(parent, caption, at.folder, filter);
    dlg.setAcceptMode(accept);
    dlg.setFileMode(mode);
    if (mode == QFileDialog::Directory)
        dlg.setOption(QFileDialog::ShowDirsOnly);
    if (!at.name.isEmpty())
        dlg.selectFile(at.name);
    // Without a parent the primary screen counts; with no screen at all the wanted size itself is
    // the limit.
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() : QSize(FILE_DIALOG_W, FILE_DIALOG_H);
    // Each dimension is limited by itself: an available area of 800 x 600 gives a dialog of 800 x
    // 560.
    dlg.resize(QSize(FILE_DIALOG_W, FILE_DIALOG_H).boundedTo(room));
    // Qt's own dialog (a system dialog has none of these parts): the file
    // columns as wide as their texts, names taking the rest, and room for
    // the places on the left.
    if (auto* files = dlg.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* head = files->header();
        head->setStretchLastSection(false);
        head->setSectionResizeMode(QHeaderView::ResizeToContents);
        // Must follow the call for all columns, which would set column 0 back to the width of its
        // contents.
        head->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // A width of 880 splits into 176 and 704; subtracting for the second part keeps the sum exact
    // when the width isn't a multiple of 5.
    if (auto* split = dlg.findChild<QSplitter*>(QStringLiteral("splitter")))
        split->setSizes({dlg.width() / 5, dlg.width() - dlg.width() / 5});
    if (dlg.exec() != QDialog::Accepted)
        return QString();
    // value(0) gives an empty text for an empty list, which callers already take as cancelled.
    return dlg.selectedFiles().value(0);
}

} // namespace

// Example: "/data/out/a.txt" where only "/data" exists. Saving gives the folder "/data" and the
// name "a.txt"; opening gives the same folder and no name, since the file isn't there. An empty
// `dir` gives the home folder and no name.
FileDialogStart file_dialog_start(const QString& dir, bool save)
{
    FileDialogStart out;
    const QFileInfo fi(dir);
    if (!dir.isEmpty() && fi.isDir()) {
        out.folder = fi.absoluteFilePath();
        return out;
    }
    if (!dir.isEmpty() && (save || fi.isFile()))
        out.name = fi.fileName();
    QString up = dir.isEmpty() ? QString() : fi.absolutePath();
    // Climbs one level at a time until a folder exists. The parent of a root is the root itself,
    // so an unchanged path ends the climb; without that test a missing drive would loop forever.
    while (!up.isEmpty() && !QFileInfo(up).isDir()) {
        const QString parent = QFileInfo(up).absolutePath();
        up = parent == up ? QString() : parent;
    }
    out.folder = up.isEmpty() ? home_folder() : up;
    return out;
}

namespace {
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
        added << mb.addButton(amp_text(label), role);
    if (cancel)
        mb.addButton(QMessageBox::Cancel);
    mb.exec();
    // The standard Cancel button was never put in `added`, so indexOf() gives -1 for it; the
    // second own button gives 1.
    return int(added.indexOf(mb.clickedButton()));
}

void Prompter::warning(QWidget* parent, const QString& title, const QString& text)
{
    // Ok is the only button, so the result has nothing to tell and is dropped.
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
    // An accepted empty text is a valid answer, so only `ok` can tell it from a cancel.
    if (!ok)
        return std::nullopt;
    return r;
}

std::optional<int> Prompter::get_int(QWidget* parent, const QString& title, const QString& label,
                                     int value, int min, int max, int step)
{
    bool ok = false;
    const int r = QInputDialog::getInt(parent, title, label, value, min, max, step, &ok);
    // Any int may be an answer, so no return value could stand for a cancel.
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
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::AcceptOpen, QFileDialog::ExistingFile);
}

QString Prompter::save_file_name(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter)
{
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::AcceptSave, QFileDialog::AnyFile);
}

QString Prompter::existing_directory(QWidget* parent, const QString& caption, const QString& dir)
{
    // Directory mode makes run_file_dialog() list folders only, so no filter is needed.
    return run_file_dialog(parent, caption, dir, QString(), QFileDialog::AcceptOpen, QFileDialog::Directory);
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
    // The pointer is read on each call, so a newly installed prompter answers from the next call
    // on; a reference kept from before still leads to the old one.
    static Prompter fallback;
    Prompter* p = current();
    return p ? *p : fallback;
}

void set_prompter(Prompter* p)
{
    // Only the address is kept: `p` must outlive its installation, so install another or nullptr
    // before destroying it.
    current() = p;
}

} // namespace vk
