#pragma once
// Base32 (RFC 4648, upper-case alphabet A-Z 2-7) and the recovery key text
// built on it: 32 random bytes shown once as 13 groups of 4 characters.
// Free functions without state; safe on any thread.

#include <QByteArray>
#include <QString>
#include <utility>

namespace vk {

// Base32 without "=" padding: ceil(8n/5) characters for n bytes.
QString b32enc(const QByteArray& b);
// Any case; spaces, "-", "=", tabs and line feeds are ignored wherever they
// stand. Throws DecodeError for anything else that is not base32 and for a
// length that no byte count gives.
QByteArray b32dec(const QString& s);

// A fresh recovery secret (32 bytes) and its text "XXXX-XXXX-...-XXXX".
std::pair<QByteArray, QString> new_recovery_secret();
// The secret behind a recovery key as the user typed it. VaultError when it
// is not 52 letters and digits; DecodeError when one of them is not base32.
QByteArray recovery_text_to_secret(const QString& text);

} // namespace vk
