/*
 * Joins fixed subpaths to base folders and returns them with native separators; app_dir() also
 * makes its folder on each call and so can throw, while default_vault_path() only builds text.
 */
#include "vellkeep/shell/paths.h"

#include <QDir>

#include "vellkeep/platform/env.h"
#include "vellkeep/platform/fileops.h"

namespace vk {

QString app_dir()
{
    const QString dir = QDir(app_data_base()).filePath(QStringLiteral("Vellicorde/Tessary"));
    fileops::make_dirs(dir);   // FileError with the system's reason
    return QDir::toNativeSeparators(dir);
}

QString default_vault_path()
{
    const QString p = QDir(profile_folder())
                          .filePath(QStringLiteral("Documents/Vellicorde Tessary/My Vault.vellkeep"));
    return QDir::toNativeSeparators(p);
}

} // namespace vk
