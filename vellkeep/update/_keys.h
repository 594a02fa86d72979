#pragma once
// The keys built into the program. The feed key is the update feed's
// Ed25519 public key (32 bytes as 43 characters of base64url without "="
// fill); it comes from the build setting VK_UPDATE_FEED_KEY and is empty in
// a build without one, which then doesn't update itself.

namespace vk {

extern const char* const TESSARYDESK_FEED_KEY;
// Host name of the update server (build setting VK_UPDATE_HOST).
extern const char* const UPDATE_HOST;

} // namespace vk
