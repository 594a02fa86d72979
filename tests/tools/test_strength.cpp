#include <QtTest>

#include "vellkeep/tools/strength.h"

using namespace vk;

class TestStrength : public QObject {
    Q_OBJECT
private slots:
    void table_data()
    {
        QTest::addColumn<QString>("pw");
        QTest::addColumn<int>("score");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("bits");

        QTest::newRow("empty") << QString() << 0 << "Empty" << 0;
        QTest::newRow("empty text") << QString("") << 0 << "Empty" << 0;
        // 5 x log2(10) = 16.61, capped to 3.3 x 5 = 16.5, half goes to even.
        QTest::newRow("five digits") << "13579" << 0 << "Very weak" << 16;
        // Capped to 3.3 x 15 = 49.5, reported 50.
        QTest::newRow("fifteen digits") << "123456789012345" << 2 << "Fair" << 50;
        // min(3, 2 x 1) x log2(26) x 0.8 = 7.52.
        QTest::newRow("triple letter") << "aaa" << 0 << "Very weak" << 8;
        QTest::newRow("one char many times") << QString(40, 'x') << 0 << "Very weak" << 8;
        // 7 x log2(85) = 44.87: score from the unrounded bits, reported 45.
        QTest::newRow("just under 45") << "abcD!ef" << 1 << "Weak" << 45;
        QTest::newRow("fair") << "aB3!eF5?h" << 2 << "Fair" << 59;
        // Each threshold is met by the unrounded bits: 6 x log2(26) = 28.20 is
        // already Weak; 59.54 and 79.91 report 60 and 80 but keep the lower score.
        QTest::newRow("just over 28") << "abcdef" << 1 << "Weak" << 28;
        QTest::newRow("just under 60") << "abcDEF1234" << 2 << "Fair" << 60;
        QTest::newRow("just under 80") << "abcdefghijklmnopq" << 3 << "Strong" << 80;
        QTest::newRow("just over 80") << "abcdefghijklmnopqr" << 4 << "Very strong" << 85;
        QTest::newRow("strong") << "aB3dE5gH7jK9" << 3 << "Strong" << 71;
        QTest::newRow("very strong") << "Tr0ub4dour&3-hOrse" << 4 << "Very strong" << 118;

        // Common word at the start, any case: at most 10 bits, 8 with a triple.
        QTest::newRow("password prefix") << "PassWord-Xyz123!@" << 0 << "Very weak" << 10;
        QTest::newRow("password prefix with triple") << "passWORDzzz!@#Q9" << 0 << "Very weak" << 8;
        QTest::newRow("dragon") << "DRAGON_fly_2024_X" << 0 << "Very weak" << 10;
        QTest::newRow("long s") << QString::fromUtf8("pa\u017F\u017Fword-Xyz-987") << 0 << "Very weak" << 10;
        QTest::newRow("dotted capital I") << QString::fromUtf8("\u0130LOVEYOU-abc-XYZ-9") << 0 << "Very weak" << 10;
        QTest::newRow("dotless i") << QString::fromUtf8("\u0131loveyou-abc-XYZ-9") << 0 << "Very weak" << 10;
        QTest::newRow("kelvin sign") << QString::fromUtf8("MON\u212AEY-xyz-987-Q") << 0 << "Very weak" << 10;
        // Not at the very beginning: no cap.
        QTest::newRow("word after space") << " password123" << 3 << "Strong" << 73;
        QTest::newRow("word later") << "Xpassword" << 2 << "Fair" << 51;

        // Three line feeds are no repeat; three spaces are.
        QTest::newRow("line feeds") << "\n\n\nab" << 1 << "Weak" << 29;
        QTest::newRow("spaces") << "   ab" << 0 << "Very weak" << 24;

        // Superscripts: other characters for the pool, digits for the cap.
        QTest::newRow("superscripts") << QString::fromUtf8("\u00B2\u00B3") << 0 << "Very weak" << 7;
        // A non-ASCII decimal digit adds both 10 and 33.
        QTest::newRow("arabic-indic digit") << QString::fromUtf8("a\u0663") << 0 << "Very weak" << 12;
        // Code points, not UTF-16 units: two emoji are two characters.
        QTest::newRow("outside the BMP") << QString::fromUtf8("\U0001F600\U0001F389") << 0 << "Very weak" << 10;
    }

    void table()
    {
        QFETCH(QString, pw);
        QFETCH(int, score);
        QFETCH(QString, label);
        QFETCH(int, bits);
        const Strength s = strength(pw);
        QCOMPARE(s.score, score);
        QCOMPARE(s.label, label);
        QCOMPARE(s.bits, bits);
    }
};

QTEST_APPLESS_MAIN(TestStrength)
#include "test_strength.moc"
