#pragma once
// Buffers for secrets in clear: texts whose memory is overwritten before
// it is given back (also when a growing text moves to a larger buffer), and
// clearing the stack a key derivation or key split has used.

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/crypto.h>

#include "vellkeep/core/json.h"

namespace vk {

// An allocator that overwrites memory before freeing it.
template <class T> struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U> WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U> bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const WipingAllocator<U>&) const noexcept { return false; }
};

// Text that holds secrets (a payload, a fingerprint). Short texts live in
// the object itself: wipe_text() clears those too.
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

inline void wipe_text(SecretText& s) noexcept
{
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// Overwrites every text inside a JSON value (members, elements, keys are
// left as they are), then the value is null.
void wipe_json(Json& v) noexcept;

// Overwrites the stack below the caller's frame, where the functions it
// called (key derivation, HMAC, hashing) may have left key material in
// their frames. Call it after such work, from the function that started it.
void wipe_stack() noexcept;

} // namespace vk
