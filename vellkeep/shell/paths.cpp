#include "vellkeep/shell/paths.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "vellkeep/core/text.h"
#include "vellkeep/platform/env.h"

namespace vk {

QString app_dir()
{
    const QString dir = QDir(app_data_base()).filePath(QStringLiteral("Vellicorde/Tessary"));
    const QString native = QDir::toNativeSeparators(dir);
    if (!QDir().mkpath(dir))
        throw std::runtime_error(u8(QStringLiteral("Can't create the folder ") + native));
    return native;
}

QString default_vault_path()
{
    const QString p = QDir(profile_folder())
                          .filePath(QStringLiteral("Documents/Vellicorde Tessary/My Vault.vellkeep"));
    return QDir::toNativeSeparators(p);
}

} // namespace vk
