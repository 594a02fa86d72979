/*
 * Carries commands to a key as 70-byte frames cut into 7-byte pieces, and gathers its answers from
 * polled reports. send_and_receive() is the path for every command: it builds the frame, sends it
 * and reads until the key delivers data, reports a new programming sequence or fails. The sequence
 * number read before sending is what later tells an accepted configuration from a refusal. A
 * session keeps the last status it read, and configured() and touch_triggered() answer from that
 * copy without asking the key.
 */
#include "vellkeep/keys/otp.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace vk::otp {

namespace {

// Polls of a key that is working on a command without a touch; the key
// needs a few hundred milliseconds at most, so this only stops a key that
// never finishes.
constexpr int MAX_BUSY_POLLS = 250;
// Reports of one response; a frame is at most 10 of them plus the end.
constexpr int MAX_RESPONSE_REPORTS = 64;
// With MAX_BUSY_POLLS this allows 250 * 20 ms, about 5 seconds of work.
constexpr auto BUSY_PAUSE = std::chrono::milliseconds(20);
constexpr auto TOUCH_PAUSE = std::chrono::milliseconds(100);
constexpr auto WRITE_PAUSE = std::chrono::milliseconds(50);

void wipe_report(Report& r) { OPENSSL_cleanse(r.data(), r.size()); }

} // namespace

// Works from the lowest bit up, so 0x8408 is the polynomial 0x1021 with its bits reversed. Data
// followed by its inverted CRC, low byte first, always leaves CRC_OK_RESIDUAL, which is how
// answers are checked.
std::uint16_t crc16(const std::uint8_t* data, std::size_t n)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) {
            const bool lsb = crc & 1;
            crc >>= 1;
            if (lsb)
                crc ^= 0x8408;
        }
    }
    return crc;
}

SecureBytes::~SecureBytes() { wipe(); }

// Clears the contents but keeps the size, so a second wipe from the destructor is harmless.
void SecureBytes::wipe()
{
    if (!empty())
        OPENSSL_cleanse(data(), size());
}

SecureBytes frame(std::uint8_t cmd, const std::uint8_t* payload, std::size_t n)
{
    if (n > SLOT_DATA)
        throw std::runtime_error("command payload too long");
    SecureBytes f(FRAME_SIZE, 0);
    // With n = 0 the payload may be null, as serial() passes it: nothing is copied.
    std::copy(payload, payload + n, f.begin());
    // Covers the zero padding as well, but not the command byte.
    const std::uint16_t crc = crc16(f.data(), SLOT_DATA);
    f[SLOT_DATA] = cmd;
    f[SLOT_DATA + 1] = std::uint8_t(crc & 0xFF);
    f[SLOT_DATA + 2] = std::uint8_t(crc >> 8);
    return f;
}

SecureBytes hmac_sha1_config(const std::uint8_t* secret, bool require_touch)
{
    // fixed[16] uid[6] key[16] accCode[6] fixedSize extFlags tktFlags
    // cfgFlags rfu[2] crc[2]; a 20-byte HMAC key fills `key` and the first
    // 4 bytes of `uid`.
    SecureBytes c(CONFIG_SIZE + ACC_CODE_SIZE, 0);
    // Offsets follow from the layout above: 16 bytes of fixed put uid at 16, its 6 bytes put key
    // at 22, and key and accCode (16 + 6) put the flags at 44.
    constexpr std::size_t UID = 16, KEY = 22, FLAGS = 44;
    std::copy(secret, secret + 16, c.begin() + KEY);
    std::copy(secret + 16, secret + HMAC_KEY_SIZE, c.begin() + UID);
    c[FLAGS] = 0;  // fixedSize
    c[FLAGS + 1] = EXT_SERIAL_API_VISIBLE | EXT_ALLOW_UPDATE;
    c[FLAGS + 2] = TKT_CHAL_RESP;
    c[FLAGS + 3] = CFG_CHAL_HMAC | CFG_HMAC_LT64 | (require_touch ? CFG_CHAL_BTN_TRIG : 0);
    // Inverted here, unlike the frame's CRC. It covers the first 50 bytes; the access code after
    // byte 52 stays outside.
    const std::uint16_t crc = std::uint16_t(~crc16(c.data(), CONFIG_SIZE - 2));
    c[CONFIG_SIZE - 2] = std::uint8_t(crc & 0xFF);
    c[CONFIG_SIZE - 1] = std::uint8_t(crc >> 8);
    return c;
}

Connection::~Connection() = default;
Transport::~Transport() = default;

// The result of the wait is dropped, so a caller that can be cancelled must test the event itself.
void Transport::pause(std::chrono::milliseconds ms, const CancelEvent& stop) { stop.wait_for(ms); }

// Keeps references only: the connection and the transport must outlive the session.
Session::Session(Connection& c, Transport& t) : c_(c), t_(t) { read_status(); }

Report Session::receive() { return c_.get_feature(); }

Status Session::read_status()
{
    const Report r = receive();
    status_.major = r[1];
    status_.minor = r[2];
    status_.build = r[3];
    status_.pgm_seq = r[4];
    // Low byte first. For example, r[5] = 0x0A and r[6] = 0 give CONFIG2_VALID and CONFIG2_TOUCH:
    // slot 2 is set up and wants a touch, slot 1 is empty.
    status_.touch_level = std::uint16_t(r[5] | (r[6] << 8));
    return status_;
}

// Any slot number other than 1 is taken as slot 2.
bool Session::configured(int slot) const
{
    return status_.touch_level & (slot == 1 ? CONFIG1_VALID : CONFIG2_VALID);
}

bool Session::touch_triggered(int slot) const
{
    return configured(slot) && (status_.touch_level & (slot == 1 ? CONFIG1_TOUCH : CONFIG2_TOUCH));
}

std::uint8_t Session::send_frame(const SecureBytes& f)
{
    // Must be read before the first write, while it still shows the state before the command.
    const std::uint8_t prog_seq = receive()[4];
    // Never set, so a frame can't be cancelled halfway through.
    const CancelEvent never;
    for (std::size_t seq = 0; seq * REPORT_DATA < f.size(); ++seq) {
        Report r{};
        const auto from = f.begin() + std::ptrdiff_t(seq * REPORT_DATA);
        std::copy(from, from + REPORT_DATA, r.begin());
        const bool data = std::any_of(r.begin(), r.begin() + REPORT_DATA, [](std::uint8_t b) { return b != 0; });
        const bool last = (seq + 1) * REPORT_DATA >= f.size();
        // All-zero pieces in the middle are left out; the sequence number shows the gap. A frame
        // without payload goes out as just reports 0 and 9, the latter holding the command at byte
        // 64 and the CRC.
        if (!data && seq != 0 && !last)
            continue;
        r[REPORT_DATA] = std::uint8_t(SLOT_WRITE_FLAG | seq);
        bool ready = false;
        // Up to 20 tries with 50 ms pauses give the key about a second to take each report.
        for (int i = 0; i < 20 && !ready; ++i) {
            ready = (receive()[REPORT_DATA] & SLOT_WRITE_FLAG) == 0;
            if (!ready)
                t_.pause(WRITE_PAUSE, never);
        }
        if (!ready) {
            wipe_report(r);
            throw std::runtime_error("the key isn't ready to receive");
        }
        c_.set_feature(r);
        wipe_report(r);
    }
    return prog_seq;
}

void Session::reset_state()
{
    Report r{};
    r[REPORT_DATA] = RESET_REPORT;
    c_.set_feature(r);
}

// Each poll is one of three things: response data, a plain status (flags 0), or a sign that the
// key is still busy or waiting for a touch.
std::vector<std::uint8_t> Session::read_frame(std::uint8_t prog_seq, const CancelEvent* stop,
                                              const std::function<void(KeepAlive)>& keepalive)
{
    std::vector<std::uint8_t> response;
    std::uint8_t seq = 0;
    bool needs_touch = false;
    int busy = 0, reports = 0;
    for (;;) {
        const Report r = receive();
        const std::uint8_t flags = r[REPORT_DATA];
        if (flags & RESP_PENDING_FLAG) {
            if (++reports > MAX_RESPONSE_REPORTS)
                throw std::runtime_error("the key sent an overlong response");
            // Only the expected number is appended; a repeated report is ignored but still counts
            // toward the limit. Number 0 after data marks the end: a 22-byte answer arrives as
            // reports 0 to 3 and then 0 again. The result is 28 bytes with filler, so callers
            // check for a minimum size.
            if ((flags & SEQUENCE_MASK) == seq) {
                response.insert(response.end(), r.begin(), r.begin() + REPORT_DATA);
                ++seq;
            } else if ((flags & SEQUENCE_MASK) == 0) {
                reset_state();
                return response;
            }
        } else if (flags == 0) {
            const std::uint8_t next = r[4];
            if (!response.empty())
                throw std::runtime_error("incomplete transfer");
            // An accepted configuration raises the sequence by one, and the cast lets 255 wrap to
            // 0. The second case is a sequence back at 0 with no slot configured any more.
            if (next == std::uint8_t(prog_seq + 1)
                || (prog_seq > 0 && next == 0 && (r[5] & CONFIG_STATUS_MASK) == 0)) {
                status_.major = r[1];
                status_.minor = r[2];
                status_.build = r[3];
                status_.pgm_seq = r[4];
                status_.touch_level = std::uint16_t(r[5] | (r[6] << 8));
                return {};
            }
            // A plain status after a touch wait means the touch never came; without such a wait,
            // the command was turned down.
            if (needs_touch)
                throw std::runtime_error("timed out waiting for touch");
            throw std::runtime_error("the key refused the command");
        } else {
            const bool touch = flags & RESP_TIMEOUT_WAIT_FLAG;
            // Touch polls aren't counted here, since a person may take longer than the busy limit
            // allows.
            if (touch) {
                needs_touch = true;
            } else if (++busy > MAX_BUSY_POLLS) {
                reset_state();
                throw std::runtime_error("the key didn't finish the command");
            }
            if (keepalive)
                keepalive(touch ? KeepAlive::WaitingForTouch : KeepAlive::Processing);
            if (stop) {
                t_.pause(touch ? TOUCH_PAUSE : BUSY_PAUSE, *stop);
                // Checked after the pause, which a set event cuts short. The reset takes the key
                // out of its wait before the throw.
                if (stop->is_set()) {
                    reset_state();
                    throw std::runtime_error("cancelled");
                }
            } else {
                // Without a stop event nothing else could end a touch wait, so these polls count
                // toward the busy limit.
                if (touch && ++busy > MAX_BUSY_POLLS) {
                    reset_state();
                    throw std::runtime_error("the key waits for a touch nobody asked for");
                }
                const CancelEvent never;
                t_.pause(BUSY_PAUSE, never);
            }
        }
    }
}

std::vector<std::uint8_t> Session::send_and_receive(std::uint8_t cmd, const std::uint8_t* payload, std::size_t n,
                                                    const CancelEvent* stop,
                                                    const std::function<void(KeepAlive)>& keepalive)
{
    SecureBytes f = frame(cmd, payload, n);
    const std::uint8_t prog_seq = send_frame(f);
    // Wiped before reading, because the wait for a touch can be long and the payload may hold a
    // secret.
    f.wipe();
    return read_frame(prog_seq, stop, keepalive);
}

std::uint32_t Session::serial()
{
    const auto r = send_and_receive(CMD_DEVICE_SERIAL, nullptr, 0, nullptr, {});
    // Four bytes of serial and two of CRC. The serial is big-endian: 00 BC 61 4E is 12345678.
    if (r.size() < 6 || crc16(r.data(), 6) != CRC_OK_RESIDUAL)
        throw std::runtime_error("the serial number came back damaged");
    return (std::uint32_t(r[0]) << 24) | (std::uint32_t(r[1]) << 16) | (std::uint32_t(r[2]) << 8) | r[3];
}

void Session::write_config(std::uint8_t cmd, const SecureBytes& config)
{
    const auto r = send_and_receive(cmd, config.data(), config.size(), nullptr, {});
    // Success is the empty answer read_frame() gives for a new programming sequence; data means
    // the key did something else.
    if (!r.empty())
        throw std::runtime_error("the key refused the configuration");
}

QByteArray Session::hmac_sha1(std::uint8_t cmd, const QByteArray& challenge, const CancelEvent& stop,
                              const std::function<void(KeepAlive)>& keepalive)
{
    // With variable-length challenges the key drops every trailing byte
    // that equals the frame's last byte, so the padding must differ from
    // the challenge's own last byte, and a full 64-byte frame would always
    // lose at least one byte.
    if (std::size_t(challenge.size()) >= SLOT_DATA)
        throw std::runtime_error("the challenge is longer than 63 bytes");
    std::uint8_t payload[SLOT_DATA];
    // A challenge ending in 0 is padded with 1s, since zeros would take its last byte with them;
    // any other, and an empty one, is padded with 0s.
    const std::uint8_t pad = (!challenge.isEmpty() && challenge.back() == 0) ? 1 : 0;
    std::fill(payload, payload + SLOT_DATA, pad);
    std::copy(challenge.begin(), challenge.end(), payload);
    const auto r = send_and_receive(cmd, payload, SLOT_DATA, &stop, keepalive);
    // 20 bytes and their CRC. An empty answer, from a changed programming sequence, ends here too.
    if (r.size() < HMAC_RESPONSE_SIZE + 2)
        throw std::runtime_error("the key gave no response");
    if (crc16(r.data(), HMAC_RESPONSE_SIZE + 2) != CRC_OK_RESIDUAL)
        throw std::runtime_error("the response came back damaged");
    return QByteArray(reinterpret_cast<const char*>(r.data()), qsizetype(HMAC_RESPONSE_SIZE));
}

} // namespace vk::otp
