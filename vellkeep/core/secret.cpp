#include "vellkeep/core/secret.h"

namespace vk {

void wipe_json(Json& v) noexcept
{
    if (v.is_string()) {
        std::string& s = v.get_ref<std::string&>();
        if (!s.empty())
            OPENSSL_cleanse(s.data(), s.size());
    } else if (v.is_object() || v.is_array()) {
        for (auto& e : v)
            wipe_json(e);
    }
    v = nullptr;
}

// Deeper than the frames of Argon2, OpenSSL's HKDF/HMAC/SHA and AES-GCM.
__attribute__((noinline)) void wipe_stack() noexcept
{
    constexpr std::size_t SPAN = 64 * 1024;
    volatile unsigned char area[SPAN];
    OPENSSL_cleanse(const_cast<unsigned char*>(area), SPAN);
    // Keeps the compiler from dropping the area as unused.
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

} // namespace vk
