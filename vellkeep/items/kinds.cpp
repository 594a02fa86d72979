/*
 * Finds a kind's name in TYPES; an unknown kind gives empty text.
 */
#include "vellkeep/items/kinds.h"

#include "vellkeep/shell/pageinfo.h"

namespace vk {

QString kind_name(const QString& kind)
{
    const QString* name = TYPES.find(kind);
    return name ? *name : QString();
}

} // namespace vk
