// The OTP interface of YubiKeys through hidapi's hidraw back end. The OTP
// interface is the key's keyboard interface (usage page 1, usage 6);
// FIDO-only security keys have none and are never listed.

#include "vellkeep/keys/otp.h"

#include <hidapi/hidapi.h>
#include <openssl/crypto.h>

#include <QString>

#include <mutex>
#include <stdexcept>

namespace vk::otp {

namespace {

constexpr unsigned short YUBICO_VID = 0x1050;
constexpr unsigned short USAGE_PAGE_DESKTOP = 0x0001;
constexpr unsigned short USAGE_KEYBOARD = 0x0006;

// Both a null and an empty message give the fallback, so an exception always carries a reason.
std::string text_of(const wchar_t* w, const char* fallback)
{
    if (!w || !*w)
        return fallback;
    return QString::fromWCharArray(w).toStdString();
}

// Owns the open handle and closes it in the destructor, so a handle must be given to one
// connection only.
class HidConnection : public Connection {
public:
    explicit HidConnection(hid_device* d) : d_(d) {}
    ~HidConnection() override { hid_close(d_); }

    Report get_feature() override
    {
        // hidapi puts the report ID in front of the data; it is 0 for a device without numbered
        // reports. The 8-byte report therefore travels in a 9-byte buffer, and the copy below
        // starts at byte 1.
        unsigned char buf[1 + REPORT_SIZE] = {0};
        const int n = hid_get_feature_report(d_, buf, sizeof buf);
        if (n < 0)
            throw std::runtime_error(text_of(hid_error(d_), "the key stopped answering"));
        // The returned count includes the ID byte, so anything below 9 would leave part of the
        // report unfilled.
        if (n < int(sizeof buf))
            throw std::runtime_error("the key sent a short report");
        Report r;
        std::copy(buf + 1, buf + 1 + REPORT_SIZE, r.begin());
        return r;
    }

    void set_feature(const Report& r) override
    {
        unsigned char buf[1 + REPORT_SIZE] = {0};
        std::copy(r.begin(), r.end(), buf + 1);
        const int n = hid_send_feature_report(d_, buf, sizeof buf);
        // The report may carry part of a slot's secret. Wiping before the result is checked covers
        // the throwing path too.
        OPENSSL_cleanse(buf, sizeof buf);
        if (n < 0)
            throw std::runtime_error(text_of(hid_error(d_), "the key stopped answering"));
    }

private:
    hid_device* d_;
};

class HidTransport : public Transport {
public:
    std::vector<std::string> enumerate() override
    {
        std::vector<std::string> out;
        // Product ID 0 matches every product of the vendor. A null list, for no device or a
        // failure, gives an empty result.
        hid_device_info* list = hid_enumerate(YUBICO_VID, 0);
        // One key can show up as several HID interfaces; the usage test keeps its keyboard
        // interface. The paths are copied into strings because freeing the list frees them.
        for (hid_device_info* d = list; d; d = d->next)
            if (d->usage_page == USAGE_PAGE_DESKTOP && d->usage == USAGE_KEYBOARD && d->path)
                out.emplace_back(d->path);
        hid_free_enumeration(list);
        return out;
    }

    std::unique_ptr<Connection> open(const std::string& dev) override
    {
        hid_device* d = hid_open_path(dev.c_str());
        // Without a handle, only hidapi's global error can be asked for.
        if (!d)
            throw std::runtime_error(text_of(hid_error(nullptr), "the key can't be opened"));
        return std::make_unique<HidConnection>(d);
    }
};

} // namespace

std::shared_ptr<Transport> hid_transport()
{
    // hid_init() is idempotent once it succeeded; after a failure the next
    // call tries again.
    static std::mutex m;
    static bool started = false;
    // Held across the start, so two threads can't both run hid_init().
    std::lock_guard<std::mutex> g(m);
    if (!started) {
        if (hid_init() != 0)
            throw std::runtime_error(text_of(hid_error(nullptr), "hidapi didn't start"));
        started = true;
    }
    return std::make_shared<HidTransport>();
}

} // namespace vk::otp
