// A vault that requires a YubiKey, unlocked through the start window with
// the real responder and OTP client, the key being a soft key at the HID
// feature-report level.

#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "tests/support/softotpkey.h"
#include "tests/support/temphome.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/shell/runbg.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"

using namespace vk;
using namespace vk::test;

Q_DECLARE_METATYPE(std::shared_ptr<vk::VaultInterface>)

class TestYkUnlock : public QObject {
    Q_OBJECT

private slots:
    // The opened signal carries this pointer type. QSignalSpy stores signal arguments as
    // QVariants, so the type has to be known to the meta-type system before unlock() can read the
    // vault back with value().
    void initTestCase() { qRegisterMetaType<std::shared_ptr<VaultInterface>>(); }

    void unlock_data()
    {
        QTest::addColumn<QString>("key");      // how the key behaves when asked
        QTest::addColumn<QString>("status");   // empty: the vault opens
        QTest::newRow("touched") << "touch" << "";
        QTest::newRow("not touched in time") << "timeout" << "The YubiKey wasn't touched in time.";
        QTest::newRow("key gives up") << "gives up" << "YubiKey didn't answer: timed out waiting for touch";
        QTest::newRow("reprogrammed") << "other secret" << "Wrong master password.";
        QTest::newRow("unplugged") << "unplugged" << "None of this vault's YubiKeys answered. Plug one in and touch it.";
    }
    void unlock()
    {
        QFETCH(QString, key);
        QFETCH(QString, status);
        TempHome home;
        SoftOtpBus bus;
        ManualTimers timers;
        YkModule yk(bus.loader(), timers.factory());
        // The test keeps its own pointer to the soft key, so the connection count can still be
        // read at the end of the "unplugged" row.
        auto k = bus.plug("hidraw3", std::make_shared<SoftOtpKey>(802211));

        // Enrol: program slot 2, learn the response to a fresh challenge.
        const QString path = home.path("keyed.vellkeep");
        {
            yk.program_slot2(yk.list_keys().at(0));
            // Listed again after programming, so that info describes the slot as it now stands.
            const KeyInfo info = yk.list_keys().at(0);
            auto [v, recovery] = make_vault(path);
            v->put_item(login_data("Bank", "hunter2"));
            const QByteArray chal = random_bytes(32);
            // The vault is enrolled with the key's real answer to chal, so a key holding another
            // secret can't reproduce it later.
            v->add_yubikey("Desk key", info.serial, chal, yk.challenge(info, chal));
            v->set_require_yubikey(true);
            v->lock();
        }
        // The enrolment's challenge started a timer of its own. Dropping it leaves just the
        // unlock's timers for the checks at the end.
        timers.started.clear();
        if (key == "timeout") {
            k->touch_at_poll = -1;
            // The time-out comes from inside the key's fourth wait poll, so the row needs no real
            // waiting. In "gives up" no timer fires and the key ends the wait itself.
            k->on_wait_poll = [&](int poll) {
                if (poll == 4)
                    timers.fire();
            };
        } else if (key == "gives up") {
            k->touch_at_poll = -1;
            k->gives_up_at_poll = 6;
        } else if (key == "other secret") {
            // The key still answers, but from a new secret. The response is well formed and wrong,
            // hence a password error and not a YubiKey one.
            yk.program_slot2(yk.list_keys().at(0));
        } else if (key == "unplugged") {
            bus.unplug("hidraw3");
        }

        Prefs seed;
        seed.d["recent"] = Json::array({u8(path)});
        // Saved before prefs is constructed, so that the window finds the vault among the recent
        // ones and starts on its unlock page.
        seed.save();
        Prefs prefs;
        StartWindow w(prefs, &yk);
        w.show();
        QSignalSpy opened(&w, &StartWindow::opened);
        QCOMPARE(w.stack->currentWidget(), w.p_unlock);
        w.pw->setText(QString::fromUtf8(PASSWORD));
        QTest::keyClick(w.pw, Qt::Key_Return);
        if (status.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(opened.count(), 1, 30000);
            auto v = opened.at(0).at(0).value<std::shared_ptr<VaultInterface>>();
            QCOMPARE(v->path(), path);
            QCOMPARE(int(v->live().size()), 1);
        } else {
            // Both conditions are needed: the progress text must be gone and the button usable
            // again before the final status is compared.
            QTRY_VERIFY_WITH_TIMEOUT(w.unlock_btn->isEnabled() && !w.status->text().startsWith("Unlocking"), 30000);
            QCOMPARE(w.status->text(), status);
            QCOMPARE(opened.count(), 0);
        }
        // Waits out the background work, so the timers and the connection count are read after the
        // key is done with. With no key plugged in, no challenge is made and the loop has nothing
        // to check.
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        for (const auto& t : timers.started)
            QVERIFY(t->cancelled);
        QCOMPARE(k->open_connections, 0);
    }
};

QTEST_MAIN(TestYkUnlock)
#include "test_ykunlock.moc"
