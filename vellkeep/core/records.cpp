/*
 * Filters, finds, copies and sorts the shared record handles of a vault. Lookups hand out the
 * stored handles, so a change made through one shows in the list; only copy_records() makes new
 * objects. No function here takes a lock.
 */
#include "vellkeep/core/records.h"

#include <algorithm>

#include "vellkeep/core/text.h"

namespace vk {

bool in_trash(const Json& record)
{
    if (!record.is_object())
        return false;
    const auto it = record.find("deleted");
    if (it == record.end())
        return false;
    const Json& v = *it;
    // Anything else counts as trashed, even an empty string.
    return !(v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0));
}

std::vector<ItemRecord> live_of(const RecordList& items)
{
    std::vector<ItemRecord> out;
    out.reserve(items.size());
    for (const auto& r : items)
        if (!in_trash(*r))
            out.push_back(r);
    return out;
}

ItemRecord get_of(const RecordList& items, const QString& item_id)
{
    const std::string id = u8(item_id);
    for (const auto& r : items) {
        const auto it = r->find("id");
        // The type check comes first because get_ref throws on a value that is not a string.
        if (it != r->end() && it->is_string() && it->get_ref<const std::string&>() == id)
            return r;
    }
    return {};
}

RecordList copy_records(const RecordList& list)
{
    RecordList out;
    out.reserve(list.size());
    for (const auto& r : list)
        out.push_back(make_record(*r));
    return out;
}

// Stripping first keeps leading white space from using up the 100.
QString folder_name(const QString& name) { return cp_left(strip(name), 100); }

void sort_folders(RecordList& folders)
{
    std::vector<std::pair<QString, std::shared_ptr<Json>>> keyed;
    keyed.reserve(folders.size());
    for (const auto& f : folders) {
        const auto it = f->find("name");
        // A folder without a name sorts like one whose name is empty.
        keyed.emplace_back(lower(it == f->end() ? QString() : json_text(*it)), f);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return cp_less(a.first, b.first); });
    // keyed holds its own handles, so overwriting the list in place loses no record.
    for (size_t i = 0; i < keyed.size(); ++i)
        folders[i] = keyed[i].second;
}

} // namespace vk
