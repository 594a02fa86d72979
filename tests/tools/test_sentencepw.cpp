/*
 * Checks both halves of the sentence password tool: turning a sentence into a password, and making
 * up a sentence with its bit count. The first half is a table of sentences and the passwords they
 * must give. For the second, script_random swaps the shared random source for chosen bytes, so
 * make_sentence picks known words, and a loop without a script then checks the general shape. The
 * source is global state, so cleanup has to drop the script before the next test.
 */
#include <QtTest>

#include <deque>
#include <set>

#include "vellkeep/core/random.h"
#include "vellkeep/tools/sentencepw.h"

using namespace vk;

namespace {

// Feeds the given bytes, then zeros.
void script_random(std::deque<unsigned char> bytes)
{
    // The lambda keeps its own copy of the queue and is mutable, so bytes used up by one draw stay
    // used up for the next.
    set_random_source([bytes](unsigned char* out, size_t n) mutable {
        for (size_t i = 0; i < n; ++i) {
            out[i] = bytes.empty() ? 0 : bytes.front();
            if (!bytes.empty())
                bytes.pop_front();
        }
    });
}

} // namespace

class TestSentencePw : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and data row, also after a failed one, so no
    // script leaks into random_sentences.
    void cleanup() { set_random_source(nullptr); }

    void to_password_data()
    {
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<bool>("swaps");
        QTest::addColumn<bool>("punct");
        QTest::addColumn<QString>("password");

        const QString example = "My 3 green trucks jumped over 7 lazy fences at Grandma's barn!";
        QTest::newRow("example") << example << true << true << "M3gtjo7lf@Gb!";
        // With swaps off, "at" gives its first letter, so "@" becomes "a" and the rest stays the
        // same.
        QTest::newRow("example no swaps") << example << false << true << "M3gtjo7lfaGb!";
        QTest::newRow("example no punct") << example << true << false << "M3gtjo7lf@Gb";
        QTest::newRow("empty") << "" << true << true << "";
        QTest::newRow("white space only") << QString::fromUtf8(" \t\n\u00A0\u3000 ") << true << true << "";
        QTest::newRow("no-break space splits") << QString::fromUtf8("alpha\u00A0beta\u2003gamma") << true << true << "abg";

        QTest::newRow("marks keep their order") << "Wow?!; ok" << true << true << "W?!;o";
        QTest::newRow("marks dropped") << "Wow?!; ok" << true << false << "Wo";
        // A token made of marks alone has no first letter but still adds its marks: W, then "...",
        // then w, then "!".
        QTest::newRow("punctuation-only token") << "Wait ... what !" << true << true << "W...w!";
        QTest::newRow("punctuation-only token, punct off") << "Wait ... what !" << true << false << "Ww";
        // A token that starts with another symbol gives neither its digit nor its letter, only the
        // marks at its end: "$5!" leaves "!", "#tag" leaves nothing.
        QTest::newRow("other symbol adds nothing") << "$5! #tag -dash, \u20AC9." << true << true << "!,.";
        QTest::newRow("other symbol, punct off") << "$5! #tag -dash, \u20AC9." << true << false << "";

        // Numbers are kept whole with their inner colon, point or slash, but grouping commas go:
        // 1,000,000 gives 1000000 and 21st gives 21.
        QTest::newRow("numbers") << "At 10:30, 3.14 1/2 1,000,000 21st 5." << true << true << "@10:30,3.141/2100000021" "5.";
        // Punctuation off drops the comma after 10:30 and the final point, not the signs inside a
        // number.
        QTest::newRow("numbers no punct") << "At 10:30, 3.14 1/2 1,000,000 21st 5." << true << false << "@10:303.141/2100000021" "5";
        QTest::newRow("number then letters") << "7up 3rd" << true << true << "73";

        // Quotes and brackets are taken off before a word is compared with the swap list, so
        // "(at)" still becomes "@".
        QTest::newRow("quoted swaps") << QString::fromUtf8("\"and\" (at) [to] \u201Cfor\u201D \u2018and\u2019") << true << true << "&@24&";
        // In "Wow!)." the last mark counts and the bracket is stripped, but the "!" behind the
        // bracket is lost.
        QTest::newRow("strip, marks, strip") << "Wow!). (Yes)!" << true << true << "W.Y!";
        QTest::newRow("capitalised swaps") << "AND At TO For" << true << true << "&@24";
        QTest::newRow("capitalised swaps off") << "AND At TO For" << false << true << "AATF";
        QTest::newRow("ampersand and at sign") << "rock & roll @ home" << false << true << "r&r@h";
        QTest::newRow("apostrophe inside") << "Grandma's don't" << true << true << "Gd";

        QTest::newRow("accented and non-Latin") << QString::fromUtf8("\u00C9lan \u03A9mega \u00F1u \u0416uk") << true << true
                                                << QString::fromUtf8("\u00C9\u03A9\u00F1\u0416");
        // This letter takes two UTF-16 units, so taking one QChar would cut it in half.
        QTest::newRow("letter outside the BMP") << QString::fromUtf8("\U0001D49Cbc x") << true << true
                                                << QString::fromUtf8("\U0001D49Cx");
        QTest::newRow("other-script digit") << QString::fromUtf8("\u0663 apples \u0967!") << true << true << "a!";
    }

    void to_password()
    {
        QFETCH(QString, sentence);
        QFETCH(bool, swaps);
        QFETCH(bool, punct);
        QFETCH(QString, password);
        // The vk:: is needed because the slot of the same name hides the function inside this
        // class.
        QCOMPARE(vk::to_password(sentence, swaps, punct), password);
    }

    void lists()
    {
        struct Expect {
            const QStringList* list;
            int size;
            int first_letters;
        };
        const Expect expect[] = {{&ADJ, 66, 24}, {&NOUN, 63, 22}, {&VERB, 49, 17},
                                 {&PREP, 16, 8}, {&PLACE, 49, 19}, {&NAME, 48, 26}};
        for (const Expect& e : expect) {
            QCOMPARE(e.list->size(), e.size);
            std::set<QChar> firsts;
            for (const QString& w : *e.list)
                firsts.insert(w.at(0));
            // A password keeps just the initial of a word, so distinct initials are pinned as well
            // as words: ADJ has 66 words but 24 initials.
            QCOMPARE(int(firsts.size()), e.first_letters);
        }
        QCOMPARE(END, QStringList({"!", "?", "."}));
        QCOMPARE(TEMPLATES.size(), 4);
    }

    // All draws 0: each template with the first word of every list.
    void templates_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<int>("bits");
        QTest::newRow("1") << 0 << "Abby baked 2 angry ants above the angry attic with 2 angry ants!" << 52;
        QTest::newRow("2") << 1 << "My 2 angry ants baked above 2 angry ants at Abby's attic!" << 48;
        QTest::newRow("3") << 2 << "2 angry ants and 2 angry ants baked above Abby's attic!" << 48;
        QTest::newRow("4") << 3 << "Abby and Abby baked 2 ants to the angry attic for 2 angry ants!" << 50;
    }

    void templates()
    {
        QFETCH(int, index);
        QFETCH(QString, sentence);
        QFETCH(int, bits);
        // One byte picks the template and the zeros after it pick first entries; a number drawn as
        // 0 reads 2.
        script_random({static_cast<unsigned char>(index)});
        const auto [s, b] = make_sentence();
        QCOMPARE(s, sentence);
        QCOMPARE(b, bits);
    }

    // The last element of each list, and the number 99 (draw 97); a draw
    // of 98 is rejected, not folded to 2.
    void scripted_picks()
    {
        // In order: template 0, Zoe, zipped, 98 rejected, 97 for the number 99, zany, zebras,
        // under, angry, yard, 0 for the number 2, big, apples and the full stop.
        script_random({0, 47, 48, 98, 97, 65, 62, 15, 0, 48, 0, 1, 1, 2});
        const auto [s, b] = make_sentence();
        QCOMPARE(s, QString("Zoe zipped 99 zany zebras under the angry yard with 2 big apples."));
        QCOMPARE(b, 52);
        QCOMPARE(vk::to_password(s), QString("Zz99zzutayw2ba."));
    }

    void random_sentences()
    {
        const QRegularExpression number("\\d+");
        for (int i = 0; i < 500; ++i) {
            const auto [s, b] = make_sentence();
            QVERIFY2(b == 52 || b == 48 || b == 50, qPrintable(s));
            // Each template is told by its wording: "My " or a possessive means 48, otherwise "
            // with " means 52, and what remains is 50.
            QCOMPARE(b, s.startsWith("My ") ? 48 : s.contains("'s ") ? 48 : s.contains(" with ") ? 52 : 50);
            QVERIFY(s.at(0).isUpper() || s.at(0).isDigit());
            const QChar last = s.back();
            QVERIFY(last == '!' || last == '?' || last == '.');
            auto it = number.globalMatch(s);
            while (it.hasNext()) {
                const int n = it.next().captured().toInt();
                QVERIFY(n >= 2 && n <= 99);
            }
            QCOMPARE(vk::to_password(s).back(), last);
        }
    }
};

QTEST_APPLESS_MAIN(TestSentencePw)
#include "test_sentencepw.moc"
