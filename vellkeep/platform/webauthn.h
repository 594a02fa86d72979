#pragma once
// The Windows WebAuthn API as the security-key code asks for it. This
// platform has no webauthn.dll: the binding loads, and reports API version
// 0 ("no usable version"), so the caller takes the USB road.

namespace vk::platform {

// The API version number the system reports; 0 when there is none.
int webauthn_api_version();

} // namespace vk::platform
