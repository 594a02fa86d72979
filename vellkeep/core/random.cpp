/*
 * Draws random bytes from OpenSSL, or from a replacement source when one is set, and builds
 * bounded integers and UUIDs on them. Everything goes through fill(), which throws when OpenSSL
 * fails instead of returning. One mutex guards the replacement source.
 */
#include "vellkeep/core/random.h"

#include <openssl/rand.h>

#include <mutex>
#include <stdexcept>

namespace vk {

namespace {

std::mutex g_mutex;
RandomSource g_source;

void fill(unsigned char* out, size_t n)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_source) {
            // Runs with g_mutex held, so a source must not call back into these functions: the
            // mutex is not recursive.
            g_source(out, n);
            return;
        }
    }
    if (n == 0)
        return;
    if (RAND_bytes(out, int(n)) != 1)
        throw std::runtime_error("The system's random generator failed.");
}

} // namespace

void set_random_source(RandomSource src)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_source = std::move(src);
}

QByteArray random_bytes(qsizetype n)
{
    QByteArray out(n, Qt::Uninitialized);
    fill(reinterpret_cast<unsigned char*>(out.data()), size_t(n));
    return out;
}

std::uint64_t randbelow(std::uint64_t n)
{
    if (n == 0)
        throw std::invalid_argument("randbelow(0)");
    if (n == 1)
        return 0;
    // Draw just enough bits for n-1 and reject values >= n.
    int bits = 0;
    // For n = 10, m starts at 9 and gives 4 bits: one byte, mask 15, and draws of 10 to 15 are
    // rejected.
    for (std::uint64_t m = n - 1; m; m >>= 1)
        ++bits;
    const size_t nbytes = size_t((bits + 7) / 8);
    // Shifting a 64-bit value by 64 is undefined, hence the separate case.
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << bits) - 1);
    for (;;) {
        unsigned char buf[8] = {};
        fill(buf, nbytes);
        std::uint64_t v = 0;
        for (size_t i = 0; i < nbytes; ++i)
            v = (v << 8) | buf[i];
        v &= mask;
        if (v < n)
            return v;
    }
}

QString uuid4()
{
    QByteArray b = random_bytes(16);
    b[6] = char((b[6] & 0x0F) | 0x40);
    b[8] = char((b[8] & 0x3F) | 0x80);
    const QByteArray h = b.toHex();
    return QString::fromLatin1(h.mid(0, 8) + '-' + h.mid(8, 4) + '-' + h.mid(12, 4) + '-' + h.mid(16, 4) + '-' + h.mid(20, 12));
}

} // namespace vk
