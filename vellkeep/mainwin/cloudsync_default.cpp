// Stand-in background syncs until the cloud client and the cloud sync
// provide them (see views.h): nothing to sync with.

#include "vellkeep/mainwin/mainwindow.h"

namespace vk {

void MainWindow::file_cloud_sync(bool, const std::optional<std::vector<QString>>&) {}
void MainWindow::cloud_sync(bool) {}
QString MainWindow::cloud_server() const { return QString(); }
void MainWindow::close_link() { _link.reset(); }

} // namespace vk
