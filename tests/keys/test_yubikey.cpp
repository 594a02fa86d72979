// The YubiKey client against a software key that speaks the OTP framing at
// the HID feature-report level: listing, slot-2 programming, the
// challenge with its touch wait and time-out, and the unlock responder.

#include <QtTest>

#include <random>

#include "tests/support/softotpkey.h"
#include "tests/support/vaultfixture.h"
#include "tests/support/temphome.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/keys/otp.h"
#include "vellkeep/keys/yubikey.h"

using namespace vk;
using namespace vk::test;

// Lets the data tables hold an optional serial as a column and QFETCH take it out again.
Q_DECLARE_METATYPE(std::optional<std::int64_t>)

namespace {

// Runs fn and turns its outcome into one comparable string. A YubiKeyError gives its bare message,
// while another standard exception gets the prefix "other: ", so a test also sees which kind was
// thrown.
QString error_of(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const YubiKeyError& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// A bus with soft keys and a module over it, with manual timers.
struct Rig {
    SoftOtpBus bus;
    ManualTimers timers;
    // Declared after bus and timers because its initialiser uses both, and members are initialised
    // in the order of declaration.
    YkModule yk{bus.loader(), timers.factory()};

    // Passing nullopt makes a key that hides its serial. The returned pointer shares the key with
    // the bus, so a test can change its behaviour while it is plugged in.
    std::shared_ptr<SoftOtpKey> plug(const std::string& path, std::optional<std::uint32_t> serial = 1234567)
    {
        return bus.plug(path, std::make_shared<SoftOtpKey>(serial));
    }
    // A key with a known slot-2 secret.
    std::shared_ptr<SoftOtpKey> plug_programmed(const std::string& path, std::optional<std::uint32_t> serial,
                                                bool touch = true)
    {
        auto k = plug(path, serial);
        k->set_slot2(random_bytes(20), touch);
        return k;
    }
    // Lists afresh at each call, so the result shows slot 2 as it is at that moment. Call it again
    // after programming. It throws unless exactly one key is found, so that a test can't go on
    // with the wrong one.
    KeyInfo only_key()
    {
        auto keys = yk.list_keys();
        if (keys.size() != 1)
            throw std::runtime_error("expected one key");
        return keys.front();
    }
};

// Builds the JSON key slot that a responder receives. The challenge travels as base64 text, and a
// missing serial is written as an explicit null. The form without the member is covered in
// responder_slot_forms().
Json slot(std::optional<std::int64_t> serial, const QByteArray& challenge)
{
    Json s = Json::object();
    s["id"] = "0123456789ab";
    if (serial)
        s["serial"] = *serial;
    else
        s["serial"] = nullptr;
    s["challenge"] = b64(challenge).toStdString();
    return s;
}

} // namespace

class TestYubiKey : public QObject {
    Q_OBJECT

private slots:
    // ---- framing ----

    void crc_known_answer()
    {
        // CRC-16/X-25 of "123456789" is 0x906E; the key's CRC is that
        // before the final inversion.
        const QByteArray s("123456789");
        QCOMPARE(otp::crc16(reinterpret_cast<const std::uint8_t*>(s.constData()), 9), std::uint16_t(0x6F91));
        // Data followed by its inverted CRC leaves the fixed residual.
        QByteArray d = random_bytes(22);
        auto* p = reinterpret_cast<std::uint8_t*>(d.data());
        const std::uint16_t c = std::uint16_t(~otp::crc16(p, 20));
        // The CRC goes in low byte first: an inverted value of 0x906E is stored as 6E 90. With the
        // bytes swapped, the check over all 22 would not reach the residual.
        p[20] = std::uint8_t(c & 0xFF);
        p[21] = std::uint8_t(c >> 8);
        QCOMPARE(otp::crc16(p, 22), otp::CRC_OK_RESIDUAL);
    }

    void config_layout()
    {
        std::uint8_t secret[20];
        // Byte i holds i + 1, so a value found in the config names its source: 1 at c[22] is
        // secret byte 0, 16 at c[37] is byte 15, and 17 at c[16] is byte 16. A shifted or swapped
        // part shows at once.
        for (int i = 0; i < 20; ++i)
            secret[i] = std::uint8_t(i + 1);
        for (bool touch : {true, false}) {
            const otp::SecureBytes c = otp::hmac_sha1_config(secret, touch);
            QCOMPARE(c.size(), std::size_t(58));
            // The CRC covers the first 52 bytes, its own two included. The six bytes after them
            // lie outside it and are checked separately below.
            QCOMPARE(otp::crc16(c.data(), 52), otp::CRC_OK_RESIDUAL);
            QCOMPARE(int(c[22]), 1);    // key[0]
            QCOMPARE(int(c[37]), 16);   // key[15]
            QCOMPARE(int(c[16]), 17);   // uid[0] holds the key's last 4 bytes
            QCOMPARE(int(c[19]), 20);
            QCOMPARE(int(c[45]), 0x24); // serial visible to the host, updatable
            QCOMPARE(int(c[46]), 0x40); // challenge-response
            // The two values differ only in bit 0x08, the touch flag: 0x26 | 0x08 is 0x2E.
            QCOMPARE(int(c[47]), touch ? 0x2E : 0x26);  // HMAC, variable length, touch
            for (int i = 38; i < 44; ++i)
                QCOMPARE(int(c[std::size_t(i)]), 0);   // no access code
            for (int i = 52; i < 58; ++i)
                QCOMPARE(int(c[std::size_t(i)]), 0);   // no current access code either
        }
    }

    // ---- challenge-response ----

    void rfc2202_vectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("mac");
        // Rows keep the RFC's case numbers. Cases 4, 6 and 7 are left out because their keys are
        // longer than the 20 bytes a slot holds.
        QTest::newRow("1") << QByteArray(20, '\x0b') << QByteArray("Hi There")
                           << hex("b617318655057264e28bc0b6fb378c8ef146be00");
        // A short key works as the same key padded with zero bytes.
        QTest::newRow("2") << QByteArray("Jefe").append(QByteArray(16, '\0'))
                           << QByteArray("what do ya want for nothing?")
                           << hex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
        QTest::newRow("3") << QByteArray(20, '\xaa') << QByteArray(50, '\xdd')
                           << hex("125d7342b9ac11cd91a39af48aa17b4f63f175d3");
        QTest::newRow("5") << QByteArray(20, '\x0c') << QByteArray("Test With Truncation")
                           << hex("4c1a03424b55e07fe7f27be1d58bb9324a9a5a04");
    }
    void rfc2202_vectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, mac);
        Rig r;
        // No touch is asked for, so the answer comes without a wait. The MAC still passes through
        // the whole path of listing, framing the challenge and reading the response.
        r.plug("k")->set_slot2(key, false);
        QCOMPARE(r.yk.challenge(r.only_key(), data), mac);
    }

    // The key drops trailing bytes equal to the frame's last byte: the
    // padding keeps every challenge whole.
    void challenge_is_hashed_whole_data()
    {
        QTest::addColumn<QByteArray>("chal");
        QTest::newRow("32 random") << random_bytes(32);
        // With zero padding the key would strip this back to "abc" and hash three bytes in place
        // of six. The next row is the same trap for a padding byte of 1, so no fixed value can
        // serve both.
        QTest::newRow("ends in zero") << QByteArray("abc").append(QByteArray(3, '\0'));
        QTest::newRow("ends in one") << QByteArray("abc").append(QByteArray(3, '\x01'));
        QTest::newRow("all zero") << QByteArray(32, '\0');
        // The longest challenge accepted: it leaves one byte of the 64-byte frame for padding,
        // which the key needs to find the end.
        QTest::newRow("63 bytes") << QByteArray(63, '\x07');
        QTest::newRow("one byte") << QByteArray(1, '\0');
        QTest::newRow("empty") << QByteArray();
    }
    void challenge_is_hashed_whole()
    {
        QFETCH(QByteArray, chal);
        Rig r;
        auto k = r.plug_programmed("k", 1);
        QCOMPARE(r.yk.challenge(r.only_key(), chal), k->hmac2(chal));
        // Compares what the key was left with after stripping the padding, so a failure shows
        // whether the challenge or the hashing went wrong.
        QCOMPARE(k->last_challenge, chal);
    }

    // At 64 bytes no room is left for a padding byte, so the call has to fail before the key is
    // asked; the challenge count stays 0.
    void overlong_challenge_refused()
    {
        Rig r;
        auto k = r.plug_programmed("k", 1);
        const QString e = error_of([&] { r.yk.challenge(r.only_key(), QByteArray(64, 'x')); });
        QVERIFY2(e.startsWith("YubiKey didn't answer: "), qPrintable(e));
        QCOMPARE(k->challenges, 0);
    }

    void touch_wait_data()
    {
        QTest::addColumn<int>("touch_at");     // -1: never
        QTest::addColumn<int>("gives_up_at");  // -1: never
        QTest::addColumn<int>("fire_at");      // the time-out fires at this poll (-1: never)
        QTest::addColumn<int>("unplug_at");    // pulled out at this poll (-1: never)
        QTest::addColumn<QString>("error");    // empty: answers
        QTest::newRow("touched at once") << 2 << -1 << -1 << -1 << "";
        QTest::newRow("touched late") << 40 << -1 << -1 << -1 << "";
        QTest::newRow("never touched") << -1 << -1 << 5 << -1 << "The YubiKey wasn't touched in time.";
        QTest::newRow("key gives up first") << -1 << 8 << -1 << -1
                                            << "YubiKey didn't answer: timed out waiting for touch";
        QTest::newRow("unplugged mid-wait") << -1 << -1 << -1 << 3 << "YubiKey didn't answer: the device is gone";
    }
    void touch_wait()
    {
        QFETCH(int, touch_at);
        QFETCH(int, gives_up_at);
        QFETCH(int, fire_at);
        QFETCH(int, unplug_at);
        QFETCH(QString, error);
        Rig r;
        auto k = r.plug_programmed("k", 1);
        const KeyInfo info = r.only_key();
        k->touch_at_poll = touch_at;
        k->gives_up_at_poll = gives_up_at;
        // The hook is called from the key's own poll, inside challenge(). Events therefore fall at
        // an exact poll and the test needs no sleeping. A value of -1 matches no poll, which
        // switches that event off.
        k->on_wait_poll = [&](int poll) {
            if (poll == fire_at)
                r.timers.fire();
            // Only the flag changes, while the connection is already open. This is a key pulled
            // out in the middle of a wait, not one missing from the start.
            if (poll == unplug_at)
                k->plugged = false;
        };
        int touched = 0;
        const QByteArray chal = random_bytes(32);
        QByteArray got;
        const QString e = error_of([&] { got = r.yk.challenge(info, chal, [&] { ++touched; }); });
        // Checked first, because the lines below index the list.
        QCOMPARE(r.timers.started.size(), std::size_t(1));
        QCOMPARE(r.timers.started[0]->seconds, 20.0);
        QVERIFY(r.timers.started[0]->cancelled);       // on every path
        QCOMPARE(k->open_connections, 0);               // closed on every path
        QCOMPARE(touched, 1);                           // once, however long the wait
        if (error.isEmpty()) {
            QCOMPARE(e, QString("no error"));
            QCOMPARE(got, k->hmac2(chal));
            // Cancelling the timer must not set the stop event, or a finished challenge would look
            // like one that had timed out.
            QVERIFY(!r.timers.started[0]->stop->is_set());
        } else {
            QCOMPARE(e, error);
        }
        if (fire_at > 0)
            QCOMPARE(k->aborted, 1);   // the key's wait was ended, not left blinking
    }

    void no_touch_callback_without_touch_slot()
    {
        Rig r;
        auto k = r.plug_programmed("k", 1, false);
        int touched = 0;
        QCOMPARE(r.yk.challenge(r.only_key(), "abc", [&] { ++touched; }), k->hmac2("abc"));
        QCOMPARE(touched, 0);
        // A key that works a while without a touch counts as busy: once.
        k->busy_polls = 5;
        QCOMPARE(r.yk.challenge(r.only_key(), "abc", [&] { ++touched; }), k->hmac2("abc"));
        // The count runs over both challenges. The first added nothing, so 1 means that five busy
        // polls led to a single call.
        QCOMPARE(touched, 1);
    }

    void on_touch_failure_data()
    {
        QTest::addColumn<bool>("after_timeout");
        QTest::addColumn<QString>("error");
        QTest::newRow("before the time-out") << false << "YubiKey didn't answer: window gone";
        QTest::newRow("after the time-out") << true << "The YubiKey wasn't touched in time.";
    }
    // An exception from the touch callback must end the challenge like other failures: reported as
    // a YubiKeyError, with the timer cancelled and the connection closed.
    void on_touch_failure()
    {
        QFETCH(bool, after_timeout);
        QFETCH(QString, error);
        Rig r;
        auto k = r.plug_programmed("k", 1);
        k->touch_at_poll = -1;
        int calls = 0;
        const QString e = error_of([&] {
            r.yk.challenge(r.only_key(), "abc", [&] {
                ++calls;
                // Firing before the throw makes both failures true at once. The time-out then
                // decides the message, and "window gone" isn't reported.
                if (after_timeout)
                    r.timers.fire();
                throw std::runtime_error("window gone");
            });
        });
        QCOMPARE(e, error);
        QCOMPARE(calls, 1);
        QVERIFY(r.timers.started[0]->cancelled);
        QCOMPARE(k->open_connections, 0);
    }

    void real_timer_sets_and_cancels()
    {
        auto fired = std::make_shared<CancelEvent>();
        auto t = start_cancel_timer(0.0, fired);
        // The 30 seconds are only an upper limit for a slow machine. A delay of 0 should set the
        // event almost at once.
        QVERIFY(fired->wait_for(std::chrono::seconds(30)));
        // Cancelling a timer that has already fired must be harmless, as must cancelling twice,
        // which is tried on the second timer.
        t->cancel();
        auto quiet = std::make_shared<CancelEvent>();
        // An hour is far beyond the test's run, so the event could only be set by cancel() itself,
        // and that must not happen.
        auto u = start_cancel_timer(3600.0, quiet);
        u->cancel();
        u->cancel();
        QVERIFY(!quiet->is_set());
    }

    // ---- listing ----

    void listing_data()
    {
        QTest::addColumn<std::optional<std::int64_t>>("serial");  // nullopt: hidden
        QTest::addColumn<int>("slot2");          // 0 empty, 1 no touch, 2 touch
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("touch");
        QTest::newRow("serial, touch") << std::optional<std::int64_t>(1234567) << 2
                                       << QString::fromUtf8("YubiKey 5.4.3 · serial 1234567") << true << true;
        QTest::newRow("no touch") << std::optional<std::int64_t>(99) << 1
                                  << QString::fromUtf8("YubiKey 5.4.3 · serial 99") << true << false;
        QTest::newRow("slot 2 empty") << std::optional<std::int64_t>(99) << 0
                                      << QString::fromUtf8("YubiKey 5.4.3 · serial 99") << false << false;
        QTest::newRow("serial hidden") << std::optional<std::int64_t>() << 2 << "YubiKey 5.4.3" << true << true;
        // Serial 0 is left out of the label like a hidden one, but the serial field must still
        // hold 0 and not nullopt. The responder relies on that difference.
        QTest::newRow("serial 0") << std::optional<std::int64_t>(0) << 2 << "YubiKey 5.4.3" << true << true;
    }
    void listing()
    {
        QFETCH(std::optional<std::int64_t>, serial);
        QFETCH(int, slot2);
        QFETCH(QString, label);
        QFETCH(bool, configured);
        QFETCH(bool, touch);
        Rig r;
        // The soft key takes an unsigned 32-bit serial and KeyInfo holds a signed 64-bit one, so
        // the value is converted, and only when there is one.
        auto k = r.plug("dev0", serial ? std::optional<std::uint32_t>(std::uint32_t(*serial)) : std::nullopt);
        if (slot2)
            k->set_slot2(random_bytes(20), slot2 == 2);
        const auto keys = r.yk.list_keys();
        QCOMPARE(keys.size(), std::size_t(1));
        QCOMPARE(keys[0].serial, serial);
        QCOMPARE(keys[0].version, QString("5.4.3"));
        QCOMPARE(keys[0].label(), label);
        QCOMPARE(keys[0].slot2_configured, configured);
        QCOMPARE(keys[0].slot2_touch, touch);
        // The device path has to come along in the KeyInfo: program_slot2() refuses a key without
        // it.
        QCOMPARE(keys[0]._dev, std::optional<std::string>("dev0"));
        QCOMPARE(k->open_connections, 0);
    }

    void listing_order_and_empty()
    {
        Rig r;
        // No key plugged in is an empty list, not an error.
        QVERIFY(r.yk.list_keys().empty());
        r.plug("a", 1);
        r.plug("b", 2)->version = {4, 3, 7};
        const auto keys = r.yk.list_keys();
        QCOMPARE(keys.size(), std::size_t(2));
        QCOMPARE(keys[0].serial, std::optional<std::int64_t>(1));
        QCOMPARE(keys[1].label(), QString::fromUtf8("YubiKey 4.3.7 · serial 2"));
    }

    // One device that can't be opened fails the entire listing, even when an earlier one was read
    // without trouble. No partial list is returned, and the connection to the first key must be
    // closed all the same.
    void listing_fails_whole()
    {
        Rig r;
        auto first = r.plug("a", 1);
        r.bus.broken.push_back("b");
        QCOMPARE(error_of([&] { r.yk.list_keys(); }),
                 QString("Couldn't talk to the YubiKey (no such device). Unplug it, plug it back in, and close other "
                         "YubiKey tools."));
        QCOMPARE(first->open_connections, 0);
        // The enumeration's own failure passes unchanged.
        r.bus.enumerate_fails = "hidraw is gone";
        QCOMPARE(error_of([&] { r.yk.list_keys(); }), QString("other: hidraw is gone"));
    }

    void support_missing_every_call()
    {
        int loads = 0;
        bool works = false;
        SoftOtpBus bus;
        // The loader is called on first use, not by the constructor: the four failing calls below
        // make exactly four loads.
        YkModule yk([&]() -> std::shared_ptr<otp::Transport> {
            ++loads;
            if (!works)
                throw std::runtime_error("libhidapi-hidraw.so.0 not found");
            return bus.transport();
        });
        const QString want = "YubiKey support isn't available: libhidapi-hidraw.so.0 not found";
        QCOMPARE(error_of([&] { yk.list_keys(); }), want);
        // The device "x" doesn't exist, but loading fails before it is looked for. The message
        // also comes through as it is, without the "Couldn't program slot 2" wording.
        QCOMPARE(error_of([&] { yk.program_slot2(KeyInfo{1, "5.4.3", false, false, "x"}); }), want);
        QCOMPARE(error_of([&] { yk.challenge(KeyInfo{1, "5.4.3", true, true, "x"}, "abc"); }), want);
        QCOMPARE(error_of([&] { yk.responder(); }), want);
        QCOMPARE(loads, 4);   // a failed load is tried again
        works = true;
        QVERIFY(yk.list_keys().empty());
        QVERIFY(yk.list_keys().empty());
        QCOMPARE(loads, 5);   // loaded once, kept
    }

    // ---- programming ----

    void program_slot2_data()
    {
        QTest::addColumn<bool>("require_touch");
        QTest::newRow("touch") << true;
        QTest::newRow("no touch") << false;
    }
    void program_slot2()
    {
        QFETCH(bool, require_touch);
        Rig r;
        // Slot 2 starts out requiring touch in both rows, so "no touch" proves that programming
        // replaces the old flag and doesn't merely add to it.
        auto k = r.plug_programmed("k", 5, true);
        const QByteArray chal = random_bytes(32);
        const QByteArray before = r.yk.challenge(r.only_key(), chal);
        // Copied before programming, since k->slot2 is overwritten in place.
        const QByteArray old_secret = k->slot2.secret;
        r.yk.program_slot2(r.only_key(), require_touch);
        const KeyInfo after = r.only_key();
        QVERIFY(after.slot2_configured);
        QCOMPARE(after.slot2_touch, require_touch);
        QVERIFY(k->slot2.lt64);
        QCOMPARE(k->slot2.secret.size(), 20);
        QVERIFY(k->slot2.secret != old_secret);
        // Rules out a buffer that was never filled. The comparison with the old random secret
        // alone would let zeros pass.
        QVERIFY(k->slot2.secret != QByteArray(20, '\0'));
        // The old secret's responses no longer match.
        const QByteArray now = r.yk.challenge(after, chal);
        QVERIFY(now != before);
        // Calculated here from the secret the key really holds, so the key's answer is checked
        // against a separate HMAC.
        QCOMPARE(now, hmac_sha1(k->slot2.secret, chal));
        QCOMPARE(k->open_connections, 0);
    }

    void program_slot2_refused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("access code") << "access" << "the key refused the command";
        QTest::newRow("firmware refuses") << "firmware" << "the key refused the command";
        QTest::newRow("no device handle") << "nodev" << "the key's device is unknown";
        QTest::newRow("key gone") << "gone" << "no such device";
    }
    void program_slot2_refused()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        Rig r;
        auto k = r.plug_programmed("k", 5, true);
        const QByteArray secret = k->slot2.secret;
        // Listed while all is still well, then things are made to fail. In the "gone" row the
        // KeyInfo therefore names a device that is no longer there.
        KeyInfo key = r.only_key();
        if (how == "access")
            k->set_access_code(2, {1, 2, 3, 4, 5, 6});
        else if (how == "firmware")
            k->refuse_config = true;
        else if (how == "nodev")
            key._dev.reset();
        else
            r.bus.unplug("k");
        QCOMPARE(error_of([&] { r.yk.program_slot2(key); }),
                 "Couldn't program slot 2: " + reason + ". If slot 2 has an access code, clear it with YubiKey Manager first.");
        // A refused command must leave the old secret in place, or vaults enrolled with it would
        // stop opening. The test's own pointer lets this be read even from an unplugged key.
        QCOMPARE(k->slot2.secret, secret);   // slot 2 untouched
        QCOMPARE(k->open_connections, 0);
    }

    // ---- the responder ----

    // Keys: "s<serial>" a configured key with that serial, "h" a configured
    // key hiding its serial, "e<serial>" a key with slot 2 empty.
    void responder_picks_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<std::optional<std::int64_t>>("slot_serial");
        QTest::addColumn<int>("asked");   // index of the key asked, -1: none (no value)
        using S = std::optional<std::int64_t>;
        QTest::newRow("none plugged") << QStringList{} << S(7) << -1;
        QTest::newRow("serial matches") << QStringList{"s5", "s7"} << S(7) << 1;
        QTest::newRow("serial not plugged") << QStringList{"s5"} << S(7) << -1;
        QTest::newRow("no serial, one key") << QStringList{"s5"} << S() << 0;
        // Without a serial in the slot a choice must be unambiguous. One configured key is asked,
        // two with serials are not, and in the next row the hidden key is preferred to the one
        // whose serial is known.
        QTest::newRow("no serial, two keys") << QStringList{"s5", "s7"} << S() << -1;
        QTest::newRow("no serial, hidden key") << QStringList{"s5", "h"} << S() << 1;
        // A slot that names a serial is not tried on a key that hides its own, even when that key
        // is the only one.
        QTest::newRow("hidden key, slot with serial") << QStringList{"h"} << S(5) << -1;
        QTest::newRow("serial 0 matches 0") << QStringList{"s3", "s0"} << S(0) << 1;
        // Guards against treating 0 as "no serial". That would make s3 the single candidate and
        // ask it, where the right outcome is no value.
        QTest::newRow("serial 0 is a serial") << QStringList{"s3"} << S(0) << -1;
        QTest::newRow("slot 2 empty never asked") << QStringList{"e7"} << S(7) << -1;
        // Keys with an empty slot 2 drop out before the candidates are counted, so s7 is alone
        // here and gets asked.
        QTest::newRow("empty one doesn't count") << QStringList{"e5", "s7"} << S() << 1;
        QTest::newRow("same serial twice: the later") << QStringList{"s7", "s7"} << S(7) << 1;
    }
    void responder_picks()
    {
        QFETCH(QStringList, keys);
        QFETCH(std::optional<std::int64_t>, slot_serial);
        QFETCH(int, asked);
        Rig r;
        std::vector<std::shared_ptr<SoftOtpKey>> plugged;
        for (int i = 0; i < keys.size(); ++i) {
            const QString& d = keys[i];
            std::optional<std::uint32_t> serial;
            // The letter is cut off and the rest is the number: "s7" and "e7" both give 7. A key
            // marked "h" keeps an empty optional.
            if (d != "h")
                serial = d.mid(1).toUInt();
            auto k = r.plug("dev" + std::to_string(i), serial);
            if (!d.startsWith('e'))
                k->set_slot2(random_bytes(20), true);
            plugged.push_back(k);
        }
        // Made after all the keys are plugged in, because a responder knows only the keys present
        // when it was created.
        const YubiKeyResponse cb = r.yk.responder();
        const QByteArray chal = random_bytes(32);
        const std::optional<QByteArray> got = cb(slot(slot_serial, chal));
        int total = 0;
        for (const auto& k : plugged)
            total += k->challenges;
        // No matching key is reported as an empty optional, not as an exception. The total of 0
        // shows that no key was tried on the way.
        if (asked < 0) {
            QVERIFY(!got);
            QCOMPARE(total, 0);
        } else {
            QVERIFY(got);
            QCOMPARE(*got, plugged[std::size_t(asked)]->hmac2(chal));
            QCOMPARE(plugged[std::size_t(asked)]->challenges, 1);
            // Together with the count of 1 above, this proves that no other key was asked. A
            // needless challenge would set a second key waiting for touch.
            QCOMPARE(total, 1);
        }
    }

    void responder_slot_forms()
    {
        Rig r;
        auto k = r.plug_programmed("k", 5);
        const YubiKeyResponse cb = r.yk.responder();
        const QByteArray chal = random_bytes(32);
        Json no_member = slot(5, chal);
        no_member.erase("serial");
        QCOMPARE(cb(no_member), std::optional<QByteArray>(k->hmac2(chal)));   // absent: no serial
        Json text = slot(5, chal);
        // The plugged key does have serial 5, but text isn't converted. Nor does it count as a
        // missing serial, which would have asked this single key.
        text["serial"] = "5";
        QVERIFY(!cb(text));                                                   // not a serial
        Json bad = slot(5, chal);
        bad["challenge"] = "not base64!";
        // The valid slot above has already used one challenge, so the check is that the count
        // doesn't move from here on.
        const int before = k->challenges;
        QVERIFY(error_of([&] { cb(bad); }).startsWith("other: "));            // not a YubiKeyError
        Json missing = slot(5, chal);
        missing.erase("challenge");
        QVERIFY(error_of([&] { cb(missing); }).startsWith("other: "));
        QCOMPARE(k->challenges, before);                                      // no key asked
    }

    void responder_snapshot_and_failures()
    {
        Rig r;
        const YubiKeyResponse empty = r.yk.responder();
        auto k = r.plug_programmed("k", 5);
        QVERIFY(!empty(slot(5, "abc")));                  // plugged after: not seen
        const YubiKeyResponse cb = r.yk.responder();
        QCOMPARE(*cb(slot(5, "abc")), k->hmac2("abc"));   // a new responder sees it
        int touched = 0;
        const YubiKeyResponse with_touch = r.yk.responder([&] { ++touched; });
        with_touch(slot(5, "abc"));
        with_touch(slot(5, "abc"));
        QCOMPARE(touched, 2);                             // once per challenge
        r.bus.unplug("k");
        // cb still has the key in its snapshot, so the key is tried and fails with an error. A key
        // absent from the snapshot gives an empty optional instead.
        QVERIFY(error_of([&] { cb(slot(5, "abc")); }).startsWith("YubiKey didn't answer: "));
        r.bus.broken.push_back("gone");
        // Creating a responder lists the keys, so a listing failure comes out of responder()
        // itself, before any slot is looked at.
        QVERIFY(error_of([&] { r.yk.responder(); }).startsWith("Couldn't talk to the YubiKey ("));
    }

    // A device that answers with random reports: every call ends, with a
    // response or a YubiKeyError, and nothing crashes.
    void hostile_device_is_bounded()
    {
        struct Noise : otp::Connection {
            // Both pointers are borrowed: open() fills them in, and the bus and the timers outlive
            // each connection.
            std::mt19937* rng;
            ManualTimers* timers;
            int reads = 0;
            otp::Report get_feature() override
            {
                // Reads are counted per connection, so one that is kept open meets a time-out at
                // its 300th read, its 600th and so on.
                if (++reads % 300 == 0)
                    timers->fire();   // the time-out, for a wait that never ends
                otp::Report r;
                for (auto& b : r)
                    b = std::uint8_t((*rng)());
                // Mostly plausible flags, so that the reading loops are driven.
                const std::uint8_t pick = std::uint8_t((*rng)() % 5);
                // Byte 7 carries the flags. Three picks in five force a plausible value: 0, 0x20,
                // or 0x40 with five random low bits, so a random 0xB3 becomes 0x53. The other two
                // leave the byte fully random.
                r[7] = pick == 0 ? 0 : pick == 1 ? std::uint8_t(0x40 | (r[7] & 0x1F)) : pick == 2 ? 0x20 : r[7];
                return r;
            }
            void set_feature(const otp::Report&) override {}
        };
        struct NoiseBus : otp::Transport {
            // The fixed seed makes the device's noise the same sequence in each run. The
            // connections share this one generator, so a new connection continues the sequence and
            // doesn't replay it.
            std::mt19937 rng{12345};
            ManualTimers* timers;
            std::vector<std::string> enumerate() override { return {"noise"}; }
            std::unique_ptr<otp::Connection> open(const std::string&) override
            {
                auto c = std::make_unique<Noise>();
                c->rng = &rng;
                c->timers = timers;
                return c;
            }
            // Returns at once, so polling loops run at full speed and 300 rounds stay quick.
            void pause(std::chrono::milliseconds, const CancelEvent&) override {}
        };
        ManualTimers timers;
        auto bus = std::make_shared<NoiseBus>();
        bus->timers = &timers;
        YkModule yk([bus] { return bus; }, timers.factory());
        // Made by hand because a listing over noise may throw, and the calls below need a
        // configured key whichever way it ends.
        const KeyInfo key{1, "5.4.3", true, true, "noise"};
        for (int i = 0; i < 300; ++i) {
            try {
                QCOMPARE(yk.list_keys().size(), std::size_t(1));
            } catch (const YubiKeyError&) {
            }
            try {
                // Noise can pass the checks by chance. Even then the response must be 20 bytes,
                // the length of a SHA-1 MAC. An exception of another type isn't caught here and
                // fails the test.
                QCOMPARE(yk.challenge(key, random_bytes(32)).size(), 20);
            } catch (const YubiKeyError&) {
            }
            try {
                yk.program_slot2(key);
            } catch (const YubiKeyError&) {
            }
        }
        for (const auto& t : timers.started)
            QVERIFY(t->cancelled);
    }

    // Program a soft key, enrol it into a vault, lock, and open the file
    // again through the responder.
    void enrol_and_unlock()
    {
        TempHome home;
        Rig r;
        auto k = r.plug("k", 4242);
        r.yk.program_slot2(r.only_key());
        // Taken again after programming, since the earlier listing still described an empty slot
        // 2.
        const KeyInfo key = r.only_key();
        const QString path = home.path("yk.vellkeep");
        {
            auto [v, recovery] = make_vault(path);
            const QByteArray chal = random_bytes(32);
            const QByteArray response = r.yk.challenge(key, chal);
            v->add_yubikey("My key", key.serial, chal, response);
            v->set_require_yubikey(true);
            // Locked and, at the end of the block, released, so the open below has to work from
            // the file alone.
            v->lock();
        }
        auto v = Vault::open(path, PASSWORD, r.yk.responder());
        QVERIFY(v);
        // One challenge for the enrolment and one for the unlock. Opening must not ask for a
        // second touch.
        QCOMPARE(k->challenges, 2);
        // Another key in slot 2 now: the vault no longer opens with it.
        r.yk.program_slot2(r.only_key());
        bool wrong = false;
        try {
            // The password is right and the key answers, but its new secret gives another
            // response. That must surface as WrongPassword; other exceptions escape and fail the
            // test.
            Vault::open(path, PASSWORD, r.yk.responder());
        } catch (const WrongPassword&) {
            wrong = true;
        }
        QVERIFY(wrong);
    }
};

QTEST_GUILESS_MAIN(TestYubiKey)
#include "test_yubikey.moc"
