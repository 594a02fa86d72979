/*
 * Sorts the logins into the health page's lists in a single pass, which is why each list keeps the
 * order of the input. One login may land in several lists. Reuse shows only once all passwords are
 * grouped, so that list is filled after the pass.
 */
#include "vellkeep/pages/healthrules.h"

#include <QHash>

#include "vellkeep/core/text.h"
#include "vellkeep/items/listrules.h"
#include "vellkeep/tools/strength.h"

namespace vk {

namespace {

bool is_login(const Json& d) { return member(d, "type") == "login"; }

bool has_http(const Json& login)
{
    const Json& uris = member(login, "uris");
    if (!uris.is_array())
        return false;
    for (const Json& u : uris) {
        if (!u.is_string())
            continue;
        // Only the start decides, so only the start is lower-cased.
        const QString s = qs(u.get<std::string>());
        if (lower(s.left(8)).startsWith(QLatin1String("http://")))
            return true;
    }
    return false;
}

} // namespace

HealthLists health_lists(const std::vector<ItemRecord>& live)
{
    HealthLists h;
    QHash<QString, qsizetype> group_of;   // password -> index into `groups`
    std::vector<std::vector<ItemRecord>> groups;
    for (const ItemRecord& r : live) {
        const Json& d = member(*r, "d");
        if (!is_login(d))
            continue;
        const Json& login = member(d, "login");
        // Comes before the empty-password skip, so a login without a password can still appear
        // here.
        if (has_http(login))
            h.http.push_back(r);
        const QString pw = member_text(login, "password");
        if (pw.isEmpty())
            continue;
        h.logins.push_back(r);
        if (strength(pw).score < 2)
            h.weak.push_back(r);
        const auto it = group_of.constFind(pw);
        if (it == group_of.constEnd()) {
            // An index stays valid when groups grows and moves its elements; a pointer would not.
            group_of.insert(pw, qsizetype(groups.size()));
            groups.push_back({r});
        } else {
            groups[size_t(*it)].push_back(r);
        }
        if (member_text(login, "totp").isEmpty())
            h.no2fa.push_back(r);
    }
    for (auto& g : groups)
        if (g.size() > 1)
            h.reused.push_back(std::move(g));
    return h;
}

} // namespace vk
