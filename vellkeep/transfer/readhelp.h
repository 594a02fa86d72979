#pragma once
// Small helpers the import readers share. Internal to vellkeep/transfer/.

#include <QString>
#include <string>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/json.h"
#include "vellkeep/core/text.h"
#include "vellkeep/transfer/transfer.h"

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

// What one import file may still give: entries, custom fields and
// addresses together, at most IMPORT_MAX_VALUES. take() refuses the file
// (VaultError) before the values over the limit are made.
class Budget {
public:
    void take(size_t n)
    {
        if (n > left_)
            throw VaultError(too_many_text());
        left_ -= n;
    }
    // The values a stored entry (or a Bitwarden item) brings: itself, its
    // custom fields and its login's addresses.
    static size_t values_of(const Json& d);
    static std::string too_many_text();

private:
    size_t left_ = IMPORT_MAX_VALUES;
};

// The ending rule of every reader: the folder name each entry carries in
// `folderId` moves to `_folder` (its last member) and `folderId` becomes "".
void finish_entries(std::vector<Json>& entries);

} // namespace vk::importing
