// The side navigation: the Dashboard row, the VAULT, FOLDERS, SHARED and
// TOOLS groups with their counts, collapsible per computer, and the footer.

#include <QColor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QUrl>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

} // namespace

void MainWindow::build_nav()
{
    {
        // Dropping the selection with the rows would lay out and measure
        // every old row once more just to repaint a selection that goes
        // away with them.
        const QSignalBlocker quiet_selection(nav->selectionModel());
        nav->clear();
    }
    const std::vector<ItemRecord> live = v->live();

    if (!prefs.d.is_object())
        prefs.d = Json::object();
    if (!prefs.d.contains("sideShut") || !prefs.d["sideShut"].is_object())
        prefs.d["sideShut"] = Json::object();
    const Json& shut = prefs.d["sideShut"];

    auto add = [this](const QString& text, const QString& key, std::optional<long long> n = std::nullopt) {
        QString label = text;
        if (n)
            label += QStringLiteral("   ") + QString::number(*n);
        auto* it = new QListWidgetItem(label);
        it->setData(Qt::UserRole, key);
        nav->addItem(it);
        if (key == filter)
            nav->setCurrentItem(it);
    };
    auto group = [&](const QString& gkey, const QString& gtitle, const std::vector<NavRow>& rows) {
        const std::string gk = u8(gkey);
        const auto g = shut.find(gk);
        const bool collapsed = g != shut.end() && is_set(*g);
        QString head = collapsed ? QStringLiteral("\u25B8  ") + gtitle + QStringLiteral("   (") +
                                       QString::number(rows.size()) + QStringLiteral(")")
                                 : QStringLiteral("\u25BE  ") + gtitle;
        auto* h = new QListWidgetItem(head);
        h->setData(Qt::UserRole, QStringLiteral("grp:") + gkey);
        h->setFlags(Qt::ItemIsEnabled);
        h->setForeground(QColor(QStringLiteral("#6f80a0")));
        h->setToolTip((collapsed ? QStringLiteral("Show ") : QStringLiteral("Hide ")) + title_case(gtitle));
        QFont f = h->font();
        f.setPointSize(8);
        f.setBold(true);
        h->setFont(f);
        nav->addItem(h);
        for (const NavRow& r : rows) {
            if (collapsed && r.key != filter)
                continue;
            add(r.text, r.key, r.n);
        }
    };

    add(QStringLiteral("\u25C9  Dashboard"), QStringLiteral("page:home"));

    // One pass over the live entries gives every count. The keys are views
    // into the records, which `live` holds for the whole rebuild.
    std::unordered_set<std::string_view> folder_ids;
    for (const FolderRecord& f : v->folders())
        folder_ids.insert(view_of(*f, "id"));
    long long fav = 0, no_folder = 0;
    std::unordered_map<std::string_view, long long> by_type, by_folder;
    // The last type seen is counted without a look-up: entries of one kind
    // tend to come in runs.
    std::string_view last_type;
    long long* last_count = nullptr;
    for (const ItemRecord& r : live) {
        const Json& rec = *r;
        std::string_view fid;
        const auto d = rec.find("d");
        if (d != rec.end() && d->is_object()) {
            // One walk over the entry's members picks the three the counts need.
            bool favorite = false;
            std::string_view type;
            for (const auto& [k, val] : d->get_ref<const Json::object_t&>()) {
                if (k == "favorite")
                    favorite = is_set(val); // as the Favorites list selects
                else if (k == "type" && val.is_string())
                    type = val.get_ref<const std::string&>();
                else if (k == "folderId" && val.is_string())
                    fid = val.get_ref<const std::string&>();
            }
            if (favorite)
                ++fav;
            if (!last_count || type != last_type) {
                last_type = type;
                last_count = &by_type[type];
            }
            ++*last_count;
        }
        if (fid.empty())
            ++no_folder;
        else
            ++by_folder[fid];
    }
    // Entries whose folder is not in the vault count as in no folder.
    for (const auto& [fid, n] : by_folder)
        if (!folder_ids.count(fid))
            no_folder += n;
    // Every record that is not live is in the trash.
    const long long trashed = (long long)v->items().size() - (long long)live.size();

    std::vector<NavRow> vault_rows = {
        {QStringLiteral("\u25A6  All items"), QStringLiteral("all"), (long long)live.size()},
        {QStringLiteral("\u2605  Favorites"), QStringLiteral("fav"), fav},
    };
    for (const auto& [kind, name] : TYPES) {
        const std::string k = u8(kind);
        const auto c = by_type.find(std::string_view(k));
        vault_rows.push_back({kind_icon(kind) + name + QStringLiteral("s"), QStringLiteral("type:") + kind,
                              c == by_type.end() ? 0 : c->second});
    }
    vault_rows.push_back({QStringLiteral("\U0001F5D1  Trash"), QStringLiteral("trash"), trashed});
    group(QStringLiteral("vault"), QStringLiteral("VAULT"), vault_rows);

    std::vector<NavRow> folder_rows, shared_rows;
    for (const FolderRecord& f : v->folders()) {
        const Json& fr = *f;
        const std::string id = text_of(fr, "id");
        const auto c = by_folder.find(std::string_view(id));
        const long long n = c == by_folder.end() ? 0 : c->second;
        const auto sh = fr.find("shared");
        const bool shared = sh != fr.end() && is_set(*sh);
        const QString name = qs(text_of(fr, "name"));
        if (shared)
            shared_rows.push_back({name, QStringLiteral("folder:") + qs(id), n});
        else
            folder_rows.push_back({QStringLiteral("\U0001F4C1  ") + name, QStringLiteral("folder:") + qs(id), n});
    }
    folder_rows.push_back({QStringLiteral("\U0001F4C1  No folder"), QStringLiteral("folder:none"), no_folder});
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

    const QString where = cloud ? QStringLiteral("\u2601 Cloud") : QStringLiteral("\U0001F4BB This PC");
    const QString p = v->path();
    sidefoot->setText(where + QStringLiteral("\n") + (cloud ? p : QFileInfo(p).fileName()));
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
