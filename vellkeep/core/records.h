#pragma once
// The stored records of a vault as callers hold them.
//
// An entry (ItemRecord) and a folder (FolderRecord) are ordered JSON
// objects, each held by a shared handle. The lists hold handles, so a
// handle a caller keeps stays valid (and keeps showing the record held in
// the list) while the list grows, is re-sorted or another computer's save
// is merged into it: a merged record that replaces ours is assigned into
// the same object. A record removed from the list stays readable through
// a handle that is still held, but is no longer part of the vault.

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "vellkeep/core/json.h"

namespace vk {

// One element of `items`: `id`, `updated`, `deleted`, `d`, plus `changed`
// (vault file) or `share` (cloud vault).
using ItemRecord = std::shared_ptr<Json>;
// One element of `folders`: `id`, `name`, plus `changed` (vault file) or
// `shared` (cloud vault).
using FolderRecord = std::shared_ptr<Json>;
// A list of records in stored order.
using RecordList = std::vector<std::shared_ptr<Json>>;

// A new handle over a copy of `record`.
inline std::shared_ptr<Json> make_record(Json record)
{
    return std::make_shared<Json>(std::move(record));
}

// The entries of `items` that are not in the trash (`deleted` absent, null,
// false or 0), in stored order. The handles are the stored records.
std::vector<ItemRecord> live_of(const RecordList& items);
// The first record of `items` whose `id` equals `item_id`, trash included;
// an empty handle when there is none.
ItemRecord get_of(const RecordList& items, const QString& item_id);
// Whether an entry record is in the trash.
bool in_trash(const Json& record);
// A deep copy of a list: new handles over copies of every record.
RecordList copy_records(const RecordList& list);
// A folder name as stored: stripped of white space, at most 100 code points.
QString folder_name(const QString& name);
// Sorts folders by their lower-cased `name`, code point by code point;
// stable, so equal names keep their order.
void sort_folders(RecordList& folders);

} // namespace vk
