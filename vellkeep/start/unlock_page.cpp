// The unlock page: pick a recent vault file or browse for one, type the
// master password, unlock in the background (asking the YubiKey when the
// vault requires one).

#include "vellkeep/start/startwindow.h"

#include <QComboBox>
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

namespace {

const char* YK_NOTE = "This vault needs your YubiKey. Plug it in; you'll be asked to touch it after the password.";

// Whether the vault at `path` requires a YubiKey. Every failure of reading
// the file (a document that is valid JSON but no object included) comes
// back as a VaultError with a sentence for the user.
bool needs_yubikey(const QString& path)
{
    Json doc;
    try {
        doc = Vault::read_doc(path);
    } catch (const VaultError&) {
        // A VaultError already carries its sentence for the user, so it passes through as it is.
        // This handler has to stand before the general one, which would put a second "Can't read
        // the vault file" in front of it.
        throw;
    } catch (const std::exception& e) {
        throw VaultError(std::string("Can't read the vault file: ") + e.what());
    }
    if (!doc.is_object())
        throw VaultError("Can't read the vault file: it doesn't hold a vault document.");
    return is_set(doc, "requireYubiKey");
}

// The label puts the file name first and the folder after it: "/data/Family.vellkeep" shows as
// "Family.vellkeep   —   /data". It is for display only; the full path travels as the item's data,
// and that is what the other methods read.
QString item_text(const QString& path)
{
    QFileInfo fi(path);
    return fi.fileName() + QStringLiteral("   —   ") + QDir::toNativeSeparators(fi.path());
}

} // namespace

void StartWindow::_unlock_page()
{
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setSpacing(8);
    lay->addWidget(lbl(QStringLiteral("Unlock vault"), QStringLiteral("h2")));
    lay->addWidget(lbl(QStringLiteral("Vault file"), QStringLiteral("fieldlabel")));
    vault_box = new QComboBox;
    vault_box->setEditable(false);
    vault_box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    lay->addLayout(row({vault_box, btn(QStringLiteral("Browse…"), [this] { browse(); })}, false));
    lay->addWidget(lbl(QStringLiteral("A vault on a NAS works too: browse to it, for example "
                                      "\\\\nas\\shared\\Family.vellkeep. Several computers can use "
                                      "the same file; their changes are merged."),
                       QStringLiteral("muted"), true));
    lay->addWidget(lbl(QStringLiteral("Master password"), QStringLiteral("fieldlabel")));
    pw = pw_field();
    connect(pw, &QLineEdit::returnPressed, this, [this] { unlock(); });
    lay->addWidget(pw);
    unlock_btn = btn(QStringLiteral("Unlock"), [this] { unlock(); }, QStringLiteral("primary"));
    lay->addWidget(unlock_btn);
    yk_note = lbl(QString(), QStringLiteral("warn"), true);
    yk_note->hide();
    lay->addWidget(yk_note);
    lay->addSpacing(6);
    lay->addLayout(row({btn(QStringLiteral("Use recovery key"), [this] { show_recover(); }),
                        btn(QStringLiteral("Create new vault"), [this] { show_create(); })}));
    lay->addStretch(1);
    // Connected last, when yk_note exists, because _vault_changed uses that label.
    connect(vault_box, &QComboBox::currentIndexChanged, this, [this] { _vault_changed(); });
    stack->addWidget(page);
    p_unlock = page;
}

// Rebuilds the box from the "recent" list of the preferences. Filling and selecting would each
// emit currentIndexChanged, and each signal would make _vault_changed read a vault file, so
// signals are blocked and the check runs once at the end, for the final selection.
void StartWindow::_fill_recent(const QString& select)
{
    vault_box->blockSignals(true);
    vault_box->clear();
    auto it = prefs.d.find("recent");
    if (it != prefs.d.end() && it->is_array()) {
        for (const Json& p : *it) {
            if (!p.is_string())
                continue;
            QString path = qs(p.get<std::string>());
            vault_box->addItem(item_text(path), path);
        }
    }
    if (!select.isEmpty()) {
        // The search compares the stored path, not the label. A path that isn't in the list leaves
        // the selection as it was after filling.
        int i = vault_box->findData(select);
        if (i >= 0)
            vault_box->setCurrentIndex(i);
    }
    vault_box->blockSignals(false);
    _vault_changed();
}

void StartWindow::_vault_changed()
{
    QString path = vault_box->currentData().toString();
    // Hidden before the early return, so a note about the previous vault doesn't stay when the box
    // has become empty.
    yk_note->hide();
    if (vault_box->currentIndex() < 0)
        return;
    try {
        if (needs_yubikey(path)) {
            yk_note->setText(QString::fromUtf8(YK_NOTE));
            yk_note->show();
        }
    } catch (const VaultError& e) {
        // The label for the YubiKey hint also shows why a file couldn't be read. Choosing an
        // unreadable vault is therefore reported before a password is typed.
        yk_note->setText(QString::fromUtf8(e.what()));
        yk_note->show();
    }
}

void StartWindow::show_unlock(const QString& select)
{
    _fill_recent(select);
    stack->setCurrentWidget(p_unlock);
    status->setText(QString());
    pw->clear();
    pw->setFocus();
}

void StartWindow::browse()
{
    QString f = prompter().open_file_name(this, QStringLiteral("Open vault"),
                                     QFileInfo(default_vault_path()).path(),
                                     QStringLiteral("Keystead vault (*.vellkeep)"));
    if (f.isEmpty())
        return;
    // The path must be in the recent list before the box is refilled, since _fill_recent can
    // select only what that list holds. A failure text is shown last, after the refill.
    QString err = _add_recent(f);
    _fill_recent(f);
    if (!err.isEmpty())
        status->setText(err);
}

// Checks the input on the window's side, then opens the vault through run_bg and handles the
// outcome in the second callback. The disabled button doubles as the "busy" flag, so each way out
// of that callback must leave it enabled.
void StartWindow::unlock()
{
    // Return in the password field while an unlock runs starts no second one.
    if (!unlock_btn->isEnabled())
        return;
    if (vault_box->currentIndex() < 0 || vault_box->currentData().toString().isEmpty()) {
        status->setText(QStringLiteral("Choose a vault file."));
        return;
    }
    QString path = vault_box->currentData().toString();
    QString password = pw->text();
    if (password.isEmpty())
        return;
    bool needs_key = false;
    try {
        // The file is read again here rather than trusting the note on the page, as it may have
        // changed since it was selected.
        needs_key = needs_yubikey(path);
    } catch (const VaultError& e) {
        status->setText(QString::fromUtf8(e.what()));
        return;
    }
    // Disabled only after the checks above, whose early returns would otherwise leave the page
    // unusable.
    unlock_btn->setEnabled(false);
    QString s = QStringLiteral("Unlocking…");
    if (needs_key)
        s += QStringLiteral("  Touch your YubiKey when it blinks.");
    status->setText(s);

    // The job gets copies of the path, the password and the module pointer, so it doesn't reach
    // into the window. The QPointer turns null if the window is destroyed first, and the callback
    // then does nothing.
    YkModule* module = yk;
    QPointer<StartWindow> self(this);
    run_bg(this,
        [path, password, needs_key, module] {
            // Stays empty for a vault that needs no key; Vault::open gets it either way.
            YubiKeyResponse cb;
            if (needs_key)
                cb = module->responder({});
            return std::shared_ptr<VaultInterface>(Vault::open(path, password, cb));
        },
        [self, path](std::optional<std::shared_ptr<VaultInterface>> result, BgError error) {
            if (!self)
                return;
            self->unlock_btn->setEnabled(true);
            if (error) {
                self->status->setText(job_error(error, QStringLiteral("Wrong master password.")));
                self->pw->selectAll();
                self->pw->setFocus();
                return;
            }
            // The result may be dereferenced only here, after the error branch has returned.
            std::shared_ptr<VaultInterface> v = std::move(*result);
            self->pw->clear();
            // Failing to save the recent list only warns: the vault is open by now and is still
            // handed on.
            QString err = self->_add_recent(path);
            if (!err.isEmpty())
                prompter().warning(self, QStringLiteral("Couldn't save the recent vaults"), err);
            self->_open(std::move(v));
        });
}

} // namespace vk
