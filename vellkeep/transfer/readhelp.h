#pragma once
// Small helpers the import readers share. Internal to vellkeep/transfer/.

#include <QByteArrayView>
#include <QString>
#include <functional>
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

// A card value read from a file: a list or an object becomes its compact
// JSON text, anything else stays as it is.
inline Json card_value(const Json& v)
{
    return v.is_array() || v.is_object() ? Json(v.dump()) : v;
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

// What one import file may still give: at most IMPORT_MAX_ENTRIES
// entries, each with at most IMPORT_MAX_FIELDS custom fields and
// IMPORT_MAX_URIS addresses. Each check refuses the file (VaultError)
// before the values over the limit are made.
class Budget {
public:
    void take_entries(size_t n)
    {
        if (n > left_)
            throw VaultError(too_many_text());
        left_ -= n;
    }
    // Refuses a stored entry (or a Bitwarden item) with too many custom
    // fields or login addresses.
    static void check_entry(const Json& d);
    // Refuses an address list growing past its limit: `n` is its length
    // with the next address.
    static void check_uris(size_t n)
    {
        if (n > IMPORT_MAX_URIS)
            throw VaultError(too_big_text());
    }
    static std::string too_many_text();
    static std::string too_big_text();

private:
    size_t left_ = IMPORT_MAX_ENTRIES;
};

// The ending rule of every reader, applied to each entry as it is read:
// the folder name the entry carries in `folderId` moves to `_folder` (its
// last member), `folderId` becomes "", and the entry is packed.
ImportEntry finish_entry(Json d);

// The CSV reader over UTF-8 text whose line ends are "\n", giving each
// entry (its folder name still in `folderId`) to `sink` as soon as its row
// is read.
void each_csv_entry(QByteArrayView text, const std::function<void(Json&&)>& sink);

} // namespace vk::importing
