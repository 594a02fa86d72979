#pragma once
// What the entry list's index finds in a vault: brought up to date with the
// vault first, exactly as the list does before every refill.

#include <QString>
#include <QStringList>

#include "vellkeep/core/vaultiface.h"
#include "vellkeep/items/listrules.h"

namespace vk::test {

// The ids of the entries of "All items" that `typed` finds, in list order.
inline QStringList index_search(EntryIndex& index, const VaultInterface& v, const QString& typed)
{
    index.update(v.items(), v.changes());
    QStringList out;
    for (std::size_t i : index.pick({}, QStringLiteral("all"), search_text(typed)))
        out << index.entry(i).id;
    return out;
}

} // namespace vk::test
