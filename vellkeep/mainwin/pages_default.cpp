// Stand-in tool pages until vellkeep/pages/ provides them (see views.h):
// the page header alone.

#include "vellkeep/mainwin/mainwindow.h"

namespace vk {

void MainWindow::page_auth(QVBoxLayout*) {}
void MainWindow::page_gen(QVBoxLayout*) {}
void MainWindow::page_health(QVBoxLayout*) {}

} // namespace vk
