// Stand-ins until their folders provide them (see views.h): the cloud
// vault's settings page (only the card "This computer").

#include "vellkeep/mainwin/mainwindow.h"

namespace vk {

void MainWindow::page_settings_cloud(QVBoxLayout* lay) { prefs_card(lay); }

} // namespace vk
