#include "vellkeep/shell/prefs.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <stdexcept>

#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/platform/env.h"
#include "vellkeep/shell/paths.h"

namespace vk {

namespace {

Json load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Json::object();
    const QByteArray bytes = f.readAll();
    try {
        Json v = parse_json(bytes);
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

    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error(u8(QStringLiteral("Can't save the settings: ") + f.errorString()));
    if (f.write(bytes) != bytes.size()) {
        const QString why = f.errorString();
        f.cancelWriting();
        throw std::runtime_error(u8(QStringLiteral("Can't save the settings: ") + why));
    }
    if (!f.commit())
        throw std::runtime_error(u8(QStringLiteral("Can't save the settings: ") + f.errorString()));
}

void Prefs::add_recent(const QString& p)
{
    const std::string s = u8(p);
    Json next = Json::array();
    next.push_back(s);
    const Json old = d.contains("recent") ? d["recent"] : Json::array();
    if (old.is_array()) {
        for (const Json& e : old) {
            if (next.size() >= 8)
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
