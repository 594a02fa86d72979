// The cloud sign-in page and the two-step page. The sign-in itself needs the
// cloud account client, which this build does not carry yet: the page shows
// its fields and says so when asked to sign in.

#include "vellkeep/start/startwindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "vellkeep/core/text.h"
#include "vellkeep/shell/ui.h"

namespace vk {

namespace {

QString pref_text(const Json& d, const char* key)
{
    auto it = d.find(key);
    return it != d.end() && it->is_string() ? qs(it->get<std::string>()) : QString();
}

} // namespace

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
    connect(c_pw, &QLineEdit::returnPressed, this, [this] { _cloud_unavailable(); });
    lay->addWidget(c_pw);
    c_btn = btn(QStringLiteral("Sign in"), [this] { _cloud_unavailable(); }, QStringLiteral("primary"));
    lay->addWidget(c_btn);
    c_key = btn(QStringLiteral("🔑  Sign in with YubiKey (no password)"), [this] { _cloud_unavailable(); });
    lay->addWidget(c_key);
    lay->addWidget(lbl(QStringLiteral("No account yet? Create it on the website first, then sign in here. "
                                      "Forgot your master password? Use your recovery key on the website."),
                       QStringLiteral("muted"), true));
    lay->addStretch(1);
    stack->addWidget(page);
    p_cloud = page;
}

void StartWindow::show_cloud(const QString& msg)
{
    stack->setCurrentWidget(p_cloud);
    status->setText(msg);
    c_pw->clear();
    if (!c_email->text().isEmpty())
        c_pw->setFocus();
    else
        c_email->setFocus();
}

void StartWindow::_cloud_unavailable()
{
    c_pw->clear();
    status->setText(QStringLiteral("Cloud sign-in isn't available in this version yet."));
}

void StartWindow::_twostep_page()
{
    auto* page = new QWidget;
    stack->addWidget(page);
    p_twostep = page;
}

} // namespace vk
