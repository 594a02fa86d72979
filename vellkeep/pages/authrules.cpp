/*
 * Picks logins out of the live records for the authenticator page by reading their JSON, without
 * changing the vault. One path filters and sorts the logins that have a key. The other turns a
 * scanned key's issuer or account into a search word, then looks for a login still lacking a key.
 */
#include "vellkeep/pages/authrules.h"

#include <algorithm>

#include "vellkeep/core/text.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/transfer/host.h"

namespace vk {

namespace {

// The login part is returned whatever the record's type, so callers must test is_login before they
// use it.
const Json& login_of(const ItemRecord& r, bool& is_login)
{
    const Json& d = member(*r, "d");
    is_login = member(d, "type") == "login";
    return member(d, "login");
}

} // namespace

std::vector<ItemRecord> code_entries(const std::vector<ItemRecord>& live)
{
    // The lower-cased name is worked out once per record here, not again at each comparison of the
    // sort.
    struct Keyed {
        QString key;
        ItemRecord rec;
    };
    std::vector<Keyed> shown;
    for (const ItemRecord& r : live) {
        bool login = false;
        const Json& l = login_of(r, login);
        if (login && !member_text(l, "totp").isEmpty())
            shown.push_back({lower(member_text(member(*r, "d"), "name")), r});
    }
    std::stable_sort(shown.begin(), shown.end(), [](const Keyed& a, const Keyed& b) { return cp_less(a.key, b.key); });
    std::vector<ItemRecord> out;
    out.reserve(shown.size());
    for (Keyed& k : shown)
        out.push_back(std::move(k.rec));
    return out;
}

QString key_search_word(const QString& issuer, const QString& account)
{
    return lower(!issuer.isEmpty() ? issuer : account);
}

ItemRecord login_for_key(const std::vector<ItemRecord>& live, const QString& word)
{
    // Every host contains the empty text, so without this test an empty word would match the first
    // keyless login with an address.
    if (word.isEmpty())
        return {};
    for (const ItemRecord& r : live) {
        bool login = false;
        const Json& l = login_of(r, login);
        // A login that already has a key is passed over, so a scanned key is never offered as its
        // replacement.
        if (!login || !member_text(l, "totp").isEmpty())
            continue;
        // Name and hosts are tested record by record, so an earlier login with a matching host
        // wins over a later one with the exact name.
        if (lower(member_text(member(*r, "d"), "name")) == word)
            return r;
        const Json& uris = member(l, "uris");
        if (!uris.is_array())
            continue;
        for (const Json& u : uris)
            if (_host(value_text(u)).contains(word))
                return r;
    }
    return {};
}

} // namespace vk
