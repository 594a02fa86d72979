/*
 * Turns a service's WebAuthn request options into one signed assertion from a USB security key,
 * with the key's PRF output when asked. get_assertion is the way in: convert reads the options,
 * run_usb builds the client data, opens the first listed key, may probe it, gets the PIN and sends
 * the request, and prf_output picks the PRF bytes from the answer. Options that convert refuses
 * reach the caller as they were thrown; what fails inside run_usb leaves as a SecKeyError. The
 * state shared between calls is the device seam, kept under a mutex, and the once flag for
 * libfido2.
 */
#include "vellkeep/keys/seckey.h"

#include <fido.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <QUrl>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "vellkeep/core/jsontext.h"
#include "vellkeep/platform/webauthn.h"

namespace vk {

namespace {

// How long one request may wait for the key (and its touch) when the
// service names no time-out of its own, and the bounds of one it names.
constexpr int DEFAULT_TIMEOUT_MS = 120000;
constexpr int MIN_TIMEOUT_MS = 15000;
constexpr int MAX_TIMEOUT_MS = 300000;
// Size of the libfido2 device list. The same number must go to fido_dev_info_new, the manifest
// call and fido_dev_info_free, so all three take it from here.
constexpr std::size_t MAX_DEVICES = 64;
// Upper bound on allowCredentials, checked before the first id is decoded; a longer list is
// refused, not cut.
constexpr std::size_t MAX_ALLOWED = 64;

std::mutex devices_m;
FidoDevices devices_seam;

// Returns a copy, so the seam's functions run without the mutex held and one of them may itself
// call set_fido_devices.
FidoDevices current_devices()
{
    std::lock_guard<std::mutex> g(devices_m);
    return devices_seam;
}

void init_fido()
{
    // libfido2 has to be initialised before its other calls, and requests may come from different
    // threads; call_once makes later callers wait until the first has finished.
    static std::once_flag once;
    std::call_once(once, [] { fido_init(0); });
}

// Base64url text of the request options; "+", "/" and "=" are taken too.
QByteArray from_b64u(const Json& v, const char* what)
{
    if (!v.is_string())
        throw std::invalid_argument(std::string("request options: ") + what + " is not base64url text");
    QByteArray text = QByteArray::fromStdString(v.get<std::string>());
    // Padding is dropped first, so padded and unpadded text take the same path through both
    // decoders.
    while (text.endsWith('='))
        text.chop(1);
    // The URL alphabet is tried first, then the standard one. Text that mixes them, say "-" and
    // "+", fits neither and is refused, because both decoders abort on a foreign character.
    auto r = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!r) {
        r = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            throw std::invalid_argument(std::string("request options: ") + what + " is not base64url text");
    }
    return *r;
}

// The request options in the form the USB road uses.
struct Request {
    QByteArray challenge;
    // Empty when the service names no rpId; collect then uses the origin's host.
    std::optional<std::string> rp_id;
    std::vector<QByteArray> allow;
    std::string user_verification = "preferred";
    int timeout_ms = DEFAULT_TIMEOUT_MS;
    // Pairs of decoded credential id and raw PRF input. The inputs aren't hashed yet; run_usb
    // passes the one it picks through prf_salt.
    std::vector<std::pair<QByteArray, QByteArray>> salt_by_cred;
    // The input from prf.eval, used when no entry of salt_by_cred names the chosen credential.
    std::optional<QByteArray> salt;
};

// Reads the options into a Request without touching a device. A missing challenge or undecodable
// text throws, while an absent or null optional member keeps the default from Request.
Request convert(const Json& o)
{
    if (!o.is_object())
        throw std::invalid_argument("request options: not an object");
    Request r;
    const auto ch = o.find("challenge");
    if (ch == o.end())
        throw std::invalid_argument("request options: no challenge");
    r.challenge = from_b64u(*ch, "challenge");
    if (const auto rp = o.find("rpId"); rp != o.end() && !rp->is_null()) {
        if (!rp->is_string())
            throw std::invalid_argument("request options: rpId is not text");
        r.rp_id = rp->get<std::string>();
    }
    if (const auto al = o.find("allowCredentials"); al != o.end() && !al->is_null()) {
        if (!al->is_array() || al->size() > MAX_ALLOWED)
            throw std::invalid_argument("request options: allowCredentials is not a list");
        for (const Json& c : *al) {
            if (!c.is_object() || !c.contains("id"))
                throw std::invalid_argument("request options: a credential without id");
            // An entry without a type counts as "public-key"; an entry of another type is passed
            // over before its id is decoded.
            if (c.value("type", std::string("public-key")) != "public-key")
                continue;
            r.allow.push_back(from_b64u(c["id"], "credential id"));
        }
    }
    if (const auto uv = o.find("userVerification"); uv != o.end() && uv->is_string())
        r.user_verification = uv->get<std::string>();
    // The value is clamped while still a double, so a huge number can't overflow the int. For
    // example 5000 becomes 15000 and 600000 becomes 300000, while 0, a negative number or a
    // non-number leaves the default of 120000.
    if (const auto t = o.find("timeout"); t != o.end() && t->is_number() && t->get<double>() > 0)
        r.timeout_ms = int(std::clamp(t->get<double>(), double(MIN_TIMEOUT_MS), double(MAX_TIMEOUT_MS)));
    if (const auto ext = o.find("extensions"); ext != o.end() && ext->is_object()) {
        const auto prf = ext->find("prf");
        if (prf != ext->end() && prf->is_object()) {
            if (const auto by = prf->find("evalByCredential"); by != prf->end() && by->is_object()) {
                for (auto it = by->begin(); it != by->end(); ++it) {
                    if (!it->is_object() || !it->contains("first"))
                        throw std::invalid_argument("request options: a PRF input without first");
                    // The member name is itself the base64url credential id, so it is wrapped as
                    // Json to go through the same decoder as the values. Ids can then be compared
                    // as bytes, however they were padded.
                    r.salt_by_cred.emplace_back(from_b64u(Json(it.key()), "credential id"),
                                                from_b64u((*it)["first"], "PRF salt"));
                }
            }
            if (const auto ev = prf->find("eval"); ev != prf->end() && ev->is_object() && ev->contains("first"))
                r.salt = from_b64u((*ev)["first"], "PRF salt");
        }
    }
    return r;
}

QByteArray sha256(const QByteArray& b)
{
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(b.constData()), size_t(b.size()), out);
    return QByteArray(reinterpret_cast<const char*>(out), SHA256_DIGEST_LENGTH);
}

// The hmac-secret salt of a PRF input, as WebAuthn defines it.
QByteArray prf_salt(const QByteArray& input) { return sha256(QByteArray("WebAuthn PRF", 12) + '\0' + input); }

// The client data of the request and the relying party id it is made for.
struct ClientData {
    QByteArray json;
    std::string rp_id;
};

// Checks the origin and the relying party id before a device is opened, then builds the client
// data. The JSON bytes made here are both hashed for the key and returned to the service; the
// signature holds only while the two are identical, so they must not be serialised a second time.
ClientData collect(const QString& origin, const Request& r)
{
    const QUrl url(origin, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    // Plain http is accepted for these hosts alone; every other host needs https.
    const bool loopback = host == "localhost" || host == "127.0.0.1" || host == "::1";
    if (!url.isValid() || host.isEmpty() || !(scheme == "https" || (scheme == "http" && loopback)))
        throw std::runtime_error("the origin isn't a secure web origin");
    const QString rp = r.rp_id ? QString::fromStdString(*r.rp_id).toLower() : host;
    // The added dot makes the match stop at a label border: host "login.example.com" fits
    // "example.com", but "badexample.com" doesn't.
    if (rp.isEmpty() || !(host == rp || host.endsWith("." + rp)))
        throw std::runtime_error("the relying party id doesn't fit the origin");
    Json cd = Json::object();
    cd["type"] = "webauthn.get";
    cd["challenge"] = b64u(r.challenge).toStdString();
    cd["origin"] = origin.toStdString();
    cd["crossOrigin"] = false;
    return {dump_json_bytes(cd, JsonStyle{-1, ",", ":", false, false}), rp.toStdString()};
}

// Closes before freeing, because fido_dev_free releases the object that the close still needs. The
// free call sets the pointer it is given to null, so it gets the address of the local copy.
struct DevCloser {
    void operator()(fido_dev_t* d) const
    {
        fido_dev_close(d);
        fido_dev_free(&d);
    }
};
struct AssertFree {
    void operator()(fido_assert_t* a) const { fido_assert_free(&a); }
};
using Dev = std::unique_ptr<fido_dev_t, DevCloser>;
using Assert = std::unique_ptr<fido_assert_t, AssertFree>;

// The key's failure in words; a failure about the PIN keeps the word "PIN",
// which tells the PIN sentence apart from the others.
std::string fido_text(int r)
{
    switch (r) {
    case FIDO_ERR_USER_ACTION_TIMEOUT:
    case FIDO_ERR_ACTION_TIMEOUT:
        return "the key wasn't touched in time";
    case FIDO_ERR_RX:
    case FIDO_ERR_TIMEOUT:
        return "the key stopped answering (" + std::string(fido_strerr(r)) + ")";
    case FIDO_ERR_NO_CREDENTIALS:
        return "this key doesn't hold a sign-in for this account";
    case FIDO_ERR_OPERATION_DENIED:
    case FIDO_ERR_KEEPALIVE_CANCEL:
        return "the request was turned down on the key";
    case FIDO_ERR_PIN_INVALID:
        return "wrong PIN";
    case FIDO_ERR_PIN_BLOCKED:
    case FIDO_ERR_PIN_AUTH_BLOCKED:
        return "the key's PIN is blocked";
    case FIDO_ERR_PIN_REQUIRED:
    case FIDO_ERR_PIN_NOT_SET:
        return "the key needs a PIN (" + std::string(fido_strerr(r)) + ")";
    case FIDO_ERR_TX:
        return "the key was unplugged or can't be reached (" + std::string(fido_strerr(r)) + ")";
    default:
        return fido_strerr(r);
    }
}

// Turns a libfido2 status into an exception. It is a plain runtime_error, not a SecKeyError, so
// get_assertion still passes it through map_failure.
void check(int r)
{
    if (r != FIDO_OK)
        throw std::runtime_error(fido_text(r));
}

std::vector<std::string> list_devices()
{
    const FidoDevices seam = current_devices();
    // A seam with a list function replaces the USB search entirely; an empty one falls through to
    // libfido2.
    if (seam.list)
        return seam.list();
    std::vector<std::string> out;
    fido_dev_info_t* info = fido_dev_info_new(MAX_DEVICES);
    if (!info)
        throw std::runtime_error("out of memory");
    std::size_t n = 0;
    const int r = fido_dev_info_manifest(info, MAX_DEVICES, &n);
    // The paths are copied into strings because they belong to info, which is freed below. A
    // failed manifest leaves the list empty, which open_first_key reports as no key found.
    if (r == FIDO_OK)
        for (std::size_t i = 0; i < n; ++i)
            if (const char* p = fido_dev_info_path(fido_dev_info_ptr(info, i)))
                out.emplace_back(p);
    fido_dev_info_free(&info, MAX_DEVICES);
    return out;
}

// The USB road's client: the first security key listed, opened.
Dev open_first_key()
{
    const std::vector<std::string> paths = list_devices();
    if (paths.empty())
        throw SecKeyError("No security key found. Plug in your YubiKey and try again.");
    Dev dev(fido_dev_new());
    if (!dev)
        throw std::runtime_error("out of memory");
    const FidoDevices seam = current_devices();
    check(seam.open ? seam.open(dev.get(), paths.front()) : fido_dev_open(dev.get(), paths.front().c_str()));
    return dev;
}

// The raw bytes of the authenticator data, which libfido2 hands out as a
// CBOR byte string.
QByteArray unwrap_bstr(const unsigned char* p, std::size_t n)
{
    // The top three bits of the first byte hold the CBOR major type, and 2 is a byte string. The
    // low five bits hold the length or tell how many length bytes follow.
    if (!p || n < 1 || (p[0] >> 5) != 2)
        throw std::runtime_error("malformed authenticator data");
    const unsigned info = p[0] & 0x1F;
    std::size_t len = 0, head = 1;
    if (info < 24) {
        len = info;
    } else if (info >= 24 && info <= 27) {
        // Values 24 to 27 mean 1, 2, 4 or 8 length bytes, big-endian. For example 0x58 0x25 has
        // info 24, so one length byte, 0x25 = 37; head becomes 2 and the whole input must be 39
        // bytes.
        const std::size_t bytes = std::size_t(1) << (info - 24);
        if (n < 1 + bytes)
            throw std::runtime_error("malformed authenticator data");
        for (std::size_t i = 0; i < bytes; ++i)
            len = (len << 8) | p[1 + i];
        head += bytes;
    } else {
        // 28 to 31 carry no definite length, so there is nothing to check the input against.
        throw std::runtime_error("malformed authenticator data");
    }
    // The length must match exactly, so both cut-off data and trailing bytes are refused. The
    // subtraction can't wrap, because n was checked to be at least head on both paths above.
    if (len != n - head)
        throw std::runtime_error("malformed authenticator data");
    return QByteArray(reinterpret_cast<const char*>(p + head), qsizetype(len));
}

// Copies the bytes, because the pointers come from an assertion object that is freed when its
// Assert goes out of scope. A null pointer gives an empty array.
QByteArray bytes_of(const unsigned char* p, std::size_t n)
{
    return p ? QByteArray(reinterpret_cast<const char*>(p), qsizetype(n)) : QByteArray();
}

struct Answer {
    QByteArray id, client_data, auth_data, signature;
    Json extension_results = Json::object();
};

// One assertion request on `dev`.
Assert request(fido_dev_t* dev, const std::string& rp_id, const QByteArray& cdh, const std::vector<QByteArray>& allow,
               fido_opt_t up, const std::optional<QByteArray>& salt, const char* pin)
{
    Assert a(fido_assert_new());
    if (!a)
        throw std::runtime_error("out of memory");
    check(fido_assert_set_rp(a.get(), rp_id.c_str()));
    check(fido_assert_set_clientdata_hash(a.get(), reinterpret_cast<const unsigned char*>(cdh.constData()),
                                          size_t(cdh.size())));
    for (const QByteArray& id : allow)
        check(fido_assert_allow_cred(a.get(), reinterpret_cast<const unsigned char*>(id.constData()), size_t(id.size())));
    check(fido_assert_set_up(a.get(), up));
    // The extension is switched on only together with a salt; a request without PRF input goes out
    // as a plain assertion.
    if (salt) {
        check(fido_assert_set_extensions(a.get(), FIDO_EXT_HMAC_SECRET));
        check(fido_assert_set_hmac_salt(a.get(), reinterpret_cast<const unsigned char*>(salt->constData()),
                                        size_t(salt->size())));
    }
    const int r = fido_dev_get_assert(dev, a.get(), pin);
    if (r != FIDO_OK) {
        // A time-out ends the key's wait too, so it stops blinking.
        if (r == FIDO_ERR_RX || r == FIDO_ERR_TIMEOUT)
            fido_dev_cancel(dev);
        throw std::runtime_error(fido_text(r));
    }
    if (fido_assert_count(a.get()) < 1)
        throw std::runtime_error("the key returned no assertion");
    return a;
}

// Wipes the PIN however the request ends.
struct PinHolder {
    std::string pin;
    ~PinHolder()
    {
        if (!pin.empty())
            OPENSSL_cleanse(pin.data(), pin.size());
    }
};

// Runs the request in a fixed order: origin check, open, time-out, choice of PRF input, PIN,
// touch. The choice comes before the PIN because the input depends on the credential, and the
// probe needs neither PIN nor touch.
Answer run_usb(const QString& origin, const Request& req, const std::function<std::optional<QString>()>& ask_pin)
{
    const ClientData cd = collect(origin, req);
    // The Windows WebAuthn API would serve here when it reports a version
    // above 0; without one the key is asked over USB.
    (void)platform::webauthn_api_version();
    init_fido();
    Dev dev = open_first_key();
    // Set before the probe, so the limit holds for the probe as well as for the real request, each
    // counted on its own.
    fido_dev_set_timeout(dev.get(), req.timeout_ms);

    // Salts by credential need the credential first: every evalByCredential
    // id must be listed, and the key's own credential is found with a
    // silent probe when more than one is allowed.
    std::optional<QByteArray> input = req.salt;
    std::vector<QByteArray> allow = req.allow;
    const QByteArray cdh = sha256(cd.json);
    if (!req.salt_by_cred.empty()) {
        for (const auto& [id, s] : req.salt_by_cred)
            if (std::find(allow.begin(), allow.end(), id) == allow.end())
                throw std::runtime_error("a PRF input names a credential the request doesn't allow");
        // The list can't be empty here: salt_by_cred has at least one entry and the loop above
        // found its id in allow.
        QByteArray chosen = allow.front();
        if (allow.size() > 1) {
            try {
                // Asks without touch, salt or PIN, just to learn which of the allowed credentials
                // this key holds.
                Assert probe = request(dev.get(), cd.rp_id, cdh, allow, FIDO_OPT_FALSE, std::nullopt, nullptr);
                chosen = bytes_of(fido_assert_id_ptr(probe.get(), 0), fido_assert_id_len(probe.get(), 0));
            } catch (const std::runtime_error&) {
                // A failed probe doesn't end the request. The first credential with an input of
                // its own is tried, and if the key doesn't hold it, the real request reports that.
                chosen = req.salt_by_cred.front().first;
            }
            // Narrowed to the chosen credential, so the key can't answer with another one for
            // which a different PRF input was meant.
            allow = {chosen};
        }
        // The input for the chosen credential goes before the general one. With inputs for A and B
        // and B chosen, B's is used; if neither was chosen, req.salt is, which may be empty.
        // Should two entries decode to the same id, the later one wins.
        input.reset();
        for (const auto& [id, s] : req.salt_by_cred)
            if (id == chosen)
                input = s;
        if (!input)
            input = req.salt;
    }

    PinHolder pin;
    // "preferred" asks for the PIN when the key has one and goes on without it when it has none;
    // "required" fails in that case. With another value, such as "discouraged", the PIN isn't
    // asked for.
    const bool wants_uv = req.user_verification == "required" || req.user_verification == "preferred";
    if (wants_uv && fido_dev_has_pin(dev.get())) {
        const std::optional<QString> typed = ask_pin ? ask_pin() : std::nullopt;
        // A missing callback, a cancelled prompt and an empty PIN all end here, for "preferred"
        // too. The text carries "PIN", so map_failure picks the PIN sentence.
        if (!typed || typed->isEmpty())
            throw std::runtime_error("PIN required");
        pin.pin = typed->toStdString();
    } else if (req.user_verification == "required") {
        // Built-in verification (a fingerprint) is not used on this road.
        throw std::runtime_error("user verification is required and this key offers no way this program can use");
    }

    std::optional<QByteArray> salt;
    if (input)
        salt = prf_salt(*input);
    Assert a = request(dev.get(), cd.rp_id, cdh, allow, FIDO_OPT_TRUE, salt, pin.pin.empty() ? nullptr : pin.pin.c_str());
    Answer out;
    out.id = bytes_of(fido_assert_id_ptr(a.get(), 0), fido_assert_id_len(a.get(), 0));
    out.client_data = cd.json;
    out.auth_data = unwrap_bstr(fido_assert_authdata_ptr(a.get(), 0), fido_assert_authdata_len(a.get(), 0));
    out.signature = bytes_of(fido_assert_sig_ptr(a.get(), 0), fido_assert_sig_len(a.get(), 0));
    // The key may answer without an hmac-secret output even though a salt was sent;
    // extension_results then stays empty and prf_output returns nothing.
    if (salt && fido_assert_hmac_secret_len(a.get(), 0) > 0) {
        const QByteArray first = bytes_of(fido_assert_hmac_secret_ptr(a.get(), 0), fido_assert_hmac_secret_len(a.get(), 0));
        // Stored as binary, not text, so detail::to_bytes takes the bytes as they are.
        Json bin = Json::binary(std::vector<std::uint8_t>(first.begin(), first.end()));
        out.extension_results["prf"] = {{"results", {{"first", bin}}}};
    }
    return out;
}

// Gives a name for an exception whose what() is empty, so the user's sentence doesn't end after
// the colon. If demangling fails the raw name is used; the demangled buffer comes from malloc,
// hence free, which also accepts null.
std::string type_name(const std::exception& e)
{
    int status = 0;
    char* d = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string s = (status == 0 && d) ? d : typeid(e).name();
    std::free(d);
    return s;
}

// Picks between two user sentences by looking for "PIN" in any letter case. The search runs on an
// upper-case copy, so the original text is what gets shown.
[[noreturn]] void map_failure(std::string text)
{
    std::string upper = text;
    // The unsigned char parameter matters: toupper is undefined for negative values, which a byte
    // above 0x7F would give where char is signed.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (upper.find("PIN") != std::string::npos)
        throw SecKeyError("The security key's PIN was wrong or not entered.");
    throw SecKeyError("Security key didn't answer: " + text);
}

} // namespace

// Walks prf, results, first, with an empty object standing in for a missing step, so a gap at any
// level ends as nothing. A value that to_bytes refuses is treated the same way: a bad PRF result
// doesn't spoil the assertion it came with.
std::optional<QByteArray> detail::prf_output(const Json& results)
{
    try {
        const Json empty = Json::object();
        const Json& prf = results.is_object() && results.contains("prf") ? results["prf"] : empty;
        const Json& res = prf.is_object() && prf.contains("results") ? prf["results"] : empty;
        if (!res.is_object())
            return std::nullopt;
        const auto first = res.find("first");
        if (first == res.end() || first->is_null())
            return std::nullopt;
        return detail::to_bytes(*first);
    } catch (...) {
        return std::nullopt;
    }
}

Json WebAuthnAssertion::to_json() const
{
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["clientDataJSON"] = clientDataJSON.toStdString();
    j["authenticatorData"] = authenticatorData.toStdString();
    j["signature"] = signature.toStdString();
    return j;
}

// Bytes FB FF are "+/8=" in standard base64 and "-_8" here.
QString b64u(const QByteArray& b)
{
    return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A version query that throws counts as not available. run_usb doesn't depend on this answer.
bool available()
{
    try {
        return platform::webauthn_api_version() > 0;
    } catch (...) {
        return false;
    }
}

// Takes effect from the next lookup of the seam; a request that already copied the functions keeps
// using its copies.
void set_fido_devices(FidoDevices devices)
{
    std::lock_guard<std::mutex> g(devices_m);
    devices_seam = std::move(devices);
}

QByteArray detail::to_bytes(const Json& v)
{
    if (v.is_binary()) {
        const auto& b = v.get_binary();
        return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
    }
    if (v.is_string()) {
        QByteArray text = QByteArray::fromStdString(v.get<std::string>());
        // Pads to a multiple of four, so the three characters "QUI" become "QUI=" and decode to
        // "AB".
        while (text.size() % 4)
            text.append('=');
        // Lenient like the standard decoder: "+" and "/" count, other
        // characters outside the alphabet are skipped.
        QByteArray clean;
        for (char c : text)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
                || c == '+' || c == '/' || c == '=')
                clean.append(c == '+' ? '-' : c == '/' ? '_' : c);
        auto r = QByteArray::fromBase64Encoding(clean, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            throw std::runtime_error("not base64url text");
        return *r;
    }
    throw SecKeyError("unexpected value from security key");
}

std::pair<WebAuthnAssertion, std::optional<QByteArray>> get_assertion(
    const QString& origin, const Json& public_key, const Json& prf_by_cred,
    std::function<std::optional<QString>()> ask_pin)
{
    Json options = public_key;   // the caller's record stays as it is
    if (prf_by_cred.is_object() && !prf_by_cred.empty()) {
        Json by = Json::object();
        // Each salt is wrapped as {"first": salt}, the shape that convert reads from
        // evalByCredential.
        for (auto it = prf_by_cred.begin(); it != prf_by_cred.end(); ++it)
            by[it.key()] = Json{{"first", *it}};
        // Replaces the whole extensions member, so PRF inputs or other extensions already in the
        // options don't reach convert.
        options["extensions"] = Json{{"prf", Json{{"evalByCredential", by}}}};
    }
    // Kept outside the try block, so that std::invalid_argument reaches the caller unmapped.
    const Request req = convert(options);
    Answer ans;
    try {
        ans = run_usb(origin, req, ask_pin);
    } catch (const SecKeyError&) {
        throw;
    } catch (const std::exception& e) {
        std::string text = e.what();
        map_failure(text.empty() ? type_name(e) : text);
    } catch (...) {
        map_failure("unknown failure");
    }
    WebAuthnAssertion out{b64u(ans.id), b64u(ans.client_data), b64u(ans.auth_data), b64u(ans.signature)};
    return {out, detail::prf_output(ans.extension_results)};
}

} // namespace vk
