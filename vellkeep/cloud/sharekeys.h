#pragma once
// Sharing keys of a web vault account: its P-256 key pair (the public key
// in the clear on the service, the private key only sealed under the
// account's vault key), sealed envelopes ("2.<E>.<iv>.<sealed>": ECDH with a
// fresh ephemeral key, HKDF-SHA256, AES-256-GCM) and the key fingerprint.
// The formats are the ones the service's browser client reads and writes.
// No state; every function may run on any thread.
//
// Failures: std::invalid_argument for malformed input ("Bad public key",
// "Unknown format", or without text for a text that is not four parts),
// DecodeError for bad base64, KeyError for what the key library refuses,
// WrongPassword when a seal or the private key does not authenticate.

#include <QByteArray>
#include <QString>
#include <memory>
#include <stdexcept>

namespace vk::sharekeys {

inline const QString PRIV_AAD = QStringLiteral("v7q2-vault/private-key");

// A refusal of the key library (a point off the curve, a scalar out of range).
class KeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An opened P-256 private key. Copies share the one key object.
class PrivateKey {
public:
    PrivateKey() = default;
    bool empty() const { return !key_; }
    // The 65-byte uncompressed public point of this key.
    QByteArray raw_public() const;
    // The opaque key of the crypto library (EVP_PKEY*).
    void* handle() const { return key_.get(); }

private:
    friend PrivateKey adopt(void* evp_pkey);
    std::shared_ptr<void> key_;
};

struct KeyPair {
    QString pub_key;   // b64 of the raw public key (88 characters)
    QString priv_key;  // Envelope of the private-key record (243 characters)
    PrivateKey key;
};

// A fresh key pair for an account whose vault key is `vault_key`.
KeyPair new_keypair(const QByteArray& vault_key);
// Opens the account's `privKey` with its vault key; only `d` is read.
PrivateKey open_private(const QByteArray& vault_key, const QString& blob);
// Seals `data` to the holder of the public key `pub_b64`, bound to `aad`.
QString seal(const QString& pub_b64, const QByteArray& data, const QString& aad);
// Opens a sealed envelope with the own private key and own `pubKey` text.
QByteArray unseal(const PrivateKey& priv, const QString& my_pub_b64, const QString& blob, const QString& aad);
// "BA78-16BF-8F01-CFEA-4141": the first 20 hex digits of SHA-256 over the
// decoded public key, in upper case and groups of four.
QString fingerprint(const QString& pub_b64);

namespace detail {
QString b64u(const QByteArray& b);
QByteArray unb64u(const QString& s);
// The 32-byte seal key: HKDF-SHA256(salt = E || R, info "v7q2-vault/seal-v1").
QByteArray seal_key(const QByteArray& eph_raw, const QByteArray& rec_raw, const QByteArray& shared);
// The private scalar as exactly 32 bytes.
QByteArray private_scalar(const PrivateKey& key);
// A private key from its 32-byte (or shorter) big-endian scalar.
PrivateKey key_from_scalar(const QByteArray& scalar);
} // namespace detail

} // namespace vk::sharekeys
