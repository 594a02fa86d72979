// Stand-in vault-file syncs until the cloud sync provides them (see
// views.h): nothing to sync with. The cloud vault's reload is in
// cloudreload.cpp.

#include "vellkeep/mainwin/mainwindow.h"

namespace vk {

void MainWindow::file_cloud_sync(bool, const std::optional<std::vector<QString>>&) {}
void MainWindow::close_link() { _link.reset(); }

} // namespace vk
