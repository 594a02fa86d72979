// Stand-in update screens until the updater provides them (see views.h):
// this copy does not update itself.

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/app.h"
#include "vellkeep/shell/ui.h"

namespace vk {

// Both lines go into one card, and the layout passed in places it, so a caller must supply the
// layout of a page that is being built.
void MainWindow::update_card(QVBoxLayout* lay)
{
    lay->addWidget(card({
        lbl(QStringLiteral("Updates"), QStringLiteral("h2")),
        lbl(QStringLiteral("This copy doesn't update itself (only the installed Windows app does). Get new "
                           "versions from Vellicorde."),
            QStringLiteral("muted"), true),
    }));
}

void MainWindow::page_updates(QVBoxLayout* lay)
{
    // The page holds nothing but that card, so a change of wording there shows here too.
    update_card(lay);
}

void MainWindow::check_server_version() {}

void MainWindow::show_update_ready(const QString& version)
{
    // The text is set before the button is shown, so it never appears with an older version in it.
    // For version 2.1 it reads "Update 2.1 - restart" behind the arrow.
    upd_btn->setText(QStringLiteral("\u2B06 Update ") + version + QStringLiteral(" - restart"));
    upd_btn->show();
    toast(QStringLiteral("Keystead ") + version +
          QStringLiteral(" is downloaded and checked - it installs when you lock or close Keystead"));
}

void MainWindow::upd_click()
{
    // With no app_ctl the click does nothing.
    if (app_ctl)
        app_ctl->install_now(this);
}

} // namespace vk
