#include "vellkeep/keys/yubikey.h"

namespace vk {

YkModule::~YkModule() = default;

YubiKeyResponse YkModule::responder(std::function<void()>)
{
    throw YubiKeyError("YubiKey support isn't available: this version has no YubiKey client.");
}

YkModule& yubikey_module()
{
    static YkModule m;
    return m;
}

} // namespace vk
