// The cloud vault: sign-in, the load with its shares, entry and folder
// changes, and the import upload.

#include "vellkeep/cloud/cloudvault.h"

#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include <openssl/crypto.h>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/text.h"
#include "vellkeep/keys/seckey.h"

namespace vk {

namespace {

// Marks folder ids that stand for shares rather than own folders: the prefix is followed by the
// share id. The ids add_folder makes come from uuid4 and can't start with it.
const QString PSEUDO_PREFIX = QStringLiteral("share:");
const QString MOVE_OUT = QStringLiteral("To take a password out of a shared folder, use the website (Shared in the menu).");
const QString SHARE_SINGLE =
    QStringLiteral("To share a single password, use Share on the website. Here you can put it into a shared folder.");

// Zeroes the bytes, then empties the array. The non-const data() detaches first when the buffer is
// shared with another QByteArray, so the other holder keeps its bytes. fetch() depends on this:
// wiping its copy of the key must not blank vault_key_.
void wipe(QByteArray& b)
{
    if (!b.isEmpty())
        OPENSSL_cleanse(b.data(), size_t(b.size()));
    b.clear();
}

void wipe(QString& s)
{
    if (!s.isEmpty())
        std::fill(s.begin(), s.end(), QChar(0));
    s.clear();
}

// A member the answer must carry; its absence is an error, never a default.
const Json& need(const Json& obj, const char* key)
{
    // The contains test has to come first, because the const operator[] can't add a missing key.
    // The result refers into obj, so the caller must keep the answer alive while using it.
    if (!obj.is_object() || !obj.contains(key))
        throw VaultError(std::string("The server's answer has no \"") + key + "\".");
    return obj[key];
}

QString need_text(const Json& obj, const char* key)
{
    const Json& v = need(obj, key);
    if (!v.is_string())
        throw VaultError(std::string("The server's answer has no valid \"") + key + "\".");
    return qs(v.get<std::string>());
}

const Json& need_array(const Json& obj, const char* key)
{
    const Json& v = need(obj, key);
    if (!v.is_array())
        throw VaultError(std::string("The server's answer has no valid \"") + key + "\".");
    return v;
}

const Json& need_object(const Json& obj, const char* key)
{
    const Json& v = need(obj, key);
    if (!v.is_object())
        throw VaultError(std::string("The server's answer has no valid \"") + key + "\".");
    return v;
}

// Bounds on what a service answer may make this client hold: records per
// list, the session token, the account's e-mail address, a shared folder's
// name and the service's version text.
constexpr size_t MAX_RECORDS = 200000;
constexpr qsizetype MAX_TOKEN = 4096;
constexpr qsizetype MAX_EMAIL = 320;
constexpr qsizetype MAX_SHARE_NAME = 100;
constexpr qsizetype MAX_VERSION = 64;
// Service time stamps are whole seconds; later than the year 9999 is no
// date this client shows.
constexpr double MAX_STAMP = 253402300799.0;

// A list member of the answer, refused when it holds more than MAX_RECORDS.
const Json& need_records(const Json& obj, const char* key)
{
    // The limit is checked before any record is opened, so an oversized list costs no decryption.
    const Json& v = need_array(obj, key);
    if (v.size() > MAX_RECORDS)
        throw VaultError(std::string("The server's answer holds more than 200,000 \"") + key +
                         "\" records; this app doesn't load that many.");
    return v;
}

// The session token: printable ASCII that fits in a request header.
QString need_token(const Json& obj, const char* key)
{
    const QString t = need_text(obj, key);
    const bool ok = t.size() <= MAX_TOKEN &&
                    std::all_of(t.begin(), t.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
    if (!ok)
        throw VaultError(std::string("The server's answer has no valid \"") + key + "\".");
    return t;
}

// `updated_at` / `deleted_at` of a record: whole seconds (a time stamp
// that may be null where `nullable`). Anything else makes the record one
// that can't be read.
const Json& need_stamp(const Json& rec, const char* key, bool nullable)
{
    // A missing key is an error even where null is allowed: "deleted_at" must be sent as null for
    // an entry outside the trash. The result refers into rec.
    const Json& v = need(rec, key);
    if (nullable && v.is_null())
        return v;
    if (v.is_number_integer() || v.is_number_unsigned() ||
        (v.is_number_float() && std::isfinite(v.get<double>()))) {
        const double x = v.get<double>();
        if (x >= 0 && x <= MAX_STAMP)
            return v;
    }
    throw VaultError(std::string("The server's answer has no valid \"") + key + "\".");
}

// The `updated_at` of a save's answer, or the current time when the answer
// has none that can be read.
Json saved_stamp(const Json& answer)
{
    // By the time this runs the service has accepted the save. Throwing over a bad time stamp
    // would make a stored change look failed and skip the local update, so the clock stands in.
    try {
        if (answer.is_object() && answer.contains("updated_at"))
            return need_stamp(answer, "updated_at", false);
    } catch (const VaultError&) {
    }
    return Json(now_s());
}

QString login_password(const Json& d)
{
    return json_text(member(member(d, "login"), "password"));
}

// Opens an envelope and reads its plaintext as JSON.
Json open_json(const QByteArray& key, const QString& blob, const QString& aad)
{
    QByteArray plain = dec(key, blob, aad);
    Json out = parse_json(plain);
    wipe(plain);
    return out;
}

// Null and other non-numbers become an empty optional, so an entry outside the trash still has a
// comparable value in the fingerprint.
CloudFingerprint::Stamp stamp(const Json& v)
{
    if (v.is_number())
        return v.get<double>();
    return std::nullopt;
}

// The display label: e-mail, " @ ", host[:port] of the server.
QString label_of(const QString& email, const QString& server)
{
    const QUrl u(server);
    QString where = u.host();
    // QUrl gives -1 when the address names no port, so the label shows a port only if one was
    // written: ":8443" is appended, an implied 443 isn't.
    if (u.port() >= 0)
        where += QLatin1Char(':') + QString::number(u.port());
    return email + QStringLiteral(" @ ") + where;
}

// Makes sure the account has a sharing key pair and `priv` holds its
// private key. Publishes a new pair when the record has none; when that is
// refused (another device was first) it reads the account again and tries
// once more, then gives up with a clear error instead of looping.
void ensure_keys(Api& api, Json& user, const QByteArray& vault_key, sharekeys::PrivateKey& priv)
{
    // When the first keys_set is refused, the account is read again and the second pass normally
    // finds the other device's pair and opens it. If the record is still without keys, one more
    // pair is tried, and a refusal with attempt at 1 ends the loop.
    for (int attempt = 0;; ++attempt) {
        const QString pub = json_text(member(user, "pubKey"));
        const QString blob = json_text(member(user, "privKey"));
        if (!pub.isEmpty() && !blob.isEmpty()) {
            // A key that an earlier load opened comes in through priv and is used as it is.
            if (priv.empty())
                priv = sharekeys::open_private(vault_key, blob);
            return;
        }
        sharekeys::KeyPair pair = sharekeys::new_keypair(vault_key);
        try {
            api.call(QStringLiteral("keys_set"), Json{{"pubKey", u8(pair.pub_key)}, {"privKey", u8(pair.priv_key)}});
            // The record and the key change only after the service accepted the pair, so a refused
            // pair leaves no trace here.
            user["pubKey"] = u8(pair.pub_key);
            user["privKey"] = u8(pair.priv_key);
            priv = pair.key;
            return;
        } catch (const CloudError&) {
            if (attempt >= 1)
                throw CloudError(QStringLiteral("Couldn't set up the sharing keys of this account. Try again later."));
        }
        const Json again = api.call(QStringLiteral("sync"));
        // Replaces the caller's whole user record, not just its keys. The value is copied before
        // the answer it refers into goes away.
        user = need_object(again, "user");
    }
}

// The share load into `load`; returns the count of shares and shared
// entries that did not open.
int load_shares(Api& api, CloudVault::Load& load, const QByteArray& vault_key)
{
    // Must run first: unsealing the share keys below needs the private key and the public key in
    // load.user.
    ensure_keys(api, load.user, vault_key, load.priv);
    const Json r = api.call(QStringLiteral("share_list"));
    const Json& list = need_records(r, "shares");
    const Json& entries = need_records(r, "items");
    // From here on install() replaces the vault's shares. A failure before this line leaves the
    // optional empty, and install() keeps the shares it had.
    load.shares.emplace();
    auto& shares = *load.shares;
    const QString my_pub = json_text(member(load.user, "pubKey"));
    int bad = 0;
    bool single = false;
    for (const Json& s : list) {
        ShareRecord sh;
        try {
            sh.id = need_text(s, "id");
            // The share's own id is part of the context string, so a sealed key is tied to its
            // share.
            sh.key = sharekeys::unseal(load.priv, my_pub, need_text(s, "keyEnc"), QStringLiteral("share-key:") + sh.id);
            const Json named = open_json(sh.key, need_text(s, "data"), sh.id);
            if (!named.is_object())
                throw VaultError("Damaged data");
            const Json& name = member(named, "name");
            if (!is_set(name))
                sh.name = QStringLiteral("(shared)");
            else if (name.is_string())
                sh.name = cp_left(qs(name.get<std::string>()), MAX_SHARE_NAME);
            else if (member(s, "kind") == Json("folder"))
                // A folder can't be shown under a name that isn't text:
                // that share is left out like one that doesn't open.
                throw VaultError("Damaged data");
            else
                sh.name = QStringLiteral("(shared)");
        } catch (const std::exception&) {
            // A share that doesn't open is counted and left out, and the others still load. Its
            // entries are then skipped below, since they find no share in the map.
            wipe(sh.key);
            ++bad;
            continue;
        }
        // These members are read outside the try: an answer without them is malformed as a whole,
        // so the exception ends the share load and fetch() goes on with the own entries.
        sh.kind = need(s, "kind");
        sh.canEdit = is_set(need(s, "canEdit"));
        sh.mine = is_set(need(s, "mine"));
        sh.owner = need(s, "owner");
        const bool folder = sh.kind == Json("folder");
        // Each shared folder gets a pseudo folder of its own, while all singly shared entries go
        // into one. The flag makes sure that common folder is added once, however many single
        // shares there are.
        sh.fid = folder ? PSEUDO_PREFIX + sh.id : SHARED_SINGLE;
        if (!folder)
            single = true;
        if (folder) {
            const QString shown =
                QStringLiteral("\U0001F465 ") + sh.name + (sh.canEdit ? QString() : QStringLiteral(" (view only)"));
            // Comes after read_own has sorted the own folders, so in a fresh load the shared ones
            // follow them.
            load.folders.push_back(make_record(Json{{"id", u8(sh.fid)}, {"name", u8(shown)}, {"shared", true}}));
        }
        const QString sid = sh.id;
        shares[sid] = std::move(sh);
    }
    if (single)
        load.folders.push_back(
            make_record(Json{{"id", u8(SHARED_SINGLE)}, {"name", u8(QStringLiteral("\U0001F465 Shared passwords"))}, {"shared", true}}));
    for (const Json& i : entries) {
        const auto it = shares.find(need_text(i, "shareId"));
        // Not counted as bad, because the share that is missing here was already counted when it
        // failed to open.
        if (it == shares.end())
            continue;
        const ShareRecord& sh = it->second;
        QString id;
        Json d;
        // Pointers, because a reference couldn't be set inside the try and used after it. They
        // point into r, which outlives the loop.
        const Json* updated = nullptr;
        const Json* deleted = nullptr;
        try {
            id = need_text(i, "id");
            d = open_json(sh.key, need_text(i, "data"), id);
            // Time stamps that can't be read make the entry one that can't
            // be shown, as with the own entries.
            updated = &need_stamp(i, "updated_at", false);
            deleted = &need_stamp(i, "deleted_at", true);
        } catch (const std::exception&) {
            ++bad;
            continue;
        }
        if (!d.is_object())
            throw VaultError("A shared entry in the server's answer isn't a record.");
        // The stored text carries an empty folderId, as _share_enc writes it; which pseudo folder
        // the entry appears in follows from its share.
        d["folderId"] = u8(sh.fid);
        load.items.push_back(
            make_record(Json{{"id", u8(id)}, {"updated", *updated}, {"deleted", *deleted}, {"d", std::move(d)}, {"share", u8(sh.id)}}));
    }
    return bad;
}

} // namespace

// ---- object ----

CloudVault::CloudVault(std::shared_ptr<Api> api_, Json user, QByteArray vault_key)
    : VaultStorage(QString(), Json::object()), api(std::move(api_)), user_(std::move(user)), vault_key_(std::move(vault_key))
{
    // Reads user_ and api, not the parameters, which have been moved from by now. The base class
    // starts with an empty path, and the label becomes the path once the e-mail address has passed
    // its checks.
    const QString email = json_text(member(user_, "email"));
    if (email.isEmpty())
        throw VaultError("The server's answer has no \"email\".");
    if (email.size() > MAX_EMAIL)
        throw VaultError("The server's answer has no valid \"email\".");
    path_ = label_of(email, api->server);
}

CloudVault::~CloudVault()
{
    // Covers a vault that is dropped without lock(). After lock() the members are already empty
    // and the loops find nothing.
    wipe(vault_key_);
    for (auto& [id, sh] : shares_)
        wipe(sh.key);
    for (auto& [id, pw] : saved_pw_)
        wipe(pw);
}

Json CloudVault::user() const
{
    // Returns a copy taken under the lock, so the caller can go on reading while a load replaces
    // the record.
    std::lock_guard g(mutex_);
    return user_;
}

std::map<QString, ShareRecord> CloudVault::shares() const
{
    std::lock_guard g(mutex_);
    return shares_;
}

QByteArray CloudVault::vault_key() const
{
    // The caller gets its own array and may wipe it without harming the vault's key.
    std::lock_guard g(mutex_);
    return vault_key_;
}

std::vector<ItemRecord> CloudVault::live() const { return live_of(items_); }

ItemRecord CloudVault::get(const QString& item_id) const { return get_of(items_, item_id); }

void CloudVault::changed()
{
    // Callers hold mutex_. A higher generation makes install() drop any load that was fetched
    // before this change and would undo it on screen.
    ++generation_;
    note_change();
}

// ---- sign-in ----

std::shared_ptr<CloudVault> CloudVault::sign_in(const QString& server, const QString& email, const QString& password)
{
    auto api = std::make_shared<Api>(server);
    const Json pre = api->call(QStringLiteral("prelogin"), Json{{"email", u8(email)}});
    const Json& kdf = need_object(pre, "kdf");
    const QString salt = need_text(pre, "salt");
    // Has to run before master_bits, which would otherwise spend whatever time and memory the
    // answer asks for.
    check_service_kdf(kdf);
    QByteArray master = master_bits(password, salt, kdf);
    // Only auth is sent to the service. wrap stays on this side, as it is what opens the account's
    // protected vault key in _finish.
    auto [auth, wrap] = split(master);
    wipe(master);
    Json r;
    try {
        r = api->call(QStringLiteral("login"), Json{{"email", u8(email)}, {"authHash", u8(auth)}});
    } catch (...) {
        wipe(auth);
        wipe(wrap);
        throw;
    }
    wipe(auth);
    const Json& two = member(r, "twoFactor");
    // Leaves by exception with the session and the wrap key inside the record. The caller catches
    // it, asks for the second step and calls two_step_totp or two_step_key with that record.
    if (is_set(two))
        throw NeedsTwoStep(TwoStepInfo::make(api, std::move(wrap), email, two));
    try {
        auto v = _finish(api, r, wrap);
        wipe(wrap);
        return v;
    } catch (...) {
        wipe(wrap);
        throw;
    }
}

std::shared_ptr<CloudVault> CloudVault::_finish(std::shared_ptr<Api> api, const Json& r, const QByteArray& wrap)
{
    // The token must be set before sync(), whose calls send it in their X-CSRF header.
    api->set_csrf(need_token(r, "csrf"));
    const Json& user = need_object(r, "user");
    // Decrypting here is what proves the wrap key fits the account; a key that doesn't open
    // protectedKey never leads to a vault.
    QByteArray key = dec(wrap, need_text(user, "protectedKey"), AAD_VAULT_KEY);
    auto v = std::make_shared<CloudVault>(std::move(api), user, std::move(key));
    v->sync();
    return v;
}

std::shared_ptr<CloudVault> CloudVault::two_step_totp(const std::shared_ptr<TwoStepInfo>& info, const QString& code)
{
    // A refused code throws from call() and leaves info untouched, so the same record serves
    // another attempt.
    const Json r = info->api->call(QStringLiteral("login_2fa"), Json{{"method", "totp"}, {"code", u8(code)}});
    return _finish(info->api, r, info->wrap);
}

std::shared_ptr<CloudVault> CloudVault::two_step_key(const std::shared_ptr<TwoStepInfo>& info, AskPin ask_pin)
{
    std::pair<WebAuthnAssertion, std::optional<QByteArray>> got;
    try {
        // Null stands where sign_in_key_only passes its PRF input: here the wrap key comes from
        // the password step, and the key only has to answer the challenge.
        got = get_assertion(info->api->origin(), info->webauthn(), nullptr, std::move(ask_pin));
    } catch (const SecKeyError& e) {
        throw CloudError(e.what());
    } catch (const std::invalid_argument&) {
        throw CloudError(QStringLiteral("The server's security-key request can't be used."));
    }
    // Any secret that comes back regardless has no use in this flow and is wiped at once.
    if (got.second)
        wipe(*got.second);
    Json r;
    try {
        r = info->api->call(QStringLiteral("login_2fa"), Json{{"method", "webauthn"}, {"assertion", got.first.to_json()}});
    } catch (const CloudError& e) {
        // A refusal may bring new request options. Keeping them in the record lets the next
        // two_step_key call answer the new request; the error still goes on to the caller.
        const Json& fresh = member(e.body, "webauthn");
        if (is_set(fresh))
            info->offers["webauthn"] = fresh;
        throw;
    }
    return _finish(info->api, r, info->wrap);
}

std::shared_ptr<CloudVault> CloudVault::sign_in_key_only(const QString& server, const QString& email, AskPin ask_pin)
{
    auto api = std::make_shared<Api>(server);
    const Json begin = api->call(QStringLiteral("passkey_begin"), Json{{"email", u8(email)}});
    const Json& options = need_object(begin, "publicKey");
    const Json& prf = need_object(begin, "prf");
    std::pair<WebAuthnAssertion, std::optional<QByteArray>> got;
    try {
        got = get_assertion(api->origin(), options, prf, std::move(ask_pin));
    } catch (const SecKeyError& e) {
        throw CloudError(QString::fromUtf8(e.what())
                         + QStringLiteral(" (Or this key isn't set up for no-password sign-in on this email.)"));
    } catch (const std::invalid_argument&) {
        throw CloudError(QStringLiteral("The server's security-key request can't be used."));
    }
    // Without this secret there is nothing to derive a wrap key from, so the sign-in stops before
    // passkey_finish is sent.
    if (!got.second || got.second->isEmpty())
        throw CloudError(QStringLiteral(
            "The key didn't return its encryption secret (FIDO2 PRF). Use a YubiKey 5 series with a PIN set."));
    // Copied first, then the original is wiped; the detaching in wipe() keeps this copy intact.
    QByteArray secret = *got.second;
    wipe(*got.second);
    // The lambda runs on the spot. It lets r stay const while a failed call still wipes the secret
    // before the exception moves on.
    const Json r = [&] {
        try {
            return api->call(QStringLiteral("passkey_finish"), Json{{"assertion", got.first.to_json()}});
        } catch (...) {
            wipe(secret);
            throw;
        }
    }();
    // The secret takes the place of the password's master bits, and the "passkey/" prefix keeps
    // its derived keys apart from those of a password.
    QByteArray wrap = split(secret, QStringLiteral("passkey/")).second;
    wipe(secret);
    QByteArray key;
    try {
        key = dec(wrap, need_text(r, "prfKey"), AAD_VAULT_KEY);
    } catch (const WrongPassword&) {
        // WrongPassword would be misleading when no password was typed, so this one failure gets
        // its own sentence. Other exceptions pass through unchanged.
        wipe(wrap);
        throw CloudError(QStringLiteral("The key answered but couldn't unlock the vault."));
    } catch (...) {
        wipe(wrap);
        throw;
    }
    wipe(wrap);
    QString token;
    try {
        token = need_token(r, "csrf");
    } catch (...) {
        // The vault key is already open at this point but no CloudVault owns it yet, so it has to
        // be wiped by hand.
        wipe(key);
        throw;
    }
    api->set_csrf(token);
    auto v = std::make_shared<CloudVault>(api, need_object(r, "user"), std::move(key));
    v->sync();
    return v;
}

bool CloudVault::check_password(const QString& password) const
{
    // Works on a copy, so the slow derivation runs without the lock, and kdf below refers into
    // that copy. Nothing is sent: a password is right when its wrap key opens protectedKey. lock()
    // doesn't clear the account record, so the check needs no unlocked vault.
    const Json u = user();
    const Json& kdf = member(u, "kdf");
    // The settings came from the service with the account record, and a later sync may have
    // changed them since sign-in, so they are checked again.
    check_service_kdf(kdf);
    QByteArray master = master_bits(password, json_text(member(u, "salt")), kdf);
    QByteArray wrap = split(master).second;
    wipe(master);
    try {
        QByteArray key = dec(wrap, json_text(member(u, "protectedKey")), AAD_VAULT_KEY);
        wipe(key);
        wipe(wrap);
        return true;
    } catch (const WrongPassword&) {
        wipe(wrap);
        return false;
    } catch (...) {
        wipe(wrap);
        throw;
    }
}

QString CloudVault::server_version() const
{
    try {
        // Has a short limit of 10 seconds and swallows every failure: the version is for
        // information, and an empty text means it isn't known.
        const Json r = api->call(QStringLiteral("ping"), Json(), 10);
        const Json& v = member(r, "version");
        if (v.is_null())
            return QString();
        // A version is a short text; more is cut.
        if (v.is_string())
            return cp_left(qs(v.get<std::string>()), MAX_VERSION);
        return cp_left(qs(dump_json(v, JSON_COMPACT)), MAX_VERSION);
    } catch (...) {
        return QString();
    }
}

// ---- load ----

std::shared_ptr<CloudVault::Load> CloudVault::fetch() const
{
    auto load = std::make_shared<Load>();
    QByteArray key;
    {
        // The generation, the key and the private key are taken together in one locked step. The
        // network calls and the decryption below then run unlocked, so other threads can go on
        // using the vault during a slow load.
        std::lock_guard g(mutex_);
        load->generation = generation_;
        key = vault_key_;
        load->priv = priv_;
    }
    // lock() empties the key, so a reload that starts after it ends here instead of asking the
    // service.
    if (key.isEmpty())
        throw VaultError("The vault is locked.");
    read_own(api->call(QStringLiteral("sync")), key, *load);
    try {
        // The shares come second because they add to the folders and items read_own has filled.
        // The count is added only when load_shares returns.
        load->bad += load_shares(*api, *load, key);
    } catch (const std::exception&) {
        // The own folders and entries stay loaded without the shares.
    }
    wipe(key);
    return load;
}

void CloudVault::read_own(const Json& r, const QByteArray& key, Load& into)
{
    Load* load = &into;
    load->user = need_object(r, "user");
    // The account record is shown (e-mail address): bounded like at sign-in.
    const Json& email = member(load->user, "email");
    // ensure_keys and the display work on this record later, and the constructor's check covered
    // only the record of the sign-in.
    if (email.is_string() && qs(email.get<std::string>()).size() > MAX_EMAIL)
        throw VaultError("The server's answer has no valid \"email\".");
    const Json& folders = need_records(r, "folders");
    const Json& items = need_records(r, "items");
    load->folders.reserve(folders.size());
    for (const Json& f : folders) {
        // One damaged record costs only itself: it is counted in bad and the loop goes on. A
        // missing or oversized list, in contrast, has already thrown above and fails the whole
        // load.
        try {
            const QString id = need_text(f, "id");
            const Json rec = open_json(key, need_text(f, "data"), id);
            const Json& name = member(rec, "name");
            if (!name.is_string())
                throw VaultError("Damaged data");
            load->folders.push_back(make_record(Json{{"id", u8(id)}, {"name", name}}));
        } catch (const std::exception&) {
            ++load->bad;
        }
    }
    load->items.reserve(items.size());
    for (const Json& i : items) {
        try {
            const QString id = need_text(i, "id");
            const Json& updated = need_stamp(i, "updated_at", false);
            const Json& deleted = need_stamp(i, "deleted_at", true);
            // The time stamps are checked before this, so a record without usable ones is given up
            // before the costlier decryption.
            Json d = open_json(key, need_text(i, "data"), id);
            if (!d.is_object())
                throw VaultError("Damaged data");
            load->items.push_back(make_record(Json{{"id", u8(id)}, {"updated", updated}, {"deleted", deleted}, {"d", std::move(d)}}));
        } catch (const std::exception&) {
            ++load->bad;
        }
    }
    sort_folders(load->folders);
}

int CloudVault::install(const Load& load)
{
    std::lock_guard g(mutex_);
    // A load is out of date when any change came after fetch() noted the generation. Say fetch()
    // saw 7 and an entry was saved meanwhile, making it 8: installing would hide that entry until
    // the next sync, so the load is dropped. The count of unreadable records is returned either
    // way.
    if (locked_ || load.generation != generation_)
        return load.bad;
    const ChangeNote note(*this);
    user_ = load.user;
    items_ = load.items;
    folders_ = load.folders;
    if (load.shares) {
        for (auto& [id, sh] : shares_)
            wipe(sh.key);
        shares_ = *load.shares;
    }
    // Empty when the share load failed before it had a key; the key already held is then kept.
    if (!load.priv.empty())
        priv_ = load.priv;
    // Everything in a load exists on the service. save() compares with these sets to tell which
    // folders and entries are new, so they must be rebuilt together with the lists.
    known_items_.clear();
    for (const auto& i : items_)
        known_items_.insert(json_text(member(*i, "id")));
    known_folders_.clear();
    for (const auto& f : folders_)
        known_folders_.insert(json_text(member(*f, "id")));
    for (auto& [id, pw] : saved_pw_)
        wipe(pw);
    saved_pw_.clear();
    // The passwords as the service holds them. password_history compares against these rather than
    // the entry in the list, which may have been edited in place by then.
    for (const auto& i : items_)
        saved_pw_[json_text(member(*i, "id"))] = login_password(member(*i, "d"));
    return load.bad;
}

// fetch() runs unlocked and install() takes the lock. Returns how many records couldn't be read.
int CloudVault::sync() { return install(*fetch()); }

CloudFingerprint CloudVault::fingerprint() const
{
    std::lock_guard g(mutex_);
    CloudFingerprint fp;
    fp.items.reserve(items_.size());
    for (const auto& i : items_)
        fp.items.emplace_back(u8(json_text(member(*i, "id"))), stamp(member(*i, "updated")), stamp(member(*i, "deleted")));
    // Sorted so that the same entries give the same fingerprint in whatever order the service
    // lists them. Folders keep their list order.
    std::sort(fp.items.begin(), fp.items.end());
    fp.folders.reserve(folders_.size());
    for (const auto& f : folders_)
        fp.folders.emplace_back(u8(json_text(member(*f, "id"))), u8(json_text(member(*f, "name"))));
    return fp;
}

void CloudVault::lock()
{
    {
        std::lock_guard g(mutex_);
        if (locked_)
            return;
        // Set before the network call, so that an install() arriving during it finds the vault
        // locked and puts nothing back. A second lock() returns above without another sign-out.
        locked_ = true;
        ++generation_;
    }
    const ChangeNote note(*this);
    try {
        // Runs without the mutex, since waiting up to 10 seconds for a dead server would block
        // every other use of the vault.
        api->call(QStringLiteral("logout"), Json(), 10);
    } catch (...) {
        // Signed out here all the same.
    }
    std::lock_guard g(mutex_);
    wipe(vault_key_);
    // The records are shared by pointer, so this blanks the contents for holders of a record from
    // get() as well; dropping the list alone would leave them readable.
    for (auto& i : items_)
        wipe_json(*i);
    items_ = RecordList();
    folders_ = RecordList();
    for (auto& [id, sh] : shares_)
        wipe(sh.key);
    shares_.clear();
    priv_ = sharekeys::PrivateKey();
    for (auto& [id, pw] : saved_pw_)
        wipe(pw);
    saved_pw_.clear();
    // Comes after the logout call, which still needs the cookies and the token to be accepted.
    api->forget();
}

// ---- entry changes ----

QString CloudVault::_enc(const Json& obj, const QString& id) const
{
    // The caller holds mutex_, because lock() wipes vault_key_ under it. The id has to be the one
    // the record is stored under, or it won't open on the next load.
    QByteArray plain = dump_json_bytes(obj, JSON_COMPACT);
    QString out = enc(vault_key_, plain, id);
    wipe(plain);
    return out;
}

QString CloudVault::_share_enc(const ShareRecord& sh, const Json& d, const QString& item_id)
{
    Json copy = d;
    // A folder id means something only within one account, so it is blanked before the entry is
    // encrypted for everyone in the share. load_shares fills it in again for each reader.
    copy["folderId"] = "";
    QByteArray plain = dump_json_bytes(copy, JSON_COMPACT);
    wipe_json(copy);
    QString out = enc(sh.key, plain, item_id);
    wipe(plain);
    return out;
}

const ShareRecord* CloudVault::share_of(const QString& share_id) const
{
    // The pointer leads into shares_ and holds only while the caller keeps mutex_, as install()
    // and lock() replace or clear the map.
    const auto it = shares_.find(share_id);
    return it == shares_.end() ? nullptr : &it->second;
}

const ShareRecord* CloudVault::share_for_folder(const QString& fid) const
{
    // "share:abc" leads to the share with id "abc". The common folder of single shares belongs to
    // no one share and gives null, so put_shared has to take the share from the entry.
    if (!fid.startsWith(PSEUDO_PREFIX) || fid == SHARED_SINGLE)
        return nullptr;
    return share_of(fid.mid(PSEUDO_PREFIX.size()));
}

void CloudVault::need_edit(const ShareRecord& sh) const
{
    if (!sh.canEdit)
        throw CloudError(QStringLiteral("\u201C") + sh.name
                         + QStringLiteral("\u201D is shared with you as view only - you can copy from it but not change it."));
}

void CloudVault::password_history(Json& d, const QString& item_id) const
{
    const auto it = saved_pw_.find(item_id);
    const QString old = it == saved_pw_.end() ? QString() : it->second;
    const Json& login = member(d, "login");
    const Json& pw = member(login, "password");
    // Nothing is recorded for an entry that had no password or kept it, so saving a changed title
    // or folder leaves the history alone.
    if (old.isEmpty() || (pw.is_string() && qs(pw.get<std::string>()) == old))
        return;
    Json hist = Json::array({Json{{"password", u8(old)}, {"date", now_ms()}}});
    const Json& before = member(d, "passwordHistory");
    if (before.is_array())
        for (const Json& h : before) {
            // The replaced password goes first and at most four earlier ones follow: a full
            // history of five loses its last element.
            if (hist.size() >= 5)
                break;
            hist.push_back(h);
        }
    d["passwordHistory"] = std::move(hist);
}

QString CloudVault::put_item(Json d, const QString& item_id)
{
    std::lock_guard g(mutex_);
    if (!d.is_object())
        throw VaultError("Damaged data");
    // An id that isn't in the list gives null, and the entry is then saved as new under a fresh id
    // rather than the one passed in.
    const ItemRecord ex = item_id.isEmpty() ? ItemRecord() : get(item_id);
    const QString share = ex ? json_text(member(*ex, "share")) : QString();
    const ShareRecord* src = share.isEmpty() ? nullptr : share_of(share);
    const QString folder = json_text(member(d, "folderId"));
    const ShareRecord* dst = share_for_folder(folder);
    // Whatever touches a share, on either side of the change, goes to put_shared, because it needs
    // the share's key instead of the vault key.
    if (src || dst || folder == SHARED_SINGLE)
        return put_shared(d, item_id, ex, src, dst);

    QString id = item_id;
    if (ex)
        password_history(d, id);
    else
        id = uuid4();
    d["updated"] = now_ms();
    // Nothing in the lists has changed yet, so a failed call throws with the vault as it was.
    const Json r = api->call(QStringLiteral("item_save"), Json{{"id", u8(id)}, {"data", u8(_enc(d, id))}});
    const Json updated = saved_stamp(r);
    // Has to be read before d is moved into the record below.
    saved_pw_[id] = login_password(d);
    if (ex) {
        (*ex)["d"] = std::move(d);
        (*ex)["updated"] = updated;
    } else {
        items_.push_back(make_record(Json{{"id", u8(id)}, {"updated", updated}, {"deleted", nullptr}, {"d", std::move(d)}}));
        known_items_.insert(id);
    }
    changed();
    return id;
}

QString CloudVault::put_shared(Json& d, QString item_id, const ItemRecord& ex, const ShareRecord* src,
                               const ShareRecord* dst)
{
    const QString folder = json_text(member(d, "folderId"));
    // An entry shared singly sits in the common pseudo folder, which names no share; staying there
    // means staying in its own share.
    if (src && !dst && folder == SHARED_SINGLE)
        dst = src;
    // Both pointers lead into shares_, so comparing them compares the shares. An entry can't leave
    // its share here, whether for an own folder or for another share.
    if (src && src != dst)
        throw CloudError(MOVE_OUT);
    // Reached when an own or new entry is put into the common folder of single shares: there is no
    // share whose key could encrypt it.
    if (!src && !dst)
        throw CloudError(SHARE_SINGLE);
    need_edit(*dst);
    if (ex)
        password_history(d, item_id);
    else
        item_id = uuid4();
    d["updated"] = now_ms();
    Json body{{"shareId", u8(dst->id)}, {"id", u8(item_id)}, {"data", u8(_share_enc(*dst, d, item_id))}};
    // Names the own entry this one replaces. Set only when an existing own entry moves into a
    // shared folder; the id stays the same, so both fields carry it.
    if (ex && !src)
        body["from"] = u8(item_id);
    const Json r = api->call(QStringLiteral("share_item_save"), body);
    const Json updated = saved_stamp(r);
    // Only now set for the local record: the encrypted copy was made with an empty folder.
    d["folderId"] = u8(dst->fid);
    saved_pw_[item_id] = login_password(d);
    if (ex) {
        (*ex)["d"] = std::move(d);
        (*ex)["updated"] = updated;
        (*ex)["share"] = u8(dst->id);
    } else {
        items_.push_back(make_record(
            Json{{"id", u8(item_id)}, {"updated", updated}, {"deleted", nullptr}, {"d", std::move(d)}, {"share", u8(dst->id)}}));
        known_items_.insert(item_id);
    }
    changed();
    return item_id;
}

void CloudVault::trash(const QString& item_id, bool on)
{
    std::lock_guard g(mutex_);
    const ItemRecord i = get(item_id);
    // An entry that is already gone, perhaps through a reload, is ignored and nothing is sent.
    if (!i)
        return;
    const QString share = json_text(member(*i, "share"));
    if (!share.isEmpty()) {
        const ShareRecord* sh = share_of(share);
        if (!sh)
            throw CloudError(QStringLiteral("That share isn't shared with you."));
        need_edit(*sh);
        // For a shared entry one action serves both directions, with the entry's data encrypted
        // again under the share's key and the flag saying which way it goes.
        api->call(QStringLiteral("share_item_save"), Json{{"shareId", u8(sh->id)},
                                                          {"id", u8(item_id)},
                                                          {"data", u8(_share_enc(*sh, member(*i, "d"), item_id))},
                                                          {"deleted", on}});
    } else if (on) {
        api->call(QStringLiteral("item_save"),
                  Json{{"id", u8(item_id)}, {"data", u8(_enc(member(*i, "d"), item_id))}, {"deleted", true}});
    } else {
        // Taking an own entry out of the trash needs only its id; the service still has the data.
        api->call(QStringLiteral("item_restore"), Json{{"id", u8(item_id)}});
    }
    (*i)["deleted"] = on ? Json(now_s()) : Json(nullptr);
    changed();
}

void CloudVault::delete_forever(const QString& item_id)
{
    std::lock_guard g(mutex_);
    const ItemRecord i = get(item_id);
    const QString share = i ? json_text(member(*i, "share")) : QString();
    if (!share.isEmpty()) {
        const ShareRecord* sh = share_of(share);
        if (!sh)
            throw CloudError(QStringLiteral("That share isn't shared with you."));
        need_edit(*sh);
        api->call(QStringLiteral("share_item_delete"), Json{{"id", u8(item_id)}});
    } else {
        // Also sent for an id that isn't in the list, which counts as an own entry here.
        api->call(QStringLiteral("item_delete"), Json{{"id", u8(item_id)}});
    }
    std::erase_if(items_, [&](const ItemRecord& r) { return json_text(member(*r, "id")) == item_id; });
    changed();
}

void CloudVault::empty_trash()
{
    std::lock_guard g(mutex_);
    // Handles the own entries in one call. Shared ones are deleted one by one below.
    api->call(QStringLiteral("empty_trash"));
    // An entry stays when it is not in the trash, or when it is in a share
    // this account may not change.
    auto stays = [this](const ItemRecord& r) {
        if (!in_trash(*r))
            return true;
        const QString share = json_text(member(*r, "share"));
        if (share.isEmpty())
            return false;
        const ShareRecord* sh = share_of(share);
        return !sh || !sh->canEdit;
    };
    // Both loops ask the same test, so what is deleted from a share is exactly what leaves the
    // list. A trashed entry in a view-only share is neither deleted nor hidden.
    for (const auto& r : items_)
        if (!stays(r) && !json_text(member(*r, "share")).isEmpty())
            api->call(QStringLiteral("share_item_delete"), Json{{"id", member(*r, "id")}});
    std::erase_if(items_, [&](const ItemRecord& r) { return !stays(r); });
    changed();
}

// ---- folders ----

QString CloudVault::add_folder(const QString& name)
{
    std::lock_guard g(mutex_);
    const QString fid = uuid4();
    const QString n = folder_name(name);
    api->call(QStringLiteral("folder_save"), Json{{"id", u8(fid)}, {"data", u8(_enc(Json{{"name", u8(n)}}, fid))}});
    folders_.push_back(make_record(Json{{"id", u8(fid)}, {"name", u8(n)}}));
    sort_folders(folders_);
    // Marks the folder as stored, so a later save() doesn't upload it again.
    known_folders_.insert(fid);
    changed();
    return fid;
}

void CloudVault::rename_folder(const QString& fid, const QString& name)
{
    // A pseudo folder isn't stored as a folder of this account, so there is nothing folder_save
    // could change.
    if (fid.startsWith(PSEUDO_PREFIX))
        throw CloudError(QStringLiteral("Shared folders are renamed on the website (Shared in the menu)."));
    std::lock_guard g(mutex_);
    const QString n = folder_name(name);
    api->call(QStringLiteral("folder_save"), Json{{"id", u8(fid)}, {"data", u8(_enc(Json{{"name", u8(n)}}, fid))}});
    for (auto& f : folders_)
        if (json_text(member(*f, "id")) == fid)
            (*f)["name"] = u8(n);
    changed();
}

void CloudVault::delete_folder(const QString& fid)
{
    if (fid.startsWith(PSEUDO_PREFIX))
        throw CloudError(QStringLiteral("Shared folders are managed on the website: Stop sharing (owner) or Leave (others)."));
    std::lock_guard g(mutex_);
    api->call(QStringLiteral("folder_delete"), Json{{"id", u8(fid)}});
    std::erase_if(folders_, [&](const FolderRecord& f) { return json_text(member(*f, "id")) == fid; });
    changed();
    // A copy of the list, as put_item works on items_ itself. The records are still the shared
    // ones, so clearing folderId below changes the entry in the vault too.
    const RecordList walk = items_;
    for (const auto& i : walk) {
        Json& d = (*i)["d"];
        if (json_text(member(d, "folderId")) != fid)
            continue;
        d["folderId"] = "";
        // Takes mutex_ again on the same thread, so the mutex must be recursive. The password is
        // unchanged, so this save adds nothing to the history.
        put_item(d, json_text(member(*i, "id")));
    }
}

// ---- import upload ----

QString UploadCutShort::hint() const
{
    // English grouping whatever the system's locale, to match the English sentence: 200 sent of
    // 1234 reads "200 of the 1,234", with "1,034" left over.
    const QLocale en(QLocale::English);
    // Until the next reload the entries that weren't uploaded stay in the
    // window under ids the server doesn't know, and the next import would
    // send them along with anything imported anew: importing the missing
    // ones straight away would add them twice. After a reload the window
    // shows exactly what the server holds.
    if (sent == 0)
        return QStringLiteral("None of the %1 imported entries reached the server. Check your connection, press "
                              "\u27F3 Sync, then import them again.")
            .arg(en.toString(total));
    return QStringLiteral("The server received %1 of the %2 imported entries and the new folders; the other %3 "
                          "weren't uploaded. Check your connection, press \u27F3 Sync, then import only the "
                          "entries that are still missing.")
        .arg(en.toString(sent), en.toString(total), en.toString(total - sent));
}

void CloudVault::save()
{
    std::lock_guard g(mutex_);
    std::vector<QString> new_folders, new_items;
    Json folder_recs = Json::array(), item_recs = Json::array();
    for (const auto& f : folders_) {
        const QString id = json_text(member(*f, "id"));
        // Known ids are skipped, so only what an import added to the lists since the last load or
        // upload is sent.
        if (known_folders_.count(id))
            continue;
        new_folders.push_back(id);
        folder_recs.push_back(Json{{"id", u8(id)}, {"data", u8(_enc(Json{{"name", member(*f, "name")}}, id))}});
    }
    for (const auto& i : items_) {
        const QString id = json_text(member(*i, "id"));
        if (known_items_.count(id))
            continue;
        new_items.push_back(id);
        item_recs.push_back(Json{{"id", u8(id)}, {"data", u8(_enc(member(*i, "d"), id))}});
    }
    const size_t n = item_recs.size();
    // Runs at least once, so new folders go up even without new entries. With 2 * IMPORT_BATCH + 1
    // entries there are three calls, the last carrying a single entry.
    for (size_t k = 0; k < std::max<size_t>(n, 1); k += IMPORT_BATCH) {
        Json batch = Json::array();
        for (size_t j = k; j < std::min(n, k + IMPORT_BATCH); ++j)
            batch.push_back(std::move(item_recs[j]));
        try {
            // Folders travel with the first batch only. Entries may refer to them, and sending
            // them again would repeat the records.
            api->call(QStringLiteral("import"),
                      Json{{"folders", k == 0 ? folder_recs : Json::array()}, {"items", std::move(batch)}}, 120);
        } catch (const CloudError& e) {
            // The earlier calls arrived: the service keeps them. Whatever
            // arrived, the new entries wait in the window for the next
            // import, which a plain "try again" would send twice.
            if (n == 0)
                throw;
            // k is the number of entries in the batches that were answered before this one, which
            // is what hint() reports as received.
            throw UploadCutShort(e, int(k), int(n));
        }
    }
    // Marked as known only when every batch went through; after a failure the sets stay as they
    // were.
    known_folders_.insert(new_folders.begin(), new_folders.end());
    known_items_.insert(new_items.begin(), new_items.end());
    changed();
}

void CloudVault::change_atomically(const std::function<void()>& change)
{
    std::lock_guard g(mutex_);
    // The destructor calls changed() even when the change throws halfway, since the lists may
    // already differ by then. It is declared after the lock and so runs before the lock is
    // released, which means no install() can slip in between with an older load.
    struct Bump {
        CloudVault* v;
        ~Bump() { v->changed(); }
    } bump{this};
    change();
}

} // namespace vk
