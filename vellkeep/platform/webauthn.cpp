/*
 * Reports version 0 until a non-negative one is forced; the atomic lets threads share it.
 */
#include "vellkeep/platform/webauthn.h"

#include <atomic>

namespace vk::platform {

namespace {
std::atomic<int> forced{-1};
} // namespace

int webauthn_api_version()
{
    const int v = forced.load();
    return v >= 0 ? v : 0;
}

void set_webauthn_api_version(int version) { forced.store(version); }

} // namespace vk::platform
