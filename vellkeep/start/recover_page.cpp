// The recovery page: open the chosen vault file with its recovery key and
// set a new master password in the same step.

#include "vellkeep/start/startwindow.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "vellkeep/core/text.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/start_util.h"

namespace vk {

void StartWindow::_recover_page()
{
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setSpacing(8);
    lay->addWidget(lbl(QStringLiteral("Open with recovery key"), QStringLiteral("h2")));
    lay->addWidget(lbl(QStringLiteral("Use this if you forgot your master password or lost your YubiKey. "
                                      "You'll set a new master password, and any YubiKeys on this vault are "
                                      "removed (add them again in Settings). Your recovery key keeps working."),
                       QStringLiteral("muted"), true));
    lay->addWidget(lbl(QStringLiteral("Recovery key"), QStringLiteral("fieldlabel")));
    rk = new QPlainTextEdit;
    rk->setFixedHeight(70);
    rk->setPlaceholderText(QStringLiteral("XXXX-XXXX-XXXX-…  (13 groups of 4)"));
    rk->setStyleSheet(QStringLiteral("font-family: Consolas, monospace; font-size: 11pt;"));
    lay->addWidget(rk);
    lay->addWidget(lbl(QStringLiteral("New master password"), QStringLiteral("fieldlabel")));
    rp1 = pw_field(QStringLiteral("New master password"));
    lay->addWidget(rp1);
    lay->addWidget(new Meter(rp1));
    rp2 = pw_field(QStringLiteral("Again"));
    lay->addWidget(rp2);
    rec_btn = btn(QStringLiteral("Open and set new password"), [this] { recover(); }, QStringLiteral("primary"));
    lay->addWidget(rec_btn);
    lay->addLayout(row({btn(QStringLiteral("Back"), [this] { show_unlock(); })}));
    lay->addStretch(1);
    stack->addWidget(page);
    p_recover = page;
}

// Works on the vault selected on the unlock page. Without one it stays there and says so, as the
// recovery page has no file field of its own.
void StartWindow::show_recover()
{
    // The path is the item's data, which may differ from the text the box displays.
    QString path = vault_box->currentData().toString();
    if (path.isEmpty()) {
        status->setText(QStringLiteral("Choose the vault file first."));
        return;
    }
    stack->setCurrentWidget(p_recover);
    status->setText(QStringLiteral("Vault: ") + path);
    rk->setFocus();
}

// Follows the same pattern as create(): check the form, disable the button as a busy flag, run the
// job, then open the vault or show the error.
void StartWindow::recover()
{
    if (!rec_btn->isEnabled())
        return;
    QString path = vault_box->currentData().toString();
    QString key = rk->toPlainText();
    QString password = rp1->text();
    if (password != rp2->text()) {
        status->setText(QStringLiteral("The two passwords don't match."));
        return;
    }
    // The same rule as for a new vault, so recovery can't be used to set a password that create()
    // would refuse.
    if (!new_password_ok(password)) {
        status->setText(QStringLiteral("Use a longer, stronger master password."));
        return;
    }
    rec_btn->setEnabled(false);
    status->setText(QStringLiteral("Checking recovery key…"));

    QPointer<StartWindow> self(this);
    run_bg(this,
        [path, key, password] {
            // The order matters: the new password is set on the vault the recovery key has opened.
            // If opening throws, set_master_password() isn't reached. If setting the password
            // throws, the callback gets an error and the vault isn't opened in the program, so
            // success means both steps were done.
            std::shared_ptr<Vault> v = Vault::open_with_recovery(path, key);
            v->set_master_password(password);
            return std::shared_ptr<VaultInterface>(std::move(v));
        },
        [self](std::optional<std::shared_ptr<VaultInterface>> result, BgError error) {
            if (!self)
                return;
            self->rec_btn->setEnabled(true);
            if (error) {
                // The recovery key and both passwords stay in their fields after a failure, so one
                // wrong character in a long key can be corrected without typing it all again.
                self->status->setText(job_error(error, QStringLiteral("That recovery key doesn't open this vault.")));
                return;
            }
            self->rk->clear();
            self->rp1->clear();
            self->rp2->clear();
            // Reached only without an error, when the result holds a vault. _open() also empties
            // the secret fields of the other pages before it announces the vault.
            self->_open(std::move(*result));
        });
}

} // namespace vk
