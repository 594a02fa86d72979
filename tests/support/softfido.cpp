/*
 * Emulates a CTAP2 security key inside the process, so libfido2 can talk to it without hardware.
 * SoftFidoBus installs the hooks that list and open devices; opening a path finds its SoftFido in
 * the registry, and libfido2's transport calls then reach tx and rx. tx works out the whole reply
 * at once and stores it, and the next rx hands it over. handle parses the request and picks the
 * command, and helpers below it throw Status to end with an error code. The PIN token and the key
 * agreement pair tie a PIN exchange to the assertion that follows.
 */
#include "tests/support/softfido.h"

#include <cbor.h>
#include <fido.h>
#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <map>

#include "vellkeep/keys/seckey.h"

namespace vk::test {

namespace {

// CTAP2 status codes.
constexpr std::uint8_t OK = 0x00;
constexpr std::uint8_t ERR_INVALID_CBOR = 0x12;
constexpr std::uint8_t ERR_MISSING_PARAMETER = 0x14;
constexpr std::uint8_t ERR_UNSUPPORTED_OPTION = 0x2B;
constexpr std::uint8_t ERR_NO_CREDENTIALS = 0x2E;
constexpr std::uint8_t ERR_USER_ACTION_TIMEOUT = 0x2F;
constexpr std::uint8_t ERR_PIN_INVALID = 0x31;
constexpr std::uint8_t ERR_PIN_BLOCKED = 0x32;
constexpr std::uint8_t ERR_PIN_AUTH_INVALID = 0x33;
constexpr std::uint8_t ERR_PIN_NOT_SET = 0x35;
constexpr std::uint8_t ERR_INVALID_COMMAND = 0x01;

// Thrown by the CBOR readers and the command handlers; handle() catches it and sends the code as a
// reply of one byte.
struct Status {
    std::uint8_t code;
};

QByteArray bytes(const unsigned char* p, std::size_t n) { return QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)); }
const unsigned char* u(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// --- CBOR reading ---

std::int64_t int_of(const cbor_item_t* i)
{
    if (cbor_isa_uint(i))
        return std::int64_t(cbor_get_int(i));
    // CBOR stores a negative number as its distance below -1, so a stored 24 means -25.
    if (cbor_isa_negint(i))
        return -1 - std::int64_t(cbor_get_int(i));
    throw Status{ERR_INVALID_CBOR};
}

// Returns a borrowed pointer that lives as long as the request. A null map gives null, so lookups
// can be nested, and bstr or tstr then turns a missing field into an error.
const cbor_item_t* find_int(const cbor_item_t* map, std::int64_t key)
{
    if (!map || !cbor_isa_map(map))
        return nullptr;
    cbor_pair* p = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i)
        if ((cbor_isa_uint(p[i].key) || cbor_isa_negint(p[i].key)) && int_of(p[i].key) == key)
            return p[i].value;
    return nullptr;
}

const cbor_item_t* find_text(const cbor_item_t* map, const char* key)
{
    if (!map || !cbor_isa_map(map))
        return nullptr;
    cbor_pair* p = cbor_map_handle(map);
    for (std::size_t i = 0; i < cbor_map_size(map); ++i)
        if (cbor_isa_string(p[i].key) && cbor_string_length(p[i].key) == std::strlen(key)
            && std::memcmp(cbor_string_handle(p[i].key), key, std::strlen(key)) == 0)
            return p[i].value;
    return nullptr;
}

QByteArray bstr(const cbor_item_t* i)
{
    // Null is refused here too, so this doubles as the check that a required field is present.
    // Chunked strings are refused because their handle does not point at one run of bytes.
    if (!i || !cbor_isa_bytestring(i) || !cbor_bytestring_is_definite(i))
        throw Status{ERR_INVALID_CBOR};
    return bytes(cbor_bytestring_handle(i), cbor_bytestring_length(i));
}

std::string tstr(const cbor_item_t* i)
{
    if (!i || !cbor_isa_string(i) || !cbor_string_is_definite(i))
        throw Status{ERR_INVALID_CBOR};
    return std::string(reinterpret_cast<const char*>(cbor_string_handle(i)), cbor_string_length(i));
}

// --- CBOR writing ---

struct Map {
    cbor_item_t* m;
    // The map does not grow, so n must cover the add() calls that follow: a pair beyond it is not
    // stored. Nothing here frees the map; it must go to reply() or into another map.
    explicit Map(std::size_t n) : m(cbor_new_definite_map(n)) {}
    Map& add(cbor_item_t* k, cbor_item_t* v)
    {
        // cbor_map_add takes its own references, and cbor_move gives up the caller's, which leaves
        // the map as owner of both items.
        cbor_map_add(m, cbor_pair{cbor_move(k), cbor_move(v)});
        return *this;
    }
};

// One byte holds the value, so k must lie between -256 and 255; -25 is written as a negative
// integer with payload 24.
cbor_item_t* key(std::int64_t k) { return k >= 0 ? cbor_build_uint8(std::uint8_t(k)) : cbor_build_negint8(std::uint8_t(-1 - k)); }
cbor_item_t* bs(const QByteArray& b) { return cbor_build_bytestring(u(b), size_t(b.size())); }

// Takes over body: it is written after the status byte and then released with all it holds. A null
// body gives the status byte alone.
std::vector<std::uint8_t> reply(std::uint8_t status, cbor_item_t* body)
{
    std::vector<std::uint8_t> out{status};
    if (body) {
        unsigned char* buf = nullptr;
        size_t cap = 0;
        const size_t n = cbor_serialize_alloc(body, &buf, &cap);
        out.insert(out.end(), buf, buf + n);
        std::free(buf);
        cbor_decref(&body);
    }
    return out;
}

// --- crypto ---

std::shared_ptr<EVP_PKEY> new_p256()
{
    return std::shared_ptr<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
}

QByteArray coord(EVP_PKEY* k, const char* which)
{
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(k, which, &bn);
    QByteArray out(32, '\0');
    // Pads with zeros on the left, since a coordinate with leading zero bytes would otherwise come
    // out shorter than the 32 bytes COSE needs.
    BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
    BN_free(bn);
    return out;
}

cbor_item_t* cose_of(EVP_PKEY* k)
{
    // A COSE key for P-256 key agreement: label 1 is the key type, 3 the algorithm, -1 the curve,
    // -2 and -3 the coordinates. The five labels fill the map exactly.
    Map m(5);
    m.add(key(1), cbor_build_uint8(2)).add(key(3), key(-25)).add(key(-1), cbor_build_uint8(1));
    m.add(key(-2), bs(coord(k, OSSL_PKEY_PARAM_EC_PUB_X))).add(key(-3), bs(coord(k, OSSL_PKEY_PARAM_EC_PUB_Y)));
    return m.m;
}

std::shared_ptr<EVP_PKEY> pub_from_cose(const cbor_item_t* cose)
{
    // 0x04 marks an uncompressed point, followed by X and Y: 1 + 32 + 32 = 65 bytes.
    const QByteArray point = QByteArray(1, '\x04') + bstr(find_int(cose, -2)) + bstr(find_int(cose, -3));
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.constData(), size_t(point.size()));
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* k = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &k, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    // k stays null when the import fails, for example with coordinates that are not a point on the
    // curve.
    if (!k)
        throw Status{ERR_INVALID_CBOR};
    return std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free);
}

// PIN protocol one encrypts with AES-256-CBC, a zero IV and no padding, so the output is as long
// as the input. The key must be 32 bytes, as shared_secret returns.
QByteArray aes_cbc(const QByteArray& key, const QByteArray& data, bool encrypt)
{
    // Without padding a partial block cannot be processed; 20 bytes, for instance, are refused.
    if (data.size() % 16)
        throw Status{ERR_INVALID_CBOR};
    unsigned char iv[16] = {0};
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(c, EVP_aes_256_cbc(), nullptr, u(key), iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(c, 0);
    QByteArray out(data.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_CipherUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n, u(data), int(data.size()));
    EVP_CipherFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(c);
    out.resize(n + m);
    return out;
}

// Soft keys by the path libfido2 opens.
std::mutex registry_m;
// Weak, so an entry does not keep its key alive; io_open then fails for a key that is gone.
std::map<std::string, std::weak_ptr<SoftFido>> registry;

void* io_open(const char* path)
{
    std::lock_guard<std::mutex> g(registry_m);
    const auto it = registry.find(path);
    if (it == registry.end())
        return nullptr;
    auto k = it->second.lock();
    // The handle given to libfido2 is a shared_ptr on the heap, which keeps the soft key alive
    // while the device is open, until io_close deletes it.
    return k ? new std::shared_ptr<SoftFido>(k) : nullptr;
}
void io_close(void* h) { delete static_cast<std::shared_ptr<SoftFido>*>(h); }
// Messages go through tx_fn and rx_fn, so raw reads and writes just fail. They exist because
// libfido2 refuses an I/O table with null entries.
int io_read(void*, unsigned char*, size_t, int) { return -1; }
int io_write(void*, const unsigned char*, size_t) { return -1; }

SoftFido& soft_of(fido_dev_t* d) { return **static_cast<std::shared_ptr<SoftFido>*>(fido_dev_io_handle(d)); }
int tx_fn(fido_dev_t* d, uint8_t cmd, const unsigned char* buf, size_t n) { return soft_of(d).tx(cmd, buf, n); }
int rx_fn(fido_dev_t* d, uint8_t cmd, unsigned char* buf, size_t n, int ms) { return soft_of(d).rx(cmd, buf, n, ms); }

} // namespace

QByteArray sha256_of(const QByteArray& b)
{
    unsigned char out[32];
    SHA256(u(b), size_t(b.size()), out);
    return bytes(out, 32);
}

QByteArray public_point(EVP_PKEY* key)
{
    unsigned char buf[80];
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &n);
    return bytes(buf, n);
}

QByteArray prf_output(const SoftFido::Credential& cred, const QByteArray& salt)
{
    // WebAuthn hashes the prefix, a zero byte and the caller's salt into the hmac-secret salt.
    // get_assertion receives that hash already made, so both reach the same output.
    return hmac_sha256(cred.cred_random, sha256_of(QByteArray("WebAuthn PRF", 12) + '\0' + salt));
}

QByteArray hmac_sha256(const QByteArray& key_, const QByteArray& message)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key_.constData(), int(key_.size()), u(message), size_t(message.size()), out, &len);
    return bytes(out, len);
}

bool verify_es256(EVP_PKEY* k, const QByteArray& auth_data, const QByteArray& client_data, const QByteArray& sig)
{
    // The same bytes get_assertion signs: authenticator data, then the hash of the client data.
    // client_data must therefore be passed unhashed.
    const QByteArray msg = auth_data + sha256_of(client_data);
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(c, nullptr, EVP_sha256(), nullptr, k) == 1
                    && EVP_DigestVerify(c, u(sig), size_t(sig.size()), u(msg), size_t(msg.size())) == 1;
    EVP_MD_CTX_free(c);
    return ok;
}

SoftFido::SoftFido()
{
    // client_pin hands this token out encrypted, and get_assertion uses it to check the client's
    // MAC.
    pin_token_ = QByteArray(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(pin_token_.data()), 32);
    new_key_agreement();
}

const SoftFido::Credential& SoftFido::add_credential(const std::string& rp_id)
{
    Credential c;
    c.id = QByteArray(48, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(c.id.data()), 48);
    c.cred_random = QByteArray(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(c.cred_random.data()), 32);
    c.rp_id = rp_id;
    c.key = new_p256();
    credentials.push_back(c);
    return credentials.back();
}

const SoftFido::Credential* SoftFido::credential(const QByteArray& id) const
{
    for (const auto& c : credentials)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Replacing the pair makes earlier shared secrets useless, so a client has to fetch the new public
// key before its next PIN attempt.
void SoftFido::new_key_agreement() { agreement_ = new_p256(); }

QByteArray SoftFido::shared_secret(const cbor_item_t* cose) const
{
    auto peer = pub_from_cose(cose);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(agreement_.get(), nullptr);
    size_t n = 32;
    QByteArray z(32, '\0');
    EVP_PKEY_derive_init(c);
    EVP_PKEY_derive_set_peer(c, peer.get());
    EVP_PKEY_derive(c, reinterpret_cast<unsigned char*>(z.data()), &n);
    EVP_PKEY_CTX_free(c);
    // PIN protocol one uses the SHA-256 of the ECDH result as both the AES key and the HMAC key.
    return sha256_of(z);
}

int SoftFido::tx(std::uint8_t cmd, const unsigned char* buf, std::size_t n)
{
    std::lock_guard<std::mutex> g(m_);
    // The top bit marks an initialization packet in CTAPHID framing and is not part of the command
    // number.
    cmd &= 0x7F;
    reply_is_assertion_ = false;
    if (cmd == CTAP_CMD_INIT) {
        // The nonce is 8 bytes, and the 9 bytes appended below bring the INIT reply to 17.
        if (n != 8)
            return -1;
        // Echoed nonce, channel id, protocol 2, version 5.4.3, CBOR capable
        // without U2F messages.
        reply_.assign(buf, buf + 8);
        const std::uint8_t rest[] = {0x01, 0x00, 0x00, 0x00, 2, 5, 4, 3, 0x04 | 0x08};
        reply_.insert(reply_.end(), rest, rest + sizeof rest);
        return 0;
    }
    if (cmd == CTAP_CMD_CANCEL) {
        ++cancels;
        // Drops the pending reply, so a read after a cancel fails.
        reply_.clear();
        return 0;
    }
    if (cmd != CTAP_CMD_CBOR || n < 1)
        return -1;
    // Lets rx hold back assertions alone when never_answers is set, while PIN and info requests
    // still get replies. The request is handled all the same, so its counters move.
    reply_is_assertion_ = buf[0] == 0x02;
    reply_ = handle(buf, n);
    return 0;
}

int SoftFido::rx(std::uint8_t cmd, unsigned char* buf, std::size_t n, int ms)
{
    std::lock_guard<std::mutex> g(m_);
    // The timeout is recorded and not waited for; a missing reply fails at once.
    last_rx_ms = ms;
    if (reply_is_assertion_ && never_answers)
        return -1;
    // Empty means that nothing is pending. A reply larger than the buffer is refused whole and not
    // cut.
    if (reply_.empty() || reply_.size() > n)
        return -1;
    std::memcpy(buf, reply_.data(), reply_.size());
    const int len = int(reply_.size());
    // Each reply can be read once.
    reply_.clear();
    return len;
}

std::vector<std::uint8_t> SoftFido::handle(const unsigned char* buf, std::size_t n)
{
    const std::uint8_t cmd = buf[0];
    // This command carries no parameters, so it must be answered before the check below that
    // demands a CBOR map.
    if (cmd == 0x04)
        return get_info();
    cbor_load_result res;
    cbor_item_t* req = n > 1 ? cbor_load(buf + 1, n - 1, &res) : nullptr;
    if (!req || !cbor_isa_map(req)) {
        if (req)
            cbor_decref(&req);
        return {ERR_INVALID_CBOR};
    }
    std::vector<std::uint8_t> out;
    try {
        if (cmd == 0x06)
            out = client_pin(req);
        else if (cmd == 0x02)
            out = get_assertion(req);
        else
            out = {ERR_INVALID_COMMAND};
    } catch (const Status& s) {
        out = {s.code};
    }
    // Released after the handler is done, because the find functions return pointers into it.
    // Catching Status above makes sure this also runs on errors.
    cbor_decref(&req);
    return out;
}

std::vector<std::uint8_t> SoftFido::get_info()
{
    cbor_item_t* versions = cbor_new_definite_array(1);
    cbor_array_push(versions, cbor_move(cbor_build_string("FIDO_2_0")));
    cbor_item_t* exts = cbor_new_definite_array(1);
    cbor_array_push(exts, cbor_move(cbor_build_string("hmac-secret")));
    Map opts(3);
    // clientPin is listed in both cases: false tells the client that PINs are supported but none
    // is set.
    opts.add(cbor_build_string("rk"), cbor_build_bool(false))
        .add(cbor_build_string("up"), cbor_build_bool(true))
        .add(cbor_build_string("clientPin"), cbor_build_bool(pin.has_value()));
    cbor_item_t* protocols = cbor_new_definite_array(1);
    cbor_array_push(protocols, cbor_move(cbor_build_uint8(1)));
    Map m(6);
    m.add(key(1), versions).add(key(2), exts).add(key(3), bs(QByteArray(16, '\x5a'))).add(key(4), opts.m);
    m.add(key(5), cbor_build_uint16(1200)).add(key(6), protocols);
    return reply(OK, m.m);
}

// Subcommand 1 reports the retries left, 2 gives the agreement key, and 5 trades the PIN for the
// token. A client needs 2 before 5, as its shared secret depends on the current agreement key.
std::vector<std::uint8_t> SoftFido::client_pin(const cbor_item_t* req)
{
    const cbor_item_t* sub = find_int(req, 2);
    if (!sub)
        throw Status{ERR_MISSING_PARAMETER};
    switch (int_of(sub)) {
    case 1: {
        Map m(1);
        m.add(key(3), cbor_build_uint8(std::uint8_t(retries)));
        return reply(OK, m.m);
    }
    case 2: {
        Map m(1);
        m.add(key(1), cose_of(agreement_.get()));
        return reply(OK, m.m);
    }
    case 5: {
        if (!pin)
            throw Status{ERR_PIN_NOT_SET};
        // Checked before the PIN is compared, so a blocked key refuses the right PIN as well.
        if (retries <= 0)
            throw Status{ERR_PIN_BLOCKED};
        const QByteArray shared = shared_secret(find_int(req, 3));
        const QByteArray hash = aes_cbc(shared, bstr(find_int(req, 6)), false);
        // The client sends the first 16 of the 32 hash bytes, encrypted, and never the PIN itself.
        const QByteArray want = sha256_of(QByteArray::fromStdString(*pin)).left(16);
        if (hash != want) {
            --retries;
            ++wrong_pins;
            new_key_agreement();
            // The wrong PIN that uses up the last try already reports blocked: from 8 retries it
            // answers invalid with 7 left, from 1 it answers blocked.
            throw Status{retries <= 0 ? ERR_PIN_BLOCKED : ERR_PIN_INVALID};
        }
        retries = 8;
        Map m(1);
        m.add(key(2), bs(aes_cbc(shared, pin_token_, true)));
        return reply(OK, m.m);
    }
    default:
        throw Status{ERR_INVALID_COMMAND};
    }
}

std::vector<std::uint8_t> SoftFido::get_assertion(const cbor_item_t* req)
{
    const std::string rp = tstr(find_int(req, 1));
    const QByteArray cdh = bstr(find_int(req, 2));
    // Recorded before the checks below, so a test can inspect a request that was refused. The
    // counters and last_uv change later, once a credential is found and touch is settled.
    last_cdh = cdh;
    last_allow.clear();
    if (const cbor_item_t* al = find_int(req, 3)) {
        if (!cbor_isa_array(al))
            throw Status{ERR_INVALID_CBOR};
        for (std::size_t i = 0; i < cbor_array_size(al); ++i) {
            cbor_item_t* c = cbor_array_get(al, i);
            last_allow.push_back(bstr(find_text(c, "id")));
            // cbor_array_get adds a reference that must be given back; the id was copied by bstr.
            cbor_decref(&c);
        }
    }
    // CTAP2 asks for a touch unless the request turns it off.
    bool up = true;
    if (const cbor_item_t* opts = find_int(req, 5)) {
        if (const cbor_item_t* v = find_text(opts, "up"))
            up = cbor_get_bool(v);
        // There is no built-in user verification; the verified flag comes from the PIN token MAC
        // below.
        if (const cbor_item_t* v = find_text(opts, "uv"); v && cbor_get_bool(v))
            throw Status{ERR_UNSUPPORTED_OPTION};
    }
    bool uv = false;
    if (const cbor_item_t* auth = find_int(req, 6)) {
        // The first 16 bytes of the HMAC over the client data hash show that the client obtained
        // the token through the PIN.
        if (bstr(auth) != hmac_sha256(pin_token_, cdh).left(16))
            throw Status{ERR_PIN_AUTH_INVALID};
        uv = true;
    }
    const Credential* cred = nullptr;
    // The first listed id that exists here and belongs to this site wins. An id made for another
    // rp is passed over.
    for (const QByteArray& id : last_allow)
        if (const Credential* c = credential(id); c && c->rp_id == rp && !cred)
            cred = c;
    if (last_allow.empty())
        for (const auto& c : credentials)
            if (c.rp_id == rp && !cred)
                cred = &c;
    if (!cred)
        throw Status{ERR_NO_CREDENTIALS};
    // Comes after the lookup, so an untouched key still reports that it has no matching
    // credential. A probe with up false needs no touch.
    if (up && !touched)
        throw Status{ERR_USER_ACTION_TIMEOUT};
    up ? ++assertions : ++probes;
    last_uv = uv;

    QByteArray ext;
    if (const cbor_item_t* hs = find_text(find_int(req, 4), "hmac-secret")) {
        const QByteArray shared = shared_secret(find_int(hs, 1));
        const QByteArray salt_enc = bstr(find_int(hs, 2));
        // The MAC covers the encrypted salts and is checked before they are decrypted.
        if (bstr(find_int(hs, 3)) != hmac_sha256(shared, salt_enc).left(16))
            throw Status{ERR_PIN_AUTH_INVALID};
        const QByteArray salts = aes_cbc(shared, salt_enc, false);
        last_salt = salts.left(32);
        QByteArray output = hmac_sha256(cred->cred_random, salts.left(32));
        // One salt is 32 bytes and two are 64; each gives 32 bytes of output, joined in the same
        // order.
        if (salts.size() == 64)
            output += hmac_sha256(cred->cred_random, salts.mid(32));
        Map e(1);
        e.add(cbor_build_string("hmac-secret"), bs(aes_cbc(shared, output, true)));
        std::vector<std::uint8_t> enc = reply(OK, e.m);
        // reply() serves as the serializer here; skipping its status byte leaves the bare CBOR map
        // that authenticator data carries.
        ext = bytes(enc.data() + 1, enc.size() - 1);
    }
    // Touch is 0x01, PIN verification 0x04 and extension data 0x80, so all three together give
    // 0x85.
    const std::uint8_t flags = (up ? 0x01 : 0) | (uv ? 0x04 : 0) | (ext.isEmpty() ? 0 : 0x80);
    QByteArray auth_data = sha256_of(QByteArray::fromStdString(rp));
    auth_data += char(flags);
    // A fixed signature counter of 7, big-endian. The explicit length is needed because the bytes
    // contain zeros. Without extensions the data is 32 + 1 + 4 = 37 bytes.
    auth_data += QByteArray("\0\0\0\x07", 4);
    auth_data += ext;

    const QByteArray msg = auth_data + cdh;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    size_t sig_len = 0;
    EVP_DigestSignInit(c, nullptr, EVP_sha256(), nullptr, cred->key.get());
    // The first call gives the largest possible size. A DER signature varies in length, so the
    // second call sets the real one and the buffer is trimmed to it.
    EVP_DigestSign(c, nullptr, &sig_len, u(msg), size_t(msg.size()));
    QByteArray sig(qsizetype(sig_len), '\0');
    EVP_DigestSign(c, reinterpret_cast<unsigned char*>(sig.data()), &sig_len, u(msg), size_t(msg.size()));
    EVP_MD_CTX_free(c);
    sig.resize(qsizetype(sig_len));

    Map credential_map(2);
    credential_map.add(cbor_build_string("id"), bs(cred->id)).add(cbor_build_string("type"), cbor_build_string("public-key"));
    Map m(3);
    m.add(key(1), credential_map.m).add(key(2), bs(auth_data)).add(key(3), bs(sig));
    return reply(OK, m.m);
}

SoftFidoBus::SoftFidoBus()
{
    // The listing reads keys when called, so a key plugged in later shows up too. It captures
    // this, so the hooks must not outlive the bus.
    set_fido_devices(FidoDevices{
        [this] {
            std::vector<std::string> out;
            for (const auto& [path, k] : keys)
                out.push_back(path);
            return out;
        },
        [](fido_dev_t* dev, const std::string& path) {
            const fido_dev_io_t io{io_open, io_close, io_read, io_write};
            const fido_dev_transport_t t{rx_fn, tx_fn};
            int r = fido_dev_set_io_functions(dev, &io);
            if (r == FIDO_OK)
                r = fido_dev_set_transport_functions(dev, &t);
            // Opening sends INIT right away, so both function tables must be in place first.
            return r == FIDO_OK ? fido_dev_open(dev, path.c_str()) : r;
        }});
}

SoftFidoBus::~SoftFidoBus()
{
    // Removes the hooks that refer to this bus before its paths leave the registry.
    set_fido_devices({});
    std::lock_guard<std::mutex> g(registry_m);
    for (const auto& [path, k] : keys)
        registry.erase(path);
}

std::shared_ptr<SoftFido> SoftFidoBus::plug(const std::string& path)
{
    auto k = std::make_shared<SoftFido>();
    // This reference keeps the soft key alive; the registry entry just lets io_open find it by
    // path. Plugging a path again points the registry at the newer key.
    keys.emplace_back(path, k);
    std::lock_guard<std::mutex> g(registry_m);
    registry[path] = k;
    return k;
}

} // namespace vk::test
