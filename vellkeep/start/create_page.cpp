// The create page: a new vault file with a master password; its recovery
// key is shown once before the vault opens.

#include "vellkeep/start/startwindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "vellkeep/core/text.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/start_util.h"

namespace vk {

// Built once by the constructor, before set_mode() picks the first page: with no recent vaults in
// local mode, that is this one.
void StartWindow::_create_page()
{
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setSpacing(8);
    lay->addWidget(lbl(QStringLiteral("Create a new vault"), QStringLiteral("h2")));
    lay->addWidget(lbl(QStringLiteral("Save vault as"), QStringLiteral("fieldlabel")));
    new_path = new QLineEdit(default_vault_path());
    lay->addLayout(row({new_path, btn(QStringLiteral("Change…"), [this] { pick_new(); })}, false));
    lay->addWidget(lbl(QStringLiteral("Master password"), QStringLiteral("fieldlabel")));
    np1 = pw_field(QStringLiteral("At least 12 characters"));
    lay->addWidget(np1);
    lay->addWidget(new Meter(np1));
    lay->addWidget(lbl(QStringLiteral("Master password again"), QStringLiteral("fieldlabel")));
    np2 = pw_field(QStringLiteral("Again"));
    lay->addWidget(np2);
    ack = new WrapCheck(amp_text(QStringLiteral("I understand: if I forget my master password AND lose my recovery key, nobody can open this vault.")));
    ack->setStyleSheet(QStringLiteral("QCheckBox { background: rgba(245,158,11,0.12); border: 1px solid rgba(245,158,11,0.4); padding:8px; border-radius:8px; color:#fbbf24; }"));
    lay->addWidget(ack);
    create_btn = btn(QStringLiteral("Create vault"), [this] { create(); }, QStringLiteral("primary"));
    lay->addWidget(create_btn);
    back_c = btn(QStringLiteral("Back to unlock"), [this] { show_unlock(); });
    lay->addLayout(row({back_c}));
    lay->addStretch(1);
    stack->addWidget(page);
    p_create = page;
}

void StartWindow::show_create()
{
    auto it = prefs.d.find("recent");
    // With no recent vault there is nothing to unlock, so the way back is hidden. find() is used
    // because operator[] would add an empty "recent" entry to the preferences.
    back_c->setVisible(it != prefs.d.end() && it->is_array() && !it->empty());
    stack->setCurrentWidget(p_create);
    status->setText(QString());
    np1->setFocus();
}

void StartWindow::pick_new()
{
    QString f = prompter().save_file_name(this, QStringLiteral("Save vault as"), new_path->text(),
                                     QStringLiteral("Keystead vault (*.vellkeep)"));
    // An empty name means the dialog was cancelled; the path already in the field stays.
    if (f.isEmpty())
        return;
    // Choosing "home" gives "home.vellkeep". This applies to names from the dialog only; create()
    // takes a typed path without adding an ending.
    if (!f.endsWith(QLatin1String(".vellkeep")))
        f += QStringLiteral(".vellkeep");
    new_path->setText(f);
}

// All checks run before the worker starts, and the first one that fails sets the status text and
// leaves every field as typed.
void StartWindow::create()
{
    // The disabled button doubles as the busy flag: it is switched off just before the job starts
    // and on again when the result arrives.
    if (!create_btn->isEnabled())
        return;
    // A relative path is made absolute now, so the existence check and the
    // recent list both see the file that will be written.
    QString typed = strip(new_path->text());
    // From /home/ann, "old/../my.vellkeep" becomes "/home/ann/my.vellkeep". An empty field gives
    // the current folder itself, which exists, so the existence check below turns it away.
    QString path = QDir::cleanPath(QDir::current().absoluteFilePath(typed));
    QString password = np1->text();
    if (password != np2->text()) {
        status->setText(QStringLiteral("The two passwords don't match."));
        return;
    }
    if (!new_password_ok(password)) {
        status->setText(QStringLiteral("Use a longer, stronger master password (12+ characters)."));
        return;
    }
    if (!ack->isChecked()) {
        status->setText(QStringLiteral("Tick the box to confirm you understand there's no reset."));
        return;
    }
    if (QFileInfo::exists(path)) {
        status->setText(QStringLiteral("A file with that name already exists. Choose another name."));
        return;
    }
    create_btn->setEnabled(false);
    status->setText(QStringLiteral("Creating…"));

    QPointer<StartWindow> self(this);
    run_bg(this,
        [path, password] {
            // Runs on the worker with copies of the path and password. An exception here reaches
            // the callback below as its error.
            auto [v, key] = Vault::create(path, password);
            return Created{std::shared_ptr<VaultInterface>(std::move(v)), key};
        },
        [self, path](std::optional<Created> result, BgError error) {
            if (!self)
                return;
            self->create_btn->setEnabled(true);
            if (error) {
                self->status->setText(error.text());
                return;
            }
            Created c = std::move(*result);
            // Emptied before the dialog opens, so the master password doesn't sit in the fields
            // for as long as the recovery key is on screen.
            self->np1->clear();
            self->np2->clear();
            // The key is shown even when the recent list can't be saved:
            // it exists nowhere else.
            QString err = self->_add_recent(path);
            {
                RecoveryKeyDialog dlg(self, c.key, path);
                prompter().exec_dialog(dlg);
            }
            // Checked a second time because the window may have gone away while the dialog was up.
            if (!self)
                return;
            // The save error was held back until now so that it can't come between the user and
            // the recovery key. It is only a warning: the vault exists and opens all the same.
            if (!err.isEmpty())
                prompter().warning(self, QStringLiteral("Couldn't save the recent vaults"), err);
            self->_open(std::move(c.v));
        });
}

} // namespace vk
