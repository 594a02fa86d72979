// The dashboard ("page:home"): where the vault lives, six stat tiles and
// the entries changed last.

#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vellkeep/core/parallel.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

namespace vk {

namespace {

const Json* member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string str_member(const Json& obj, const char* key)
{
    const Json* j = member(obj, key);
    return j && j->is_string() ? j->get<std::string>() : std::string();
}

// The same text viewed in place.
std::string_view str_view(const Json& obj, const char* key)
{
    const Json* j = member(obj, key);
    return j && j->is_string() ? std::string_view(j->get_ref<const std::string&>()) : std::string_view();
}

// A record's `updated` in whole seconds; 0 when missing, empty or not a number.
long long updated_of(const Json& rec)
{
    const Json* u = member(rec, "updated");
    if (!u || !u->is_number())
        return 0;
    if (u->is_number_float()) {
        const double x = u->get<double>();
        return std::isfinite(x) && std::fabs(x) < 9.0e18 ? (long long)x : 0;
    }
    return u->is_number_unsigned() ? (long long)u->get<unsigned long long>() : u->get<long long>();
}

// The tile's colour at a third of full strength, where the gradient starts.
// Qt reads eight hex digits as #AARRGGBB, so the alpha goes in front: the
// colour with "55" appended would be read as another colour altogether
// (blue #3b82f6 as a faint green).
QString glow(const QString& colour)
{
    return QStringLiteral("#55") + colour.mid(1);
}

QString count_phrase(long long n, const QString& word)
{
    return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

// Nearest whole number, an exact half going to the even neighbour.
long long round_half_even(double x)
{
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x);
    std::fesetround(old);
    return (long long)r;
}

} // namespace

void MainWindow::page_home(QVBoxLayout* lay)
{
    title->setText(QStringLiteral("Dashboard"));

    // Figures. The records of a large vault lie all over the memory, and
    // rating every password is most of the page's build: the entries are
    // read, and the distinct passwords rated, on the machine's cores. A
    // sync pass on a worker waits until the records have been read.
    std::unique_lock<std::recursive_mutex> hold(v->mutex());
    const std::vector<ItemRecord> live = v->live();
    const std::size_t n = live.size();
    enum Kind : char { OTHER, LOGIN, CARD, NOTE };
    std::vector<Kind> kind(n, OTHER);
    std::vector<char> has_totp(n, 0);
    // Passwords are viewed in place: the records outlive this build.
    std::vector<std::string_view> pw_of(n);
    // (updated, position in live): the entries by change, newest first,
    // in the vault's order among equals.
    std::vector<std::pair<long long, std::size_t>> by_change(n);
    parallel_ranges(n, 1024, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Json& r = *live[i];
            by_change[i] = {updated_of(r), i};
            const Json* d = member(r, "d");
            const std::string_view type = d ? str_view(*d, "type") : std::string_view();
            if (type == "card") {
                kind[i] = CARD;
            } else if (type == "note") {
                kind[i] = NOTE;
            } else if (type == "login") {
                kind[i] = LOGIN;
                if (const Json* lg = member(*d, "login")) {
                    pw_of[i] = str_view(*lg, "password");
                    has_totp[i] = !str_view(*lg, "totp").empty();
                }
            }
        }
    });
    long long logins = 0, cards = 0, notes = 0, totps = 0;
    // Each login with a password: the slot of its password among the
    // distinct ones, and how many logins share each slot.
    std::vector<std::uint32_t> withpw;
    std::vector<std::string_view> distinct;
    std::vector<long long> cnt;
    std::unordered_map<std::string_view, std::uint32_t> slot_of;
    slot_of.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        cards += kind[i] == CARD;
        notes += kind[i] == NOTE;
        if (kind[i] != LOGIN)
            continue;
        ++logins;
        totps += has_totp[i];
        if (pw_of[i].empty())
            continue;
        const auto [it, added] = slot_of.try_emplace(pw_of[i], std::uint32_t(distinct.size()));
        if (added) {
            distinct.push_back(pw_of[i]);
            cnt.push_back(0);
        }
        ++cnt[it->second];
        withpw.push_back(it->second);
    }
    std::vector<char> is_weak(distinct.size(), 0);
    parallel_ranges(distinct.size(), 512, [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            is_weak[k] = strength(QString::fromUtf8(distinct[k].data(), qsizetype(distinct[k].size()))).score < 2;
    });
    const long long folders = (long long)v->folders().size();
    hold.unlock();
    long long weak = 0, reused = 0, bad = 0;
    for (const std::uint32_t k : withpw) {
        const bool w = is_weak[k] != 0;
        const bool r = cnt[k] > 1;
        weak += w;
        reused += r;
        bad += (w || r);
    }
    const long long health =
        withpw.empty() ? 100
                       : round_half_even(100.0 * double((long long)withpw.size() - bad) / double(withpw.size()));

    // The banner.
    auto* hero = new QFrame;
    hero->setObjectName(QStringLiteral("card"));
    hero->setStyleSheet(QStringLiteral(
        "QFrame#card { border-left: 4px solid #22c55e; background: qlineargradient(x1:0,y1:0,x2:1,y2:0, "
        "stop:0 #0f2a26, stop:0.6 #0f192b); }"));
    auto* hl = new QVBoxLayout(hero);
    hl->setContentsMargins(22, 18, 22, 18);
    hl->addWidget(lbl(QStringLiteral("Your vault"), QStringLiteral("h1")));
    const QString where =
        cloud ? QStringLiteral("Cloud vault - encrypted on this computer before it's sent to ") + cloud_server()
              : QStringLiteral("Stored in one encrypted file: ") + v->path();
    // A long path breaks anywhere rather than widen the page.
    QLabel* wl = fit_lbl(where, QStringLiteral("muted"), true);
    wl->setTextFormat(Qt::PlainText);
    hl->addWidget(wl);
    lay->addWidget(hero);

    // The tiles.
    struct Tile {
        QString label, colour, value, value_style, sub, key;
    };
    const std::vector<Tile> tiles = {
        {QStringLiteral("ALL ITEMS"), QStringLiteral("#3b82f6"), QString::number(live.size()), QString(),
         count_phrase(folders, QStringLiteral("folder")), QStringLiteral("all")},
        {QStringLiteral("LOGINS"), QStringLiteral("#22c55e"), QString::number(logins),
         QStringLiteral("color:#4ade80;"),
         count_phrase(cards, QStringLiteral("card")) + QStringLiteral(" \u00B7 ") +
             count_phrase(notes, QStringLiteral("note")),
         QStringLiteral("type:login")},
        {QStringLiteral("2FA CODES"), QStringLiteral("#22d3ee"), QString::number(totps), QString(),
         QStringLiteral("authenticator"), QStringLiteral("page:auth")},
        {QStringLiteral("WEAK"), QStringLiteral("#fb923c"), QString::number(weak),
         weak ? QStringLiteral("color:%1;").arg(QStringLiteral("#fdba74")) : QString(),
         QStringLiteral("passwords to replace"), QStringLiteral("page:health")},
        {QStringLiteral("REUSED"), QStringLiteral("#ef4444"), QString::number(reused),
         reused ? QStringLiteral("color:%1;").arg(QStringLiteral("#f87171")) : QString(),
         QStringLiteral("same password twice"), QStringLiteral("page:health")},
        {QStringLiteral("HEALTH"), QStringLiteral("#a855f7"), QString::number(health) + QStringLiteral("%"),
         QString(), QStringLiteral("password score"), QStringLiteral("page:health")},
    };
    auto* grid = new QGridLayout;
    grid->setSpacing(12);
    for (int n = 0; n < int(tiles.size()); ++n) {
        const Tile& t = tiles[n];
        auto* b = new QPushButton;
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(118);
        b->setStyleSheet(QStringLiteral("QPushButton { text-align:left; border:1px solid #1e2c45; border-top:3px solid ") +
                         t.colour +
                         QStringLiteral("; border-radius:14px; padding:14px; background: qradialgradient(cx:1, cy:0, "
                                        "radius:0.9, fx:1, fy:0, stop:0 ") +
                         glow(t.colour) +
                         QStringLiteral(", stop:0.6 #111d32, stop:1 #0e1828); } QPushButton:hover { border-color:") +
                         t.colour + QStringLiteral("; border-top:3px solid ") + t.colour + QStringLiteral("; }"));
        auto* bl = new QVBoxLayout(b);
        bl->setSpacing(2);
        QLabel* l1 = lbl(t.label, QStringLiteral("tilelabel"));
        QLabel* l2 = lbl(t.value, QStringLiteral("tilevalue"));
        if (!t.value_style.isEmpty())
            l2->setStyleSheet(t.value_style);
        QLabel* l3 = lbl(t.sub, QStringLiteral("muted"));
        for (QLabel* l : {l1, l2, l3}) {
            l->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            bl->addWidget(l);
        }
        const QString key = t.key;
        QObject::connect(b, &QPushButton::clicked, this, quiet([this, key] { go(key); }));
        grid->addWidget(b, n / 3, n % 3);
    }
    lay->addLayout(grid);

    // Recently changed.
    // The six changed last; a full sort of every entry would find the same.
    const std::size_t shown = std::min<std::size_t>(6, by_change.size());
    std::partial_sort(by_change.begin(), by_change.begin() + std::ptrdiff_t(shown), by_change.end(),
                      [](const auto& a, const auto& b) {
                          return a.first != b.first ? a.first > b.first : a.second < b.second;
                      });
    std::vector<ItemRecord> recent;
    for (std::size_t k = 0; k < shown; ++k)
        recent.push_back(live[by_change[k].second]);
    auto* rl = new QVBoxLayout;
    rl->addWidget(lbl(QStringLiteral("Recently changed"), QStringLiteral("h2")));
    for (const ItemRecord& r : recent) {
        const Json* d = member(*r, "d");
        QString name = d ? qs(str_member(*d, "name")) : QString();
        if (name.isEmpty())
            name = QStringLiteral("(no name)");
        const QString when = QDateTime::fromSecsSinceEpoch(updated_of(*r))
                                 .toLocalTime()
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        // The id is read now: the row must not hold the record across a
        // change of the vault.
        const QString id = qs(str_member(*r, "id"));
        // A long name ends in "…" before the time, whole in the tooltip.
        auto* rb = new FitButton(name, QStringLiteral("     \u00B7     ") + when);
        connect(rb, &QPushButton::clicked, this, quiet([this, id] { open_item(id); }));
        rb->setStyleSheet(QStringLiteral("text-align:left; border:0; border-bottom:1px solid #18253d; "
                                         "border-radius:0; padding:9px 4px; background:transparent;"));
        rl->addWidget(rb);
    }
    if (live.empty())
        rl->addWidget(lbl(QStringLiteral("Nothing here yet."), QStringLiteral("muted")));
    rl->addLayout(row({btn(QStringLiteral("+ New login"),
                           quiet([this] { edit(QString(), QStringLiteral("login")); }),
                           QStringLiteral("primary")),
                       btn(QStringLiteral("Import"), quiet([this] { go(QStringLiteral("page:transfer")); }))}));
    lay->addWidget(card({rl}));
}

} // namespace vk
