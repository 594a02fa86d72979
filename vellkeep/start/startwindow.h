#pragma once
// The start window: opens a vault file (unlock, create, recovery key) or, in
// the cloud mode, shows the sign-in page, and hands the opened vault on
// through `opened`. One window lives for the whole process.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vellkeep/core/vaultcore.h"
#include "vellkeep/keys/yubikey.h"
#include "vellkeep/shell/runbg.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace vk {

class Prefs;
struct TwoStepInfo;

class StartWindow : public QWidget {
    Q_OBJECT
public:
    // `yk` is the hardware-key module (not owned); null: the program's own.
    StartWindow(Prefs& prefs, YkModule* yk = nullptr);

    void set_mode(const QString& mode);
    void show_unlock(const QString& select = {});
    void show_create();
    void show_recover();
    void show_cloud(const QString& msg = {});

    // Members the pages and the controller share.
    Prefs& prefs;
    YkModule* yk;
    QPushButton* mode_local = nullptr;
    QPushButton* mode_cloud = nullptr;
    QStackedWidget* stack = nullptr;
    QLabel* status = nullptr;
    QLabel* foot = nullptr;

    // Unlock page.
    QComboBox* vault_box = nullptr;
    QLineEdit* pw = nullptr;
    QPushButton* unlock_btn = nullptr;
    QLabel* yk_note = nullptr;
    QWidget* p_unlock = nullptr;

    // Create page.
    QLineEdit* new_path = nullptr;
    QLineEdit* np1 = nullptr;
    QLineEdit* np2 = nullptr;
    QCheckBox* ack = nullptr;
    QPushButton* create_btn = nullptr;
    QPushButton* back_c = nullptr;
    QWidget* p_create = nullptr;

    // Recovery page.
    QPlainTextEdit* rk = nullptr;
    QLineEdit* rp1 = nullptr;
    QLineEdit* rp2 = nullptr;
    QPushButton* rec_btn = nullptr;
    QWidget* p_recover = nullptr;

    // Cloud sign-in page.
    QLineEdit* c_server = nullptr;
    QLineEdit* c_email = nullptr;
    QLineEdit* c_pw = nullptr;
    QPushButton* c_btn = nullptr;
    QPushButton* c_key = nullptr;
    // The security key's PIN for the password-less sign-in, beside its
    // button; shown only where the system has no security-key window of
    // its own to ask for it.
    QLineEdit* c_pin = nullptr;
    QWidget* p_cloud = nullptr;

    // Two-step page.
    QWidget* p_twostep = nullptr;
    QPushButton* t_keybtn = nullptr;
    // The security key's PIN for the key step (shown as c_pin is).
    QLineEdit* t_pin = nullptr;
    QLabel* t_or = nullptr;
    QLabel* t_codelbl = nullptr;
    QLineEdit* t_code = nullptr;
    QPushButton* t_codebtn = nullptr;
    // The pending sign-in's two-step record; none before the first
    // show_twostep.
    std::shared_ptr<TwoStepInfo> tinfo;

    // The remembered server and e-mail of a sign-in attempt (saved to the
    // preferences); throws CloudError for an address or e-mail refused.
    std::pair<QString, QString> _cloud_args();
    std::optional<std::pair<QString, QString>> _cloud_start();
    void cloud_sign_in();
    void cloud_key_only();
    void show_twostep(std::shared_ptr<TwoStepInfo> info);
    void twostep_code();
    void twostep_key();

    void browse();
    void unlock();
    void pick_new();
    void create();
    void recover();

signals:
    void opened(std::shared_ptr<vk::VaultInterface> v);

private:
    void _unlock_page();
    void _create_page();
    void _recover_page();
    void _cloud_page();
    void _twostep_page();
    void _fill_recent(const QString& select = {});
    void _vault_changed();
    void _twostep_done(std::optional<std::shared_ptr<VaultInterface>> v, const BgError& err);
    // The PIN callback of one security-key attempt: the text of `field`
    // where the system has no key window (the field is emptied, the PIN
    // overwritten when the attempt is over), else one that answers none.
    std::function<std::optional<QString>()> _take_pin(QLineEdit* field);
    // True while a cloud sign-in or second step runs: the window opens at
    // most one vault per sign-in.
    bool _cloud_busy = false;

    // Every password and recovery-key field is emptied once a vault has
    // opened, so no secret waits in a hidden widget for the session.
    void _clear_secrets();
    // Adds a vault to the recent list; returns the failure text, or "".
    QString _add_recent(const QString& path);
    // Announces the opened vault.
    void _open(std::shared_ptr<VaultInterface> v);
};

} // namespace vk
