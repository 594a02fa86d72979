#pragma once
// Small helpers the import readers share. Internal to vellkeep/transfer/.

#include <QString>
#include <string>

#include "vellkeep/core/json.h"
#include "vellkeep/core/text.h"

namespace vk::importing {

// A value read where text belongs: a string as it is, a number or a truth
// value in its JSON spelling, anything else (null, a list, an object) "".
inline std::string scalar_text(const Json& v)
{
    if (v.is_string())
        return v.get_ref<const std::string&>();
    if (v.is_number() || v.is_boolean())
        return v.dump();
    return std::string();
}

// A folder name read from a file: missing or null -> "", then trimmed.
inline std::string folder_norm(const Json& v)
{
    return u8(strip(qs(scalar_text(v))));
}

// The text of a value that is set, else "".
inline std::string set_text(const Json& v)
{
    return is_set(v) ? scalar_text(v) : std::string();
}

// The ending rule of every reader: the folder name each entry carries in
// `folderId` moves to `_folder` (its last member) and `folderId` becomes "".
void finish_entries(std::vector<Json>& entries);

} // namespace vk::importing
