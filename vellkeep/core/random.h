#pragma once
// The one source of randomness: the operating system's cryptographic
// generator (through OpenSSL). Tests may script the byte source to prove
// the sampling rules.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace vk {

// n random bytes.
QByteArray random_bytes(qsizetype n);
// A uniform integer in [0, n), by rejection (no modulo bias). n must be > 0.
std::uint64_t randbelow(std::uint64_t n);
// A random version-4 UUID as 36 lower-case characters with dashes.
QString uuid4();

// Test seam: replaces the byte source (nullptr restores the real one).
using RandomSource = std::function<void(unsigned char* out, size_t n)>;
void set_random_source(RandomSource src);

} // namespace vk
