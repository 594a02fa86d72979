#pragma once
// A software CTAP2 security key behind libfido2's transport functions:
// getInfo, clientPIN (PIN protocol 1: key agreement, PIN token, retries)
// and getAssertion with hmac-secret, signing with ES256 through OpenSSL,
// its CBOR read and written with libcbor. Installed as the device list of
// the security-key code for as long as a SoftFidoBus lives.

#include <QByteArray>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

struct cbor_item_t;

namespace vk::test {

class SoftFido {
public:
    struct Credential {
        QByteArray id;
        std::string rp_id;
        std::shared_ptr<EVP_PKEY> key;   // P-256
        QByteArray cred_random;          // the hmac-secret of the credential
    };

    SoftFido();
    // A new credential for `rp_id`; returns it.
    const Credential& add_credential(const std::string& rp_id);
    const Credential* credential(const QByteArray& id) const;

    // Knobs.
    std::optional<std::string> pin;  // set: the key has a PIN
    int retries = 8;
    bool touched = true;             // the user touches the key
    bool never_answers = false;      // an assertion never comes back

    // What the key saw.
    int assertions = 0;              // with user presence
    int probes = 0;                  // silent ones
    int cancels = 0;
    int wrong_pins = 0;
    std::vector<QByteArray> last_allow;
    QByteArray last_cdh;
    QByteArray last_salt;            // decrypted hmac-secret salt
    bool last_uv = false;
    int last_rx_ms = 0;

    // The transport (called by libfido2).
    int tx(std::uint8_t cmd, const unsigned char* buf, std::size_t n);
    int rx(std::uint8_t cmd, unsigned char* buf, std::size_t n, int ms);

    std::vector<Credential> credentials;

private:
    std::vector<std::uint8_t> handle(const unsigned char* buf, std::size_t n);
    std::vector<std::uint8_t> client_pin(const cbor_item_t* req);
    std::vector<std::uint8_t> get_assertion(const cbor_item_t* req);
    std::vector<std::uint8_t> get_info();
    void new_key_agreement();
    QByteArray shared_secret(const cbor_item_t* cose) const;

    std::mutex m_;
    std::vector<std::uint8_t> reply_;
    bool reply_is_assertion_ = false;
    std::shared_ptr<EVP_PKEY> agreement_;
    QByteArray pin_token_;
};

// Soft keys by device path, served to get_assertion() while this lives.
class SoftFidoBus {
public:
    SoftFidoBus();
    ~SoftFidoBus();
    std::shared_ptr<SoftFido> plug(const std::string& path);
    std::vector<std::pair<std::string, std::shared_ptr<SoftFido>>> keys;
};

// ES256 check of an assertion signature over authData || SHA-256(clientData).
bool verify_es256(EVP_PKEY* key, const QByteArray& auth_data, const QByteArray& client_data, const QByteArray& sig);
QByteArray hmac_sha256(const QByteArray& key, const QByteArray& message);
QByteArray sha256_of(const QByteArray& b);
// The raw uncompressed P-256 point of a credential's key (the form an
// account's "keys" record holds, base64).
QByteArray public_point(EVP_PKEY* key);
// The PRF output the soft key gives for the WebAuthn PRF input `salt`.
QByteArray prf_output(const SoftFido::Credential& cred, const QByteArray& salt);

} // namespace vk::test
