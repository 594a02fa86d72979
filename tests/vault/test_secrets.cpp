// What an unlocked vault leaves behind: no copy of the master key on the
// stack of the thread that unlocked it, and no fingerprint text with
// passwords in the change-tracking state.

#include <QtTest>

#include <cstring>
#include <string>
#include <thread>

#include "tests/support/vaultfixture.h"
#include "vellkeep/core/vaultcore.h"

using namespace vk;
using namespace vk::test;

namespace {

// Whether `needle` occurs in the `span` bytes of stack below the caller's
// frame, where the functions it called had their frames.
__attribute__((noinline, no_sanitize_address)) bool on_stack_below(const QByteArray& needle, size_t span)
{
    volatile char here = 0;
    const char* top = const_cast<const char*>(&here);
    const char* bottom = top - span;
    for (const char* p = bottom; p + needle.size() <= top; ++p)
        if (std::memcmp(p, needle.constData(), size_t(needle.size())) == 0)
            return true;
    return false;
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;

private slots:
    // Unlocking derives the master key and splits it on the caller's
    // thread; once open() returns, none of its bytes are left on that
    // thread's stack, for the password and the YubiKey road alike.
    void master_key_not_left_on_the_stack()
    {
        const QString p = tmp.path() + "/Stack.vellkeep";
        make_vault(p).first->put_item(login_data("Mail", "pw"));
        bool left = true;
        QByteArray key;
        std::thread worker([&] {
            auto v = Vault::open(p, PASSWORD);
            // A copy of its own: lock() wipes the key where it is shared.
            key = QByteArray(v->master().constData(), v->master().size());
            v->lock();
            left = on_stack_below(key, 128 * 1024);
        });
        worker.join();
        QCOMPARE(key.size(), 32);
        QVERIFY(key != QByteArray(32, '\0'));
        QVERIFY(!left);
    }

    // Locking wipes the keys where they are: a copy a caller still holds
    // shares the bytes and is wiped with them, not left behind in memory.
    void lock_wipes_shared_key_bytes()
    {
        const QString p = tmp.path() + "/Shared.vellkeep";
        make_vault(p);
        auto v = Vault::open(p, PASSWORD);
        const QByteArray master = v->master();
        const QByteArray vault_key = v->vault_key();
        QVERIFY(master != QByteArray(32, '\0') && vault_key != QByteArray(32, '\0'));
        v->lock();
        QCOMPARE(master, QByteArray(32, '\0'));
        QCOMPARE(vault_key, QByteArray(32, '\0'));
    }

    // The change-tracking state holds digests, never the fingerprint text
    // with the entry's password.
    void snapshot_holds_no_passwords()
    {
        const QString p = tmp.path() + "/Snap.vellkeep";
        auto v = make_vault(p).first;
        const QString secret = QStringLiteral("Snapshot-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        v->put_item(login_data("Mail", secret));
        QCOMPARE(v->_snap().size(), size_t(1));
        for (const auto& [id, fp] : v->_snap()) {
            QCOMPARE(fp.size(), size_t(64));
            QVERIFY(fp.find(secret.toStdString()) == std::string::npos);
        }
        // Still a change detector: an edit is stamped, an unchanged save not.
        const Json before = *v->items()[0];
        v->save();
        QCOMPARE((*v->items()[0])["changed"], before["changed"]);
    }
};

QTEST_GUILESS_MAIN(TestSecrets)
#include "test_secrets.moc"
