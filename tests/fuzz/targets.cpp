/*
 * Feeds arbitrary bytes to the core readers and holds whatever they accept to a property through
 * must(), mostly that writing it out and reading it again changes nothing. A refusal with the
 * expected error type is a normal outcome, not a finding. The targets that need files overwrite
 * fixed names under work_dir() for each input, so they must not run in parallel within one
 * process. The payload target also shares one vault, built on first use and only copied from
 * afterwards.
 */
#include "targets.h"
#include "fuzzkit.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

#include "vellkeep/core/base32.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/platform/fileops.h"
#include "vellkeep/shell/prefs.h"
#include "vellkeep/tools/otp.h"

namespace vk::fuzz {

namespace {

// A vault with a cheap key derivation and a few entries, made once.
struct PayloadVault {
    QString path;
    Json doc;
    QByteArray key;
};
const PayloadVault& payload_vault()
{
    static const PayloadVault pv = [] {
        PayloadVault out;
        out.path = work_dir() + QStringLiteral("/payload.vellkeep");
        // Opening has to derive the key from the password again, so a low cost here speeds up
        // every input, not just the creation.
        const Json kdf = Json{{"type", "argon2id"}, {"iterations", 1}, {"memory", 8}, {"parallelism", 1}};
        auto v = Vault::create(out.path, QStringLiteral("fuzz"), kdf).first;
        out.doc = v->doc();
        // Built from pointer and size, which copies the bytes, so the key does not depend on v
        // after the lambda returns.
        out.key = QByteArray(v->vault_key().constData(), v->vault_key().size());
        return out;
    }();
    return pv;
}

} // namespace

int json_reader(const std::uint8_t* data, std::size_t size)
{
    Json v;
    try {
        v = parse_json(bytes(data, size));
    } catch (const JsonError& e) {
        must(e.what()[0] != '\0');
        return 0;
    }
    for (const JsonStyle* style : {&JSON_FILE, &JSON_COMPACT, &JSON_LINE, &JSON_SORTED, &JSON_EXPORT}) {
        const QByteArray text = dump_json_bytes(v, *style);
        Json again;
        try {
            again = parse_json(text);
        } catch (const JsonError&) {
            std::abort(); // our own text must read back
        }
        // Sorting may reorder members, so equality with v is asked only of the forms that keep
        // their order. The byte comparison below still covers the sorted form.
        if (!style->sort_keys)
            must(again == v);
        must(dump_json_bytes(again, *style) == text);
    }
    return 0;
}

int vault_document(const std::uint8_t* data, std::size_t size)
{
    const QByteArray text = bytes(data, size);
    // The fast document reader and the plain one agree, value and refusal.
    Json fast, plain;
    bool fast_ok = true, plain_ok = true;
    try {
        fast = detail::parse_doc(text);
    } catch (const JsonError&) {
        fast_ok = false;
    }
    try {
        plain = parse_json(text);
    } catch (const JsonError&) {
        plain_ok = false;
    }
    // Agreement on refusal comes first; the values are compared only when both readers succeeded,
    // as a failed one leaves its result unset.
    must(fast_ok == plain_ok);
    if (fast_ok)
        must(fast == plain);

    const QString path = work_dir() + QStringLiteral("/document.vellkeep");
    fileops::write_file(path, text);
    Json doc;
    try {
        doc = Vault::read_doc(path);
    } catch (const VaultError& e) {
        must(e.what()[0] != '\0');
        return 0;
    }
    must(doc.is_object());
    // Unknown members are written back by every save, in the file form.
    const QByteArray out = dump_json_bytes(doc, JSON_FILE);
    must(parse_json(out) == doc);
    return 0;
}

int vault_payload(const std::uint8_t* data, std::size_t size)
{
    const PayloadVault& pv = payload_vault();
    // Works on a copy, so the shared document stays as created for the next input.
    Json doc = pv.doc;
    // Sealing with the vault's real key and label lets the bytes get past decryption, so the
    // fuzzer reaches the payload parser instead of failing at the seal.
    doc["data"] = u8(enc(pv.key, bytes(data, size), AAD_DATA));
    const QString path = work_dir() + QStringLiteral("/opened.vellkeep");
    fileops::write_file(path, dump_json_bytes(doc, JSON_FILE));
    std::shared_ptr<Vault> v;
    try {
        v = Vault::open(path, QStringLiteral("fuzz"));
    } catch (const VaultError& e) {
        must(e.what()[0] != '\0');
        return 0;
    }
    // Whatever opened can be changed, saved, opened again and locked.
    v->put_item(new_item(QStringLiteral("note")));
    // Nothing here calls a save, so the second open finds the same count only if put_item has
    // already written the file.
    const size_t n = v->items().size();
    auto again = Vault::open(path, QStringLiteral("fuzz"));
    must(again->items().size() == n);
    for (const auto& r : again->items())
        (void)Vault::_fp(*r);
    if (!v->items().empty())
        v->trash(json_text((*v->items()[0])["id"]));
    v->empty_trash();
    // The second instance still holds the state from before the trashing, so this makes it take in
    // a file changed by another one.
    again->refresh();
    again->lock();
    v->lock();
    return 0;
}

int settings_file(const std::uint8_t* data, std::size_t size)
{
    const QString app = work_dir() + QStringLiteral("/appdata");
    qputenv("APPDATA", app.toLocal8Bit());
    QDir().mkpath(app + QStringLiteral("/Vellicorde/Tessary"));
    fileops::write_file(app + QStringLiteral("/Vellicorde/Tessary/settings.json"), bytes(data, size));
    // Prefs is given no path, so APPDATA and the file must be in place before it is constructed.
    // Even unreadable input has to leave d an object.
    Prefs p;
    must(p.d.is_object());
    p.save();
    Prefs q;
    must(q.d == p.d);
    return 0;
}

int otpauth(const std::uint8_t* data, std::size_t size)
{
    const QString s = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const TotpParams t = parse_totp(s);
        must(!t.key.isEmpty() && t.digits >= 6 && t.digits <= 8 && t.period >= 1 && t.period <= 300);
        // The instants include zero, a negative time and 1e300, which fits no 64-bit integer. At
        // each, seconds_left must stay within 1 and the period: with a period of 30 it may be 30
        // but never 0.
        for (double now : {0.0, 1e9, 4102444800.0, -1.0, 1e300}) {
            const TotpCode c = totp(s, now);
            must(c.code.size() == t.digits && c.seconds_left >= 1 && c.seconds_left <= c.period);
        }
    } catch (const VaultError& e) {
        must(e.what()[0] != '\0');
    }
    return 0;
}

int base_codecs(const std::uint8_t* data, std::size_t size)
{
    const QByteArray raw = bytes(data, size);
    // Encoding any bytes reads back to them.
    must(b32dec(b32enc(raw)) == raw);
    must(unb64(b64(raw)) == raw);
    const QString s = QString::fromUtf8(raw);
    try {
        // Different texts may decode to the same bytes, so the decoded bytes are compared after a
        // round trip, not the text with s.
        const QByteArray d = b32dec(s);
        must(b32dec(b32enc(d)) == d);
    } catch (const DecodeError&) {
    }
    try {
        const QByteArray d = unb64(s);
        must(unb64(b64(d)) == d);
    } catch (const DecodeError&) {
    }
    try {
        const QByteArray secret = recovery_text_to_secret(s);
        must(!secret.isEmpty());
    } catch (const VaultError&) {
    } catch (const DecodeError&) {
    }
    return 0;
}

} // namespace vk::fuzz
