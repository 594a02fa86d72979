#pragma once
// The rules of the authenticator page that need no widget: which logins
// get a tile and in which order, and which login a scanned key belongs to.

#include <QString>
#include <vector>

#include "vellkeep/core/records.h"

namespace vk {

// The live logins holding a key, by lower-cased name (code point order);
// equal names keep their order in `live`.
std::vector<ItemRecord> code_entries(const std::vector<ItemRecord>& live);

// The word a scanned key is matched by: its issuer, else its account,
// lower-cased; empty when it names neither.
QString key_search_word(const QString& issuer, const QString& account);

// The first live login without a key whose lower-cased name equals `word`
// or one of whose addresses has a host containing `word`; empty when none
// (always for an empty word).
ItemRecord login_for_key(const std::vector<ItemRecord>& live, const QString& word);

} // namespace vk
