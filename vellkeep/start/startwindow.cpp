// The start window frame: banner, mode switch, page stack, status and foot
// lines, and the mode switch itself.

#include "vellkeep/start/startwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "vellkeep/core/appinfo.h"
#include "vellkeep/core/text.h"
#include "vellkeep/shell/ui.h"

namespace vk {

namespace {

const char* LOCAL_FOOT = "Your vault is one encrypted file on this computer. Nothing is sent anywhere.";
const char* CLOUD_FOOT = "Encrypted on this computer before anything is sent. The server never sees your master password or your data.";


} // namespace

namespace {

// The status line under the pages. A long text (a server's refusal may run
// to 1000 characters) scrolls inside at most three lines instead of
// squeezing the page above it; a short one takes just its lines.
class StatusArea : public QScrollArea {
public:
    explicit StatusArea(QLabel* label) : label_(label)
    {
        setWidget(label);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const int w = viewport()->width() > 0 ? viewport()->width() : label_->sizeHint().width();
        const int h = label_->text().isEmpty() ? 0 : label_->heightForWidth(w);
        return {label_->sizeHint().width(), std::min(h, label_->fontMetrics().lineSpacing() * 3 + 2)};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    // The label asks for a new size when its text changed.
    bool viewportEvent(QEvent* e) override
    {
        if (e->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::viewportEvent(e);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QScrollArea::resizeEvent(e);
        updateGeometry();
    }

private:
    QLabel* label_;
};

// The page stack asks for the room of the page it shows, not of the
// largest page, so a short page doesn't scroll for a long one.
class PageStack : public QStackedWidget {
public:
    PageStack()
    {
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override { return currentWidget() ? currentWidget()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override
    {
        return currentWidget() ? currentWidget()->minimumSizeHint() : QSize();
    }
    bool hasHeightForWidth() const override { return currentWidget() && currentWidget()->hasHeightForWidth(); }
    int heightForWidth(int w) const override { return currentWidget() ? currentWidget()->heightForWidth(w) : -1; }
};

} // namespace

StartWindow::StartWindow(Prefs& prefs_, YkModule* yk_)
    : QWidget(nullptr), prefs(prefs_), yk(yk_ ? yk_ : &yubikey_module())
{
    setObjectName(QStringLiteral("page"));
    setWindowTitle(QString::fromUtf8(APP_NAME));
    setWindowIcon(logo_icon());
    first_size(this, QSize(560, 640));

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(40, 30, 40, 30);

    QPixmap banner = logo_banner(440);
    if (!banner.isNull()) {
        auto* b = new QLabel;
        b->setPixmap(banner);
        b->setAlignment(Qt::AlignCenter);
        lay->addWidget(b);
    } else {
        lay->addWidget(lbl(QString::fromUtf8(APP_NAME), QStringLiteral("h1")));
    }
    QLabel* sub = lbl(QStringLiteral("Keystead - on this computer or in the cloud"), QStringLiteral("muted"));
    sub->setAlignment(Qt::AlignCenter);
    lay->addWidget(sub);
    lay->addSpacing(10);

    // A failed preferences save while switching is told in the status line.
    // The mode then stays as it was: the click already toggled its button,
    // and the new mode must not reach the file with a later save either.
    auto switch_to = [this](const QString& mode) {
        const Json before = prefs.d.contains("mode") ? prefs.d["mode"] : Json();
        try {
            set_mode(mode);
        } catch (const std::exception& e) {
            if (before.is_null())
                prefs.d.erase("mode");
            else
                prefs.d["mode"] = before;
            // The primary role marks the mode that is really in force.
            mode_local->setChecked(mode_local->objectName() == QLatin1String("primary"));
            mode_cloud->setChecked(mode_cloud->objectName() == QLatin1String("primary"));
            status->setText(QString::fromUtf8(e.what()));
        }
    };
    mode_local = btn(QStringLiteral("💻  This PC"), [switch_to] { switch_to(QStringLiteral("local")); });
    mode_cloud = btn(QStringLiteral("☁  Cloud"), [switch_to] { switch_to(QStringLiteral("cloud")); });
    for (QPushButton* b : {mode_local, mode_cloud}) {
        b->setCheckable(true);
        b->setMinimumHeight(34);
    }
    lay->addLayout(row({mode_local, mode_cloud}, false));

    stack = new PageStack;
    // A page higher than the window (a long message at 560 px wide, a small
    // screen) scrolls instead of being squeezed until its texts overlap.
    auto* pages = new QScrollArea;
    pages->setWidgetResizable(true);
    pages->setFrameShape(QFrame::NoFrame);
    pages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pages->setWidget(stack);
    lay->addWidget(pages, 1);
    status = lbl(QString(), QStringLiteral("muted"), true);
    lay->addWidget(new StatusArea(status));
    foot = lbl(QString(), QStringLiteral("muted"), true);
    foot->setAlignment(Qt::AlignCenter);
    lay->addWidget(foot);

    _unlock_page();
    _create_page();
    _recover_page();
    _cloud_page();
    _twostep_page();

    auto it = prefs.d.find("mode");
    set_mode(it != prefs.d.end() && it->is_string() ? qs(it->get<std::string>()) : QStringLiteral("local"));
}

void StartWindow::set_mode(const QString& mode)
{
    prefs.d["mode"] = u8(mode);
    prefs.save();
    bool local = mode == QLatin1String("local");
    bool cloud = mode == QLatin1String("cloud");
    mode_local->setChecked(local);
    mode_cloud->setChecked(cloud);
    set_role(mode_local, local ? QStringLiteral("primary") : QString());
    set_role(mode_cloud, cloud ? QStringLiteral("primary") : QString());
    foot->setText(QString::fromUtf8(cloud ? CLOUD_FOOT : LOCAL_FOOT));
    if (cloud) {
        show_cloud();
    } else {
        auto it = prefs.d.find("recent");
        bool any = it != prefs.d.end() && it->is_array() && !it->empty();
        if (any)
            show_unlock();
        else
            show_create();
    }
}

void StartWindow::_clear_secrets()
{
    for (QLineEdit* e : {pw, np1, np2, rp1, rp2, c_pw, c_pin, t_pin})
        if (e)
            e->clear();
    if (rk)
        rk->clear();
}

QString StartWindow::_add_recent(const QString& path)
{
    try {
        prefs.add_recent(path);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

void StartWindow::_open(std::shared_ptr<VaultInterface> v)
{
    _clear_secrets();
    emit opened(std::move(v));
}

} // namespace vk
