// The import and export page: import from other managers' exports and the
// own backups through the preview, the encrypted backup and the plain
// export. The slow steps (reading and parsing a file, the backup's key
// derivation, the master-password check) run on a worker, so the window
// stays responsive; the vault itself is only read and changed here, on the
// GUI thread.

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/keys/yubikey.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/platform/env.h"
#include "vellkeep/shell/askpassword.h"
#include "vellkeep/shell/prompter.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/shell/widgets.h"
#include "vellkeep/transfer/transfer.h"

namespace vk {

namespace {

QString home_path(const QString& rel) { return QDir(home_folder()).filePath(rel); }

// "tessary-backup-2026-12-17.json" in the Documents folder.
QString proposed(const QString& stem)
{
    return home_path(QStringLiteral("Documents/") + stem + now_local().toString(QStringLiteral("yyyy-MM-dd")) +
                     QStringLiteral(".json"));
}

// The fields and buttons of one visit of the page.
struct TransferPage {
    QPointer<QLineEdit> bpw, e1, e2;
    QPointer<QPushButton> imp_btn, enc_btn, plain_btn;
};

// A button stays disabled while its job runs.
void busy(const QPointer<QPushButton>& b, bool on)
{
    if (b)
        b->setEnabled(!on);
}

void imp(MainWindow* w, std::shared_ptr<TransferPage> page)
{
    const QString path = prompter().open_file_name(w, QStringLiteral("Import"), home_path(QStringLiteral("Downloads")),
                                                   QStringLiteral("Exports (*.json *.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    const QString pw = page->bpw ? page->bpw->text() : QString();
    busy(page->imp_btn, true);
    run_bg(
        w, [path, pw] { return parse_import(read_import_utf8(path), pw); },
        [w = QPointer<MainWindow>(w), page, path](std::optional<std::vector<ImportEntry>> entries, BgError err) {
            busy(page->imp_btn, false);
            if (!w)
                return;
            if (err) {
                // A file that can't be read (gone, no access, damaged in a
                // way the readers have no sentence for) is told too, so the
                // click never ends in silence.
                if (err.is<VaultError>())
                    w->toast(err.text(), true);
                else
                    w->toast(QStringLiteral("Couldn't import that file: ") + err.text(), true);
                return;
            }
            if (w->v->vault_key().isEmpty())
                return;   // locked meanwhile
            // The entries move on, so a large file is held once at each step.
            std::optional<std::vector<ImportEntry>> picked = w->pick_import(std::move(*entries), path);
            entries.reset();
            if (!w)
                return;   // the window went (locked) while the preview was open
            if (!picked || picked->empty()) {
                w->toast(QStringLiteral("Import cancelled - nothing was added"));
                return;
            }
            std::pair<int, int> done;
            try {
                done = w->save_guard([&] { return add_imported(*w->v, std::move(*picked)); });
            } catch (const VaultError& e) {
                if (w)
                    w->toast(QString::fromUtf8(e.what()), true);
                return;
            }
            const auto [n, f] = done;
            QString msg = QStringLiteral("Imported %1 items").arg(n);
            if (f != 0)
                msg += QStringLiteral(" and %1 folders").arg(f);
            w->toast(msg);
            w->build_nav();
            if (page->bpw)
                page->bpw->clear();
            prompter().information(w, QStringLiteral("Import done"),
                                   QStringLiteral("Imported %1 items.\n\nDelete the export file now - it may contain "
                                                  "readable passwords:\n")
                                           .arg(n) +
                                       path);
        });
}

void exp_enc(MainWindow* w, std::shared_ptr<TransferPage> page)
{
    const QString pw = page->e1->text();
    if (cp_len(pw) < 12 || pw != page->e2->text()) {
        w->toast(QStringLiteral("Backup passwords must match and be 12+ characters"), true);
        return;
    }
    const QString path = prompter().save_file_name(w, QStringLiteral("Save encrypted backup"),
                                                   proposed(QStringLiteral("tessary-backup-")), QStringLiteral("JSON (*.json)"));
    if (path.isEmpty())
        return;
    QByteArray plain = backup_plaintext(*w->v);
    busy(page->enc_btn, true);
    run_bg(
        // The plaintext moves into the job, so the sealing wipes its only copy.
        w, [plain = std::move(plain), pw, path]() mutable { write_export_file(path, seal_backup(std::move(plain), pw)); },
        [w = QPointer<MainWindow>(w), page](BgError err) {
            busy(page->enc_btn, false);
            if (!w)
                return;
            if (err) {
                w->toast(QStringLiteral("Couldn't save the backup: ") + err.text(), true);
                return;
            }
            if (page->e1)
                page->e1->clear();
            if (page->e2)
                page->e2->clear();
            w->toast(QStringLiteral("Encrypted backup saved"));
        });
}

// Asks where to write the plain export and writes it.
void write_plain(MainWindow* w)
{
    const QString path = prompter().save_file_name(w, QStringLiteral("Save UNENCRYPTED export"),
                                                   proposed(QStringLiteral("tessary-export-")), QStringLiteral("JSON (*.json)"));
    if (path.isEmpty())
        return;
    try {
        write_export_file(path, export_bitwarden_json(*w->v));
    } catch (const std::exception& e) {
        w->toast(QStringLiteral("Couldn't save the export: ") + error_text(e), true);
        return;
    }
    w->toast(QStringLiteral("Plain-text export saved - delete it after use"));
}

void exp_plain(MainWindow* w, std::shared_ptr<TransferPage> page)
{
    const std::optional<QString> pwd = ask_password(w, QStringLiteral("Confirm master password"),
                                                    QStringLiteral("The export will contain every password in plain text."));
    if (!pwd)
        return;
    if (w->cloud) {
        // The account's password is checked here, against its own key.
        auto cv = std::dynamic_pointer_cast<CloudVault>(w->v);
        bool ok = false;
        try {
            ok = cv && cv->check_password(*pwd);
        } catch (const std::exception& e) {
            w->toast(error_text(e), true);
            return;
        }
        if (!ok) {
            w->toast(QStringLiteral("Wrong master password"), true);
            return;
        }
        write_plain(w);
        return;
    }
    // The check is a full unlock of the same file, on a worker; the vault
    // object it makes is dropped at once.
    const QString path = w->v->path();
    const bool need_yk = member(w->v->doc(), "requireYubiKey") == Json(true);
    YkModule* yk = w->yk;
    busy(page->plain_btn, true);
    run_bg(
        w,
        [path, pwd = *pwd, need_yk, yk] {
            YubiKeyResponse resp;
            if (need_yk) {
                if (!yk)
                    throw VaultError("No YubiKey support.");
                resp = yk->responder();
            }
            Vault::open(path, pwd, resp);
        },
        [w = QPointer<MainWindow>(w), page](BgError err) {
            busy(page->plain_btn, false);
            if (!w)
                return;
            if (err) {
                w->toast(QStringLiteral("Wrong master password"), true);
                return;
            }
            write_plain(w);
        });
}

} // namespace

void MainWindow::page_transfer(QVBoxLayout* lay)
{
    auto page = std::make_shared<TransferPage>();
    page->bpw = pw_field(QStringLiteral("Only for encrypted Keystead (Tessary/Morrowick) backups"));
    page->e1 = pw_field(QStringLiteral("Backup password (12+ characters)"));
    page->e2 = pw_field(QStringLiteral("Again"));
    page->imp_btn = btn(QStringLiteral("Choose file and import…"), quiet([this, page] { imp(this, page); }),
                        QStringLiteral("primary"));
    page->enc_btn = btn(QStringLiteral("Save encrypted backup…"), quiet([this, page] { exp_enc(this, page); }),
                        QStringLiteral("primary"));
    page->plain_btn = btn(QStringLiteral("Save unencrypted .json…"), quiet([this, page] { exp_plain(this, page); }),
                          QStringLiteral("danger"));

    lay->addWidget(card({lbl(QStringLiteral("Import"), QStringLiteral("h2")),
                         lbl(QStringLiteral("Reads LastPass .csv exports, Bitwarden / Vaultwarden exports (.json "
                                            "unencrypted or .csv), Chrome / Edge / Firefox password .csv files, and "
                                            "encrypted backups from the Keystead website or this program. You then "
                                            "pick which entries to bring in; nothing is overwritten."),
                             QStringLiteral("muted"), true),
                         lbl(QStringLiteral("Backup password"), QStringLiteral("fieldlabel")), page->bpw.data(),
                         row({page->imp_btn.data()})}));
    lay->addWidget(card({lbl(QStringLiteral("Export"), QStringLiteral("h2")),
                         lbl(QStringLiteral("Encrypted backup (recommended) - works with the Keystead website's "
                                            "import too."),
                             QStringLiteral("muted"), true),
                         row({page->e1.data(), page->e2.data()}, false), row({page->enc_btn.data()}),
                         lbl(QStringLiteral("Bitwarden-compatible .json - NOT encrypted. Only for moving to "
                                            "Bitwarden/Vaultwarden; delete it right after."),
                             QStringLiteral("warn"), true),
                         row({page->plain_btn.data()})}));
}

} // namespace vk
