#pragma once
// What the password-health page lists, worked out from the live entries
// alone: every list keeps the entries in the order they are given.

#include <QString>
#include <vector>

#include "vellkeep/core/records.h"

namespace vk {

struct HealthLists {
    // Logins with a saved password: the ones under review.
    std::vector<ItemRecord> logins;
    // Of those, the ones whose password scores below 2.
    std::vector<ItemRecord> weak;
    // Groups of two or more logins sharing one exact password, in the
    // order each password is first met.
    std::vector<std::vector<ItemRecord>> reused;
    // Logins (with a password or not) with an address starting "http://".
    std::vector<ItemRecord> http;
    // Logins under review without a one-time-code key.
    std::vector<ItemRecord> no2fa;
};

HealthLists health_lists(const std::vector<ItemRecord>& live);

} // namespace vk
