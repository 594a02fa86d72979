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

// An import file as picked (bytes on disk): read, recognised, parsed, and
// the entries committed to an empty vault.
int import_file(const std::uint8_t* data, std::size_t size);
// CSV text: the rows written back quoted read the same; at most one entry
// per row after the header.
int csv_text(const std::uint8_t* data, std::size_t size);
// The sealed part of an own backup: imported, committed, exported again.
int backup_plaintext(const std::uint8_t* data, std::size_t size);
// The update feed: refused unsigned; signed by the feed key, accepted
// exactly when product, address and hash pass.
int update_feed(const std::uint8_t* data, std::size_t size);
// A web vault service answer (two status bytes, then the body): decoded or
// refused; a sync answer read record by record, the sign-in pieces checked.
int cloud_answer(const std::uint8_t* data, std::size_t size);
// A sealed share envelope: never opens unless sealed to the key.
int share_envelope(const std::uint8_t* data, std::size_t size);
// The QR helper's request and answer framing: read and written back alike.
int qr_framing(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;
    int (*run)(const std::uint8_t*, std::size_t);
};
inline constexpr Target TARGETS[] = {
    {"json_reader", json_reader},       {"vault_document", vault_document}, {"vault_payload", vault_payload},
    {"settings_file", settings_file},   {"otpauth", otpauth},               {"base_codecs", base_codecs},
    {"import_file", import_file},       {"csv_text", csv_text},             {"backup_plaintext", backup_plaintext},
    {"update_feed", update_feed},       {"cloud_answer", cloud_answer},     {"share_envelope", share_envelope},
    {"qr_framing", qr_framing},
};

} // namespace vk::fuzz
