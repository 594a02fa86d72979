#include "vellkeep/platform/appid.h"

namespace vk {

bool set_app_identity(const QString&)
{
    // Only the Windows shell keeps a per-process identity
    // (SetCurrentProcessExplicitAppUserModelID); this system has none.
    return false;
}

} // namespace vk
