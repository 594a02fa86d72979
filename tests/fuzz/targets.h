#pragma once
// Fuzz targets over the readers of outside input: each takes any bytes,
// must not crash, hang or use memory without bound, and checks what must
// hold for every input it accepts (abort() when it does not). libFuzzer
// drives them through fuzz_main.cpp; the replay test runs them over the
// corpus in the normal test run.

#include <cstddef>
#include <cstdint>

namespace vk::fuzz {

// The one JSON reader and writer: what is read is written back and read
// again to the same value, in every form.
int json_reader(const std::uint8_t* data, std::size_t size);
// A vault document: the document reader (which cuts the sealed payload
// out first) agrees with the plain reader, read_doc on the file refuses or
// accepts it cleanly, and the document is written as a save would.
int vault_document(const std::uint8_t* data, std::size_t size);
// A decrypted payload of a real vault file: the vault opens, saves, locks,
// or refuses with its sentence.
int vault_payload(const std::uint8_t* data, std::size_t size);
// settings.json: the preferences load, save and load again to the same
// record.
int settings_file(const std::uint8_t* data, std::size_t size);
// One-time-code keys (otpauth URIs and bare base32 keys): parsed and a
// code computed, or refused with a sentence.
int otpauth(const std::uint8_t* data, std::size_t size);
// base32, base64 and recovery-key text: decoded and encoded back.
int base_codecs(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
};
inline constexpr Target TARGETS[] = {
    {"json_reader", json_reader},       {"vault_document", vault_document}, {"vault_payload", vault_payload},
    {"settings_file", settings_file},   {"otpauth", otpauth},               {"base_codecs", base_codecs},
};

} // namespace vk::fuzz
