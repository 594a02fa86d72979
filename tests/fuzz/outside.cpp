// Fuzz targets over what reaches the program from other programs and from
// the network: import files, the own backup, the update feed, the web vault
// service's answers and the QR helper's framing.

#include "targets.h"
#include "fuzzkit.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "tests/items/memvault.h"
#include "tests/support/feedkey.h"
#include "tests/support/importdata.h"
#include "vellkeep/cloud/api.h"
#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/cloud/sharekeys.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/records.h"
#include "vellkeep/core/text.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/platform/imageerror.h"
#include "vellkeep/tools/qrrequest.h"
#include "vellkeep/transfer/transfer.h"
#include "vellkeep/update/updater.h"

namespace vk::fuzz {

namespace {

const QString PASSWORD = QStringLiteral("fuzz");
// A backup's iteration count above this is skipped: every count up to the
// reader's own bound is accepted, but a slow derivation per input would
// leave no time for the parsing behind it.
constexpr double FAST_ITERATIONS = 1000;

// What every list the import reader returns must look like: never empty,
// each entry a record with an empty `folderId` and its folder name, trimmed,
// as the last member.
void check_entries(const std::vector<ImportEntry>& entries, bool from_backup)
{
    must(!entries.empty());
    for (const Json& e : test::entry_data(entries)) {
        must(e.is_object() && !e.empty());
        must(member(e, "folderId") == Json(""));
        must(std::prev(e.end()).key() == "_folder");
        const Json& folder = e["_folder"];
        must(folder.is_string());
        const QString name = qs(folder.get<std::string>());
        must(strip(name) == name);
        const Json& type = member(e, "type");
        must(type.is_string());
        if (!from_backup) {
            const std::string& t = type.get_ref<const std::string&>();
            must(t == "login" || t == "card" || t == "note");
            must(member(e, "name").is_string() && !member(e, "name").get_ref<const std::string&>().empty());
        }
        // Every entry is stored through the one JSON writer and read back.
        must(parse_json(dump_json_bytes(e, JSON_COMPACT)) == e);
    }
}

// The commit of a read list into an empty vault: all entries added, the
// folders named as stored and in order, none twice.
void check_commit(const std::vector<ImportEntry>& entries)
{
    test::MemVault v;
    const auto [added, made] = add_imported(v, entries);
    must(added == int(entries.size()) && v.items().size() == entries.size());
    must(made == int(v.folders().size()));
    QSet<QString> names, ids;
    QString before;
    for (const auto& f : v.folders()) {
        const QString name = json_text(member(*f, "name"));
        must(!name.isEmpty() && cp_left(name, 100) == name);
        must(!names.contains(lower(name)));
        names.insert(lower(name));
        must(!cp_less(lower(name), before));
        before = lower(name);
        ids.insert(json_text(member(*f, "id")));
    }
    for (const auto& r : v.items()) {
        const Json& d = (*r)["d"];
        must(!d.contains("_folder"));
        const QString fid = json_text(member(d, "folderId"));
        must(fid.isEmpty() || ids.contains(fid));
        must(json_text(member(*r, "id")).size() == 36);
    }
    // Whatever was imported is exported again, in both forms, whole.
    const Json plain = parse_json(u8(export_bitwarden_json(v)));
    must(plain["items"].size() == entries.size() && plain["folders"].size() == v.folders().size());
    const Json sealed = parse_json(vk::backup_plaintext(v));
    must(sealed["items"].size() == entries.size());
}

// The cells written back as CSV: every cell quoted, quotes doubled.
QString csv_of(const std::vector<std::vector<QString>>& rows)
{
    QString out;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i)
                out += QLatin1Char(',');
            QString cell = row[i];
            cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            out += QLatin1Char('"') + cell + QLatin1Char('"');
        }
        out += QLatin1Char('\n');
    }
    return out;
}

// The entries of an import text, or none when it is refused with a sentence.
template <class Text>
std::optional<std::vector<ImportEntry>> read_or_refuse(const Text& text)
{
    try {
        return parse_import(text, PASSWORD);
    } catch (const VaultError& e) {
        must(e.what()[0] != '\0');
        return std::nullopt;
    }
}

// The key of the backups and of the cloud records the targets seal.
const QByteArray& fixed_key()
{
    static const QByteArray key(32, '\x5a');
    return key;
}

} // namespace

int import_file(const std::uint8_t* data, std::size_t size)
{
    const QByteArray raw = bytes(data, size);
    // A backup asking for a slow derivation is left out (see FAST_ITERATIONS).
    try {
        const Json doc = parse_json(raw);
        const Json& it = member(doc, "iterations");
        if (member(doc, "format") == Json(BACKUP_FORMAT) && it.is_number() && it.get<double>() > FAST_ITERATIONS)
            return 0;
    } catch (const JsonError&) {
    }
    const QString path = work_dir() + QStringLiteral("/picked.csv");
    try {
        fileops::write_file(path, raw);
    } catch (const FileError&) {
        return 0; // a full disk is no finding
    }
    // The bytes are what the import reads; the text is the same characters.
    QByteArray text;
    try {
        text = read_import_utf8(path);
    } catch (const VaultError& e) {
        must(e.what()[0] != '\0');
        return 0;
    }
    must(!text.contains('\r'));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString chars = utf8(text);
    must(!utf8.hasError() && read_import_text(path) == chars);
    const auto read = read_or_refuse(text);
    if (!read)
        return 0;
    const std::vector<ImportEntry>& entries = *read;
    bool backup = false;
    try {
        backup = member(parse_json(text), "format") == Json(BACKUP_FORMAT);
    } catch (const JsonError&) {
    }
    check_entries(entries, backup);
    check_commit(entries);
    return 0;
}

int csv_text(const std::uint8_t* data, std::size_t size)
{
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const auto rows = parse_csv(text);
    // Written back with every cell quoted, the same rows read again.
    must(parse_csv(csv_of(rows)) == rows);
    size_t filled = 0;
    for (const auto& r : rows) {
        bool blank = true;
        for (const QString& c : r)
            blank = blank && strip(c).isEmpty();
        filled += blank ? 0 : 1;
    }
    std::vector<Json> entries;
    try {
        entries = read_csv_entries(text);
    } catch (const VaultError& e) {
        must(e.what()[0] != '\0');
        return 0;
    }
    // One entry at most per row after the header.
    must(filled >= 2 && entries.size() <= filled - 1);
    for (const Json& e : entries) {
        const Json& login = member(e, "login");
        if (is_set(login))
            for (const Json& u : member(login, "uris"))
                must(u.is_string() && !u.get_ref<const std::string&>().empty());
    }
    return 0;
}

int backup_plaintext(const std::uint8_t* data, std::size_t size)
{
    // The bytes are the sealed part of a backup made as the writer makes it,
    // with a cheap derivation.
    static const QString salt = b64(QByteArray(16, '\x11'));
    static const QByteArray key = master_bits(PASSWORD, salt, Json{{"type", "pbkdf2"}, {"iterations", 1}});
    const QByteArray plain = bytes(data, size);
    const Json file = {{"format", BACKUP_FORMAT},
                       {"created", "2026-01-01T00:00:00+00:00"},
                       {"salt", u8(salt)},
                       {"iterations", 1},
                       {"data", u8(enc(key, plain, BACKUP_LABEL))}};
    const QString text = qs(dump_json(file, JSON_LINE));
    const auto read = read_or_refuse(text);
    if (!read)
        return 0;
    const std::vector<ImportEntry>& entries = *read;
    // An accepted backup holds one entry per stored item, each kept with
    // its stored creation time.
    const Json body = parse_json(plain);
    const Json& items = member(body, "items");
    must(items.is_array() && items.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        must(member(entries[i].json(), "created") == member(items[i], "created"));
    check_entries(entries, true);
    check_commit(entries);
    return 0;
}

int update_feed(const std::uint8_t* data, std::size_t size)
{
    static const test::FeedKey key;
    static const QString pub = key.public_b64url();
    Json m;
    try {
        m = parse_json(bytes(data, size));
    } catch (const JsonError&) {
        return 0;
    }
    (void)updater::vkey(json_text(member(m, "version")));
    // Unsigned by our key: refused, whatever it holds.
    try {
        updater::verify_manifest(m, pub);
        std::abort();
    } catch (const UpdateError& e) {
        must(e.what()[0] != '\0');
    }
    if (!m.is_object())
        return 0;
    // Signed by it: refused only for what the checks after the signature
    // look at, accepted only when all of them hold.
    QByteArray msg;
    try {
        msg = updater::signed_message(m);
    } catch (const UpdateError&) {
        return 0;
    }
    m["sig"] = key.sign(msg).toBase64().toStdString();
    bool ok = true;
    try {
        updater::verify_manifest(m, pub);
    } catch (const UpdateError&) {
        ok = false;
    }
    const auto text = [&](const char* k) { return json_text(member(m, k)); };
    const bool present = [&] {
        for (const char* k : {"product", "version", "url", "sha256", "min_edition"})
            if (!member(m, k).is_string() || member(m, k).get_ref<const std::string&>().empty())
                return false;
        return updater::whole_size(member(m, "size")).has_value() && !member(m, "size").is_null();
    }();
    const QString sha = text("sha256");
    bool hex = sha.size() == 64;
    for (QChar c : sha)
        hex = hex && ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'));
    const QString url = text("url");
    const bool good = present && text("product") == QLatin1String(updater::PRODUCT) && updater::url_in_feed(url) && hex;
    must(ok == good);
    if (ok) {
        // An accepted address stays in the feed folder and names an .exe.
        const QString name = url.mid(updater::URL_PREFIX().size());
        must(url.startsWith(updater::URL_PREFIX()) && !name.contains(QLatin1Char('/')) &&
             !name.contains(QLatin1Char('\\')) && name.endsWith(QLatin1String(".exe")));
        // Any change to a signed line breaks the signature.
        Json changed = m;
        changed["min_edition"] = text("min_edition").toStdString() + "x";
        try {
            updater::verify_manifest(changed, pub);
            std::abort();
        } catch (const UpdateError&) {
        }
    }
    return 0;
}

int cloud_answer(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the status, the rest is the body.
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const QByteArray body = bytes(data + 2, size - 2);
    Json r;
    try {
        r = Api::read_answer(status, body);
    } catch (const CloudError& e) {
        must(e.what()[0] != '\0');
        must(qs(e.what()).size() <= 2001);
        if (e.status)
            must(*e.status == status && status >= 400 && e.body.is_object());
        return 0;
    }
    must(status < 400 && !(status >= 301 && status <= 308 && status != 304 && status != 305 && status != 306));

    // The pieces of a sign-in answer.
    const auto two = TwoStepInfo::make(nullptr, QByteArray(), QStringLiteral("a@b"), member(r, "twoFactor"));
    must(two->offers.is_object());
    (void)two->webauthn();
    (void)two->totp();
    const Json& kdf = member(member(r, "user"), "kdf");
    try {
        check_service_kdf(kdf);
        const Json& type = member(kdf, "type");
        if (type == Json("argon2id"))
            must(kdf["memory"].get<std::int64_t>() <= (std::int64_t(1) << 20) && kdf["iterations"].get<std::int64_t>() <= 10 &&
                 kdf["parallelism"].get<std::int64_t>() <= 16);
        if (type == Json("pbkdf2"))
            must(kdf["iterations"].get<std::int64_t>() <= 10'000'000);
    } catch (const CloudError&) {
    }

    // A "sync" answer: records whose `data` is a JSON value are sealed
    // here as the service's browser client seals them, so the reader gets
    // past the envelope.
    Json sealed = r;
    if (sealed.is_object())
        for (const char* list : {"folders", "items"}) {
            if (!sealed.contains(list) || !sealed[list].is_array())
                continue;
            for (Json& rec : sealed[list])
                if (rec.is_object() && rec.contains("data") && !rec["data"].is_string() && rec.contains("id") &&
                    rec["id"].is_string())
                    rec["data"] = u8(enc(fixed_key(), dump_json_bytes(rec["data"], JSON_COMPACT),
                                         qs(rec["id"].get<std::string>())));
        }
    CloudVault::Load load;
    try {
        CloudVault::read_own(sealed, fixed_key(), load);
    } catch (const VaultError& e) {
        must(e.what()[0] != '\0');
        return 0;
    }
    // Every record is read or counted as not opening.
    must(load.items.size() + load.folders.size() + size_t(load.bad) == sealed["folders"].size() + sealed["items"].size());
    for (size_t i = 1; i < load.folders.size(); ++i)
        must(!cp_less(lower(json_text(member(*load.folders[i], "name"))),
                      lower(json_text(member(*load.folders[i - 1], "name")))));
    for (const auto& it : load.items)
        must(member(*it, "d").is_object());

    // The account's sharing key texts, hostile as well.
    const QString pub = json_text(member(load.user, "pubKey"));
    try {
        must(sharekeys::fingerprint(pub).size() == 24);
    } catch (const std::exception&) {
    }
    try {
        const sharekeys::PrivateKey priv = sharekeys::open_private(fixed_key(), json_text(member(load.user, "privKey")));
        must(!priv.empty());
    } catch (const std::exception&) {
    }
    return 0;
}

int share_envelope(const std::uint8_t* data, std::size_t size)
{
    static const sharekeys::KeyPair pair = sharekeys::new_keypair(fixed_key());
    const QString blob = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)sharekeys::unseal(pair.key, pair.pub_key, blob, QStringLiteral("share-key:x"));
        std::abort(); // nothing but a real seal to this key opens
    } catch (const std::exception&) {
    }
    // The same bytes sealed to the key open to themselves.
    const QByteArray plain = bytes(data, size);
    must(sharekeys::unseal(pair.key, pair.pub_key, sharekeys::seal(pair.pub_key, plain, blob), blob) == plain);
    return 0;
}

int qr_framing(const std::uint8_t* data, std::size_t size)
{
    const QByteArray in = bytes(data, size);
    try {
        const QImage img = qr_request_image(in);
        must(!img.isNull() && qint64(img.width()) * img.height() <= QR_MAX_PIXELS);
        // A well-formed request is written again byte for byte.
        must(qr_request(img) == in);
    } catch (const ImageError& e) {
        must(e.what()[0] != '\0');
    }
    try {
        const QStringList texts = qr_answer_texts(in);
        must(texts.size() <= 1000);
        must(qr_answer_texts(qr_answer(texts)) == texts);
    } catch (const ImageError& e) {
        must(in.startsWith('1') || e.what()[0] != '\0');
    }
    return 0;
}

} // namespace vk::fuzz
