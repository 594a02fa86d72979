#pragma once
// The YubiKey OTP interface over USB HID feature reports: the transport
// seam (enumerate, open, one 8-byte feature report in or out), the frame
// encoding with its CRC, and the OTP application on one open connection
// (status, serial, slot configuration, HMAC-SHA1 challenge-response with
// the touch wait). Every failure throws std::runtime_error with a short
// reason; the module puts that reason into its own sentences.

#include <QByteArray>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vellkeep/keys/cancel.h"

namespace vk::otp {

constexpr std::size_t REPORT_SIZE = 8;
constexpr std::size_t REPORT_DATA = 7;      // payload bytes of one report
constexpr std::size_t SLOT_DATA = 64;       // payload of one frame
constexpr std::size_t FRAME_SIZE = 70;      // payload, slot, CRC, filler
using Report = std::array<std::uint8_t, REPORT_SIZE>;

// Flags of a report's last byte.
constexpr std::uint8_t SLOT_WRITE_FLAG = 0x80;    // set by the host on a write, cleared by the key
constexpr std::uint8_t RESP_PENDING_FLAG = 0x40;  // a response report follows
constexpr std::uint8_t RESP_TIMEOUT_WAIT_FLAG = 0x20;  // the key waits for its touch
constexpr std::uint8_t SEQUENCE_MASK = 0x1F;
constexpr std::uint8_t RESET_REPORT = 0xFF;       // last byte of the report that ends a read

// Commands (the frame's slot byte).
constexpr std::uint8_t CMD_CONFIG_2 = 0x03;
constexpr std::uint8_t CMD_DEVICE_SERIAL = 0x10;
constexpr std::uint8_t CMD_CHAL_HMAC_2 = 0x38;

// Bits of the status's touch-level word (the configuration state).
constexpr std::uint16_t CONFIG1_VALID = 0x01;
constexpr std::uint16_t CONFIG2_VALID = 0x02;
constexpr std::uint16_t CONFIG1_TOUCH = 0x04;
constexpr std::uint16_t CONFIG2_TOUCH = 0x08;
constexpr std::uint16_t CONFIG_STATUS_MASK = 0x1F;

// Flags of a slot configuration.
constexpr std::uint8_t TKT_CHAL_RESP = 0x40;
constexpr std::uint8_t CFG_CHAL_HMAC = 0x22;
constexpr std::uint8_t CFG_HMAC_LT64 = 0x04;
constexpr std::uint8_t CFG_CHAL_BTN_TRIG = 0x08;
constexpr std::uint8_t EXT_SERIAL_API_VISIBLE = 0x04;
constexpr std::uint8_t EXT_ALLOW_UPDATE = 0x20;

constexpr std::size_t CONFIG_SIZE = 52;
constexpr std::size_t ACC_CODE_SIZE = 6;
constexpr std::size_t HMAC_KEY_SIZE = 20;
constexpr std::size_t HMAC_RESPONSE_SIZE = 20;
constexpr std::uint16_t CRC_OK_RESIDUAL = 0xF0B8;

// ISO 13239 CRC-16 as the key computes it (initial 0xFFFF, not inverted).
std::uint16_t crc16(const std::uint8_t* data, std::size_t n);

// Bytes that hold secrets: wiped when they go.
class SecureBytes : public std::vector<std::uint8_t> {
public:
    using std::vector<std::uint8_t>::vector;
    SecureBytes(const SecureBytes&) = default;
    SecureBytes(SecureBytes&&) = default;
    SecureBytes& operator=(const SecureBytes&) = default;
    SecureBytes& operator=(SecureBytes&&) = default;
    ~SecureBytes();
    void wipe();
};

// The 70-byte frame of a command: the payload padded with zeros to 64
// bytes, the command, the payload's CRC (little-endian) and 3 zero bytes.
SecureBytes frame(std::uint8_t cmd, const std::uint8_t* payload, std::size_t n);

// The slot configuration of HMAC-SHA1 challenge-response with a 20-byte
// key: variable-length challenges, serial readable by the host, open to
// later updates, no access code, touch-triggered when `require_touch`.
// Followed by the 6 bytes of the current access code (none), as written.
SecureBytes hmac_sha1_config(const std::uint8_t* secret, bool require_touch);

// One open connection to a key's OTP interface.
class Connection {
public:
    virtual ~Connection();
    virtual Report get_feature() = 0;
    virtual void set_feature(const Report& r) = 0;
};

// The HID road to the keys: their enumeration and a connection on one.
class Transport {
public:
    virtual ~Transport();
    // The device handles of every key with an OTP interface, in order.
    virtual std::vector<std::string> enumerate() = 0;
    virtual std::unique_ptr<Connection> open(const std::string& dev) = 0;
    // Waits between two polls of a key; returns early when `stop` is set.
    virtual void pause(std::chrono::milliseconds ms, const CancelEvent& stop);
};

// The hidapi transport (hidraw). Throws when hidapi cannot start.
std::shared_ptr<Transport> hid_transport();

struct Status {
    std::uint8_t major = 0, minor = 0, build = 0;
    std::uint8_t pgm_seq = 0;
    std::uint16_t touch_level = 0;
};

// What the key reports while it works on a command.
enum class KeepAlive { Processing = 1, WaitingForTouch = 2 };

// The OTP application over one open connection.
class Session {
public:
    // Reads the key's status (and with it its firmware version).
    Session(Connection& c, Transport& t);

    const Status& status() const { return status_; }
    Status read_status();
    bool configured(int slot) const;
    bool touch_triggered(int slot) const;
    std::uint32_t serial();
    // Writes a slot configuration (configuration and current access code).
    void write_config(std::uint8_t cmd, const SecureBytes& config);
    // HMAC-SHA1 of exactly `challenge` (at most 63 bytes). Polls `stop`
    // while the key works or waits for its touch, and calls `keepalive`
    // each time the key reports either.
    QByteArray hmac_sha1(std::uint8_t cmd, const QByteArray& challenge, const CancelEvent& stop,
                         const std::function<void(KeepAlive)>& keepalive);

private:
    Report receive();
    std::uint8_t send_frame(const SecureBytes& f);
    // The response bytes, or empty with the status updated when the key
    // answers with a new programming sequence instead.
    std::vector<std::uint8_t> read_frame(std::uint8_t prog_seq, const CancelEvent* stop,
                                         const std::function<void(KeepAlive)>& keepalive);
    std::vector<std::uint8_t> send_and_receive(std::uint8_t cmd, const std::uint8_t* payload, std::size_t n,
                                               const CancelEvent* stop,
                                               const std::function<void(KeepAlive)>& keepalive);
    void reset_state();

    Connection& c_;
    Transport& t_;
    Status status_;
};

} // namespace vk::otp
