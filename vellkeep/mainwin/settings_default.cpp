// Stand-in until the cloud sync provides it (see views.h): the vault
// file's "Cloud sync" card (none).

#include "vellkeep/mainwin/mainwindow.h"

namespace vk {

void MainWindow::settings_cloud_card(QVBoxLayout*) {}

} // namespace vk
