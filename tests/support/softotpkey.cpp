/*
 * Plays the device side of the OTP feature-report exchange in memory. Host writes enter through
 * set_feature(), which gathers slices into a frame and runs the command once the last slice lands.
 * The result then waits in the object, and get_feature() hands it out as touch-wait, busy,
 * response or plain status reports. SoftConnection and SoftTransport put the key behind the otp
 * interfaces by looking it up in a SoftOtpBus, while ManualTimers leaves cancellation to an
 * explicit fire().
 */
#include "tests/support/softotpkey.h"

#include <algorithm>
#include <stdexcept>

namespace vk::test {

using otp::Report;

SoftOtpKey::SoftOtpKey(std::optional<std::uint32_t> serial_, std::array<std::uint8_t, 3> version_)
    : serial(serial_), version(version_)
{
}

void SoftOtpKey::set_slot2(const QByteArray& secret, bool touch, bool lt64)
{
    std::lock_guard<std::recursive_mutex> g(m_);
    slot2.valid = true;
    slot2.hmac = true;
    slot2.lt64 = lt64;
    slot2.touch = touch;
    slot2.secret = secret;
}

// Any slot number other than 1 selects slot 2. An all-zero code counts as no code when
// run_command() checks a configuration.
void SoftOtpKey::set_access_code(int slot, std::array<std::uint8_t, 6> code)
{
    std::lock_guard<std::recursive_mutex> g(m_);
    (slot == 1 ? slot1 : slot2).acc_code = code;
}

QByteArray SoftOtpKey::hmac2(const QByteArray& challenge) const { return hmac_sha1(slot2.secret, challenge); }

Report SoftOtpKey::status_report(std::uint8_t flags) const
{
    // Stays zero for a slot that isn't valid, even if its touch flag is set. It goes out low byte
    // first, ahead of the flags.
    std::uint16_t touch_level = 0;
    if (slot1.valid)
        touch_level |= otp::CONFIG1_VALID | (slot1.touch ? otp::CONFIG1_TOUCH : 0);
    if (slot2.valid)
        touch_level |= otp::CONFIG2_VALID | (slot2.touch ? otp::CONFIG2_TOUCH : 0);
    return Report{0, version[0], version[1], version[2], pgm_seq, std::uint8_t(touch_level & 0xFF),
                  std::uint8_t(touch_level >> 8), flags};
}

void SoftOtpKey::respond(const QByteArray& data)
{
    std::vector<std::uint8_t> bytes(data.begin(), data.end());
    // The complemented CRC follows the data low byte first, so a CRC over data and trailer
    // together gives a fixed residual. A 4-byte serial thus becomes 6 bytes.
    const std::uint16_t crc = std::uint16_t(~otp::crc16(bytes.data(), bytes.size()));
    bytes.push_back(std::uint8_t(crc & 0xFF));
    bytes.push_back(std::uint8_t(crc >> 8));
    out_.clear();
    out_pos_ = 0;
    std::uint8_t seq = 0;
    for (std::size_t i = 0; i < bytes.size(); i += otp::REPORT_DATA, ++seq) {
        Report r{};
        std::copy(bytes.begin() + std::ptrdiff_t(i),
                  bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), i + otp::REPORT_DATA)), r.begin());
        r[otp::REPORT_DATA] = std::uint8_t(otp::RESP_PENDING_FLAG | seq);
        out_.push_back(r);
    }
    // Pending flag with sequence 0 again: the reader takes it as the end of the response, since it
    // comes after the data reports.
    Report end{};
    end[otp::REPORT_DATA] = otp::RESP_PENDING_FLAG;
    out_.push_back(end);
}

void SoftOtpKey::run_command()
{
    const std::uint16_t crc = std::uint16_t(frame_[65] | (frame_[66] << 8));
    // A frame with a bad CRC is dropped before any state changes, so the host just keeps reading
    // status reports.
    if (otp::crc16(frame_.data(), otp::SLOT_DATA) != crc)
        return;
    // Set before the command is judged, so a refused command goes through the busy polls too.
    busy_left_ = busy_polls;
    const std::uint8_t cmd = frame_[64];
    const std::uint8_t* p = frame_.data();
    if (cmd == otp::CMD_CONFIG_2 || cmd == 0x01) {
        SoftSlot& slot = cmd == otp::CMD_CONFIG_2 ? slot2 : slot1;
        // The configuration carries its own CRC inside the frame's. Refusals leave pgm_seq as it
        // was, and that is how the host can tell them from a successful write.
        if (refuse_config || otp::crc16(p, otp::CONFIG_SIZE) != otp::CRC_OK_RESIDUAL)
            return;
        std::array<std::uint8_t, 6> given;
        std::copy(p + otp::CONFIG_SIZE, p + otp::CONFIG_SIZE + 6, given.begin());
        // The code sent behind the configuration matters only when the slot is in use and holds a
        // non-zero code.
        const bool has_code = std::any_of(slot.acc_code.begin(), slot.acc_code.end(), [](auto b) { return b; });
        if (slot.valid && has_code && given != slot.acc_code)
            return;
        const std::uint8_t tkt = p[46], cfg = p[47];
        slot.valid = true;
        slot.hmac = (tkt & otp::TKT_CHAL_RESP) && (cfg & otp::CFG_CHAL_HMAC) == otp::CFG_CHAL_HMAC;
        slot.lt64 = cfg & otp::CFG_HMAC_LT64;
        slot.touch = cfg & otp::CFG_CHAL_BTN_TRIG;
        // The 20-byte secret is split in the configuration: its first 16 bytes lie at offset 22,
        // its last 4 at offset 16.
        slot.secret = QByteArray(reinterpret_cast<const char*>(p + 22), 16)
                      + QByteArray(reinterpret_cast<const char*>(p + 16), 4);
        // The new code replaces the old one, so a configuration with zeros here removes the
        // protection.
        std::copy(p + 38, p + 44, slot.acc_code.begin());
        ++pgm_seq;
    } else if (cmd == otp::CMD_DEVICE_SERIAL) {
        if (!serial || !serial_visible)
            return;
        const std::uint32_t s = *serial;
        // Big-endian: serial 1234567 (0x0012D687) is sent as 00 12 D6 87.
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i)
            b[i] = char((s >> (24 - 8 * i)) & 0xFF);
        respond(b);
    } else if (cmd == otp::CMD_CHAL_HMAC_2) {
        if (!slot2.valid || !slot2.hmac)
            return;
        // With variable length, the trailing run of bytes equal to the last one is padding. Data
        // 01 02 followed by zeros is hashed as 2 bytes; a challenge must therefore be padded with
        // a value other than its own last byte.
        int n = int(otp::SLOT_DATA);
        if (slot2.lt64)
            while (n > 0 && p[n - 1] == p[otp::SLOT_DATA - 1])
                --n;
        last_challenge = QByteArray(reinterpret_cast<const char*>(p), n);
        ++challenges;
        // Computed at once, but with touch required it stays here until get_feature() sees the
        // touch.
        pending_ = hmac2(last_challenge);
        if (slot2.touch) {
            waiting_ = true;
            wait_polls_ = 0;
        } else {
            respond(pending_);
        }
    }
}

Report SoftOtpKey::get_feature()
{
    std::lock_guard<std::recursive_mutex> g(m_);
    ++reads;
    // The count includes this read: with a limit of 3, three reads succeed and the fourth throws.
    // Clearing plugged makes later writes and opens fail as well.
    if (!plugged || (unplug_after_reads >= 0 && reads > unplug_after_reads)) {
        plugged = false;
        throw std::runtime_error("the device is gone");
    }
    if (waiting_) {
        ++wait_polls_;
        // Runs before the knobs are compared, so the callback can still change what this poll
        // does. It is called with the lock held; the recursive mutex lets it call back into the
        // key on the same thread.
        if (on_wait_poll)
            on_wait_poll(wait_polls_);
        // A touch wins over giving up at the same poll. After it, this same read goes on to the
        // busy polls or the first response report.
        if (touch_at_poll >= 0 && wait_polls_ >= touch_at_poll) {
            waiting_ = false;
            respond(pending_);
        } else if (gives_up_at_poll >= 0 && wait_polls_ >= gives_up_at_poll) {
            waiting_ = false;
            return status_report(0);
        } else {
            return status_report(otp::RESP_TIMEOUT_WAIT_FLAG | 0x0F);
        }
    }
    if (busy_left_ > 0) {
        --busy_left_;
        return status_report(0x01);
    }
    // Once all reports are read, the end report repeats until a reset or a new frame clears the
    // queue.
    if (!out_.empty())
        return out_pos_ < out_.size() ? out_[out_pos_++] : out_.back();
    return status_report(0);
}

void SoftOtpKey::set_feature(const Report& r)
{
    std::lock_guard<std::recursive_mutex> g(m_);
    if (!plugged)
        throw std::runtime_error("the device is gone");
    const std::uint8_t last = r[otp::REPORT_DATA];
    // A reset ends a touch wait and discards unread response reports; only a wait that was really
    // running counts as aborted.
    if (last == otp::RESET_REPORT) {
        if (waiting_)
            ++aborted;
        waiting_ = false;
        out_.clear();
        out_pos_ = 0;
        return;
    }
    if (!(last & otp::SLOT_WRITE_FLAG))
        return;
    const std::size_t seq = last & otp::SEQUENCE_MASK;
    if (seq * otp::REPORT_DATA >= otp::FRAME_SIZE)
        return;
    // The first slice starts a fresh frame. Zero filling lets the host leave out slices that are
    // all zero, and a response still queued from the last command is dropped.
    if (seq == 0) {
        frame_.fill(0);
        out_.clear();
        waiting_ = false;
    }
    std::copy(r.begin(), r.begin() + otp::REPORT_DATA, frame_.begin() + std::ptrdiff_t(seq * otp::REPORT_DATA));
    // The last slice alone triggers the command, so it has to be sent after the others.
    if ((seq + 1) * otp::REPORT_DATA >= otp::FRAME_SIZE)
        run_command();
}

namespace {

// Shares ownership of the key, so a connection outlives unplug() and gets errors instead of a
// dangling pointer. The counter shows tests whether connections were closed.
class SoftConnection : public otp::Connection {
public:
    explicit SoftConnection(std::shared_ptr<SoftOtpKey> k) : k_(std::move(k)) { ++k_->open_connections; }
    ~SoftConnection() override { --k_->open_connections; }
    Report get_feature() override { return k_->get_feature(); }
    void set_feature(const Report& r) override { k_->set_feature(r); }

private:
    std::shared_ptr<SoftOtpKey> k_;
};

// Holds the bus by plain pointer, so the bus must outlive the transport.
class SoftTransport : public otp::Transport {
public:
    explicit SoftTransport(SoftOtpBus* bus) : bus_(bus) {}

    std::vector<std::string> enumerate() override
    {
        std::lock_guard<std::mutex> g(bus_->m);
        if (bus_->enumerate_fails)
            throw std::runtime_error(*bus_->enumerate_fails);
        std::vector<std::string> out;
        for (const auto& [path, key] : bus_->keys)
            out.push_back(path);
        // These paths are listed but have no key behind them, so open() throws for them.
        for (const auto& path : bus_->broken)
            out.push_back(path);
        return out;
    }

    std::unique_ptr<otp::Connection> open(const std::string& dev) override
    {
        std::lock_guard<std::mutex> g(bus_->m);
        for (const auto& [path, key] : bus_->keys)
            if (path == dev && key->plugged)
                return std::make_unique<SoftConnection>(key);
        throw std::runtime_error("no such device");
    }

    // The soft key answers at once: polls need no pause.
    void pause(std::chrono::milliseconds, const CancelEvent&) override {}

private:
    SoftOtpBus* bus_;
};

} // namespace

std::shared_ptr<SoftOtpKey> SoftOtpBus::plug(const std::string& path, std::shared_ptr<SoftOtpKey> key)
{
    std::lock_guard<std::mutex> g(m);
    keys.emplace_back(path, key);
    return key;
}

// Marks the key as gone before dropping it from the list, because open connections still share it
// and must fail at their next read or write.
void SoftOtpBus::unplug(const std::string& path)
{
    std::lock_guard<std::mutex> g(m);
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (it->first == path) {
            it->second->plugged = false;
            keys.erase(it);
            return;
        }
}

std::shared_ptr<otp::Transport> SoftOtpBus::transport() { return std::make_shared<SoftTransport>(this); }

YkModule::Loader SoftOtpBus::loader()
{
    return [this] { return transport(); };
}

TimerFactory ManualTimers::factory()
{
    // The factory captures this object, which must outlive it. Each timer stays in the started
    // list after its handle is gone, and destroying a handle doesn't cancel it.
    return [this](double seconds, std::shared_ptr<CancelEvent> stop) -> std::unique_ptr<CancelTimer> {
        auto t = std::make_shared<Timer>();
        t->seconds = seconds;
        t->stop = std::move(stop);
        started.push_back(t);
        struct Handle : CancelTimer {
            std::shared_ptr<Timer> t;
            void cancel() override { t->cancelled = true; }
        };
        auto h = std::make_unique<Handle>();
        h->t = t;
        return h;
    };
}

// Looks at the newest timer only: if that one was cancelled, nothing fires, even when older ones
// are still active.
void ManualTimers::fire()
{
    if (!started.empty() && !started.back()->cancelled)
        started.back()->stop->set();
}

} // namespace vk::test
