/*
 * Fixes the feed key and the update host at compile time, with fallbacks for unset build settings.
 */
#include "vellkeep/update/_keys.h"

#ifndef VK_UPDATE_FEED_KEY
#define VK_UPDATE_FEED_KEY ""
#endif
#ifndef VK_UPDATE_HOST
#define VK_UPDATE_HOST "updates.vellicorde.com"
#endif

namespace vk {

const char* const TESSARYDESK_FEED_KEY = VK_UPDATE_FEED_KEY;
const char* const UPDATE_HOST = VK_UPDATE_HOST;

} // namespace vk
