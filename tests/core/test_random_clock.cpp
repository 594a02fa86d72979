/*
 * Runs the random helpers and the clock functions against chosen inputs. A test that needs known
 * bytes installs its own source with set_random_source, and cleanup, which Qt Test calls after
 * each test function, removes it, so a scripted source cannot leak into the next test.
 * Constructing a FakeClock changes what now_s, now_ms and iso_now report.
 */
#include <QtTest>

#include <deque>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/random.h"

using namespace vk;

class TestRandomClock : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { set_random_source(nullptr); }

    void bytes_differ()
    {
        QCOMPARE(random_bytes(32).size(), 32);
        QVERIFY(random_bytes(32) != random_bytes(32));
        QCOMPARE(random_bytes(0).size(), 0);
    }

    void uuid_shape()
    {
        const QRegularExpression re(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        for (int i = 0; i < 200; ++i)
            QVERIFY(re.match(uuid4()).hasMatch());
    }

    // randbelow(10) takes 4 bits; values 10..15 are rejected, not folded.
    void randbelow_rejects_out_of_range()
    {
        // As 4-bit values the first three bytes are 15, 10 and 11, so they are drawn again until 7
        // fits. The empty queue afterwards shows that exactly four bytes were read.
        std::deque<unsigned char> script{0x0F, 0x0A, 0x0B, 0x07};
        set_random_source([&](unsigned char* out, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                out[i] = script.front();
                script.pop_front();
            }
        });
        QCOMPARE(randbelow(10), std::uint64_t(7));
        QVERIFY(script.empty());
    }

    void randbelow_uniform_range()
    {
        int counts[6] = {};
        for (int i = 0; i < 6000; ++i)
            ++counts[randbelow(6)];
        // The mean is 1000 and the standard deviation about 29, so a chance failure of this band
        // is very unlikely.
        for (int c : counts)
            QVERIFY(c > 800 && c < 1200);
        QCOMPARE(randbelow(1), std::uint64_t(0));
    }

    void fake_clock()
    {
        FakeClock clock(1700000000.999);
        QCOMPARE(now_s(), std::int64_t(1700000000));
        QCOMPARE(now_ms(), std::int64_t(1700000000999));
        QCOMPARE(iso_now(), QStringLiteral("2023-11-14T22:13:20+00:00"));
        clock.advance(1.5);
        // 1700000000.999 + 1.5 is 1700000002.499, and the fraction is dropped.
        QCOMPARE(now_s(), std::int64_t(1700000002));
    }
};

QTEST_APPLESS_MAIN(TestRandomClock)
#include "test_random_clock.moc"
