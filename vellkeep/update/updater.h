#pragma once
// Self-update: the signed feed "latest.json", the verified installer
// download and the silent installer start. No widgets and no state between
// calls: the controller (controller_ui.cpp) decides when these run.
//
// Every failure reported here is an UpdateError whose what() is the
// complete sentence for the user (UTF-8). Failures of the file system and
// of the installer start pass through as the exceptions they are.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

#include "vellkeep/core/json.h"

namespace vk {

class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace updater {

// First line of every signed message of this feed.
inline constexpr const char* TAG = "V7Q2TSD1";
// The product the feed record must name.
inline constexpr const char* PRODUCT = "tessarydesk";
// The feed folder on the update server.
inline constexpr const char* FEED_FOLDER = "/tessarydesk/";

// Where the feed lives and which key signs it. Both come from the build
// (the feed key from update/_keys.h, the host from the build settings);
// tests point them at their own server and key.
struct FeedSettings {
    QString host;   // host name of the update server, with ":port" when not 443
    QString key;    // the feed's Ed25519 public key, base64url without "=" fill
    int download_timeout = 60;   // seconds for connecting and each wait for installer data
};
const FeedSettings& feed_settings();
// Test seam: replaces the built-in settings for the rest of the run (or
// until called again). Not thread-safe: call before any check starts.
void set_feed_settings(const FeedSettings& s);

// "https://" + host + "/tessarydesk/latest.json".
QString FEED();
// FEED without its last segment: every installer address starts with it.
QString URL_PREFIX();
// The host name alone (without a port), as shown to the user.
QString feed_host_name();

// Whether this build updates itself: true exactly when the feed key is set.
bool supported();

// Version key: the first four runs of decimal digits as whole numbers,
// missing ones 0 ("1.4.11-beta2" -> 1, 4, 11, 2). Runs too long for 64 bits
// count as the largest number.
using VersionKey = std::array<std::uint64_t, 4>;
VersionKey vkey(const QString& v);

// `size` of a record as a whole number: a JSON number loses its fraction, a
// text of decimal digits is read as that number. Empty for anything else
// (a negative or absurdly large value, another type).
std::optional<std::int64_t> whole_size(const Json& size);

// The eight lines that `sig` signs, joined by line feeds. The record must
// hold the members as texts (and `size` as whole_size accepts it); throws
// UpdateError otherwise.
QByteArray signed_message(const Json& m);

// Whether `url` lies in the feed folder and names an installer:
// URL_PREFIX followed by "Vellkeep-Setup-[0-9][0-9.]*\.exe" as a whole.
bool url_in_feed(const QString& url);

// Verifies a parsed feed record against key_b64 (the feed key when empty)
// and returns it unchanged. The tests run in a fixed order: key, required
// members, signature, product, address, hash form.
const Json& verify_manifest(const Json& m, const QString& key_b64 = QString());

// Fetches and verifies the feed. The record when it announces a version
// newer than `current`; empty when nothing newer is published (also when
// the feed answers 404). `timeout` in seconds limits the connection and
// each wait for data. Blocks: call it on a worker.
std::optional<Json> check(const QString& current, int timeout = 20);

// The folder that every download goes to: the temporary folder joined with
// "Vellicorde Tessary update", created when missing and kept private to
// this user (FileError when it exists but is not).
QString download_folder();

// Downloads the installer of a verified record (or reuses a matching one
// from an earlier run) and returns its path. progress(n, size) after each
// written piece when given. Blocks: call it on a worker.
using Progress = std::function<void(std::int64_t n, std::int64_t size)>;
QString download(const Json& m, const Progress& progress = {});

// Hashes the installer once more and starts it silently through the
// installer launcher (platform/installer.h). Returns once it has started.
void install(const QString& setup, const Json& m);

// Whether the program at `exe` is installed for all users: for at least
// one non-empty value of ProgramFiles, ProgramFiles(x86) and ProgramW6432
// (in `program_dirs`) the lower-cased path begins with the lower-cased value
// with its final backslashes replaced by exactly one.
bool installed_for_all_users(const QString& exe, const std::array<QString, 3>& program_dirs);
// The installer's switches for that installation mode.
QString installer_args(bool all_users);

// SHA-256 of a file's content as 64 lower-case hexadecimal digits, read in
// blocks of 1 MiB. FileError when it can't be opened or read.
QString _sha(const QString& p);

} // namespace updater
} // namespace vk
