// Stand-in settings and transfer pages until vellkeep/settings/ provides
// them (see views.h): the page header alone.

#include "vellkeep/mainwin/mainwindow.h"

namespace vk {

void MainWindow::page_transfer(QVBoxLayout*) {}
void MainWindow::page_settings(QVBoxLayout*) {}

} // namespace vk
