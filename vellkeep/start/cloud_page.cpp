// The cloud sign-in page and the two-step page: sign in to an account on
// the web vault service with the master password (then, when the account
// asks, an authenticator code or a security key), or with a security key
// alone. The sign-in runs on a worker; only one runs at a time, so one
// sign-in opens one vault.

#include "vellkeep/start/startwindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <openssl/crypto.h>

#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/core/text.h"
#include "vellkeep/keys/seckey.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/start_util.h"

namespace vk {

namespace {

// The height of a text field in the program's look.
int field_height()
{
    // The style sheet counts in sizeHint() only once the widget is polished, which otherwise
    // happens when it is first shown, so this throwaway field is polished by hand.
    QLineEdit probe;
    probe.ensurePolished();
    return probe.sizeHint().height();
}

// A missing key and a value that isn't a string both give a null QString, so a damaged preferences
// file leaves the field empty instead of throwing.
QString pref_text(const Json& d, const char* key)
{
    auto it = d.find(key);
    return it != d.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

// Where the system has a security-key window, it asks for the PIN itself
// and the callback answers none.
std::optional<QString> no_pin() { return std::nullopt; }

// This one answer decides whether the PIN fields are shown, what _take_pin hands the worker and
// how the touch prompt is worded, so the three always agree.
bool system_asks_pin() { return available(); }

// A PIN typed for one attempt; its text is overwritten when the last
// holder (the job and its callback) lets go.
struct TypedPin {
    QString text;
    ~TypedPin()
    {
        if (!text.isEmpty())
            OPENSSL_cleanse(text.data(), size_t(text.size()) * sizeof(QChar));
    }
};

// The PIN field that sits left of a security-key button.
QLineEdit* pin_field()
{
    QLineEdit* e = pw_field(QStringLiteral("Security key PIN"));
    e->setToolTip(QStringLiteral("The security key's PIN, when it has one"));
    e->setMaxLength(63);   // the longest PIN a security key takes
    e->setFixedWidth(220);
    e->setVisible(!system_asks_pin());
    return e;
}

const QString WRONG_LOGIN = QStringLiteral("Wrong email or master password.");

} // namespace

// The constructor calls this before its first set_mode(), because set_mode() may go straight to
// show_cloud(), which uses these widgets unchecked. The page only reads the preferences here;
// _cloud_args() writes them back.
void StartWindow::_cloud_page()
{
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setSpacing(8);
    lay->addWidget(lbl(QStringLiteral("Sign in to Keystead Cloud"), QStringLiteral("h2")));
    lay->addWidget(lbl(QStringLiteral("Your vault on the Keystead website - the same one you use in the browser. "
                                      "It's encrypted on this computer before anything is sent; the server never "
                                      "sees your master password or your data."),
                       QStringLiteral("muted"), true));
    lay->addWidget(lbl(QStringLiteral("Server"), QStringLiteral("fieldlabel")));
    c_server = new QLineEdit(pref_text(prefs.d, "cloudServer"));
    lay->addWidget(c_server);
    lay->addWidget(lbl(QStringLiteral("Email"), QStringLiteral("fieldlabel")));
    c_email = new QLineEdit(pref_text(prefs.d, "cloudEmail"));
    c_email->setPlaceholderText(QStringLiteral("you@example.com"));
    lay->addWidget(c_email);
    lay->addWidget(lbl(QStringLiteral("Master password"), QStringLiteral("fieldlabel")));
    c_pw = pw_field();
    // Return still works while the button is disabled, so the guard against a second sign-in is
    // _cloud_busy, tested in _cloud_start(), and not the button's state.
    connect(c_pw, &QLineEdit::returnPressed, this, [this] { cloud_sign_in(); });
    lay->addWidget(c_pw);
    c_btn = btn(QStringLiteral("Sign in"), [this] { cloud_sign_in(); }, QStringLiteral("primary"));
    lay->addWidget(c_btn);
    c_pin = pin_field();
    connect(c_pin, &QLineEdit::returnPressed, this, [this] { cloud_key_only(); });
    c_key = btn(QStringLiteral("🔑  Sign in with YubiKey (no password)"), [this] { cloud_key_only(); });
    // The PIN field has a fixed width, so the button takes the rest of the row, or the whole row
    // where that field is hidden.
    c_key->setSizePolicy(QSizePolicy::Expanding, c_key->sizePolicy().verticalPolicy());
    lay->addLayout(row({c_pin, c_key}, false));
    lay->addWidget(lbl(QStringLiteral("No account yet? Create it on the website first, then sign in here. "
                                      "Forgot your master password? Use your recovery key on the website."),
                       QStringLiteral("muted"), true));
    lay->addStretch(1);
    stack->addWidget(page);
    p_cloud = page;
}

// Both secret fields are emptied on each visit, including a return from the two-step page, so
// every new attempt starts with a typed secret. The focus goes to the first field that still needs
// input: the password when an e-mail is filled in, else the e-mail.
void StartWindow::show_cloud(const QString& msg)
{
    stack->setCurrentWidget(p_cloud);
    status->setText(msg);
    c_pw->clear();
    c_pin->clear();
    if (!c_email->text().isEmpty())
        c_pw->setFocus();
    else
        c_email->setFocus();
}

std::pair<QString, QString> StartWindow::_cloud_args()
{
    const QString server = normalize_server(c_server->text());
    const QString email = vk::lower(strip(c_email->text()));
    if (email.isEmpty())
        throw CloudError(QStringLiteral("Enter your email."));
    prefs.d["cloudServer"] = u8(server);
    prefs.d["cloudEmail"] = u8(email);
    prefs.save();
    return {server, email};
}

// The checked server and e-mail of an attempt, or none (while a sign-in
// runs, or with the check's text in the status line).
std::optional<std::pair<QString, QString>> StartWindow::_cloud_start()
{
    // Tested before the form is read, so a stray click during a sign-in changes neither the
    // preferences nor the status line.
    if (_cloud_busy)
        return std::nullopt;
    try {
        return _cloud_args();
    } catch (const CloudError& e) {
        status->setText(QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// Password sign-in has three ends: the vault opens, the account asks for a second step, or the
// error is shown and the page stays ready for another try.
void StartWindow::cloud_sign_in()
{
    const auto start = _cloud_start();
    if (!start)
        return;
    const auto& args = *start;
    const QString password = c_pw->text();
    // An empty password ends the attempt without a message; the server and e-mail have already
    // been saved by then.
    if (password.isEmpty())
        return;
    // Only this button is greyed out. The key button stays enabled, and a click on it is stopped
    // by _cloud_busy.
    c_btn->setEnabled(false);
    status->setText(QStringLiteral("Signing in…"));
    _cloud_busy = true;
    // The window may be closed while the worker runs. The QPointer then turns null and the result
    // is dropped, where a captured this would dangle.
    QPointer<StartWindow> self(this);
    run_bg(
        this,
        [server = args.first, email = args.second, password] {
            return std::shared_ptr<VaultInterface>(CloudVault::sign_in(server, email, password));
        },
        [self](std::optional<std::shared_ptr<VaultInterface>> v, BgError err) {
            if (!self)
                return;
            // Released before the outcome is looked at, so every branch below leaves the window
            // able to start the next job; the two-step page refuses to work while it is set.
            self->_cloud_busy = false;
            self->c_btn->setEnabled(true);
            // NeedsTwoStep travels as an error although the password was accepted, so it must be
            // picked out before the general error branch, which would report it as a failed
            // sign-in. Its info carries the half-finished sign-in to the next page.
            if (const NeedsTwoStep* two = err.as<NeedsTwoStep>()) {
                self->c_pw->clear();
                self->show_twostep(two->info);
                return;
            }
            if (err) {
                self->status->setText(job_error(err, WRONG_LOGIN));
                // The password stays in the field, selected, so typing replaces it and a small
                // slip can still be corrected.
                self->c_pw->selectAll();
                self->c_pw->setFocus();
                return;
            }
            self->c_pw->clear();
            self->_open(std::move(*v));
        });
}

// Runs the same course as cloud_sign_in() without a password. The e-mail is still required, since
// _cloud_start() checks it for both ways in.
void StartWindow::cloud_key_only()
{
    const auto start = _cloud_start();
    if (!start)
        return;
    const auto& args = *start;
    c_key->setEnabled(false);
    // The system's own key window asks for the PIN; without one the PIN
    // came from the field beside the button.
    status->setText(system_asks_pin() ? QStringLiteral("Touch your YubiKey - Windows will ask for its PIN.")
                                      : QStringLiteral("Touch your YubiKey when it blinks…"));
    _cloud_busy = true;
    QPointer<StartWindow> self(this);
    // _take_pin() runs while the capture list is built, before the worker starts, so the widget is
    // read here and not from the other thread. It also empties the field, so a failed attempt
    // needs the PIN typed again.
    run_bg(
        this,
        [server = args.first, email = args.second, ask_pin = _take_pin(c_pin)] {
            return std::shared_ptr<VaultInterface>(CloudVault::sign_in_key_only(server, email, ask_pin));
        },
        [self](std::optional<std::shared_ptr<VaultInterface>> v, BgError err) {
            if (!self)
                return;
            self->_cloud_busy = false;
            self->c_key->setEnabled(true);
            if (err) {
                self->status->setText(job_error(err, QStringLiteral("The key answered but couldn't unlock the vault.")));
                return;
            }
            self->_open(std::move(*v));
        });
}

// Turns the PIN field into a callback the worker can call without touching a widget. An empty
// field answers none instead of an empty PIN. std::function needs a copyable callable, so the PIN
// sits behind a shared_ptr: all copies of the callback share one TypedPin, and its destructor runs
// once, after the last copy is gone.
std::function<std::optional<QString>()> StartWindow::_take_pin(QLineEdit* field)
{
    if (system_asks_pin())
        return no_pin;
    auto pin = std::make_shared<TypedPin>();
    pin->text = field->text();
    field->clear();
    return [pin]() -> std::optional<QString> {
        if (pin->text.isEmpty())
            return std::nullopt;
        return pin->text;
    };
}

// ---- two-step page ----

void StartWindow::_twostep_page()
{
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setSpacing(8);
    lay->addWidget(lbl(QStringLiteral("Two-step login"), QStringLiteral("h2")));
    lay->addWidget(lbl(QStringLiteral("Your master password was right. Now confirm it's you."), QStringLiteral("muted")));
    t_pin = pin_field();
    connect(t_pin, &QLineEdit::returnPressed, this, [this] { twostep_key(); });
    t_keybtn = btn(QStringLiteral("🔑  Use security key (YubiKey)"), [this] { twostep_key(); }, QStringLiteral("primary"));
    t_keybtn->setSizePolicy(QSizePolicy::Expanding, t_keybtn->sizePolicy().verticalPolicy());
    lay->addLayout(row({t_pin, t_keybtn}, false));
    t_or = lbl(QStringLiteral("or"), QStringLiteral("muted"));
    t_or->setAlignment(Qt::AlignCenter);
    lay->addWidget(t_or);
    t_codelbl = lbl(QStringLiteral("6-digit code from your authenticator app"), QStringLiteral("fieldlabel"));
    lay->addWidget(t_codelbl);
    t_code = new QLineEdit;
    t_code->setMaxLength(7);
    // The large digits take the room of the padding above and below them,
    // so the field is as high as every other field.
    t_code->setStyleSheet(QStringLiteral("font-size: 18pt; letter-spacing: 6px; font-family: Consolas, monospace; "
                                         "padding-top: 0px; padding-bottom: 0px;"));
    // Polished first so that sizeHint() reflects the style sheet just set. The larger height wins:
    // with 34 for a normal field and 38 for this one, it becomes 38 and the digits aren't cut off.
    t_code->ensurePolished();
    t_code->setFixedHeight(std::max(field_height(), t_code->sizeHint().height()));
    connect(t_code, &QLineEdit::returnPressed, this, [this] { twostep_code(); });
    lay->addWidget(t_code);
    t_codebtn = btn(QStringLiteral("Verify code"), [this] { twostep_code(); }, QStringLiteral("primary"));
    lay->addWidget(t_codebtn);
    lay->addLayout(row({btn(QStringLiteral("Cancel"), [this] { show_cloud(); })}));
    lay->addStretch(1);
    stack->addWidget(page);
    p_twostep = page;
    // No sign-in is waiting for a second step yet; twostep_code() and twostep_key() do nothing
    // while this is null.
    tinfo.reset();
}

// Fits the page to what the account offers. With both a key and a code, all controls and the "or"
// between them show; with a code alone, the key button, PIN field and "or" are hidden. The info
// must not be null, as it is read at once.
void StartWindow::show_twostep(std::shared_ptr<TwoStepInfo> info)
{
    tinfo = std::move(info);
    const bool key = is_set(tinfo->webauthn());
    const bool code = tinfo->totp();
    t_keybtn->setVisible(key);
    t_pin->setVisible(key && !system_asks_pin());
    t_pin->clear();
    t_or->setVisible(key && code);
    t_codelbl->setVisible(code);
    t_code->setVisible(code);
    t_codebtn->setVisible(code);
    stack->setCurrentWidget(p_twostep);
    status->setText(QString());
    if (code)
        t_code->setFocus();
    else
        t_keybtn->setFocus();
}

void StartWindow::twostep_code()
{
    const QString code = strip(t_code->text());
    if (code.isEmpty() || _cloud_busy || !tinfo)
        return;
    t_codebtn->setEnabled(false);
    status->setText(QStringLiteral("Checking…"));
    _cloud_busy = true;
    QPointer<StartWindow> self(this);
    // The job holds its own reference to the info, so the sign-in state lives until the worker is
    // done even if tinfo is replaced meanwhile.
    run_bg(
        this, [info = tinfo, code] { return std::shared_ptr<VaultInterface>(CloudVault::two_step_totp(info, code)); },
        [self](std::optional<std::shared_ptr<VaultInterface>> v, BgError err) {
            if (self)
                self->_twostep_done(std::move(v), err);
        });
}

void StartWindow::twostep_key()
{
    if (_cloud_busy || !tinfo)
        return;
    t_keybtn->setEnabled(false);
    status->setText(QStringLiteral("Touch your YubiKey when it blinks…"));
    _cloud_busy = true;
    QPointer<StartWindow> self(this);
    run_bg(
        this,
        [info = tinfo, ask_pin = _take_pin(t_pin)] {
            return std::shared_ptr<VaultInterface>(CloudVault::two_step_key(info, ask_pin));
        },
        [self](std::optional<std::shared_ptr<VaultInterface>> v, BgError err) {
            if (self)
                self->_twostep_done(std::move(v), err);
        });
}

// Both second-step jobs end here. Each disabled only its own button, but enabling both is right
// because _cloud_busy let just one of them run.
void StartWindow::_twostep_done(std::optional<std::shared_ptr<VaultInterface>> v, const BgError& err)
{
    _cloud_busy = false;
    t_keybtn->setEnabled(true);
    t_codebtn->setEnabled(true);
    if (err) {
        const QString text = job_error(err, QStringLiteral("The account's key didn't open. Sign in again."));
        status->setText(text);
        // These failures can't be mended on this page, so the user goes back to the sign-in page
        // with the text kept in the status line. The match is on the message's wording, case
        // included, so rewording those messages means changing this list too. Any other error,
        // such as a mistyped code, stays here for another try.
        for (const char* phrase : {"timed out", "Start again", "Too many"})
            if (text.contains(QLatin1String(phrase))) {
                show_cloud(text);
                return;
            }
        return;
    }
    // _open() empties the password and PIN fields but not this one, so the used code is removed
    // here.
    t_code->clear();
    _open(std::move(*v));
}

} // namespace vk
