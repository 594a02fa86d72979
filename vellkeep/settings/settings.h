#pragma once
// The settings page of a vault file: its texts and choices, kept apart from
// the widgets so that the page and its tests read them from one place.
//
// The page itself is MainWindow::page_settings (settingspage.cpp): the cards
// "Vault file", the cloud card (MainWindow::settings_cloud_card), "Change
// master password", "Recovery key", "YubiKey" and "This computer"
// (MainWindow::prefs_card, settingsprefs.cpp). YubiKey enrolment and removal
// are MainWindow::add_key and MainWindow::remove_key (settingskeys.cpp).

#include <QString>
#include <vector>

#include "vellkeep/core/json.h"

namespace vk {

// "Encryption: argon2id (64 MiB, 3 passes) · AES-256-GCM. The last 10
// versions are kept in the Backups folder next to it." from a document's kdf.
QString encryption_line(const Json& doc);

// The row text of one registered YubiKey: "🔑 " name, "  (serial N)" when
// the serial is present and not 0, "  · added " and the date.
QString key_row_text(const Json& slot);

// A YubiKey slot's serial when it has one that is not 0.
bool has_serial(const Json& slot, long long* serial = nullptr);

// One choice of a preferences combo box: its value and its text.
struct PrefChoice {
    int value;
    QString text;
};

// "Never" for 0, "N minutes" below an hour, else "H hour(s)".
QString idle_choice_text(int minutes);
// The choices of "Lock after idle" (minutes) and "Clear copied passwords
// after" (seconds), in menu order.
const std::vector<PrefChoice>& idle_choices();
const std::vector<PrefChoice>& clip_choices();

// What the master-password change asks of a new password: 12 characters
// or more and a strength score of 2 or more.
bool master_password_ok(const QString& pw);

} // namespace vk
