// Stand-in for the cloud vault's reload until the cloud client provides it
// (see views.h). The vault file's sync runs are in vellkeep/sync/.

#include "vellkeep/mainwin/mainwindow.h"

namespace vk {

void MainWindow::cloud_sync(bool) {}
QString MainWindow::cloud_server() const { return QString(); }

} // namespace vk
