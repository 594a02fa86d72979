#include <QApplication>
#include <QLabel>

#include "vellkeep/core/appinfo.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(vk::APP_NAME));
    QLabel w(QString::fromUtf8(vk::APP_NAME));
    w.setWindowTitle(QString::fromUtf8(vk::APP_NAME));
    w.resize(480, 320);
    w.show();
    return app.exec();
}
