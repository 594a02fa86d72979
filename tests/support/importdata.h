#pragma once
// The data of import entries, for tests that look into what a reader gave.

#include <vector>

#include "vellkeep/transfer/transfer.h"

namespace vk::test {

inline std::vector<Json> entry_data(const std::vector<ImportEntry>& entries)
{
    std::vector<Json> out;
    out.reserve(entries.size());
    for (const ImportEntry& e : entries)
        out.push_back(e.json());
    return out;
}

} // namespace vk::test
