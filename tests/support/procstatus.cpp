/*
 * Scans the status file for lines that start with the key and parses the number after it, where
 * strtol skips the padding and stops before the unit.
 */
#include "tests/support/procstatus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vk::test {

long status_kib(const char* key)
{
    long v = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(key);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, key, n) == 0)
                v = std::strtol(line + n, nullptr, 10);
        std::fclose(f);
    }
    return v;
}

} // namespace vk::test
