// The side navigation: the Dashboard row, the VAULT, FOLDERS, SHARED and
// TOOLS groups with their counts, collapsible per computer, and the footer.

#include <QColor>
#include <QDesktopServices>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"

namespace vk {

namespace {

struct NavRow {
    QString text;
    QString key;
    std::optional<long long> n;
};

// A text member of a record, viewed in place ("" when absent or not text).
std::string_view view_of(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return std::string_view();
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::string_view();
    return it->get_ref<const std::string&>();
}

std::string text_of(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return std::string();
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return std::string();
    return it->get<std::string>();
}

QString kind_icon(const QString& kind)
{
    if (kind == QStringLiteral("login"))
        return QStringLiteral("\U0001F511  ");
    if (kind == QStringLiteral("card"))
        return QStringLiteral("\U0001F4B3  ");
    return QStringLiteral("\U0001F4DD  ");
}

QString title_case(const QString& s)
{
    if (s.isEmpty())
        return s;
    return s.left(1).toUpper() + s.mid(1).toLower();
}

// What the counted rows need of the stored entries, taken in one walk.
struct Tally {
    long long live = 0;
    long long fav = 0;
    long long no_folder = 0; // live entries with an empty or missing folderId
    std::unordered_map<std::string_view, long long> by_type, by_folder;
};

// A hint to fetch the memory at `p` into the cache; never faults.
inline void prefetch(const void* p)
{
    __builtin_prefetch(p);
}

// Asks for the first members of a record: those the counts look for come
// first (an entry's id, updated, deleted and d; its data's type, name,
// folderId and favorite).
void prefetch_members(const Json::object_t& obj)
{
    const std::size_t n = std::min<std::size_t>(obj.size(), 5);
    const char* from = reinterpret_cast<const char*>(obj.data());
    const std::ptrdiff_t bytes = reinterpret_cast<const char*>(obj.data() + n) - from;
    if (bytes <= 0)
        return;
    // Every cache line the members touch, also the last one when they do
    // not start on a line of their own.
    for (std::ptrdiff_t at = 0; at < bytes; at += 64)
        prefetch(from + at);
    prefetch(from + bytes - 1);
}

// The three members of an entry's data that the counts look at.
struct Picked {
    const std::string* type = nullptr;
    const std::string* folder = nullptr;
    bool favorite = false;
};

Picked pick_members(const Json::object_t& d)
{
    Picked p;
    unsigned seen = 0;
    for (const auto& [k, val] : d) {
        const std::string_view key(k);
        if (key == std::string_view("favorite")) {
            p.favorite = is_set(val); // as the Favorites list selects
            seen |= 1;
        } else if (key == std::string_view("type")) {
            if (val.is_string())
                p.type = &val.get_ref<const std::string&>();
            seen |= 2;
        } else if (key == std::string_view("folderId")) {
            if (val.is_string())
                p.folder = &val.get_ref<const std::string&>();
            seen |= 4;
        }
        if (seen == 7)
            break;
    }
    return p;
}

// Counts the entries of `items`. The records of a big vault lie all over
// the heap and each count is a chain of dependent reads (handle, record,
// its members, the data, its members, two texts), so the walk takes a
// batch of entries one link at a time and asks for the next link of every
// entry in the batch before it reads the first: the memory fetches then
// overlap instead of running one after the other.
Tally tally(const RecordList& items)
{
    constexpr std::size_t BATCH = 32;
    Tally t;
    const Json* rec[BATCH];
    const Json::object_t* data[BATCH];
    Picked got[BATCH];
    // The last type seen is counted without a look-up: entries of one kind
    // tend to come in runs.
    std::string_view last_type;
    long long* last_count = nullptr;
    for (std::size_t base = 0; base < items.size(); base += BATCH) {
        const std::size_t n = std::min(BATCH, items.size() - base);
        for (std::size_t k = 0; k < n; ++k) {
            rec[k] = items[base + k].get();
            prefetch(rec[k]);
        }
        for (std::size_t k = 0; k < n; ++k)
            if (rec[k]->is_object())
                prefetch_members(rec[k]->get_ref<const Json::object_t&>());
        for (std::size_t k = 0; k < n; ++k) {
            data[k] = nullptr;
            const Json& r = *rec[k];
            if (in_trash(r)) {
                rec[k] = nullptr;
                continue;
            }
            if (!r.is_object())
                continue;
            const auto d = r.find("d");
            if (d != r.end() && d->is_object()) {
                data[k] = &d->get_ref<const Json::object_t&>();
                prefetch(data[k]);
            }
        }
        for (std::size_t k = 0; k < n; ++k)
            if (data[k])
                prefetch_members(*data[k]);
        for (std::size_t k = 0; k < n; ++k) {
            got[k] = data[k] ? pick_members(*data[k]) : Picked();
            if (got[k].type)
                prefetch(got[k].type);
            if (got[k].folder)
                prefetch(got[k].folder);
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (!rec[k])
                continue; // in the trash
            ++t.live;
            const Picked& p = got[k];
            if (data[k]) {
                if (p.favorite)
                    ++t.fav;
                const std::string_view type = p.type ? std::string_view(*p.type) : std::string_view();
                if (!last_count || type != last_type) {
                    last_type = type;
                    last_count = &t.by_type[type];
                }
                ++*last_count;
            }
            if (!p.folder || p.folder->empty())
                ++t.no_folder;
            else
                ++t.by_folder[std::string_view(*p.folder)];
        }
    }
    return t;
}

} // namespace

// The counts of the entries as tally() found them, with the vault's change
// number and the records they were taken from: while neither moved, a
// rebuild of the list (every view switch) takes them over instead of
// walking every entry again.
struct NavCounts {
    std::uint64_t changes = 0;
    std::vector<const Json*> recs;
    long long live = 0;
    long long fav = 0;
    long long no_folder = 0;
    std::unordered_map<std::string, long long> by_type, by_folder;

    bool counts(const RecordList& items, std::uint64_t now) const
    {
        if (now != changes || items.size() != recs.size())
            return false;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].get() != recs[i])
                return false;
        return true;
    }
};

namespace {

NavCounts count_entries(const RecordList& items, std::uint64_t changes)
{
    const Tally t = tally(items);
    NavCounts c;
    c.changes = changes;
    c.recs.reserve(items.size());
    for (const auto& r : items)
        c.recs.push_back(r.get());
    c.live = t.live;
    c.fav = t.fav;
    c.no_folder = t.no_folder;
    for (const auto& [type, n] : t.by_type)
        c.by_type.emplace(std::string(type), n);
    for (const auto& [fid, n] : t.by_folder)
        c.by_folder.emplace(std::string(fid), n);
    return c;
}

// The side bar's own rules: its scroll bar stands out from the bar, and a
// list too long for the bar closes its rows up a little.
const QString NAV_SCROLL = QStringLiteral("QScrollBar::handle:vertical { background: #3b5580; }");
const QString NAV_CLOSE = QStringLiteral("QListWidget#nav::item { padding-top: 6px; padding-bottom: 6px; }");
constexpr int NAV_CLOSE_SAVES = 4;   // pixels a row gives up when closed up

// Rows keep the look's padding while they all fit the bar's height. When
// they don't (a few folders at the first window size), each gives up a few
// pixels, so that they fit again; only a list that still doesn't fit
// scrolls. Measured again only when the row count or the height changes.
void fit_nav_rows(QListWidget* nav)
{
    const int n = nav->count();
    const int height = nav->viewport()->height();
    const QSize last = nav->property("navFitFor").toSize();
    if (n == 0 || (last.width() == n && last.height() == height))
        return;
    nav->setProperty("navFitFor", QSize(n, height));
    const bool closed = nav->property("navClosed").toBool();
    int need = 0;
    for (int i = 0; i < n; ++i)
        need += nav->sizeHintForRow(i) + (closed ? NAV_CLOSE_SAVES : 0);
    const bool close = need > height;
    if (close == closed)
        return;
    nav->setProperty("navClosed", close);
    nav->setStyleSheet(close ? NAV_SCROLL + QLatin1Char(' ') + NAV_CLOSE : NAV_SCROLL);
    // The rows are measured anew under the new rules.
    nav->doItemsLayout();
}

// Fits the rows again whenever the bar's height changes.
class NavFit : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Resize)
            if (auto* nav = qobject_cast<QListWidget*>(parent()))
                fit_nav_rows(nav);
        return QObject::eventFilter(o, e);
    }
};

// One row of the side bar as build_nav() lays it out: a group's heading
// or a row that leads somewhere.
struct NavLine {
    QString text;
    QString key;
    QString tip; // a heading's
    bool head = false;
};

// Whether the list already shows exactly `lines` (texts, keys and which
// rows are headings), so that only the marked row may need to move.
bool shows_lines(const QListWidget* nav, const std::vector<NavLine>& lines)
{
    if (nav->count() != int(lines.size()))
        return false;
    for (int i = 0; i < nav->count(); ++i) {
        const QListWidgetItem* it = nav->item(i);
        const NavLine& l = lines[size_t(i)];
        if (it->text() != l.text || it->data(Qt::UserRole).toString() != l.key
            || bool(it->flags() & Qt::ItemIsSelectable) == l.head || (l.head && it->toolTip() != l.tip))
            return false;
    }
    return true;
}

} // namespace

void MainWindow::build_nav()
{
    if (!prefs.d.is_object())
        prefs.d = Json::object();
    if (!prefs.d.contains("sideShut") || !prefs.d["sideShut"].is_object())
        prefs.d["sideShut"] = Json::object();
    const Json& shut = prefs.d["sideShut"];

    std::vector<NavLine> lines;
    auto add = [&lines](const QString& text, const QString& key, std::optional<long long> n = std::nullopt) {
        QString label = text;
        if (n)
            label += QStringLiteral("   ") + QString::number(*n);
        lines.push_back({label, key, QString(), false});
    };
    auto group = [&](const QString& gkey, const QString& gtitle, const std::vector<NavRow>& rows) {
        const std::string gk = u8(gkey);
        const auto g = shut.find(gk);
        const bool collapsed = g != shut.end() && is_set(*g);
        QString head = collapsed ? QStringLiteral("\u25B8  ") + gtitle + QStringLiteral("   (") +
                                       QString::number(rows.size()) + QStringLiteral(")")
                                 : QStringLiteral("\u25BE  ") + gtitle;
        lines.push_back({head, QStringLiteral("grp:") + gkey,
                         (collapsed ? QStringLiteral("Show ") : QStringLiteral("Hide ")) + title_case(gtitle), true});
        for (const NavRow& r : rows) {
            if (collapsed && r.key != filter)
                continue;
            add(r.text, r.key, r.n);
        }
    };

    add(QStringLiteral("\u25C9  Dashboard"), QStringLiteral("page:home"));

    // Every count is taken over the records as they stand now: a sync pass
    // on a worker waits until the rows are made.
    std::vector<NavRow> vault_rows, folder_rows, shared_rows;
    {
        const std::lock_guard<std::recursive_mutex> hold(v->mutex());
        const RecordList& all = std::as_const(*v).items();
        const RecordList& folders = v->folders();
        const std::uint64_t changes = v->changes();
        if (!nav_counts || !nav_counts->counts(all, changes))
            nav_counts = std::make_shared<NavCounts>(count_entries(all, changes));
        const NavCounts& t = *nav_counts;
        // Entries whose folder is not in the vault count as in no folder.
        std::unordered_set<std::string_view> folder_ids;
        for (const FolderRecord& f : folders)
            folder_ids.insert(view_of(*f, "id"));
        long long no_folder = t.no_folder;
        for (const auto& [fid, n] : t.by_folder)
            if (!folder_ids.count(std::string_view(fid)))
                no_folder += n;
        // Every record that is not live is in the trash.
        const long long trashed = (long long)all.size() - t.live;

        vault_rows = {
            {QStringLiteral("\u25A6  All items"), QStringLiteral("all"), t.live},
            {QStringLiteral("\u2605  Favorites"), QStringLiteral("fav"), t.fav},
        };
        for (const auto& [kind, name] : TYPES) {
            const std::string k = u8(kind);
            const auto c = t.by_type.find(k);
            vault_rows.push_back({kind_icon(kind) + name + QStringLiteral("s"), QStringLiteral("type:") + kind,
                                  c == t.by_type.end() ? 0 : c->second});
        }
        vault_rows.push_back({QStringLiteral("\U0001F5D1  Trash"), QStringLiteral("trash"), trashed});

        for (const FolderRecord& f : folders) {
            const Json& fr = *f;
            const std::string_view id = view_of(fr, "id");
            const auto c = t.by_folder.find(std::string(id));
            const long long n = c == t.by_folder.end() ? 0 : c->second;
            const auto sh = fr.is_object() ? fr.find("shared") : fr.end();
            const bool shared = sh != fr.end() && is_set(*sh);
            const QString name = qs(text_of(fr, "name"));
            const QString key = QStringLiteral("folder:") + QString::fromUtf8(id.data(), qsizetype(id.size()));
            if (shared)
                shared_rows.push_back({name, key, n});
            else
                folder_rows.push_back({QStringLiteral("\U0001F4C1  ") + name, key, n});
        }
        folder_rows.push_back({QStringLiteral("\U0001F4C1  No folder"), QStringLiteral("folder:none"), no_folder});
    }
    group(QStringLiteral("vault"), QStringLiteral("VAULT"), vault_rows);

    folder_rows.push_back({QStringLiteral("\uFF0B  New folder"), QStringLiteral("newfolder"), std::nullopt});
    group(QStringLiteral("folders"), QStringLiteral("FOLDERS"), folder_rows);

    if (cloud) {
        shared_rows.push_back(
            {QStringLiteral("\U0001F465  Share or manage people (website)"), QStringLiteral("web:share"), std::nullopt});
        shared_rows.push_back({QStringLiteral("\U0001F6E1  Legacy access (website)"), QStringLiteral("web:legacy"),
                               std::nullopt});
        group(QStringLiteral("shared"), QStringLiteral("SHARED"), shared_rows);
    }

    group(QStringLiteral("tools"), QStringLiteral("TOOLS"),
          {
              {QStringLiteral("\u23F1  Authenticator"), QStringLiteral("page:auth"), std::nullopt},
              {QStringLiteral("\U0001F3B2  Generator"), QStringLiteral("page:gen"), std::nullopt},
              {QStringLiteral("\u2665  Password health"), QStringLiteral("page:health"), std::nullopt},
              {QStringLiteral("\u21C4  Import & export"), QStringLiteral("page:transfer"), std::nullopt},
              {QStringLiteral("\u2699  Settings"), QStringLiteral("page:settings"), std::nullopt},
              {QStringLiteral("\u27F3  Check for updates"), QStringLiteral("page:updates"), std::nullopt},
              {QStringLiteral("\u24D8  About"), QStringLiteral("page:about"), std::nullopt},
          });

    // A view switch mostly leaves every row as it was: then only the
    // marked row moves, and the list keeps its rows and where it is
    // scrolled to instead of laying out and measuring every row again.
    if (shows_lines(nav, lines)) {
        QListWidgetItem* mark = nullptr;
        for (int i = 0; i < nav->count() && !mark; ++i)
            if (!lines[size_t(i)].head && lines[size_t(i)].key == filter)
                mark = nav->item(i);
        if (nav->currentItem() != mark || (mark && !mark->isSelected()))
            nav->setCurrentItem(mark);
    } else {
        {
            // Dropping the selection with the rows would lay out and measure
            // every old row once more just to repaint a selection that goes
            // away with them.
            const QSignalBlocker quiet_selection(nav->selectionModel());
            nav->clear();
        }
        for (const NavLine& l : lines) {
            auto* it = new QListWidgetItem(l.text);
            it->setData(Qt::UserRole, l.key);
            if (l.head) {
                it->setFlags(Qt::ItemIsEnabled);
                it->setForeground(QColor(QStringLiteral("#6f80a0")));
                it->setToolTip(l.tip);
                QFont f = it->font();
                f.setPointSize(8);
                f.setBold(true);
                it->setFont(f);
            }
            nav->addItem(it);
            if (!l.head && l.key == filter)
                nav->setCurrentItem(it);
        }
    }

    const QString where = cloud ? QStringLiteral("\u2601 Cloud") : QStringLiteral("\U0001F4BB This PC");
    const QString p = v->path();
    sidefoot->setText(where + QStringLiteral("\n") + (cloud ? p : QFileInfo(p).fileName()));
    if (!nav->property("navFitWatched").toBool()) {
        nav->setProperty("navFitWatched", true);
        nav->setStyleSheet(NAV_SCROLL);
        nav->viewport()->installEventFilter(new NavFit(nav));
    }
    fit_nav_rows(nav);
}

void MainWindow::nav_click(QListWidgetItem* it)
{
    if (!it)
        return;
    const QString key = it->data(Qt::UserRole).toString();
    if (key.isEmpty())
        return;
    if (key.startsWith(QStringLiteral("grp:"))) {
        const std::string g = u8(key.mid(4));
        if (!prefs.d.is_object())
            prefs.d = Json::object();
        if (!prefs.d.contains("sideShut") || !prefs.d["sideShut"].is_object())
            prefs.d["sideShut"] = Json::object();
        Json& shut = prefs.d["sideShut"];
        const bool was = shut.contains(g) && is_set(shut[g]);
        shut[g] = !was;
        try {
            prefs.save();
        } catch (const std::exception& e) {
            // The toggle holds for this session; say why it won't be kept.
            toast(error_text(e), true);
        }
        build_nav();
        return;
    }
    if (key.startsWith(QStringLiteral("web:"))) {
        QString base = cloud_server();
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        QString url = base + QStringLiteral("/");
        if (key == QStringLiteral("web:legacy"))
            url += QStringLiteral("#legacy");
        QDesktopServices::openUrl(QUrl(url));
        build_nav();
        return;
    }
    if (key == QStringLiteral("newfolder")) {
        const std::optional<QString> name =
            prompter().get_text(this, QStringLiteral("New folder"), QStringLiteral("Folder name"));
        if (name && !strip(*name).isEmpty()) {
            const QString fid = save_guard([this, n = *name] { return v->add_folder(n); });
            filter = QStringLiteral("folder:") + fid;
            build_nav();
            go(filter);
        } else {
            build_nav();
        }
        return;
    }
    go(key);
}

} // namespace vk
