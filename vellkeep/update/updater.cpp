/*
 * Finds, fetches and starts a new version of the program. check() reads the release record from
 * the feed and has verify_manifest() test its signature and contents; download() stores the
 * installer that record names, and install() hashes the file once more before starting it. The
 * same record has to go through all three, since its size and sha256 are what the file is measured
 * against. Host and key come from one settings object shared by the whole process. A refusal is
 * thrown as UpdateError, a failed write as FileError.
 */
#include "vellkeep/update/updater.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <openssl/evp.h>

#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/platform/env.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/platform/installer.h"
#include "vellkeep/update/_keys.h"
#include "vellkeep/update/fetch.h"

namespace vk::updater {

namespace {

// The feed is a few hundred bytes; anything near this is not a feed.
constexpr std::size_t FEED_LIMIT = 1 << 20;
// No installer is this big; a larger `size` is not taken as a number.
constexpr std::int64_t SIZE_LIMIT = std::int64_t(1) << 50;
constexpr std::int64_t SHA_BLOCK = 1048576;

// `notes` is not in this list: a record may leave it out, and signed_message() then signs the hash
// of an empty text.
const char* const REQUIRED[] = {"product", "version", "url", "sha256", "size", "min_edition", "sig"};

// Made at the first call. set_feed_settings() writes to this same object, so every later feed
// address and signature check follows the new values.
FeedSettings& settings()
{
    static FeedSettings s{QString::fromUtf8(UPDATE_HOST), QString::fromUtf8(TESSARYDESK_FEED_KEY)};
    return s;
}

[[noreturn]] void fail(const QString& text)
{
    throw UpdateError(text.toStdString());
}

QString hex(const unsigned char* d, unsigned n)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(d), int(n)).toHex());
}

// A running SHA-256.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void add(const char* d, std::size_t n) { EVP_DigestUpdate(ctx_.get(), d, n); }
    // Ends the hash: OpenSSL allows no further add() after the final step, so call this once,
    // last.
    QString hex_digest()
    {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx_.get(), md, &len);
        return hex(md, len);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

QString sha_of(const QByteArray& b)
{
    Sha256 s;
    s.add(b.constData(), std::size_t(b.size()));
    return s.hex_digest();
}

// The hash of a held file, read from its start in blocks of 1 MiB.
QString sha_held(HeldFile& f)
{
    Sha256 s;
    std::string buf(std::size_t(SHA_BLOCK), '\0');
    for (;;) {
        const std::int64_t got = f.read(buf.data(), SHA_BLOCK);
        if (got == 0)
            break;
        s.add(buf.data(), std::size_t(got));
    }
    return s.hex_digest();
}

// Null and an empty text count as missing. A number does not, so a `size` of 0 passes here.
bool present(const Json& v)
{
    return !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty());
}

// A member that must be a text; our own sentence for another JSON type.
std::string raw_text(const Json& m, const char* key)
{
    const Json& v = member(m, key);
    if (!v.is_string())
        fail(QStringLiteral("latest.json has a bad value for ") + QString::fromLatin1(key));
    return v.get_ref<const std::string&>();
}

QString text_of(const Json& m, const char* key)
{
    return QString::fromStdString(raw_text(m, key));
}

std::int64_t size_of(const Json& m)
{
    const auto n = whole_size(member(m, "size"));
    if (!n)
        fail(QStringLiteral("latest.json has a bad value for size"));
    return *n;
}

bool ed25519_ok(const QByteArray& key, const QByteArray& sig, const QByteArray& msg)
{
    // The call below is told to read 32 bytes, so a key of another length must stop here. That
    // includes the empty result decode_key() gives for a text it can't decode.
    if (key.size() != 32)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pk(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()), 32),
        &EVP_PKEY_free);
    if (!pk)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL refuses a
    // digest here.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) != 1)
        return false;
    // Only 1 means a match. A wrong signature gives 0 and some errors a negative number, which a
    // plain truth test would take for success.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.constData()),
                            std::size_t(sig.size()), reinterpret_cast<const unsigned char*>(msg.constData()),
                            std::size_t(msg.size())) == 1;
}

// The key text as base64url with "=" fill added; empty when it does not decode.
QByteArray decode_key(QString k)
{
    // Base64 works in groups of four: a key of 43 characters gets one "=" and decodes from 44
    // characters to 32 bytes.
    while (k.size() % 4)
        k += QLatin1Char('=');
    const auto r = QByteArray::fromBase64Encoding(
        k.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    return r ? *r : QByteArray();
}

// `sig` as standard base64, characters outside the alphabet skipped.
QByteArray decode_sig(const std::string& s)
{
    QByteArray kept;
    kept.reserve(qsizetype(s.size()));
    for (char c : s)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
            c == '=')
            kept.append(c);
    auto r = QByteArray::fromBase64Encoding(kept, QByteArray::Base64Encoding |
                                                      QByteArray::AbortOnBase64DecodingErrors);
    return r ? *r : QByteArray();
}

// Capitals are refused because the value is later compared as text with our own digest, which
// toHex() writes in lower case.
bool lower_hex64(const std::string& s)
{
    if (s.size() != 64)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QString file_name_of(const QString& url)
{
    return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

const FeedSettings& feed_settings()
{
    return settings();
}

void set_feed_settings(const FeedSettings& s)
{
    settings() = s;
}

QString FEED()
{
    return URL_PREFIX() + QStringLiteral("latest.json");
}

QString URL_PREFIX()
{
    return QStringLiteral("https://") + settings().host + QString::fromLatin1(FEED_FOLDER);
}

// The host for messages, without a port: a setting of "localhost:8443" shows as "localhost". If
// the address can't be parsed, the setting is shown as it is.
QString feed_host_name()
{
    const QString h = QUrl(FEED()).host();
    return h.isEmpty() ? settings().host : h;
}

bool supported()
{
    return !settings().key.isEmpty();
}

// Takes the first four runs of digits as the parts of a version; anything between them only
// separates. "v2.10.3-beta4" gives 2,10,3,4, and "2.1" gives 2,1,0,0, the same as "2.1.0". An
// empty text gives four zeros.
VersionKey vkey(const QString& v)
{
    VersionKey k{0, 0, 0, 0};
    const QString t = v.isEmpty() ? QStringLiteral("0") : v;
    int runs = 0;
    bool in_run = false;
    for (QChar c : t) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digit) {
            if (in_run)
                ++runs;
            in_run = false;
            // Leaves before a fifth run could index past the four parts.
            if (runs == 4)
                break;
            continue;
        }
        in_run = true;
        std::uint64_t& n = k[std::size_t(runs)];
        const std::uint64_t d = std::uint64_t(c.unicode() - '0');
        constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
        // A part too large for 64 bits stays at the maximum instead of wrapping round to a small
        // number, which would make a high version look old.
        n = n > (MAX - d) / 10 ? MAX : n * 10 + d;
    }
    return k;
}

std::optional<std::int64_t> whole_size(const Json& size)
{
    // Tested before the signed case, because the JSON library calls an unsigned number an integer
    // too, and one above the signed range would turn negative there.
    if (size.is_number_unsigned()) {
        const auto n = size.get<std::uint64_t>();
        if (n > std::uint64_t(SIZE_LIMIT))
            return std::nullopt;
        return std::int64_t(n);
    }
    if (size.is_number_integer()) {
        const auto n = size.get<std::int64_t>();
        if (n < 0 || n > SIZE_LIMIT)
            return std::nullopt;
        return n;
    }
    if (size.is_number_float()) {
        const double d = size.get<double>();
        // The fraction goes; -0.5 becomes 0 like any other value above -1.
        if (!(d > -1.0) || d > double(SIZE_LIMIT))
            return std::nullopt;
        return std::int64_t(d);
    }
    if (size.is_string()) {
        const std::string& s = size.get_ref<const std::string&>();
        // At most 16 digits, so the sum below stays under 10^16 and can't overflow before it is
        // compared with SIZE_LIMIT.
        if (s.empty() || s.size() > 16)
            return std::nullopt;
        std::int64_t n = 0;
        for (char c : s) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n > SIZE_LIMIT)
            return std::nullopt;
        return n;
    }
    return std::nullopt;
}

// Builds the exact bytes the signature covers: the tag and seven values, split by line feeds with
// none at the end. Order, separators and spelling are part of the format, so changing one makes
// existing signatures fail. A value of the wrong type throws.
QByteArray signed_message(const Json& m)
{
    const Json& notes = member(m, "notes");
    // A record without `notes` is accepted, but one that holds it as null is refused like any
    // other value that isn't text.
    if (!notes.is_null() || (m.is_object() && m.contains("notes"))) {
        if (!notes.is_string())
            fail(QStringLiteral("latest.json has a bad value for notes"));
    }
    const std::string n = notes.is_string() ? notes.get_ref<const std::string&>() : std::string();
    std::string out;
    out += TAG;
    for (const char* key : {"product", "version", "url", "sha256"}) {
        out += '\n';
        out += raw_text(m, key);
    }
    out += '\n';
    // Written from the parsed number, so 1024, "1024" and 1024.7 all sign as 1024.
    out += std::to_string(size_of(m));
    out += '\n';
    out += raw_text(m, "min_edition");
    out += '\n';
    // The notes go in as a hash, so line breaks inside them can't be mistaken for the separators.
    out += sha_of(QByteArray(n.data(), qsizetype(n.size()))).toStdString();
    return QByteArray(out.data(), qsizetype(out.size()));
}

// Accepts only an installer directly in the feed's folder, such as "Vellkeep-Setup-2.1.0.exe"
// after the prefix. The middle must start with a digit and hold just digits and dots, so no slash,
// query or further folder fits in. download() relies on this when it makes a file name from the
// address.
bool url_in_feed(const QString& url)
{
    const QString prefix = URL_PREFIX();
    if (!url.startsWith(prefix, Qt::CaseSensitive))
        return false;
    const QString name = url.mid(prefix.size());
    static const QString head = QStringLiteral("Vellkeep-Setup-");
    static const QString tail = QStringLiteral(".exe");
    if (!name.startsWith(head, Qt::CaseSensitive) || !name.endsWith(tail, Qt::CaseSensitive))
        return false;
    const QString mid = name.mid(head.size(), name.size() - head.size() - tail.size());
    if (mid.isEmpty() || !(mid[0] >= QLatin1Char('0') && mid[0] <= QLatin1Char('9')))
        return false;
    for (QChar c : mid)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')))
            return false;
    return true;
}

// Throws at the first rule the record breaks, otherwise returns the very object it was given, so
// the reference lives no longer than `m`. An empty `key_b64` means the key from the settings.
const Json& verify_manifest(const Json& m, const QString& key_b64)
{
    const QString key = key_b64.isEmpty() ? settings().key : key_b64;
    if (key.isEmpty())
        fail(QStringLiteral("no update key built in"));
    for (const char* name : REQUIRED)
        if (!present(member(m, name)))
            fail(QStringLiteral("latest.json is missing ") + QString::fromLatin1(name));

    const QByteArray msg = signed_message(m);
    const QByteArray sig = decode_sig(raw_text(m, "sig"));
    if (!ed25519_ok(decode_key(key), sig, msg))
        fail(QStringLiteral("the update's signature is NOT valid - ignored"));

    // The signature alone is not enough: a record signed with the same key for another product
    // must still be refused.
    if (raw_text(m, "product") != PRODUCT)
        fail(QStringLiteral("latest.json is for another product"));
    if (!url_in_feed(text_of(m, "url")))
        fail(QStringLiteral("the update points outside the Keystead feed"));
    if (!lower_hex64(raw_text(m, "sha256")))
        fail(QStringLiteral("bad sha256 in latest.json"));
    return m;
}

// Returns the record when it is newer than `current`, and nullopt when it isn't or when the feed
// answers 404. Everything else is thrown.
std::optional<Json> check(const QString& current, int timeout)
{
    QByteArray body;
    bool too_big = false;
    int status = 0;
    try {
        status = detail::get({FEED(), QByteArrayLiteral("Vellicorde Tessary ") + current.toUtf8(), timeout},
                             [](int s) { return s == 200; },
                             [&](const char* d, std::size_t n) {
                                 // Tested before the piece is added, so the body never grows past
                                 // 1048576 bytes. The flag is needed because a transfer we stop
                                 // ourselves is no failure and still reports status 200.
                                 if (std::size_t(body.size()) + n > FEED_LIMIT) {
                                     too_big = true;
                                     return false;
                                 }
                                 body.append(d, qsizetype(n));
                                 return true;
                             });
    } catch (const detail::FetchError& e) {
        fail(QStringLiteral("can't reach ") + feed_host_name() + QStringLiteral(" (") + e.kind() +
             QStringLiteral(")"));
    }
    if (status == 404)
        return std::nullopt;
    if (status != 200)
        fail(QStringLiteral("update feed answered HTTP ") + QString::number(status));
    if (too_big)
        fail(QStringLiteral("update feed is too big"));
    Json m;
    try {
        m = parse_json(body);
    } catch (const std::exception&) {
        fail(QStringLiteral("update feed isn't JSON"));
    }
    if (!m.is_object())
        fail(QStringLiteral("update feed isn't a JSON object"));
    verify_manifest(m);
    // Strictly newer: a record for the same or an older version is passed over even with a valid
    // signature.
    if (vkey(text_of(m, "version")) > vkey(current))
        return m;
    return std::nullopt;
}

QString download_folder()
{
    const QString dir = QDir(temp_folder()).filePath(QStringLiteral("Vellicorde Tessary update"));
    make_private_dir(dir);
    return dir;
}

QString download(const Json& m, const Progress& progress)
{
    // The record passed verify_manifest; the address is checked again here
    // because the file name below comes from it.
    const QString url = text_of(m, "url");
    if (!url_in_feed(url))
        fail(QStringLiteral("the update points outside the Keystead feed"));
    const std::int64_t size = size_of(m);
    const QString want = text_of(m, "sha256");

    const QString folder = download_folder();
    const QString name = file_name_of(url);
    const QString dest = folder + QLatin1Char('/') + name;

    const QFileInfo have(dest);
    // An earlier download is used again if it still matches. The size is compared first, so a file
    // of the wrong length isn't hashed.
    if (have.exists() && have.isFile() && !have.isSymLink() && have.size() == size && _sha(dest) == want)
        return dest;

    // Drops the four characters of ".exe", giving "Vellkeep-Setup-2.1.0.part". Unfinished data
    // thus never stands under the installer's final name.
    const QString part = folder + QLatin1Char('/') + name.left(name.size() - 4) + QStringLiteral(".part");
    QFile out(part);
    std::int64_t n = 0;
    Sha256 hash;
    bool over = false;
    std::exception_ptr file_failure;
    int status = 0;
    try {
        status = detail::get(
            {url, QByteArray(), settings().download_timeout},
            [&](int s) {
                // The file is opened only for a 200 answer, so the body of an error page is never
                // written to it.
                if (s != 200)
                    return false;
                if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
                    file_failure = std::make_exception_ptr(
                        FileError(EIO, out.errorString().toStdString() + ": " + part.toStdString()));
                    return false;
                }
                out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                return true;
            },
            [&](const char* d, std::size_t len) {
                n += std::int64_t(len);
                // Counted before writing: with a size of 1000 and two pieces of 600, the second
                // makes 1200 and is dropped unwritten.
                if (n > size) {
                    over = true;
                    return false;
                }
                if (out.write(d, qint64(len)) != qint64(len)) {
                    file_failure = std::make_exception_ptr(
                        FileError(EIO, out.errorString().toStdString() + ": " + part.toStdString()));
                    return false;
                }
                hash.add(d, len);
                if (progress)
                    progress(n, size);
                return true;
            });
    } catch (const detail::FetchError& e) {
        out.close();
        fileops::remove_file(part);
        fail(QStringLiteral("download failed (") + e.kind() + QStringLiteral(")"));
    }
    // Looked at before the status and the size, because a failed open or write also stops the
    // transfer with status 200 and would otherwise be reported as a mismatch.
    if (file_failure) {
        out.close();
        std::rethrow_exception(file_failure);
    }
    if (status != 200)
        fail(QStringLiteral("download answered HTTP ") + QString::number(status));
    if (over) {
        out.close();
        fail(QStringLiteral("the download is bigger than latest.json says"));
    }
    const bool flushed = out.flush();
    // Closed before the removal or rename below, since Windows refuses both for a file opened
    // without delete sharing.
    out.close();
    if (!flushed)
        throw FileError(EIO, out.errorString().toStdString() + ": " + part.toStdString());
    // Both have to match; a short transfer fails on the size before the digest is made.
    if (n != size || hash.hex_digest() != want) {
        fileops::remove_file(part);
        fail(QStringLiteral("the download doesn't match latest.json (size/sha256) - deleted"));
    }
    fileops::replace(part, dest);
    return dest;
}

// Tells whether the running program lies under one of the program folders. Case is ignored, as
// Windows paths do.
bool installed_for_all_users(const QString& exe, const std::array<QString, 3>& program_dirs)
{
    const QString low = exe.toLower();
    for (const QString& dir : program_dirs) {
        // An unset variable is skipped: it would become a lone backslash and match every network
        // path.
        if (dir.isEmpty())
            continue;
        QString base = dir.toLower();
        while (base.endsWith(QLatin1Char('\\')))
            base.chop(1);
        // Exactly one backslash at the end, so "C:\Program Files" doesn't match "C:\Program Files
        // Extra\app.exe".
        base += QLatin1Char('\\');
        if (low.startsWith(base))
            return true;
    }
    return false;
}

// The last switch repeats the scope of the running copy, so that the update doesn't go into the
// other scope beside it.
QString installer_args(bool all_users)
{
    return QStringLiteral("/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS ") +
           (all_users ? QStringLiteral("/ALLUSERS") : QStringLiteral("/CURRENTUSER"));
}

void install(const QString& setup, const Json& m)
{
    // The file is hashed through a handle that stays open until the
    // installer has started, and must still be the file at its path then:
    // swapping it after the check is noticed.
    HeldFile held(setup);
    // Hashed again although download() did so, because the file may have waited on disk for hours
    // until the user locks or quits.
    if (sha_held(held) != text_of(m, "sha256"))
        fail(QStringLiteral("the downloaded installer changed on disk - not running it"));
    // Three variables, because "ProgramFiles" names the x86 folder in a 32-bit process on 64-bit
    // Windows; "ProgramW6432" names the 64-bit one.
    const bool all = installed_for_all_users(
        own_executable(), {env_value("ProgramFiles"), env_value("ProgramFiles(x86)"), env_value("ProgramW6432")});
    if (!held.still_at_path())
        fail(QStringLiteral("the downloaded installer changed on disk - not running it"));
    start_installer(QFileInfo(setup).absoluteFilePath(), installer_args(all));
}

// Hashes a file by path through a handle of its own, which is released on return. download() uses
// it for a file already there; install() needs the handle to stay open and calls sha_held()
// itself.
QString _sha(const QString& p)
{
    HeldFile f(p);
    return sha_held(f);
}

} // namespace vk::updater
