// Stand-in settings page until vellkeep/settings/ provides it (see
// views.h): the page header alone.

#include "vellkeep/mainwin/mainwindow.h"

namespace vk {

void MainWindow::page_settings(QVBoxLayout*) {}

} // namespace vk
