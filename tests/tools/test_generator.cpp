/*
 * Tests generate() against the character sets written out below. The random cases draw passwords
 * from the ordinary source and check what has to hold for each one: length, permitted characters
 * and a character from every chosen set. Two cases install a scripted byte source with
 * set_random_source() and compare one exact password, which fixes the order of draws: guaranteed
 * picks first, then the pool, then the shuffle. An installed source stays in place after the call
 * that sets it, so cleanup() has to take it out again.
 */
#include <QtTest>

#include <deque>

#include "vellkeep/core/random.h"
#include "vellkeep/tools/generator.h"

using namespace vk;

namespace {

const QString UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const QString LOWER = "abcdefghijklmnopqrstuvwxyz";
const QString DIGITS = "0123456789";
const QString SYMBOLS = "!@#$%^&*-_=+?";
// Each of these is also in UPPER, LOWER or DIGITS and none is in SYMBOLS, so avoiding them leaves
// 24 + 24 letters, 8 digits and all 13 symbols.
const QString AMBIGUOUS = "Il1O0o";

bool any_of(const QString& pw, const QString& set)
{
    for (QChar c : pw)
        if (set.contains(c))
            return true;
    return false;
}

// An empty password passes, so the length has to be checked separately, as invariants() does
// first.
bool all_of(const QString& pw, const QString& set)
{
    for (QChar c : pw)
        if (!set.contains(c))
            return false;
    return true;
}

} // namespace

class TestGenerator : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and data row. The scripted sources hold a
    // reference to a deque local to the test, so they must not stay installed once it has
    // returned.
    void cleanup() { set_random_source(nullptr); }

    void defaults()
    {
        const QString pw = generate();
        QCOMPARE(pw.size(), 20);
        // 8 of the 69 characters in the default pool are digits, so 20 free draws would miss them
        // in about one password in twelve. The check relies on one pick being reserved for each
        // set.
        QVERIFY(any_of(pw, UPPER) && any_of(pw, LOWER) && any_of(pw, DIGITS) && any_of(pw, SYMBOLS));
        QVERIFY(!any_of(pw, AMBIGUOUS));
    }

    void length_clamped_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("got");
        // Lengths outside 8 to 128 are moved to the nearer limit, not refused. 7 and 8, then 128
        // and 129, stand on either side of the two limits.
        QTest::newRow("negative") << -5 << 8;
        QTest::newRow("0") << 0 << 8;
        QTest::newRow("4") << 4 << 8;
        QTest::newRow("7") << 7 << 8;
        QTest::newRow("8") << 8 << 8;
        QTest::newRow("33") << 33 << 33;
        QTest::newRow("128") << 128 << 128;
        QTest::newRow("129") << 129 << 128;
        QTest::newRow("500") << 500 << 128;
    }

    void length_clamped()
    {
        QFETCH(int, asked);
        QFETCH(int, got);
        QCOMPARE(generate(asked).size(), got);
    }

    // Every chosen set occurs in every password, nothing else does, and the
    // look-alikes never appear when they are to be avoided.
    void invariants_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<bool>("lower");
        QTest::addColumn<bool>("digits");
        QTest::addColumn<bool>("symbols");
        QTest::addColumn<bool>("avoid");
        // The five low bits of mask are the five switches, so 0 to 31 gives each combination once.
        // Mask 5 asks for 8 characters with upper case and digits; even masks ask for 13.
        for (int mask = 0; mask < 32; ++mask)
            QTest::addRow("sets %d", mask) << (mask % 2 ? 8 : 13) << bool(mask & 1) << bool(mask & 2)
                                          << bool(mask & 4) << bool(mask & 8) << bool(mask & 16);
    }

    void invariants()
    {
        QFETCH(int, length);
        QFETCH(bool, upper);
        QFETCH(bool, lower);
        QFETCH(bool, digits);
        QFETCH(bool, symbols);
        QFETCH(bool, avoid);
        auto clean = [&](QString set) {
            if (avoid)
                set.removeIf([](QChar c) { return AMBIGUOUS.contains(c); });
            return set;
        };
        QStringList chosen;
        if (upper)
            chosen << clean(UPPER);
        if (lower)
            chosen << clean(LOWER);
        if (digits)
            chosen << clean(DIGITS);
        if (symbols)
            chosen << clean(SYMBOLS);
        // Masks 0 and 16 choose no set. generate() then falls back to lower case, and the expected
        // pool has to do the same.
        if (chosen.isEmpty())
            chosen << clean(LOWER);
        const QString pool = chosen.join(QString());
        for (int i = 0; i < 400; ++i) {
            const QString pw = generate(length, upper, lower, digits, symbols, avoid);
            QCOMPARE(pw.size(), length);
            QVERIFY2(all_of(pw, pool), qPrintable(pw));
            // With four sets and only 8 characters this still has to hold in all 400 passwords,
            // which plain draws from the pool would not achieve.
            for (const QString& set : chosen)
                QVERIFY2(any_of(pw, set), qPrintable(pw));
            if (avoid)
                QVERIFY2(!any_of(pw, AMBIGUOUS), qPrintable(pw));
        }
    }

    void only_digits_unambiguous()
    {
        for (int i = 0; i < 200; ++i)
            QVERIFY(all_of(generate(30, false, false, true, false, true), "23456789"));
    }

    void no_sets_is_lower_case()
    {
        for (int i = 0; i < 200; ++i) {
            const QString pw = generate(40, false, false, false, false, true);
            QVERIFY(all_of(pw, LOWER));
            QVERIFY(!pw.contains('l') && !pw.contains('o'));
        }
        // The counterpart: without avoidance, l and o have to turn up. A 40-letter password lacks
        // both in about 4 % of cases, (24/26)^40, so the loop mostly ends at once and 200 misses
        // in a row can't be chance.
        bool saw_l_or_o = false;
        for (int i = 0; i < 200 && !saw_l_or_o; ++i) {
            const QString pw = generate(40, false, false, false, false, false);
            QVERIFY(all_of(pw, LOWER));
            saw_l_or_o = pw.contains('l') || pw.contains('o');
        }
        QVERIFY(saw_l_or_o);
    }

    // The guaranteed picks are shuffled in with the rest.
    void guaranteed_picks_shuffled()
    {
        // Picks left in set order would put an upper-case letter first and a lower-case one second
        // in every password. One counterexample per position is enough.
        bool first_not_upper = false, second_not_lower = false;
        for (int i = 0; i < 500; ++i) {
            const QString pw = generate(8);
            first_not_upper = first_not_upper || !UPPER.contains(pw[0]);
            second_not_lower = second_not_lower || !LOWER.contains(pw[1]);
        }
        QVERIFY(first_not_upper);
        QVERIFY(second_not_lower);
    }

    // Exactly the expected characters are drawn, each of them sooner or later.
    void alphabet_data()
    {
        QTest::addColumn<bool>("upper");
        QTest::addColumn<bool>("lower");
        QTest::addColumn<bool>("digits");
        QTest::addColumn<bool>("symbols");
        QTest::addColumn<bool>("avoid");
        QTest::addColumn<QString>("alphabet");
        QTest::newRow("symbols, look-alikes avoided") << false << false << false << true << true << SYMBOLS;
        QTest::newRow("digits, look-alikes avoided") << false << false << true << false << true << "23456789";
        QTest::newRow("digits") << false << false << true << false << false << DIGITS;
        QTest::newRow("upper, look-alikes avoided") << true << false << false << false << true
                                                    << "ABCDEFGHJKLMNPQRSTUVWXYZ";
        QTest::newRow("no set, look-alikes avoided") << false << false << false << false << true
                                                     << "abcdefghijkmnpqrstuvwxyz";
        QTest::newRow("no set") << false << false << false << false << false << LOWER;
        QTest::newRow("all, look-alikes avoided") << true << true << true << true << true
                                                  << "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789" + SYMBOLS;
    }

    void alphabet()
    {
        QFETCH(bool, upper);
        QFETCH(bool, lower);
        QFETCH(bool, digits);
        QFETCH(bool, symbols);
        QFETCH(bool, avoid);
        QFETCH(QString, alphabet);
        // 100 passwords of 128 characters are 12800 draws, about 185 for each character of the
        // largest alphabet (69). A character missing from seen is therefore not bad luck.
        // Comparing whole sets also catches characters that should not be there.
        QSet<QChar> seen;
        for (int i = 0; i < 100; ++i)
            for (QChar c : generate(128, upper, lower, digits, symbols, avoid))
                seen.insert(c);
        QSet<QChar> expected;
        for (QChar c : alphabet)
            expected.insert(c);
        QCOMPARE(seen, expected);
    }

    void picks_uniform()
    {
        QHash<QChar, int> counts;
        for (int i = 0; i < 100; ++i)
            for (QChar c : generate(128, false, false, true, false, false))
                ++counts[c];
        QCOMPARE(counts.size(), 10);
        // 12800 draws over 10 digits give 1280 each, with a standard deviation near 34, so the
        // limits lie almost six deviations away. Folding 4-bit draws by modulo would give 0 to 5
        // about 1600 each and 6 to 9 about 800, well outside.
        for (int n : counts)
            QVERIFY2(n > 1080 && n < 1480, qPrintable(QString::number(n)));
    }

    // With a scripted byte source: the 13 symbols take 4 bits per draw;
    // 13, 14 and 15 are rejected and drawn again, never folded by modulo.
    void rejection_sampling()
    {
        std::deque<unsigned char> script{
            0x0F, 0x0D, 0x02,             // the one guaranteed symbol: two rejects, then '#'
            0x00, 0x1E, 0x01, 0x02, 0x03, // pool: '!' ; 0x1E masks to 14 and is rejected; '@', '#', '$'
            0x0E, 0x0C, 0x04, 0x05,       // reject, '?', '%', '^'
            7, 6, 5, 4, 3, 2, 1,          // Fisher-Yates with j = i: order unchanged
        };
        // Serves a request of any size from the front of the script. Asking for more bytes than
        // the script holds is recorded as a failure.
        set_random_source([&](unsigned char* out, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                QVERIFY(!script.empty());
                out[i] = script.front();
                script.pop_front();
            }
        });
        QCOMPARE(generate(8, false, false, false, true, true), QString("#!@#$?%^"));
        // Bytes left over would mean that a reject was accepted or a shuffle step was left out.
        QVERIFY(script.empty());
    }

    // Covers what rejection_sampling() leaves open, since its shuffle keeps the order. The first
    // byte is the guaranteed digit and the next seven come from the pool, which is the same eight
    // characters here.
    void shuffle_scripted()
    {
        // Digits only without look-alikes: "23456789" is 8 characters, 3 bits a pick.
        std::deque<unsigned char> script{0, 1, 2, 3, 4, 5, 6, 7, // picks "23456789"
                                         0, 0, 0, 0, 0, 0, 0};  // each step swaps with the first
        set_random_source([&](unsigned char* out, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                out[i] = script.front();
                script.pop_front();
            }
        });
        // i=7 swaps 0<->7: 93456782; i=6: 83456792; i=5: 73456892; i=4: 63457892;
        // i=3: 53467892; i=2: 43567892; i=1: 34567892.
        QCOMPARE(generate(8, false, false, true, false, true), QString("34567892"));
        QVERIFY(script.empty());
    }
};

QTEST_APPLESS_MAIN(TestGenerator)
#include "test_generator.moc"
