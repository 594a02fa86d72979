#pragma once
// Fixtures of the start-window and controller tests: vault files with the
// cheap key derivation, a hardware-key module over the soft YubiKey, and a
// prompter hand that stores the recovery key shown at creation.

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>

#include <atomic>
#include <memory>

#include "tests/support/keyhand.h"
#include "tests/support/testprompter.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/keys/yubikey.h"
#include "vellkeep/shell/ui.h"

namespace vk::test {

// The soft YubiKey that the YubiKey vaults of these tests are enrolled with.
inline const SoftYubiKey& soft_key()
{
    static const SoftYubiKey key = SoftYubiKey::make(4711);
    return key;
}

// A vault file at `path` with one note; returns its recovery key.
inline QString make_note_vault(const QString& path, const QString& password)
{
    auto [v, key] = make_vault(path, password);
    v->put_item(new_item(QStringLiteral("note")));
    v->lock();
    return key;
}

// A vault that requires the soft YubiKey; returns its recovery key.
inline QString make_yubikey_vault(const QString& path, const QString& password)
{
    auto [v, key] = make_vault(path, password);
    v->put_item(new_item(QStringLiteral("note")));
    enroll(*v, soft_key());
    v->set_require_yubikey(true);
    v->lock();
    return key;
}

// How the plugged-in YubiKey behaves when asked.
enum class SoftKey { Present, Absent, Wrong, TimedOut };

// A hardware-key module over the soft YubiKey (or a wrong one, none, or one
// that is never touched). With a gate, each answer first waits until the
// test releases the gate.
class SoftYk : public YkModule {
public:
    explicit SoftYk(SoftKey how, std::shared_ptr<QSemaphore> gate = {}) : how_(how), gate_(std::move(gate)) {}

    YubiKeyResponse responder(std::function<void()>) override
    {
        std::vector<SoftYubiKey> plugged;
        if (how_ == SoftKey::Present || how_ == SoftKey::TimedOut)
            plugged.push_back(soft_key());
        else if (how_ == SoftKey::Wrong)
            plugged.push_back(SoftYubiKey::make(soft_key().serial));   // same serial, other secret
        YubiKeyResponse inner = soft_responder(plugged);
        return [this, inner](const Json& slot) -> std::optional<QByteArray> {
            ++asked;
            if (gate_)
                gate_->acquire();
            if (how_ == SoftKey::TimedOut)
                throw YubiKeyError("The YubiKey wasn't touched in time.");
            return inner(slot);
        };
    }

    std::atomic<int> asked{0};

private:
    SoftKey how_;
    std::shared_ptr<QSemaphore> gate_;
};

inline void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

} // namespace vk::test
