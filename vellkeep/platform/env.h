#pragma once
// The environment as the program sees it: variables, the home folder, the
// temporary folder and the text line end. On Windows the variables APPDATA,
// USERPROFILE, ProgramFiles ... are set by the system; elsewhere they are
// usually absent and callers fall back to folders under the home folder.

#include <QString>

namespace vk {

// The value of an environment variable; empty when it is unset or empty.
QString env_value(const char* name);
// True when the variable is set to a non-empty value.
bool env_set(const char* name);

// The user's home folder (HOME on Linux, the profile folder on Windows).
QString home_folder();
// The system's temporary folder.
QString temp_folder();

// Base folder for per-user application data: APPDATA when set and not
// empty, otherwise the home folder followed by ".config".
QString app_data_base();
// The user's profile folder: USERPROFILE when set and not empty, otherwise
// the home folder.
QString profile_folder();

// The text line end of this platform: "\r\n" on Windows, "\n" elsewhere.
const char* text_line_end();

} // namespace vk
