#pragma once
// The per-computer preferences, kept in "settings.json" in app_dir().
//
// Users read and change `d` in place and call save() right afterwards:
//     prefs.d["lockMinutes"] = 5; prefs.save();
// Keys and defaults: recent [], lockMinutes 15, clipSeconds 30,
// lockOnMinimize false, mode "local", cloudServer DEFAULT_CLOUD_SERVER,
// cloudEmail ""; sideShut and lastAutoUpdate appear once written.

#include <QString>

#include "vellkeep/core/json.h"

namespace vk {

// The web vault service's current host, and the host it moved from.
inline constexpr const char* CLOUD_HOST = "keystead.vellicorde.com";
inline constexpr const char* CLOUD_FORMER_HOST = "tessary.vellicorde.com";
// The default cloudServer: scheme and current host, no path, no trailing "/".
inline constexpr const char* DEFAULT_CLOUD_SERVER = "https://keystead.vellicorde.com";

class Prefs {
public:
    // Loads the file; a missing, unreadable or damaged file (also one that
    // is JSON but not an object) gives the defaults. Writes nothing.
    Prefs();

    // Writes `d` to `path`: JSON with indent 1, ASCII only, through a
    // temporary file that atomically replaces the old one. Throws on failure
    // (the old file then stays as it was).
    void save();

    // Puts `p` first in `recent` (no duplicate, exact comparison), keeps at
    // most 8 entries, and saves.
    void add_recent(const QString& p);

    QString path;
    Json d;

    Prefs(const Prefs&) = delete;
    Prefs& operator=(const Prefs&) = delete;
};

} // namespace vk
