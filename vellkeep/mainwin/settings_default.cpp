// Stand-ins until their folders provide them (see views.h): the cloud
// vault's settings page (only the card "This computer") and the vault
// file's "Cloud sync" card (none).

#include "vellkeep/mainwin/mainwindow.h"

namespace vk {

void MainWindow::page_settings_cloud(QVBoxLayout* lay) { prefs_card(lay); }
void MainWindow::settings_cloud_card(QVBoxLayout*) {}

} // namespace vk
