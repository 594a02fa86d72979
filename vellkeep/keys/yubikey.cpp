#include "vellkeep/keys/yubikey.h"

namespace vk {

YkModule::~YkModule() = default;

YubiKeyResponse YkModule::responder(std::function<void()>)
{
    throw YubiKeyError("YubiKey support isn't available: this version has no YubiKey client.");
}

QString KeyInfo::label() const
{
    QString t = QStringLiteral("YubiKey ") + version;
    if (serial && *serial != 0)
        t += QStringLiteral(" \u00b7 serial ") + QString::number(*serial);
    return t;
}

std::vector<KeyInfo> YkModule::list_keys()
{
    throw YubiKeyError("YubiKey support isn't available: this version has no YubiKey client.");
}

void YkModule::program_slot2(const KeyInfo&, bool)
{
    throw YubiKeyError("YubiKey support isn't available: this version has no YubiKey client.");
}

QByteArray YkModule::challenge(const KeyInfo&, const QByteArray&, std::function<void()>, double)
{
    throw YubiKeyError("YubiKey support isn't available: this version has no YubiKey client.");
}

YkModule& yubikey_module()
{
    static YkModule m;
    return m;
}

} // namespace vk
