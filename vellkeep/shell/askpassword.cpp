/*
 * Passes a password question to the prompter, and holds the modal dialog that can answer it: the
 * dialog is built on the stack, runs its own event loop and hands its result straight back to the
 * waiting caller.
 */
#include "vellkeep/shell/askpassword.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/widgets.h"

namespace vk {

std::optional<QString> ask_password(QWidget* parent, const QString& title, const QString& why)
{
    return prompter().ask_password(parent, title, why);
}

std::optional<QString> run_password_prompt(QWidget* parent, const QString& title, const QString& why)
{
    QDialog d(parent);
    d.setWindowTitle(title);
    d.setMinimumWidth(420);
    auto* v = new QVBoxLayout(&d);
    v->addWidget(lbl(title, QStringLiteral("h2")));
    if (!why.isEmpty())
        v->addWidget(lbl(why, QStringLiteral("muted"), true));
    // The layout makes this field a child of `d`, so it is deleted with the dialog; its text must
    // be copied out before the function returns.
    QLineEdit* pw = pw_field(QStringLiteral("Master password"));
    v->addWidget(pw);
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(bb, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(bb, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    v->addWidget(bb);
    pw->setFocus();
    if (d.exec() == QDialog::Accepted)
        return pw->text();
    return std::nullopt;
}

} // namespace vk
