// The main window frame: widget tree, timers, shortcuts, the input watch,
// the view switch, the toast, the save guard and locking.

#include "vellkeep/mainwin/mainwindow.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <cmath>

#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/core/appinfo.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/shell/fitlabel.h"
#include "vellkeep/shell/ui.h"

namespace vk {

namespace {

const char* TOAST_BASE =
    "background:#16243d; border:1px solid #2a3d60; color:white; padding:9px 16px; "
    "border-radius:9px; font-weight:700;";

// The last component of the vault's path: the file name with its extension
// for a vault file; a cloud vault's path is its account label as a whole.
QString path_label(const VaultInterface& v, bool cloud)
{
    const QString p = v.path();
    if (cloud)
        return p;
    return QFileInfo(p).fileName();
}

} // namespace

std::function<void()> quiet(std::function<void()> fn)
{
    return [fn = std::move(fn)] { guarded(quiet_sink(), fn); };
}

MainWindow::MainWindow(std::shared_ptr<VaultInterface> vault, Prefs& prefs_, YkModule* yk_module)
    : QMainWindow(nullptr), v(std::move(vault)), prefs(prefs_), yk(yk_module)
{
    cloud = v->kind() == QStringLiteral("cloud");

    QString t = qs(APP_NAME) + QStringLiteral(" \u2014 ") + path_label(*v, cloud);
    if (cloud)
        t += QStringLiteral("  (Cloud)");
    setWindowTitle(t);
    setWindowIcon(logo_icon());
    first_size(this, QSize(1240, 800));

    clip = std::make_unique<Clip>(prefs, [this](const QString& m) { toast(m); });
    filter = QStringLiteral("all");
    selected.clear();
    search.clear();

    build_frame();

    otp_timer = new QTimer(this);
    connect(otp_timer, &QTimer::timeout, this, quiet([this] { tick_otp(); }));
    otp_widgets.clear();
    last_input = now();

    idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, quiet([this] { check_idle(); }));
    idle->start(10000);
    qApp->installEventFilter(this);

    auto* sc_lock = new QShortcut(QKeySequence(QStringLiteral("Ctrl+L")), this);
    connect(sc_lock, &QShortcut::activated, this, quiet([this] { lock(); }));
    auto* sc_find = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), this);
    connect(sc_find, &QShortcut::activated, this, quiet([this] {
                go(QStringLiteral("all"));
                searchbox->setFocus();
            }));
    auto* sc_new = new QShortcut(QKeySequence(QStringLiteral("Ctrl+N")), this);
    connect(sc_new, &QShortcut::activated, this,
            quiet([this] { edit(QString(), QStringLiteral("login")); }));

    toastw = new QLabel(this);
    toastw->setTextFormat(Qt::PlainText);
    toastw->hide();
    toastw->setStyleSheet(QString::fromLatin1(TOAST_BASE));
    toast_t = new QTimer(this);
    toast_t->setSingleShot(true);
    toast_t->setTimerType(Qt::PreciseTimer);
    connect(toast_t, &QTimer::timeout, toastw, &QWidget::hide);

    app_ctl = nullptr;
    server_version.clear();

    if (cloud) {
        autosync = new QTimer(this);
        connect(autosync, &QTimer::timeout, this, quiet([this] { cloud_sync(true); }));
        autosync->start(60000);
        cloud_setup();
        QTimer::singleShot(1500, this, quiet([this] { check_server_version(); }));
    } else {
        _link.reset();
        _fsyncing = false;
        last_cloud_sync.reset();
        autosync = new QTimer(this);
        connect(autosync, &QTimer::timeout, this, quiet([this] { file_tick(); }));
        autosync->start(30000);
        sync_soon = new QTimer(this);
        sync_soon->setSingleShot(true);
        connect(sync_soon, &QTimer::timeout, this, quiet([this] { file_cloud_sync(true); }));
        if (is_set(v->settings(), "cloud"))
            QTimer::singleShot(1200, this, quiet([this] { file_cloud_sync(true); }));
    }

    go(QStringLiteral("page:home"));
}

MainWindow::~MainWindow()
{
    // A window closed with its title-bar button was never locked: stop
    // watching the application before this object goes away.
    if (qApp)
        qApp->removeEventFilter(this);
}

void MainWindow::build_frame()
{
    auto* root = new QWidget;
    setCentralWidget(root);
    auto* h = new QHBoxLayout(root);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);

    // Side bar: logo, navigation, footer.
    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("side"));
    side->setAttribute(Qt::WA_StyledBackground, true);
    side->setFixedWidth(230);
    auto* sl = new QVBoxLayout(side);
    sl->setContentsMargins(0, 0, 0, 8);
    sl->setSpacing(0);
    auto* bh = new QHBoxLayout;
    bh->setContentsMargins(10, 10, 10, 8);
    sl->addLayout(bh);
    logo = new QPushButton;
    logo->setObjectName(QStringLiteral("sidelogo"));
    logo->setCursor(Qt::PointingHandCursor);
    logo->setToolTip(QStringLiteral("Dashboard"));
    const QPixmap banner = logo_banner(206);
    if (!banner.isNull()) {
        logo->setIcon(QIcon(banner));
        logo->setIconSize(banner.size());
        logo->setFixedSize(banner.width() + 4, banner.height() + 4);
    } else {
        logo->setText(QStringLiteral("Vellicorde TESSARY"));
    }
    connect(logo, &QPushButton::clicked, this, quiet([this] { go(QStringLiteral("page:home")); }));
    bh->addWidget(logo);
    nav = new QListWidget;
    nav->setObjectName(QStringLiteral("nav"));
    // A long folder name is cut at the side bar's edge; the bar never
    // scrolls sideways (a scroll bar there would cover the last row).
    nav->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows that don't fit above the footer (a few folders on a laptop
    // screen) are reached by scrolling: the bar that says so stands out
    // from the side bar (build_nav sets its rules), and the list moves by
    // pixels, not by whole rows.
    nav->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    connect(nav, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* it) { guarded(quiet_sink(), [this, it] { nav_click(it); }); });
    sl->addWidget(nav, 1);
    sidefoot = new QLabel;
    sidefoot->setObjectName(QStringLiteral("sidefoot"));
    sidefoot->setTextFormat(Qt::PlainText);
    sidefoot->setWordWrap(true);
    sl->addWidget(sidefoot);
    h->addWidget(side);

    // Right side: top bar over the stacked pages.
    auto* right = new QWidget;
    right->setObjectName(QStringLiteral("page"));
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    auto* tw = new QWidget;
    tw->setObjectName(QStringLiteral("bar"));
    tw->setAttribute(Qt::WA_StyledBackground, true);
    auto* top = new QHBoxLayout(tw);
    top->setContentsMargins(14, 10, 14, 10);
    searchbox = new QLineEdit;
    searchbox->setPlaceholderText(QStringLiteral("Search vault   (Ctrl+F)"));
    connect(searchbox, &QLineEdit::textChanged, this,
            [this](const QString& s) { guarded(quiet_sink(), [this, &s] { on_search(s); }); });
    top->addWidget(searchbox, 1);
    title = lbl(QString(), QStringLiteral("h2"));
    title->setTextFormat(Qt::PlainText);
    top->addWidget(title, 1);
    upd_btn = btn(QStringLiteral("\u2B06 Update ready"), quiet([this] { upd_click(); }),
                  QStringLiteral("primary"), QStringLiteral("Restart Keystead with the new version"));
    upd_btn->hide();
    top->addWidget(upd_btn);
    if (cloud) {
        sync_btn = btn(QStringLiteral("\u27F3 Sync"), quiet([this] { cloud_sync(false); }), QString(),
                       QStringLiteral("Get the latest from the server"));
        top->addWidget(sync_btn);
    }
    lock_btn = btn(QStringLiteral("\U0001F512  LOCK"), quiet([this] { lock(); }), QStringLiteral("lock"),
                   QStringLiteral("Lock now (Ctrl+L)"));
    top->addWidget(lock_btn);
    rl->addWidget(tw);

    pages = new QStackedWidget;
    p_vault = build_vault_page();
    pages->addWidget(p_vault);
    p_other = new QScrollArea;
    p_other->setWidgetResizable(true);
    pages->addWidget(p_other);
    rl->addWidget(pages, 1);
    h->addWidget(right, 1);
}

QWidget* MainWindow::build_vault_page()
{
    auto* vp = new QWidget;
    auto* vl = new QHBoxLayout(vp);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->setSpacing(0);
    auto* lw = new QWidget;
    lw->setFixedWidth(340);
    auto* lwl = new QVBoxLayout(lw);
    lwl->setContentsMargins(0, 0, 0, 0);
    lwl->setSpacing(0);
    auto* lhw = new QWidget;
    lhw->setObjectName(QStringLiteral("listhead"));
    lhw->setAttribute(Qt::WA_StyledBackground, true);
    auto* lh = new QHBoxLayout(lhw);
    lh->setContentsMargins(12, 10, 12, 10);
    // A long folder name ends in "…" with the whole name as its tooltip.
    list_title = fit_lbl(QString(), QStringLiteral("h2"));
    list_title->setTextFormat(Qt::PlainText);
    lh->addWidget(list_title, 1);
    new_btn = btn(QStringLiteral("+ New"), quiet([this] { new_menu(); }), QStringLiteral("primary"));
    lh->addWidget(new_btn);
    lwl->addWidget(lhw);
    items = new EntryList;
    items->setObjectName(QStringLiteral("items"));
    connect(items, &EntryList::currentRowChanged, this,
            [this](int row) { guarded(quiet_sink(), [this, row] { item_selected(row); }); });
    lwl->addWidget(items, 1);
    vl->addWidget(lw);
    detail = new QScrollArea;
    detail->setWidgetResizable(true);
    vl->addWidget(detail, 1);
    setup_entry_view();
    return vp;
}

// ---- view switching ----

namespace {

// Whether a user's action may be running inside `page`: it holds the focus,
// the widget under the mouse, a grab or an open pop-up.
bool page_in_use(QWidget* page)
{
    auto inside = [page](QWidget* w) { return w && (w == page || page->isAncestorOf(w)); };
    return inside(QApplication::focusWidget()) || inside(QWidget::mouseGrabber()) ||
           inside(QWidget::keyboardGrabber()) || inside(QApplication::activePopupWidget()) ||
           inside(QApplication::widgetAt(QCursor::pos()));
}

} // namespace

void MainWindow::go(const QString& key)
{
    // A page built anew in place (after a change made on it) stays at the
    // section the user was in.
    const QString section =
        key == filter && pages->currentWidget() == p_other ? current_section(p_other->widget()) : QString();
    filter = key;
    otp_timer->stop();
    if (key.startsWith(QStringLiteral("page:"))) {
        searchbox->hide();
        title->show();
        pages->setCurrentWidget(p_other);

        using Builder = void (MainWindow::*)(QVBoxLayout*);
        static const std::vector<std::pair<QString, Builder>> table = {
            {QStringLiteral("page:home"), &MainWindow::page_home},
            {QStringLiteral("page:auth"), &MainWindow::page_auth},
            {QStringLiteral("page:gen"), &MainWindow::page_gen},
            {QStringLiteral("page:health"), &MainWindow::page_health},
            {QStringLiteral("page:transfer"), &MainWindow::page_transfer},
            {QStringLiteral("page:settings"), &MainWindow::page_settings},
            {QStringLiteral("page:about"), &MainWindow::page_about},
            {QStringLiteral("page:updates"), &MainWindow::page_updates},
        };
        Builder builder = nullptr;
        for (const auto& [k, b] : table)
            if (k == key)
                builder = b;
        if (!builder)
            throw std::out_of_range("no page builder for " + u8(key));

        // The page is made apart and installed only once it is complete, so
        // a failing builder leaves the previous page on screen.
        auto page = std::make_unique<QWidget>();
        page->setObjectName(QStringLiteral("page"));
        auto* lay = new QVBoxLayout(page.get());
        lay->setContentsMargins(28, 22, 28, 22);
        lay->setSpacing(14);
        const PageHeadInfo* info = PAGE_INFO.find(key);
        const bool has_head = info != nullptr;
        if (has_head)
            lay->addWidget(page_head(info->ic, info->colour, info->title, info->line));
        (this->*builder)(lay);
        if (has_head)
            title->setText(QString());
        QWidget* shown = nullptr;
        if (key == QStringLiteral("page:settings")) {
            QWidget* menu = section_menu(page.get(), lay);
            if (menu == page.get()) {
                shown = page.release();
            } else {
                shown = menu;
                page.release()->deleteLater();
                if (!section.isEmpty())
                    open_section(menu, section);
            }
        } else {
            lay->addStretch();
            shown = page.release();
        }
        // The old page may hold the button whose click is running this
        // switch: then it is taken out and the event loop deletes it. Any
        // other page goes at once with the scroll area's swap: taking a page
        // out re-applies the style sheet to each of its widgets, which for
        // a page of hundreds of tiles costs more than building it.
        if (QWidget* old = p_other->widget(); old && page_in_use(old)) {
            p_other->takeWidget();
            old->deleteLater();
        }
        p_other->setWidget(shown);
    } else {
        searchbox->show();
        title->hide();
        pages->setCurrentWidget(p_vault);
        fill_list();
    }
    build_nav();
}

// ---- toast and save guard ----

void MainWindow::toast(const QString& msg, bool bad)
{
    toastw->setText(msg);
    toastw->setStyleSheet(QStringLiteral("background:") +
                          (bad ? QStringLiteral("#dc2626") : QStringLiteral("#16243d")) +
                          QStringLiteral("; color:white; padding:9px 16px; border-radius:9px; font-weight:600;"));
    // A text wider than the window (a server's refusal may run to 1000
    // characters) wraps inside it instead of running out on both sides.
    toastw->setWordWrap(false);
    toastw->adjustSize();
    const int room = std::max(200, std::min(720, width() - 48));
    if (toastw->width() > room) {
        toastw->setWordWrap(true);
        toastw->resize(room, toastw->heightForWidth(room));
    }
    const int x = int(std::floor((width() - toastw->width()) / 2.0));
    const int y = height() - toastw->height() - 24;
    toastw->move(x, y);
    toastw->raise();
    toastw->show();
    toast_t->start(3500);
}

void MainWindow::saved_ok()
{
    if (!cloud && sync_soon && is_set(v->settings(), "cloud"))
        sync_soon->start(4000);
}

void MainWindow::save_failed(std::exception_ptr e)
{
    QString text;
    QString hint =
        cloud ? QStringLiteral("Nothing was changed on the server. Check your connection and try again.")
              : QStringLiteral("Your last saved version is untouched, and older versions are in the "
                               "Backups folder next to the vault.");
    try {
        std::rethrow_exception(e);
    } catch (const UploadCutShort& ex) {
        // Part of an import reached the server: say so instead.
        text = QString::fromUtf8(ex.what());
        hint = ex.hint();
    } catch (const std::exception& ex) {
        text = QString::fromUtf8(ex.what());
    } catch (...) {
    }
    prompter().critical(this, QStringLiteral("Couldn't save"), text + QStringLiteral("\n\n") + hint);
    if (cloud && text.contains(QStringLiteral("Signed out")))
        lock(QStringLiteral("Your Cloud session ended. Sign in again."));
}

// ---- locking ----

void MainWindow::lock(const QString& why)
{
    // A window locks once: a late request (the minimise timer, a second
    // shortcut press before the window closed) must not hand the start
    // window over again.
    if (_locked_once)
        return;
    // The idle check and the minimise lock also fire while a message box,
    // a question or a menu of this window runs its own event loop. Once
    // locked, the controller drops the window; doing that under a dialog
    // would pull the dialog and the code waiting for it out from under that
    // loop. Such dialogs are ended now and the lock follows once they have
    // returned.
    // A modal window that will not close (one that is no dialog) must not
    // keep the vault open: after about two seconds the lock goes ahead.
    if (end_dialogs() && ++_lock_waits <= 40) {
        QTimer::singleShot(50, this, quiet([this, why] { lock(why); }));
        return;
    }
    _locked_once = true;
    clip->clear();
    otp_timer->stop();
    idle->stop();
    autosync->stop();
    if (!cloud && _link)
        close_link();
    qApp->removeEventFilter(this);
    if (!why.isEmpty())
        lock_reason = why;
    v->lock();
    emit locked();
    close();
}

bool MainWindow::end_dialogs()
{
    bool any = false;
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i) {
        QApplication::activePopupWidget()->close();
        any = true;
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(top);
        if (d && d->isVisible() && d->isModal()) {
            d->reject();
            // Some dialogs turn a plain close down (the new recovery key
            // wants to be acknowledged first); a lock ends them anyway.
            if (d->isVisible())
                d->done(QDialog::Rejected);
            any = true;
        }
    }
    return any || QApplication::activeModalWidget() || QApplication::activePopupWidget();
}

void MainWindow::check_idle()
{
    const Json& d = prefs.d;
    long long m = 15;
    if (d.is_object() && d.contains("lockMinutes")) {
        const Json& j = d["lockMinutes"];
        if (j.is_number())
            m = j.is_number_float() ? (long long)j.get<double>() : j.get<long long>();
    }
    if (m == 0)
        return;
    if (now() - last_input > double(m) * 60.0)
        lock(QStringLiteral("Locked after %1 minutes idle").arg(m));
}

bool MainWindow::eventFilter(QObject* obj, QEvent* ev)
{
    switch (ev->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
        last_input = now();
        break;
    default:
        break;
    }
    return false;
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // Closing with the title-bar button ends the program without a lock;
    // a copied secret still leaves the clipboard.
    clip->clear();
    QMainWindow::closeEvent(e);
}

void MainWindow::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::WindowStateChange && isMinimized() && prefs.d.is_object() &&
        prefs.d.contains("lockOnMinimize") && is_set(prefs.d["lockOnMinimize"]))
        QTimer::singleShot(0, this, quiet([this] { lock(QStringLiteral("Locked when minimized")); }));
    QMainWindow::changeEvent(e);
}

// ---- pick-up of outside changes ----

void MainWindow::file_tick()
{
    if (v->vault_key().isEmpty())
        return;
    if (QApplication::activeModalWidget())
        return;
    if (_fsyncing)
        return;
    try {
        Vault* f = as_vault_file(v.get());
        if (f && f->refresh())
            _refresh_view(QStringLiteral("Updated with changes from another computer"));
    } catch (...) {
        // A share that went away or a file being replaced: try next tick.
    }
    if (is_set(v->settings(), "cloud") && (!last_cloud_sync || now() - *last_cloud_sync > 110.0))
        file_cloud_sync(true);
}

void MainWindow::_refresh_view(const QString& msg)
{
    static const QStringList undisturbed = {QStringLiteral("page:gen"), QStringLiteral("page:transfer"),
                                            QStringLiteral("page:settings"), QStringLiteral("page:about")};
    build_nav();
    if (!undisturbed.contains(filter))
        go(filter);
    if (!msg.isEmpty())
        toast(msg);
}

} // namespace vk
