/*
 * Talks to YubiKeys over their OTP interface: lists them, writes a challenge-response secret into
 * slot 2 and asks that slot for HMAC responses. The public calls get the transport through lib(),
 * which builds it once under a mutex, and then open a connection of their own for each key.
 * responder() ties them together: it lists the keys once and returns a callback that matches a
 * stored slot to a key and calls challenge(). Device failures are caught and rethrown as
 * YubiKeyError with a sentence for the user.
 */
#include "vellkeep/keys/yubikey.h"

#include <openssl/crypto.h>

#include <map>

#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/random.h"
#include "vellkeep/keys/otp.h"

namespace vk {

namespace {

std::string reason_of(const std::exception& e) { return e.what(); }

// The serial of a stored slot: empty when absent, null or empty text; a
// value of another kind matches no key.
struct SlotSerial {
    bool usable = true;
    std::optional<std::int64_t> value;
};

SlotSerial slot_serial(const Json& entry)
{
    const auto it = entry.find("serial");
    if (it == entry.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
        return {};
    if (it->is_number_integer())
        return {true, it->get<std::int64_t>()};
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // Accepts a serial that was stored as a float if it is whole: 123456.0 gives 123456, while
        // 1.5 falls through and matches no key.
        if (d == double(std::int64_t(d)))
            return {true, std::int64_t(d)};
    }
    return {false, std::nullopt};
}

// Cancels the timer however the challenge ends.
struct TimerGuard {
    std::unique_ptr<CancelTimer> t;
    ~TimerGuard()
    {
        if (t)
            t->cancel();
    }
};

} // namespace

QString KeyInfo::label() const
{
    QString s = QStringLiteral("YubiKey ") + version;
    if (serial && *serial != 0)
        s += QStringLiteral(" \u00B7 serial ") + QString::number(*serial);
    return s;
}

YkModule::YkModule() : YkModule(Loader{}, TimerFactory{}) {}

// An empty function stands for the default, so loader_ and timers_ can be called later without a
// check.
YkModule::YkModule(Loader loader, TimerFactory timers)
    : loader_(loader ? std::move(loader) : Loader(otp::hid_transport)),
      timers_(timers ? std::move(timers) : TimerFactory(start_cancel_timer))
{
}

YkModule::~YkModule() = default;

otp::Transport& YkModule::lib()
{
    // Held while the client is built, so two threads can't build two. transport_ is set only when
    // the loader returns and is not reset afterwards, so the returned reference lasts as long as
    // the module, and a loader that threw is called again next time.
    std::lock_guard<std::mutex> g(m_);
    if (!transport_) {
        try {
            transport_ = loader_();
        } catch (const std::exception& e) {
            throw YubiKeyError("YubiKey support isn't available: " + reason_of(e));
        }
        if (!transport_)
            throw YubiKeyError("YubiKey support isn't available: no YubiKey client");
    }
    return *transport_;
}

std::vector<KeyInfo> YkModule::list_keys()
{
    otp::Transport& t = lib();
    // Outside the try block, so an enumeration failure isn't reworded as trouble with one key.
    const std::vector<std::string> devices = t.enumerate();
    std::vector<KeyInfo> keys;
    // One key that can't be read fails the whole listing; a successful pass leaves through
    // continue and skips the throw at the end. The session is declared after the connection it
    // refers to, so it is destroyed first.
    for (const std::string& dev : devices) {
        std::string failure;
        try {
            std::unique_ptr<otp::Connection> conn = t.open(dev);
            otp::Session s(*conn, t);
            std::optional<std::int64_t> serial;
            try {
                serial = std::int64_t(s.serial());
            } catch (...) {
                // A key may be set not to reveal its serial: still listed.
            }
            const otp::Status& st = s.status();
            const QString version = QStringLiteral("%1.%2.%3").arg(st.major).arg(st.minor).arg(st.build);
            const bool configured = s.configured(2);
            // The touch flag is asked for only when slot 2 is configured, which keeps slot2_touch
            // false for an empty slot.
            const bool touch = configured && s.touch_triggered(2);
            keys.push_back(KeyInfo{serial, version, configured, touch, dev});
            continue;
        } catch (const std::exception& e) {
            failure = reason_of(e);
        } catch (...) {
        }
        throw YubiKeyError("Couldn't talk to the YubiKey (" + failure
                           + "). Unplug it, plug it back in, and close other YubiKey tools.");
    }
    return keys;
}

void YkModule::program_slot2(const KeyInfo& key, bool require_touch)
{
    otp::Transport& t = lib();
    std::string failure;
    otp::SecureBytes secret(otp::HMAC_KEY_SIZE, 0);
    try {
        QByteArray drawn = random_bytes(qsizetype(otp::HMAC_KEY_SIZE));
        std::copy(drawn.begin(), drawn.end(), secret.begin());
        // Clears the first copy of the secret as soon as the second exists.
        OPENSSL_cleanse(drawn.data(), size_t(drawn.size()));
        if (!key._dev)
            throw std::runtime_error("the key's device is unknown");
        std::unique_ptr<otp::Connection> conn = t.open(*key._dev);
        otp::Session s(*conn, t);
        otp::SecureBytes config = otp::hmac_sha1_config(secret.data(), require_touch);
        // The configuration now carries the secret, so this copy can go before the slow write to
        // the key. The wipe after the handlers covers failures before this point.
        secret.wipe();
        s.write_config(otp::CMD_CONFIG_2, config);
        return;
    } catch (const std::exception& e) {
        failure = reason_of(e);
    } catch (...) {
    }
    secret.wipe();
    throw YubiKeyError("Couldn't program slot 2: " + failure
                       + ". If slot 2 has an access code, clear it with YubiKey Manager first.");
}

// The timer and the HMAC wait share one cancel event: the timer sets it at the time-out and the
// wait watches it. The timer starts before the key is opened, so opening counts towards the
// time-out.
QByteArray YkModule::challenge(const KeyInfo& key, const QByteArray& chal, std::function<void()> on_touch,
                               double timeout)
{
    otp::Transport& t = lib();
    auto stop = std::make_shared<CancelEvent>();
    TimerGuard timer{timers_(timeout, stop)};
    bool told = false;
    auto keepalive = [&](otp::KeepAlive) {
        // Keep-alives may come many times during one wait; told lets just the first through.
        if (on_touch && !told) {
            told = true;
            on_touch();
        }
    };
    std::string failure;
    try {
        if (!key._dev)
            throw std::runtime_error("the key's device is unknown");
        std::unique_ptr<otp::Connection> conn = t.open(*key._dev);
        otp::Session s(*conn, t);
        return s.hmac_sha1(otp::CMD_CHAL_HMAC_2, chal, *stop, keepalive);
    } catch (const std::exception& e) {
        failure = reason_of(e);
    } catch (...) {
    }
    // Checked before the reason is used, because a cancelled wait also arrives here as a failure.
    // A response that came in time has already been returned above.
    if (stop->is_set())
        throw YubiKeyError("The YubiKey wasn't touched in time.");
    throw YubiKeyError("YubiKey didn't answer: " + failure);
}

YubiKeyResponse YkModule::responder(std::function<void()> on_touch)
{
    const std::vector<KeyInfo> keys = list_keys();
    std::map<std::optional<std::int64_t>, KeyInfo> by_serial;
    for (const KeyInfo& k : keys)
        if (k.slot2_configured)
            by_serial.insert_or_assign(k.serial, k);
    // The callback holds copies of the listed keys but a plain pointer to this module, so the
    // module must outlive it. A key plugged in after the listing isn't seen.
    return [this, by_serial = std::move(by_serial), on_touch](const Json& entry) -> std::optional<QByteArray> {
        const SlotSerial serial = slot_serial(entry);
        const KeyInfo* key = nullptr;
        if (serial.usable) {
            const auto it = by_serial.find(serial.value);
            if (it != by_serial.end())
                key = &it->second;
            else if (!serial.value && by_serial.size() == 1)
                key = &by_serial.begin()->second;
        }
        if (!key)
            return std::nullopt;
        // Looked at only once a key fits, so a slot without a key gives nullopt even if its
        // challenge is missing.
        const auto c = entry.find("challenge");
        if (c == entry.end() || !c->is_string())
            throw DecodeError("The YubiKey's stored challenge is missing.");
        const QByteArray bytes = unb64(QString::fromStdString(c->get<std::string>()));
        return challenge(*key, bytes, on_touch);
    };
}

YkModule& yubikey_module()
{
    // Built on the first call, and C++ makes that initialisation thread-safe.
    static YkModule m;
    return m;
}

} // namespace vk
