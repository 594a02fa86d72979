#pragma once
// What a call threw, as text a test compares: vault_error() gives the
// VaultError's own sentence, outcome() names the kind of error before it.

#include <QString>
#include <functional>

#include "vellkeep/core/errors.h"

namespace vk::test {

// The text of the VaultError fn throws, or "<no VaultError>".
template <class F> QString vault_error(F&& fn)
{
    try {
        fn();
    } catch (const VaultError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no VaultError>");
}

// "ok", or what fn threw as "<kind>: <text>" (VaultError, DecodeError,
// WrongPassword).
inline QString outcome(const std::function<void()>& fn)
{
    try {
        fn();
        return QStringLiteral("ok");
    } catch (const VaultError& e) {
        return QStringLiteral("VaultError: ") + QString::fromUtf8(e.what());
    } catch (const DecodeError& e) {
        return QStringLiteral("DecodeError: ") + QString::fromUtf8(e.what());
    } catch (const WrongPassword& e) {
        return QStringLiteral("WrongPassword: ") + QString::fromUtf8(e.what());
    }
}

} // namespace vk::test
