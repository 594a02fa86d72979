/*
 * Checks the strength meter's bar and caption in its two ways of being set: by text changes in the
 * field it was built on, and by show_bits(). Whichever came last wins, since a text change is
 * scored by strength() and replaces what show_bits() put there. The bar runs from 0 to 5, where 0
 * means nothing to rate, and its colour goes with the value.
 */
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "vellkeep/shell/meter.h"
#include "vellkeep/tools/strength.h"

using namespace vk;

class TestMeter : public QObject {
    Q_OBJECT
private slots:
    void starts_empty_and_follows_field()
    {
        QLineEdit field;
        // Set before the meter exists, so no text change reaches it and it has to start out empty.
        field.setText("already here");
        Meter m(&field);
        QVERIFY(m.parent() == nullptr);
        QCOMPARE(m.bar->minimum(), 0);
        QCOMPARE(m.bar->maximum(), 5);
        QVERIFY(!m.bar->isTextVisible());
        QCOMPARE(m.bar->width(), 180);
        QCOMPARE(m.txt->objectName(), "muted");
        // The current text is not looked at until it changes.
        QCOMPARE(m.bar->value(), 0);
        QCOMPARE(m.txt->text(), QString());

        // clear() is itself a text change, so the meter passes through its empty state before it
        // sees the single letter.
        field.clear();
        field.setText("a");
        // The weakest score is 0 but shows as 1, so that even a poor password fills part of the
        // bar and 0 is left for an empty field.
        QCOMPARE(m.bar->value(), 1);
        QCOMPARE(m.bar->styleSheet(), "QProgressBar::chunk { background: #c62f2f; }");
        QCOMPARE(m.txt->text(), QString::fromUtf8("Very weak \xc2\xb7 ~5 bits"));

        // Deleting the last character empties bar and caption again.
        field.backspace();
        QCOMPARE(field.text(), QString());
        QCOMPARE(m.bar->value(), 0);
        // The lowest colour stays set for an empty field; at value 0 there is no filled part to
        // show it.
        QCOMPARE(m.bar->styleSheet(), "QProgressBar::chunk { background: #c62f2f; }");
        QCOMPARE(m.txt->text(), QString());
    }

    // The rows hold only passwords. What to expect comes from strength() itself, so this test
    // checks how the meter shows a score and not how the score is worked out.
    void scores_data()
    {
        QTest::addColumn<QString>("pw");
        QTest::newRow("one letter") << "a";
        QTest::newRow("short word") << "password";
        QTest::newRow("mixed") << "Tr0ub4dor&3x";
        QTest::newRow("long") << "correct horse battery staple 42!";
        QTest::newRow("very long") << "k8#Qz!v2Lp@9Rw$x7Mn%4Tb&6Yc*1Hd";
    }
    void scores()
    {
        QFETCH(QString, pw);
        QLineEdit field;
        Meter m(&field);
        field.setText(pw);
        const Strength s = strength(pw);
        // Indexed by score, so strength() must give 0 to 4. A score of 2, for example, means bar
        // value 3 and #b26a00.
        const char* colours[] = {"#c62f2f", "#e0662a", "#b26a00", "#5aa63c", "#1a8a4a"};
        QCOMPARE(m.bar->value(), s.score + 1);
        QCOMPARE(m.bar->styleSheet(),
                 QString("QProgressBar::chunk { background: %1; }").arg(colours[s.score]));
        QCOMPARE(m.txt->text(), s.label + QString::fromUtf8(" \xc2\xb7 ~") + QString::number(s.bits) + " bits");
    }

    // The rows sit on both sides of each step: 28, 45, 60 and 80 are the first bit counts to give
    // 2, 3, 4 and 5. Only 0 bits gives an empty bar, as 1 already counts as 1, and 200 shows that
    // the value stops at 5.
    void show_bits_thresholds_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("colour");
        QTest::newRow("0") << 0 << 0 << "#c62f2f";
        QTest::newRow("1") << 1 << 1 << "#c62f2f";
        QTest::newRow("27") << 27 << 1 << "#c62f2f";
        QTest::newRow("28") << 28 << 2 << "#e0662a";
        QTest::newRow("44") << 44 << 2 << "#e0662a";
        QTest::newRow("45") << 45 << 3 << "#b26a00";
        QTest::newRow("59") << 59 << 3 << "#b26a00";
        QTest::newRow("60") << 60 << 4 << "#5aa63c";
        QTest::newRow("79") << 79 << 4 << "#5aa63c";
        QTest::newRow("80") << 80 << 5 << "#1a8a4a";
        QTest::newRow("200") << 200 << 5 << "#1a8a4a";
    }
    void show_bits_thresholds()
    {
        QFETCH(int, bits);
        QFETCH(int, value);
        QFETCH(QString, colour);
        QLineEdit field;
        Meter m(&field);
        m.show_bits(bits, "about right");
        QCOMPARE(m.bar->value(), value);
        QCOMPARE(m.bar->styleSheet(), QString("QProgressBar::chunk { background: %1; }").arg(colour));
        // The caption is shown just as it was passed, with no bit count added.
        QCOMPARE(m.txt->text(), "about right");
    }

    void show_bits_until_typing()
    {
        QLineEdit field;
        Meter m(&field);
        field.setText("horse staple");
        // 66 bits lies between 60 and 79, so the bar shows 4. The score of the text already in the
        // field must not come back until that text changes.
        m.show_bits(66, "Sentence · ~66 bits");
        QCOMPARE(m.bar->value(), 4);
        QCOMPARE(m.txt->text(), "Sentence · ~66 bits");
        field.setText("a");
        QCOMPARE(m.bar->value(), 1);
        QCOMPARE(m.txt->text(), QString::fromUtf8("Very weak \xc2\xb7 ~5 bits"));
        // Reset.
        m.show_bits(0, "");
        // The field still holds "a" here: show_bits() goes by its arguments alone.
        QCOMPARE(m.bar->value(), 0);
        QCOMPARE(m.txt->text(), QString());
    }
};

QTEST_MAIN(TestMeter)
#include "test_meter.moc"
