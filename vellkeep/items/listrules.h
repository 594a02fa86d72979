#pragma once
// The rules behind the entry list and the detail pane that need no widget:
// which entries a view lists, the search match, the order, the row texts,
// the website link, the meta line, and the editor's text forms of custom
// fields and websites. Everything is read from the stored JSON records.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/core/records.h"

namespace vk {

// One folder as the list rules need it.
struct FolderRef {
    QString id;
    QString name;
};

// The text form of a stored value: a text as it is, a number or a truth
// value as its JSON text; the empty text for null, absent, lists and
// records.
QString value_text(const Json& v);
// A null value to stand for an absent member.
const Json& json_null();
// obj[key] when obj is a record holding key, else a null value. A plain
// walk: records hold a handful of members, and a key of known length
// compares inline.
template <std::size_t N>
const Json& member(const Json& obj, const char (&key)[N])
{
    static_assert(N > 1, "a member name");
    if (!obj.is_object())
        return json_null();
    for (const auto& kv : obj.get_ref<const Json::object_t&>()) {
        const std::string& k = kv.first;
        if (k.size() == N - 1 && std::memcmp(k.data(), key, N - 1) == 0)
            return kv.second;
    }
    return json_null();
}
// The member `key` of record `obj` as text (empty when absent).
template <std::size_t N>
QString member_text(const Json& obj, const char (&key)[N])
{
    return value_text(member(obj, key));
}

// The search text as the search box handler stores it: trimmed, lower-cased.
QString search_text(const QString& typed);
// True when `search` (already trimmed and lower-cased, not empty) occurs in
// the name, notes, login username, any login website or the cardholder.
bool search_match(const Json& d, const QString& search);

// Entries of a view, filtered and sorted; the records stay where they are.
// `records` are the vault's entry records in stored order.
std::vector<const Json*> filter_entries(const std::vector<const Json*>& records,
                                        const std::vector<FolderRef>& folders,
                                        const QString& view_key, const QString& search);

// The same over the vault's own lists.
std::vector<const Json*> filter_entries(const RecordList& items, const std::vector<FolderRef>& folders,
                                        const QString& view_key, const QString& search);
// One row of the entry list: the record, its id and the row text.
struct ListRow {
    const Json* rec;
    QString id;
    QString text;
};
// The rows of a view in display order (filter_entries with the row texts).
std::vector<ListRow> list_rows(const RecordList& items, const std::vector<FolderRef>& folders,
                               const QString& view_key, const QString& search);
// The vault's folder records as the rules read them.
std::vector<FolderRef> folder_refs(const RecordList& folders);

// What the entry list needs of every entry, read once from the records and
// kept until the vault changes: a keystroke in the search box then only
// scans these texts, and the rows come out already in display order.
class EntryIndex {
public:
    struct Entry;
    using Entries = std::vector<Entry>;
    struct Entry {
        const Json* rec = nullptr;
        QString id;
        // The list row's text (row_text).
        QString row;
        QString folder_id;
        // The stored `type` when it is a text.
        std::string type;
        bool type_is_text = false;
        bool trashed = false;
        bool favorite = false;
        // The searched values, each lower-cased, joined by U+0000.
        QString hay;
        // Room for the list view to keep what it measured of the row (its
        // text height); negative until then. An entry taken over into the
        // next read of the index carries it along.
        mutable float measured = -1;
    };

    // Brings the index up to date with `items` (the vault's entries in
    // stored order) whose vault reports the change number `changes`. It is
    // read again only when that number moved or the list holds other records
    // than last time. True when it was read again.
    bool update(const RecordList& items, std::uint64_t changes);
    // Forgets every entry (the texts are a vault's contents).
    void clear();

    // The entries of a view (positions in entry()), filtered and in display
    // order: what filter_entries gives for the same records.
    std::vector<std::size_t> pick(const std::vector<FolderRef>& folders, const QString& view_key,
                                  const QString& search) const;

    std::size_t size() const { return entries_->size(); }
    // The entries sorted by the list's sort key (stable).
    const Entry& entry(std::size_t i) const { return (*entries_)[i]; }
    // All of them, as read last: a reader may keep them while the index is
    // read again (it then gets a new list).
    std::shared_ptr<const Entries> entries() const { return entries_; }
    // How often the index was read from the records, and how many entries
    // the last read made anew (tests and benchmarks).
    std::uint64_t builds() const { return builds_; }
    std::size_t made() const { return made_; }

private:
    std::shared_ptr<const Entries> entries_ = std::make_shared<const Entries>();
    // The records in stored order as last read, and the change number.
    std::vector<const Json*> recs_;
    // Per record in stored order: a digest of what its entry was made from,
    // its sort key and its entry's position in entries_. An entry whose
    // record still has the same digest is taken over, not made again.
    std::vector<std::uint64_t> digests_;
    std::vector<std::string> keys_;
    std::vector<std::size_t> pos_;
    std::uint64_t changes_ = 0;
    bool valid_ = false;
    std::uint64_t builds_ = 0;
    std::size_t made_ = 0;
};

// Name of the folder a "folder:<id>" view key names; empty when none.
QString folder_name_for_key(const std::vector<FolderRef>& folders, const QString& view_key);
// Title over the entry list for a view key.
QString list_title(const QString& view_key, const std::vector<FolderRef>& folders);
// The one or two lines of an entry's list row.
QString row_text(const Json& d);

// Where a website row's open button leads; none when it has no button.
std::optional<QString> website_link(const QString& stored);

// Name of an entry's folder for the meta line ("No folder" when none).
QString folder_name(const Json& d, const std::vector<FolderRef>& folders);
// The meta line: folder, update time and, when there is one, the dates of
// the password history.
QString meta_text(const Json& rec, const std::vector<FolderRef>& folders);

// Text rules of the editor.
// Cut at every line boundary (LF, CR, CRLF, VT, FF, 1C-1E, 85, 2028,
// 2029); a final boundary makes no empty last line.
QStringList split_lines(const QString& s);
// The custom fields box: "name [hidden]: value", one field a line.
QString fields_to_text(const Json& fields);
// Reads the custom fields box back. `loaded` are the fields the editor was
// opened with: a field whose value (or name) holds line breaks and whose
// lines still stand unchanged in the box is read back whole instead of
// line by line, so it survives an edit of the entry.
Json parse_fields(const QString& box, const Json& loaded);
// A text as a plain text box gives it back: every CR LF, CR, line and
// paragraph separator becomes one line feed.
QString box_form(const QString& s);
// The websites box: one address a line.
QString uris_to_text(const Json& uris);
// Lines of the websites box, each trimmed, empty ones dropped.
Json parse_uris(const QString& box);

// A one-time code as its label shows it: "012 345" for six digits,
// other lengths unchanged.
QString code_display(const QString& code);

} // namespace vk
