// Adding import entries to an open vault: new entries with new ids, their
// folders found by name or created, one save.

#include <QHash>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/records.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultiface.h"
#include "vellkeep/transfer/transfer.h"

namespace vk {

namespace {

// Folder look-up by lower-cased name among the own folders; the first
// folder of the list wins.
class FolderIndex {
public:
    FolderIndex(RecordList& folders) : folders_(folders)
    {
        for (const auto& f : folders_) {
            // The folders of shares are never import targets: an entry put
            // there would be uploaded as an own entry that looks shared.
            if (is_set(member(*f, "shared")))
                continue;
            const QString key = lower(json_text(member(*f, "name")));
            if (!by_name_.contains(key))
                by_name_.insert(key, json_text(member(*f, "id")));
        }
    }

    // The id of the folder for a source folder name, made when missing;
    // "" for no folder.
    QString id_for(const QString& source)
    {
        if (source.isEmpty())
            return QString();
        const QString name = folder_name(source);
        const QString key = lower(name);
        const auto it = by_name_.constFind(key);
        if (it != by_name_.constEnd())
            return *it;
        const QString id = uuid4();
        folders_.push_back(make_record(Json{{"id", u8(id)}, {"name", u8(name)}}));
        by_name_.insert(key, id);
        return id;
    }

private:
    RecordList& folders_;
    QHash<QString, QString> by_name_;
};

// The commit of both forms: `take(i)` gives the data of entry i, unpacked
// from it (and, when the entries are taken, frees the entry).
template <class Take>
std::pair<int, int> commit(VaultInterface& v, size_t n, Take take)
{
    std::pair<int, int> result{0, 0};
    v.change_atomically([&] {
        const size_t folders_before = v.folders().size();
        if (n == 0)
            throw VaultError("Nothing picked to import.");
        const std::int64_t secs = now_s();
        FolderIndex index(v.folders());
        RecordList& list = v.items();
        list.reserve(list.size() + n);
        for (size_t i = 0; i < n; ++i) {
            Json d = take(i);
            if (!d.is_object())
                d = Json::object();
            const QString source = json_text(member(d, "_folder"));
            d.erase("_folder");
            d["folderId"] = u8(index.id_for(source));
            if (!d.contains("created"))
                d["created"] = now_ms();
            list.push_back(make_record(Json{{"id", u8(uuid4())}, {"updated", secs}, {"deleted", nullptr}, {"d", std::move(d)}}));
        }
        sort_folders(v.folders());
        v.save();
        result = {int(n), int(v.folders().size() - folders_before)};
    });
    return result;
}

} // namespace

std::pair<int, int> add_imported(VaultInterface& v, const std::vector<ImportEntry>& items)
{
    return commit(v, items.size(), [&](size_t i) { return items[i].json(); });
}

std::pair<int, int> add_imported(VaultInterface& v, std::vector<ImportEntry>&& items)
{
    std::pair<int, int> result = commit(v, items.size(), [&](size_t i) {
        Json d = items[i].json();
        items[i].clear();
        return d;
    });
    items.clear();
    return result;
}

std::pair<int, int> import_file(VaultInterface& v, const QString& text, const QString& backup_password)
{
    return add_imported(v, parse_import(text, backup_password));
}

} // namespace vk
