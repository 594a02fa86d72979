#pragma once
// A signing key for update feeds, made fresh for each run, and feed records
// signed with it.

#include <QByteArray>
#include <QString>

#include <memory>

#include "vellkeep/core/json.h"

namespace vk::test {

class FeedKey {
public:
    FeedKey();   // a new Ed25519 key pair
    ~FeedKey();
    FeedKey(const FeedKey&) = delete;
    FeedKey& operator=(const FeedKey&) = delete;

    // The public half as the program holds it: base64url without "=" fill.
    QString public_b64url() const;
    // Ed25519 signature of msg.
    QByteArray sign(const QByteArray& msg) const;
    // `m` with "sig" set to the standard base64 of the signature over its
    // signed message (as the publisher makes it).
    Json signed_record(Json m) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A feed record for version `version` of an installer with this content,
// served at url_prefix + "Vellkeep-Setup-" + version + ".exe"; unsigned.
Json feed_record(const QString& url_prefix, const QString& version, const QByteArray& installer,
                 const QString& notes = QStringLiteral("Faster unlock."));

// SHA-256 of data, lower-case hexadecimal.
QString sha256_hex(const QByteArray& data);

} // namespace vk::test
