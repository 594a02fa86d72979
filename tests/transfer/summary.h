/*
 * Flattens import entries into single strings, so that a test can compare a whole import with a
 * list of literals and a failure shows the differing entry as text.
 */
#pragma once
// One line per import entry, so a test compares what was read at a glance:
// type|name|username|password|uris (";")|_folder|favorite|totp|notes

#include <QString>
#include <QStringList>
#include <vector>

#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/text.h"

namespace vk::test {

inline QString summary(const Json& d)
{
    // Cards and notes have no login part; their login columns simply come out empty, as in
    // "card|Visa|||||0||".
    const Json& login = member(d, "login");
    QStringList uris;
    if (member(login, "uris").is_array())
        for (const Json& u : login["uris"])
            uris << json_text(u);
    // Expected strings in the tests depend on this column order. Favorite is 1 just for a JSON
    // true, so a missing value gives 0.
    return QStringList{json_text(member(d, "type")),         json_text(member(d, "name")),
                       json_text(member(login, "username")), json_text(member(login, "password")),
                       uris.join(u';'),                      json_text(member(d, "_folder")),
                       member(d, "favorite") == Json(true) ? "1" : "0", json_text(member(login, "totp")),
                       json_text(member(d, "notes"))}
        .join(u'|');
}

inline QStringList summaries(const std::vector<Json>& entries)
{
    QStringList out;
    for (const Json& d : entries)
        out << summary(d);
    return out;
}

} // namespace vk::test
