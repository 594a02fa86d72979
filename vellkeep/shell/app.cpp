#include "vellkeep/shell/app.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

#include <functional>
#include <utility>

#include "vellkeep/core/appinfo.h"
#include "vellkeep/core/text.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/platform/appid.h"
#include "vellkeep/platform/close_request.h"
#include "vellkeep/platform/freemem.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"
#include "vellkeep/update/updater.h"

namespace vk {

namespace {

// Runs `fn` once, after the first paint of `w` has ended.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget* w, std::function<void()> fn) : QObject(w), fn_(std::move(fn))
    {
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && fn_) {
            o->removeEventFilter(this);
            // Queued: the rest of the window paints first.
            QTimer::singleShot(0, parent(), std::move(fn_));
            fn_ = nullptr;
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> fn_;
};

} // namespace

App::App(YkModule* yk_module)
{
    qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!qapp) {
        // The arguments must outlive the application object.
        static int argc = 1;
        static char name[] = "vellkeep";
        static char* argv[] = {name, nullptr};
        own_app_ = std::make_unique<QApplication>(argc, argv);
        qapp = own_app_.get();
    }
    qapp->setApplicationName(QString::fromUtf8(APP_NAME));
    apply_look(*qapp);
    qapp->setWindowIcon(logo_icon());

    yk = yk_module ? yk_module : &yubikey_module();
    prefs = std::make_unique<Prefs>();
    start = std::make_unique<StartWindow>(*prefs, yk);
    QObject::connect(start.get(), &StartWindow::opened, start.get(),
                     [this](std::shared_ptr<VaultInterface> v) { open_main(std::move(v)); });
    setup_updates();

    // A close request of the desktop session (SIGTERM, SIGINT, SIGHUP)
    // closes the windows like their title-bar buttons do.
    on_close_request(start.get(), [] { QApplication::closeAllWindows(); });
}

App::~App()
{
    delete main.data();
    start.reset();
    prefs.reset();
}

int App::run()
{
    start->show();
    return qapp->exec();
}

void App::open_main(std::shared_ptr<VaultInterface> v)
{
    if (main) {
        // A second completion while a main window is open opens nothing:
        // the extra vault is locked, so its keys go at once.
        v->lock();
        return;
    }
    auto* w = new MainWindow(v, *prefs, yk);
    main = w;
    QObject::connect(w, &MainWindow::locked, start.get(), [this] { on_lock(); }, Qt::DirectConnection);
    w->app_ctl = this;
    start->hide();
    // The unlock's parse on several threads and its copies of the document
    // leave much of the heap free; once the window is on screen that
    // memory goes back to the system.
    new AfterFirstPaint(w, [] { release_free_memory(); });
    w->show();
    if (pending)
        w->show_update_ready(qs(pending->first.value("version", std::string())));
}

void App::on_lock()
{
    MainWindow* w = main.data();
    if (!w)
        return;
    if (pending && updater::supported())
        install_soon(300);
    QString why = w->lock_reason.value_or(QString());
    if (w->cloud) {
        try {
            start->set_mode(QStringLiteral("cloud"));
        } catch (const std::exception&) {
            // The mode isn't remembered; the sign-in page still shows.
        }
        start->show_cloud(why);
    } else {
        start->show_unlock(w->v->path());
        start->status->setText(why);
    }
    start->show();
    main = nullptr;
    // Deleted once lock() has closed it and returned.
    w->deleteLater();
}

int run_app(int& argc, char** argv)
{
    set_app_identity(QString::fromUtf8(APP_USER_MODEL_ID));
    catch_close_requests();
    std::unique_ptr<QApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QApplication>(argc, argv);
    try {
        App ctl;
        return ctl.run();
    } catch (const std::exception& e) {
        prompter().critical(nullptr, QString::fromUtf8(APP_NAME),
                            QStringLiteral("Keystead couldn't start: ") + QString::fromUtf8(e.what()));
        return 1;
    }
}

} // namespace vk
