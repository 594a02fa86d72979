#pragma once
// The two well-known paths of the program.

#include <QString>

namespace vk {

// The application data folder: APPDATA (or ~/.config where it is unset)
// followed by "Vellicorde/Tessary"; created with its parents when missing.
// Throws FileError (a std::runtime_error) with the system's reason when it
// cannot be made.
QString app_dir();

// The suggested path of a new vault file: USERPROFILE (or the home folder)
// followed by "Documents/Vellicorde Tessary/My Vault.vellkeep". Creates
// nothing.
QString default_vault_path();

} // namespace vk
