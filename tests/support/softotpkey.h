#pragma once
// A software YubiKey at the HID feature-report level: it speaks the OTP
// framing (sequence flags, CRC, pending and touch-wait flags), keeps two
// slots with access codes, answers its serial and computes slot 2's
// HMAC-SHA1 with OpenSSL. A bus of such keys stands in for hidapi, and
// manual timers stand in for the challenge's time-out thread.

#include <QByteArray>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/vaultfixture.h"
#include "vellkeep/keys/otp.h"
#include "vellkeep/keys/yubikey.h"

namespace vk::test {

struct SoftSlot {
    bool valid = false;
    bool hmac = false;             // challenge-response HMAC-SHA1
    bool lt64 = false;             // variable-length challenges
    bool touch = false;
    QByteArray secret;             // 20 bytes
    std::array<std::uint8_t, 6> acc_code{};
};

class SoftOtpKey {
public:
    explicit SoftOtpKey(std::optional<std::uint32_t> serial = 1234567, std::array<std::uint8_t, 3> version = {5, 4, 3});

    // Slot 2 as the module programs it, with a known secret.
    void set_slot2(const QByteArray& secret, bool touch, bool lt64 = true);
    void set_access_code(int slot, std::array<std::uint8_t, 6> code);

    // The HID side.
    otp::Report get_feature();
    void set_feature(const otp::Report& r);

    // Knobs of the touch wait: the key is touched at the n-th poll while it
    // waits (-1: never), and gives up on its own at the m-th (-1: never).
    int touch_at_poll = 2;
    int gives_up_at_poll = -1;
    // Status polls while it works on a command without a touch.
    int busy_polls = 0;
    // Every report read fails after this many (-1: never): pulled out.
    int unplug_after_reads = -1;
    bool plugged = true;
    // Called at every poll during the touch wait, with the poll's number.
    std::function<void(int)> on_wait_poll;
    // The firmware refuses this slot configuration.
    bool refuse_config = false;

    // What the key saw.
    std::optional<std::uint32_t> serial;
    bool serial_visible = true;
    std::array<std::uint8_t, 3> version;
    std::uint8_t pgm_seq = 1;
    SoftSlot slot1, slot2;
    QByteArray last_challenge;     // as the key hashed it
    int challenges = 0;
    int aborted = 0;               // touch waits ended by the host
    int open_connections = 0;
    int reads = 0;

    QByteArray hmac2(const QByteArray& challenge) const;

private:
    void run_command();
    void respond(const QByteArray& data);
    otp::Report status_report(std::uint8_t flags) const;

    mutable std::recursive_mutex m_;
    std::array<std::uint8_t, otp::FRAME_SIZE> frame_{};
    bool waiting_ = false;
    int wait_polls_ = 0;
    int busy_left_ = 0;
    QByteArray pending_;           // the response being computed
    std::vector<otp::Report> out_;  // response reports
    std::size_t out_pos_ = 0;
};

// Soft keys by device path; the transport of a YkModule built on it.
class SoftOtpBus {
public:
    std::shared_ptr<SoftOtpKey> plug(const std::string& path, std::shared_ptr<SoftOtpKey> key);
    void unplug(const std::string& path);
    // Extra devices the enumeration lists that can't be opened.
    std::vector<std::string> broken;
    // When set, the enumeration itself fails with this text.
    std::optional<std::string> enumerate_fails;

    std::shared_ptr<otp::Transport> transport();
    YkModule::Loader loader();

    std::vector<std::pair<std::string, std::shared_ptr<SoftOtpKey>>> keys;
    std::mutex m;
};

// Challenge timers that fire only when the test says so.
class ManualTimers {
public:
    struct Timer {
        double seconds = 0;
        std::shared_ptr<CancelEvent> stop;
        bool cancelled = false;
    };
    TimerFactory factory();
    // Sets the cancel event of the newest timer.
    void fire();
    std::vector<std::shared_ptr<Timer>> started;
};

} // namespace vk::test
