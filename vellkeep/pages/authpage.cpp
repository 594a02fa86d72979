// The authenticator page ("page:auth"): a grid of live codes, one tile per
// login with a key, and adding a key from a QR code.

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/pages/authrules.h"
#include "vellkeep/pages/otprows.h"
#include "vellkeep/pages/pagekit.h"
#include "vellkeep/shell/fitlabel.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/tools/otp.h"

namespace vk {

namespace {

// A tile's code button: a dark rounded panel, lighter under the mouse,
// with the code and the copy sign laid out inside. It paints itself: a
// style sheet of its own on each of hundreds of buttons costs more than
// the rest of the page.
class CodeButton : public QPushButton {
public:
    CodeButton()
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(52);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(underMouse() ? 0x13203a : 0x0b1426));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// Tiles built before the page first shows: more than a large window
// holds. The rest follow in groups, each in its own turn of the event
// loop, so a vault with hundreds of keys never holds the window: every
// widget costs its share of the style sheet when it is laid out and shown.
constexpr size_t FIRST_TILES = 36;
constexpr size_t MORE_TILES = 24;

// One tile: the entry's name and username, the code button holding the
// code label, the bar and the seconds label; `row` gets its code row.
QFrame* auth_tile(MainWindow& w, const ItemRecord& r, OtpWidgetRow& row)
{
    const Json& d = member(*r, "d");
    const Json& login = member(d, "login");
    const QString name = member_text(d, "name");

    auto* code_btn = new CodeButton;
    auto* inner = new QHBoxLayout(code_btn);
    inner->setContentsMargins(6, 6, 6, 6);
    QLabel* code = lbl(QString(), QStringLiteral("code"));
    inner->addWidget(code);
    inner->addStretch(1);
    inner->addWidget(lbl(QStringLiteral("\u29C9")));

    auto* bar = new QProgressBar;
    bar->setTextVisible(false);
    QLabel* secs = lbl(QString(), QStringLiteral("muted"));

    QPointer<QLabel> codep = code;
    QObject::connect(code_btn, &QPushButton::clicked, code_btn, quiet([&w, codep, name] {
                         copy_or_say(w, otp_copy_text(codep), name + QStringLiteral(" code"),
                                     QStringLiteral("No code to copy - the authenticator key isn't valid."));
                     }));
    row = OtpWidgetRow{member_text(login, "totp"), code, secs, bar};
    // A name or username longer than the tile shows what fits and "…" (the
    // whole text in its tooltip) instead of widening its column and so the
    // page beyond the window.
    return card({fit_lbl(name, QStringLiteral("h2")), fit_lbl(member_text(login, "username"), QStringLiteral("muted")),
                 code_btn, bar, secs},
                14);
}

// The tiles of one build of the page, placed in order.
struct TileRun {
    std::vector<ItemRecord> shown;
    QPointer<QGridLayout> grid;
    size_t next = 0;
    // The first code label of this build, to know the row list is still ours.
    QPointer<QLabel> first;

    // Builds up to `count` more tiles and appends their rows to `rows`;
    // returns the new rows.
    std::vector<OtpWidgetRow> add(MainWindow& w, std::vector<OtpWidgetRow>& rows, size_t count)
    {
        std::vector<OtpWidgetRow> added;
        const size_t end = std::min(shown.size(), next + count);
        added.reserve(end - next);
        for (; next < end; ++next) {
            OtpWidgetRow row;
            grid->addWidget(auth_tile(w, shown[next], row), int(next / 3), int(next % 3));
            added.push_back(row);
        }
        rows.insert(rows.end(), added.begin(), added.end());
        if (!first && !rows.empty())
            first = rows.front().code;
        return added;
    }
};

} // namespace

void MainWindow::page_auth(QVBoxLayout* lay)
{
    title->setText(QStringLiteral("Authenticator"));
    lay->addLayout(row({lbl(QStringLiteral("Codes for websites that use two-step login. Click a code to copy it."),
                            QStringLiteral("muted")),
                        btn(QStringLiteral("\U0001F4F7 Add from QR code"), quiet([this] { add_qr(); }),
                            QStringLiteral("primary"))}));
    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    // Three columns of equal width, however long a name.
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);
    lay->addLayout(grid);

    auto run = std::make_shared<TileRun>();
    run->shown = code_entries(v->live());
    run->grid = grid;
    if (run->shown.empty())
        lay->addWidget(lbl(QStringLiteral("No 2FA codes yet. When a website shows a QR code for an authenticator "
                                          "app, click Add from QR code."),
                           QStringLiteral("muted"), true));

    otp_widgets.clear();
    otp_widgets.reserve(run->shown.size());
    run->add(*this, otp_widgets, FIRST_TILES);
    start_code_rows(otp_timer, otp_widgets);
    if (run->next >= run->shown.size())
        return;

    // The rest, while this page is the one shown and its rows are the ones
    // refreshed: leaving the page, locking or another build ends it.
    QWidget* page = lay->parentWidget();
    auto* more = new QTimer(page);
    more->setInterval(0);
    QPointer<QWidget> pagep = page;
    connect(more, &QTimer::timeout, more, quiet([this, run, pagep, more] {
                const bool ours = pagep && p_other->widget() == pagep && filter == QLatin1String("page:auth") &&
                                  otp_timer->isActive() && run->grid && otp_widgets.size() == run->next &&
                                  !otp_widgets.empty() && otp_widgets.front().code == run->first;
                if (ours) {
                    std::vector<OtpWidgetRow> added = run->add(*this, otp_widgets, MORE_TILES);
                    refresh_code_rows(added);
                }
                if (!ours || run->next >= run->shown.size()) {
                    more->stop();
                    more->deleteLater();
                }
            }));
    more->start();
}

void MainWindow::add_qr()
{
    const std::optional<QString> key = scan_dialog();
    // Nothing more when cancelled, or when the window locked meanwhile.
    if (!key || key->isEmpty() || v->vault_key().isEmpty())
        return;
    const TotpParams p = parse_totp(*key);
    const std::vector<ItemRecord> live = v->live();
    if (ItemRecord found = login_for_key(live, key_search_word(p.issuer, p.account))) {
        const QString name = member_text(member(*found, "d"), "name");
        const auto answer = prompter().question(
            this, QStringLiteral("Add code"),
            QStringLiteral("Add this code to your existing login \"") + name
                + QStringLiteral("\"?\n\nNo = make a new login."));
        if (answer == QMessageBox::Yes) {
            Json d = member(*found, "d");
            if (!d.contains("login") || !d["login"].is_object())
                d["login"] = Json::object();
            d["login"]["totp"] = u8(*key);
            const QString id = member_text(*found, "id");
            save_guard([&] { v->put_item(d, id); });
            toast(QStringLiteral("Code added to ") + name);
            go(QStringLiteral("page:auth"));
            return;
        }
    }
    Json d = new_item(QStringLiteral("login"));
    d["login"]["totp"] = u8(*key);
    d["name"] = u8(!p.issuer.isEmpty() ? p.issuer : !p.account.isEmpty() ? p.account : QStringLiteral("New login"));
    d["login"]["username"] = u8(p.account);
    edit(QString(), QStringLiteral("login"), d);
    toast(QStringLiteral("Check the details, add the password, then Save"));
}

} // namespace vk
