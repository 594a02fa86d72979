#pragma once
// The Windows WebAuthn API as the security-key code asks for it. This
// platform has no webauthn.dll: the binding loads, and reports API version
// 0 ("no usable version"), so the caller takes the USB road.

namespace vk::platform {

// The API version number the system reports; 0 when there is none. A
// version above 0 means the system has its own security-key window, which
// asks for the touch and the PIN itself.
int webauthn_api_version();

// Test seam: the version webauthn_api_version() reports from now on (a
// system with a key window reports one above 0); a negative value restores
// the system's own answer.
void set_webauthn_api_version(int version);

} // namespace vk::platform
