#include "vellkeep/shell/prefs.h"

#include <QCoreApplication>
#include <QDir>
#include <stdexcept>

#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/platform/env.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/shell/paths.h"

namespace vk {

namespace {

// The recent vault files kept: the start window offers no more.
constexpr std::size_t RECENT_MAX = 8;

Json load(const QString& path)
{
    try {
        // Only the first few recent paths that are text are kept; a file
        // with millions more is read without building them.
        Json v = parse_json(fileops::read_file(path), JsonShortList{"recent", RECENT_MAX});
        if (v.is_object())
            return v;
    } catch (...) {
    }
    return Json::object();
}

void fill(Json& d, const char* key, Json value)
{
    if (!d.contains(key))
        d[key] = std::move(value);
}

void drop_temp(const QString& tmp)
{
    try {
        fileops::remove_file(tmp);
    } catch (...) {
    }
}

} // namespace

Prefs::Prefs()
{
    path = QDir::toNativeSeparators(QDir(app_dir()).filePath(QStringLiteral("settings.json")));
    d = load(path);
    fill(d, "recent", Json::array());
    fill(d, "lockMinutes", 15);
    fill(d, "clipSeconds", 30);
    fill(d, "lockOnMinimize", false);
    fill(d, "mode", "local");
    fill(d, "cloudServer", DEFAULT_CLOUD_SERVER);
    Json& server = d["cloudServer"];
    if (server.is_string()) {
        QString s = qs(server.get<std::string>());
        s.replace(QString::fromLatin1(CLOUD_FORMER_HOST), QString::fromLatin1(CLOUD_HOST));
        server = u8(s);
    } else {
        // Readers take it as text; anything else is as good as missing.
        server = DEFAULT_CLOUD_SERVER;
    }
    fill(d, "cloudEmail", "");
}

void Prefs::save()
{
    QByteArray bytes = dump_json_bytes(d, JSON_FILE);
    const QByteArray eol(text_line_end());
    if (eol != "\n")
        bytes.replace('\n', eol);

    // A crash or power loss while writing must not destroy the file: write a
    // temporary file next to it, force it to the disk, then rename it over
    // the old one in one step.
    const QString tmp = path + QStringLiteral(".%1.tmp").arg(QCoreApplication::applicationPid());
    try {
        // The preferences stay the owner's, or keep what the user set.
        fileops::write_file_synced(tmp, bytes, fileops::permissions(path));
        fileops::replace(tmp, path);
    } catch (const FileError& e) {
        drop_temp(tmp);
        throw FileError(e.code(), std::string("Can't save the settings: ") + e.what());
    } catch (...) {
        drop_temp(tmp);
        throw;
    }
}

void Prefs::add_recent(const QString& p)
{
    const std::string s = u8(p);
    Json next = Json::array();
    next.push_back(s);
    const Json old = d.contains("recent") ? d["recent"] : Json::array();
    if (old.is_array()) {
        for (const Json& e : old) {
            if (next.size() >= RECENT_MAX)
                break;
            if (e.is_string() && e.get<std::string>() == s)
                continue;
            next.push_back(e);
        }
    }
    d["recent"] = std::move(next);
    save();
}

} // namespace vk
