// The settings page of a vault file: the file's facts, the master password,
// the recovery key and the YubiKeys, closed by the card "This computer".

#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/keys/yubikey.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/settings/settings.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/tools/strength.h"

namespace vk {

namespace {

// A stored count as a whole number; 0 when it is missing or not a number.
long long whole(const Json& v)
{
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Converting a double outside the range of long long is undefined in C++, so the bounds
        // stay just inside 2^63 (about 9.22e18). NaN fails both comparisons, so it ends in the 0
        // below like an oversized value. Within range the fraction is cut off: 3.7 gives 3.
        if (d > -9.0e18 && d < 9.0e18)
            return static_cast<long long>(d);
    }
    return 0;
}

QString number_text(const Json& v)
{
    // A count stored as a string is shown as it stands; everything else goes through whole(), so a
    // value that is neither string nor number shows as "0".
    if (v.is_string())
        return json_text(v);
    return QString::number(whole(v));
}

} // namespace

QString encryption_line(const Json& doc)
{
    const Json& kdf = member(doc, "kdf");
    // The stored memory is divided by 1024 to get MiB, so 65536 reads "64 MiB". The division is on
    // integers and rounds down: 65535 would read "63 MiB".
    return QStringLiteral("Encryption: ") + json_text(member(kdf, "type")) + QStringLiteral(" (") +
           QString::number(whole(member(kdf, "memory")) / 1024) + QStringLiteral(" MiB, ") +
           number_text(member(kdf, "iterations")) +
           QStringLiteral(" passes) \u00b7 AES-256-GCM. The last ") + QString::number(KEEP_BACKUPS) +
           QStringLiteral(" versions are kept in the Backups folder next to it.");
}

bool has_serial(const Json& slot, long long* serial)
{
    const Json& s = member(slot, "serial");
    // The test is on the whole part, so 0.5 counts as no serial. On false, *serial is left
    // untouched, which is why callers set it to 0 beforehand.
    if (!s.is_number() || whole(s) == 0)
        return false;
    if (serial)
        *serial = whole(s);
    return true;
}

QString key_row_text(const Json& slot)
{
    QString t = QStringLiteral("\U0001F511 ") + json_text(member(slot, "name"));
    long long serial = 0;
    if (has_serial(slot, &serial))
        t += QStringLiteral("  (serial ") + QString::number(serial) + QStringLiteral(")");
    // Ten characters are just the date of an ISO timestamp: "2026-12-17T09:30:00" becomes
    // "2026-12-17".
    t += QStringLiteral("  \u00b7 added ") + cp_left(json_text(member(slot, "added")), 10);
    return t;
}

bool master_password_ok(const QString& pw)
{
    // Both conditions must hold: 11 characters with a score of 4 fail, and so do 12 with a score
    // of 1. The strength estimate runs only once the length is enough.
    return cp_len(pw) >= 12 && strength(pw).score >= 2;
}

// The window's own module wins when one is set; otherwise the one from yubikey_module() is used.
// add_key and change_pw hand its address to background jobs, so the module has to outlive them.
YkModule& MainWindow::yk_module() { return yk ? *yk : yubikey_module(); }

namespace {

// The widgets of one build of the page that its actions work on.
struct SettingsPage {
    MainWindow* w = nullptr;
    // Callbacks hold this record through a shared_ptr and can outlast the widgets when the page is
    // rebuilt. A QPointer turns null once its widget is deleted, so they can test for that.
    QPointer<QLineEdit> new_pw, again;
    QPointer<QPushButton> change_btn;
    QPointer<QCheckBox> require;
};

QFrame* file_card(MainWindow& w)
{
    // The button's lambda captures this copy of the path, so a click needs neither the window nor
    // the vault.
    const QString path = w.v->path();
    return card({
        lbl(QStringLiteral("Vault file"), QStringLiteral("h2")),
        fit_lbl(path, QString(), true, true),   // a long path breaks anywhere
        lbl(encryption_line(w.v->doc()), QStringLiteral("muted"), true),
        row({btn(QStringLiteral("Open folder"), [path] {
            QDesktopServices::openUrl(QUrl::fromLocalFile(fileops::folder_of(path)));
        })}),
    });
}

// The one answer to a re-opening that did not work: a key that was not
// touched or not plugged in says so; everything else is a wrong password.
QString reopen_failure(const BgError& e)
{
    // A VaultError keeps its own text as well, so only errors of other types end in the fixed
    // sentence below.
    if (e.is<YubiKeyError>() || e.is<VaultError>())
        return e.text();
    return QStringLiteral("Current master password is wrong");
}

// Runs in three stages: the new password is checked on the page, the current one is proved by a
// background opening of the file, and only the completion callback changes the vault, on the one
// the window then holds.
void change_pw(const std::shared_ptr<SettingsPage>& pg)
{
    MainWindow* w = pg->w;
    if (!pg->new_pw || !pg->again)
        return;
    const QString pw = pg->new_pw->text();
    if (pw != pg->again->text()) {
        w->toast(QStringLiteral("New passwords don't match"), true);
        return;
    }
    if (!master_password_ok(pw)) {
        w->toast(QStringLiteral("Too short or weak"), true);
        return;
    }
    const std::optional<QString> current = ask_password(w, QStringLiteral("Current master password"));
    if (!current)
        return;
    // Looked up after the password dialog, not before it, so a change of the window's vault while
    // the dialog was open is noticed here.
    Vault* file = as_vault_file(w->v.get());
    if (!file)
        return;

    // The typed password is checked by opening the file once more. A vault
    // that requires a YubiKey waits for its touch there, so this runs in
    // the background with a touch prompt, and the window stays usable.
    const QString path = file->path();
    // Only a JSON boolean true counts. The type is tested first because get<bool>() throws on a
    // value of another type.
    const bool needs_key = member(file->doc(), "requireYubiKey").is_boolean() &&
                           member(file->doc(), "requireYubiKey").get<bool>();
    YkModule* module = &w->yk_module();
    QPointer<MainWindow> win(w);
    // Meant to be callable from the worker, while widgets belong to the GUI thread: the queued
    // call moves the toast there, and win is tested when it runs, since the window may have gone
    // by then.
    auto on_touch = [win] {
        QMetaObject::invokeMethod(win.data(), [win] {
            if (win)
                win->toast(QStringLiteral("Touch your YubiKey now\u2026"));
        }, Qt::QueuedConnection);
    };
    // Stays disabled until the callback, so a second click can't start another check meanwhile.
    pg->change_btn->setEnabled(false);
    run_bg(pg->change_btn.data(),
        [path, password = *current, needs_key, module, on_touch] {
            // Stays empty for a vault that needs no key.
            YubiKeyResponse cb;
            if (needs_key)
                cb = module->responder(on_touch);
            // The opened vault is dropped at once; all that matters is whether this throws, which
            // reaches the callback as its BgError.
            Vault::open(path, password, cb);
        },
        [pg, pw](BgError error) {
            if (pg->change_btn)
                pg->change_btn->setEnabled(true);
            MainWindow* w = pg->w;
            if (error) {
                w->toast(reopen_failure(error), true);
                return;
            }
            guarded(quiet_sink(), [&] {
                Vault* file = as_vault_file(w->v.get());
                // The vault may have been closed or locked while the check ran. It is therefore
                // fetched anew, and an empty vault key ends the change with nothing written.
                if (!file || w->v->vault_key().isEmpty())
                    return;
                // Read before the change, because changing the password removes the registered
                // keys and the answer would be lost for the toast.
                const bool had_keys = is_set(member(member(file->doc(), "keys"), "yubikeys"));
                w->save_guard([file, &pw] { file->set_master_password(pw); });
                // Reached only when the save went through: an exception from save_guard leaves the
                // guarded block, so the typed passwords stay in their fields and no success is
                // announced.
                if (pg->new_pw)
                    pg->new_pw->clear();
                if (pg->again)
                    pg->again->clear();
                w->toast(had_keys ? QStringLiteral("Master password changed - add your YubiKeys again")
                                  : QStringLiteral("Master password changed"));
                w->go(QStringLiteral("page:settings"));
            });
        });
}

QFrame* master_card(const std::shared_ptr<SettingsPage>& pg)
{
    pg->new_pw = pw_field(QStringLiteral("New master password"));
    auto* meter = new Meter(pg->new_pw);
    pg->again = pw_field(QStringLiteral("Again"));
    pg->change_btn = btn(QStringLiteral("Change master password"), quiet([pg] { change_pw(pg); }),
                         QStringLiteral("primary"));
    return card({
        lbl(QStringLiteral("Change master password"), QStringLiteral("h2")),
        lbl(QStringLiteral("Your items stay as they are. Registered YubiKeys are tied to the old password, "
                           "so they're removed and you add them again."),
            QStringLiteral("muted"), true),
        pg->new_pw.data(),
        meter,
        pg->again.data(),
        row({pg->change_btn.data()}),
    });
}

void new_rec(MainWindow* w)
{
    Vault* file = as_vault_file(w->v.get());
    if (!file)
        return;
    if (prompter().question(w, QStringLiteral("New recovery key"),
                            QStringLiteral("Make a new recovery key? The old one stops working.")) !=
        QMessageBox::Yes)
        return;
    const QString key = w->save_guard([file] { return file->new_recovery_key(); });
    {
        // The new key is already saved when it is shown. The inner block destroys the dialog
        // before go() rebuilds the page.
        RecoveryKeyDialog dlg(w, key, file->path());
        prompter().exec_dialog(dlg);
    }
    w->go(QStringLiteral("page:settings"));
}

QFrame* recovery_card(MainWindow& w)
{
    const bool set = is_set(member(member(w.v->doc(), "keys"), "recovery"));
    MainWindow* win = &w;
    return card({
        lbl(QStringLiteral("Recovery key"), QStringLiteral("h2")),
        set ? lbl(QStringLiteral("Set. It opens this vault if you forget your master password or lose your "
                                 "YubiKey."),
                  QStringLiteral("muted"), true)
            : lbl(QStringLiteral("Not set. Without one, a forgotten master password means this vault is lost."),
                  QStringLiteral("warn"), true),
        row({set ? btn(QStringLiteral("Make a new recovery key"), quiet([win] { new_rec(win); }))
                 : btn(QStringLiteral("Create recovery key"), quiet([win] { new_rec(win); }),
                       QStringLiteral("primary"))}),
    });
}

// Applies a click on the "Require a YubiKey" box to the vault, and puts the box back when the
// vault refuses with a VaultError.
void toggle(const std::shared_ptr<SettingsPage>& pg, bool on)
{
    MainWindow* w = pg->w;
    Vault* file = as_vault_file(w->v.get());
    if (!file)
        return;
    try {
        w->save_guard([file, on] { file->set_require_yubikey(on); });
    } catch (const VaultError& e) {
        w->toast(QString::fromUtf8(e.what()), true);
        if (pg->require) {
            // Without blocked signals, setChecked would emit toggled and run this function again
            // with the opposite value. If ticking is refused, on is true and the box silently
            // returns to unticked.
            const bool was = pg->require->blockSignals(true);
            pg->require->setChecked(!on);
            pg->require->blockSignals(was);
        }
        return;
    }
    w->toast(on ? QStringLiteral("YubiKey now required to open this vault")
                : QStringLiteral("Password alone opens this vault again"));
}

QFrame* yubikey_card(const std::shared_ptr<SettingsPage>& pg)
{
    MainWindow* w = pg->w;
    const Json& doc = w->v->doc();
    const Json& yk_slots = member(member(doc, "keys"), "yubikeys");

    auto* group = new QVBoxLayout;
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(8);
    group->addWidget(lbl(QStringLiteral("YubiKey"), QStringLiteral("h2")));
    group->addWidget(lbl(QStringLiteral("Use a YubiKey (5 series, 4 or NEO) as a second key for this vault file. "
                                        "It uses the key's challenge-response slot 2, the same way KeePassXC "
                                        "does. Add a spare key too, so losing one doesn't lock you out."),
                         QStringLiteral("muted"), true));
    if (yk_slots.is_array()) {
        for (const Json& k : yk_slots) {
            // The slot k is copied into the lambda, since a reference into the document could
            // dangle once the list of keys changes.
            group->addLayout(row({lbl(key_row_text(k)),
                                  btn(QStringLiteral("Remove"), quiet([w, k] { w->remove_key(k); }),
                                      QStringLiteral("danger"))}));
        }
    }
    // The text must stay equal to ADD_KEY in settingskeys.cpp, because enable_add_key finds this
    // button by its text.
    QPushButton* add = btn(QStringLiteral("+ Add YubiKey"), quiet([w] { w->add_key(); }), QStringLiteral("primary"));
    // A page rebuilt while an enrolment still waits for the touch starts with the button disabled;
    // add_key's callback enables it again.
    add->setEnabled(!w->_enrolling);
    group->addLayout(row({add}));

    pg->require = new WrapCheck(amp_text(QStringLiteral("Require a YubiKey to open this vault (the password alone won't "
                                               "open it)")));
    const Json& req = member(doc, "requireYubiKey");
    pg->require->setChecked(req.is_boolean() && req.get<bool>());
    // The box can be used only with at least one registered key, as otherwise no key could meet
    // the requirement. Adding or removing a key refreshes this by rebuilding the page.
    pg->require->setEnabled(yk_slots.is_array() && !yk_slots.empty());
    group->addWidget(pg->require);
    // Connected only now, so setting the box from the document runs nothing.
    QObject::connect(pg->require.data(), &QCheckBox::toggled, pg->require.data(),
                     [pg](bool on) { guarded(quiet_sink(), [&] { toggle(pg, on); }); });
    return card({group});
}

} // namespace

void MainWindow::page_settings(QVBoxLayout* lay)
{
    // A cloud vault gets its own page; the cards below read the path and document of a vault file.
    if (cloud) {
        page_settings_cloud(lay);
        return;
    }
    // One record per build of the page, shared by the password and YubiKey cards and kept alive by
    // their lambdas. w is set before the cards are made because yubikey_card reads it while
    // building.
    auto pg = std::make_shared<SettingsPage>();
    pg->w = this;
    lay->addWidget(file_card(*this));
    settings_cloud_card(lay);
    lay->addWidget(master_card(pg));
    lay->addWidget(recovery_card(*this));
    lay->addWidget(yubikey_card(pg));
    prefs_card(lay);
}

} // namespace vk
