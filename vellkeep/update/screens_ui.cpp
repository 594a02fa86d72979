// The main window's share of self-update: the update button and its toast,
// the Updates card (About page and Updates page), the Updates page with the
// versions, and the web service's version check that asks for an update
// check as soon as the service is newer than this app.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "vellkeep/core/appinfo.h"
#include "vellkeep/core/text.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/platform/appid.h"
#include "vellkeep/shell/app.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/update/updater.h"

namespace vk {

// Builds the Updates card from the state at this moment: the last check's result, a button for a
// new check, and the website's version once it is known. A window without an App shows neither the
// result nor the button.
void MainWindow::update_card(QVBoxLayout* lay)
{
    std::vector<KitItem> items{lbl(QStringLiteral("Updates"), QStringLiteral("h2"))};
    if (updater::supported()) {
        items.push_back(lbl(QStringLiteral("Keystead checks ") + updater::feed_host_name() +
                                QStringLiteral(" when it starts, every 6 hours, and right away when your Keystead "
                                               "website is on a newer version. Updates are signed by Vellicorde; "
                                               "a download that doesn't match is thrown away."),
                            QStringLiteral("muted"), true));
        App* ctl = app_ctl;
        if (ctl && !ctl->update_status.isEmpty())
            items.push_back(lbl(ctl->update_status, QString(), true));
        if (ctl) {
            // The button's handler may outlive the window, so the window is held weakly and tested
            // at the click. The App is held as a plain pointer and has to outlive the button.
            QPointer<MainWindow> self = this;
            items.push_back(row({btn(QStringLiteral("Check for updates now"), [ctl, self] {
                if (self)
                    ctl->check_updates(QString(), self);
            })}));
        }
    } else {
        items.push_back(lbl(QStringLiteral("This copy doesn't update itself (only the installed Windows app does). "
                                           "Get new versions from Vellicorde."),
                            QStringLiteral("muted"), true));
    }
    if (cloud && !server_version.isEmpty())
        items.push_back(lbl(QStringLiteral("Keystead website (") + cloud_server() + QStringLiteral("): ") +
                                server_version + QStringLiteral("   \u00B7   this app: ") + qs(VERSION),
                            QStringLiteral("muted"), true));
    lay->addWidget(card(items));
}

// Puts the shared Updates card on top and lists the versions below it. The website line appears
// only for a cloud vault.
void MainWindow::page_updates(QVBoxLayout* lay)
{
    update_card(lay);
    std::vector<KitItem> items{
        lbl(QStringLiteral("Versions"), QStringLiteral("h2")),
        lbl(QStringLiteral("This app: Keystead for ") + platform_name() + QLatin1Char(' ') + qs(VERSION), QString(), false,
            true),
    };
    if (cloud) {
        const QString server = cloud_server();
        items.push_back(lbl(QStringLiteral("Website (") + (server.isEmpty() ? QStringLiteral("Cloud") : server) +
                                QStringLiteral("): ") +
                                (server_version.isEmpty() ? QStringLiteral("checking\u2026")
                                                          : QStringLiteral("Keystead ") + server_version),
                            QString(), true, true));
        items.push_back(lbl(QStringLiteral("The website keeps itself up to date. When it is newer than this app, "
                                           "the app looks for its own update right away."),
                            QStringLiteral("muted"), true));
    }
    items.push_back(lbl(QStringLiteral("The Keystead phone app is built and updated separately: it checks for its "
                                       "own updates from its settings."),
                        QStringLiteral("muted"), true));
    lay->addWidget(card(items));
}

// Asks the website for its version in the background, and asks for an update check when it is
// newer than this app. A missing query and a failed one both end as an empty text, which the done
// callback drops, so a version learned earlier stays and the user sees no error.
void MainWindow::check_server_version()
{
    auto query = server_version_query;
    // Dropped with the window: a window that has gone asks nobody.
    run_bg(
        this,
        [query]() -> QString {
            if (!query)
                return QString();
            try {
                return query();
            } catch (...) {
                return QString();
            }
        },
        [self = QPointer<MainWindow>(this)](std::optional<QString> v, BgError) {
            if (!self || !v || v->isEmpty())
                return;
            self->server_version = *v;
            // Compared as numbers, not as text: "2.10.0" gives 2,10,0,0 and is above "2.9.3" with
            // 2,9,3,0, though it sorts below it as text. The check is made with no window to tell,
            // so a result of "up to date" stays quiet.
            if (self->app_ctl && updater::vkey(*v) > updater::vkey(qs(VERSION)))
                self->app_ctl->check_updates();
        });
}

// Called by App::_ready(), and again at each later check while the same update waits. The button
// is then just set to the same text, but the toast shows anew.
void MainWindow::show_update_ready(const QString& version)
{
    set_button_text(upd_btn, QStringLiteral("\u2B06 Update ") + version + QStringLiteral(" - restart"));
    upd_btn->show();
    toast(QStringLiteral("Keystead ") + version +
          QStringLiteral(" is downloaded and checked - it installs when you lock or close Keystead"));
}

// Passes this window along so that a failed install opens its warning over it. When the install
// starts, install_now() locks the window and quits the program.
void MainWindow::upd_click()
{
    if (app_ctl)
        app_ctl->install_now(this);
}

} // namespace vk
