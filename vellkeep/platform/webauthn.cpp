#include "vellkeep/platform/webauthn.h"

namespace vk::platform {

int webauthn_api_version() { return 0; }

} // namespace vk::platform
