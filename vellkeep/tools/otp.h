#pragma once
// One-time codes: the parameters of a two-step key (an otpauth URI or a
// bare base32 key) and its current time-based code (RFC 6238, with the
// dynamic truncation of RFC 4226).

#include <QByteArray>
#include <QString>
#include <optional>

namespace vk {

struct TotpParams {
    QByteArray key;  // the shared secret, at least one byte
    int digits = 6;  // 6, 7 or 8
    int period = 30; // seconds, 1 to 300
    QString algo = QStringLiteral("sha1"); // "sha1", "sha256" or "sha512"
    QString issuer;  // trimmed, may be empty
    QString account; // trimmed, may be empty
};

// A code and its countdown.
struct TotpCode {
    QString code;     // exactly `digits` decimal characters
    int seconds_left; // 1 to period
    int period;
};

// Parses a key text (a null text counts as empty). Throws VaultError with
// the sentence for the user when the text is no usable key.
TotpParams parse_totp(const QString& s);

// The code of key text `s` at `now` (seconds since the epoch, with a
// fraction; the current time when absent). Throws what parse_totp throws.
TotpCode totp(const QString& s, std::optional<double> now = std::nullopt);

} // namespace vk
