// YubiKey enrolment and removal on the settings page of a vault file.
//
// An enrolment is a chain of modal questions on the GUI thread (which key,
// its slot 2, its name) and one background job: the key answers a fresh
// random challenge once it is touched. Only then is the key registered in
// the vault, through the vault core's key-slot operation.

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>

#include <optional>
#include <vector>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/keys/yubikey.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/settings/settings.h"
#include "vellkeep/shell/ui.h"

namespace vk {

namespace {

const QString YK = QStringLiteral("YubiKey");
const QString ADD_KEY = QStringLiteral("+ Add YubiKey");

// The registered slot that has the key's serial, when the key reports one
// that is not 0. A key without a serial is never taken for a registered one.
bool already_registered(const Json& doc, const std::optional<std::int64_t>& serial)
{
    if (!serial || *serial == 0)
        return false;
    const Json& yk_slots = member(member(doc, "keys"), "yubikeys");
    if (!yk_slots.is_array())
        return false;
    for (const Json& k : yk_slots) {
        long long s = 0;
        if (has_serial(k, &s) && s == *serial)
            return true;
    }
    return false;
}

// Picks one of the plugged-in keys: the first, or the user's choice when
// there are several. No value when the choice was cancelled.
std::optional<KeyInfo> pick_key(MainWindow* w, const std::vector<KeyInfo>& keys)
{
    if (keys.size() == 1)
        return keys.front();
    QStringList labels;
    for (const KeyInfo& k : keys)
        labels << k.label();
    const std::optional<QString> chosen = prompter().get_item(w, YK, QStringLiteral("Which key?"), labels, 0, false);
    if (!chosen)
        return std::nullopt;
    for (const KeyInfo& k : keys)
        if (k.label() == *chosen)
            return k;
    return std::nullopt;
}

// Writes a new secret into slot 2; false (after the warning) when it failed.
bool program(MainWindow* w, const KeyInfo& key)
{
    try {
        w->yk_module().program_slot2(key);
        return true;
    } catch (const std::exception& e) {
        prompter().warning(w, YK, error_text(e));
    } catch (...) {
        prompter().warning(w, YK, error_text(std::current_exception()));
    }
    return false;
}

// Makes sure slot 2 of `key` holds a challenge-response setup: reused as it
// is, or written anew after the user agreed. False when the user stopped or
// the writing failed.
bool prepare_slot2(MainWindow* w, const KeyInfo& key)
{
    if (key.slot2_configured) {
        const int c = prompter().choose(
            w, QMessageBox::Question, QStringLiteral("YubiKey slot 2"),
            key.label() +
                QStringLiteral(": slot 2 is already set up.\n\nIf you use it for KeePassXC or another program, "
                               "choose \"Use as is\" - Keystead will use the same challenge-response setup.\n\n"
                               "\"Reprogram\" ERASES slot 2 and anything that depends on it."),
            {{QStringLiteral("Use as is"), QMessageBox::AcceptRole},
             {QStringLiteral("Reprogram slot 2"), QMessageBox::DestructiveRole}},
            true);
        if (c == 0)
            return true;
        if (c != 1)
            return false;
        if (prompter().ask(w, QMessageBox::Warning, QStringLiteral("Erase slot 2?"),
                           QStringLiteral("This permanently replaces slot 2 on this YubiKey. Continue?"),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return false;
        return program(w, key);
    }
    if (prompter().question(w, QStringLiteral("Set up slot 2"),
                            key.label() +
                                QStringLiteral(": slot 2 is empty. Set it up for challenge-response (touch "
                                               "required)?\n\nSlot 1 (the normal YubiKey OTP) isn't touched.")) !=
        QMessageBox::Yes)
        return false;
    return program(w, key);
}

// Enables or disables "+ Add YubiKey" on the page shown, if it is there.
void enable_add_key(MainWindow& w, bool on)
{
    if (QWidget* page = w.p_other ? w.p_other->widget() : nullptr)
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text() == ADD_KEY)
                b->setEnabled(on);
}

} // namespace

void MainWindow::add_key()
{
    if (_enrolling)
        return;
    Vault* file = as_vault_file(v.get());
    if (!file)
        return;

    std::vector<KeyInfo> keys;
    try {
        keys = yk_module().list_keys();
    } catch (...) {
        prompter().warning(this, YK, error_text(std::current_exception()));
        return;
    }
    if (keys.empty()) {
        prompter().information(
            this, YK,
            QStringLiteral("No YubiKey found. Plug it in and try again.\n\n(The blue FIDO-only \"Security Key\" "
                           "models can't do this - they have no challenge-response slot.)"));
        return;
    }
    const std::optional<KeyInfo> key = pick_key(this, keys);
    if (!key)
        return;
    if (already_registered(file->doc(), key->serial)) {
        prompter().information(this, YK, QStringLiteral("That key is already registered on this vault."));
        return;
    }
    if (!prepare_slot2(this, *key))
        return;

    const bool has_serial = key->serial && *key->serial != 0;
    const QString proposed =
        strip(has_serial ? QStringLiteral("YubiKey ") + QString::number(*key->serial) : QStringLiteral("YubiKey"));
    const std::optional<QString> typed = prompter().get_text(this, QStringLiteral("Name this key"),
                                                             QStringLiteral("Name"), QLineEdit::Normal, proposed);
    if (!typed)
        return;
    QString name = strip(*typed);
    if (name.isEmpty())
        name = YK;

    const QByteArray chal = random_bytes(32);
    toast(QStringLiteral("Touch your YubiKey now\u2026"));

    // One enrolment at a time: "+ Add YubiKey" stays disabled (also on a
    // rebuilt page) until the outcome has been handled.
    _enrolling = true;
    enable_add_key(*this, false);
    YkModule* module = &yk_module();
    const KeyInfo chosen = *key;
    QPointer<MainWindow> self(this);
    run_bg(this, [module, chosen, chal] { return module->challenge(chosen, chal); },
        [self, chosen, chal, name](std::optional<QByteArray> response, BgError error) {
            if (!self)
                return;
            MainWindow* w = self.data();
            w->_enrolling = false;
            enable_add_key(*w, true);
            if (error) {
                prompter().warning(w, YK, error.text());
                return;
            }
            guarded(quiet_sink(), [&] {
                Vault* file = as_vault_file(w->v.get());
                if (!file)
                    return;
                w->save_guard([&] { file->add_yubikey(name, chosen.serial, chal, *response); });
                w->toast(QStringLiteral("YubiKey added"));
                // The page is rebuilt only while it is shown: another view
                // (an open editor, say) keeps what the user typed there.
                if (w->filter == QStringLiteral("page:settings"))
                    w->go(QStringLiteral("page:settings"));
                const Json& yk_slots = member(member(file->doc(), "keys"), "yubikeys");
                if (yk_slots.is_array() && yk_slots.size() == 1)
                    prompter().information(w, QStringLiteral("YubiKey added"),
                                           QStringLiteral("Key added. To make it REQUIRED to open the vault, tick "
                                                          "the box under YubiKey.\n\nTip: add a spare YubiKey "
                                                          "before you do."));
            });
        });
}

void MainWindow::remove_key(const Json& k)
{
    Vault* file = as_vault_file(v.get());
    if (!file)
        return;
    const QString name = json_text(member(k, "name"));
    if (prompter().question(this, QStringLiteral("Remove YubiKey"),
                            QStringLiteral("Remove \"") + name + QStringLiteral("\" from this vault?")) !=
        QMessageBox::Yes)
        return;
    const QString id = json_text(member(k, "id"));
    save_guard([file, &id] { file->remove_yubikey(id); });
    toast(QStringLiteral("YubiKey removed"));
    go(QStringLiteral("page:settings"));
}

} // namespace vk
