/*
 * Checks the Unicode text helpers, mostly with data-driven tests: Qt Test calls a function ending
 * in _data to fill a table, then runs its namesake once per row, which fetches the columns by name
 * and compares. Many rows sit where code points and UTF-16 units, or simple and full case mapping,
 * give different answers. Two further groups cover character classes and the rule for when a JSON
 * value counts as set.
 */
#include <QtTest>

#include "vellkeep/core/text.h"

using namespace vk;

class TestText : public QObject {
    Q_OBJECT
private slots:
    void code_points_data()
    {
        QTest::addColumn<QString>("s");
        QTest::addColumn<int>("len");
        QTest::addColumn<QString>("left2");
        QTest::newRow("ascii") << "abc" << 3 << "ab";
        QTest::newRow("empty") << "" << 0 << "";
        // An emoji takes two UTF-16 units, so this QString has size 5 while cp_len must give 3.
        // Taking two code points keeps three units; counting units would keep only the first
        // emoji.
        QTest::newRow("emoji") << QString::fromUtf8("\xF0\x9F\x98\x80x\xF0\x9F\x98\x81") << 3
                               << QString::fromUtf8("\xF0\x9F\x98\x80x");
        // The combining accent U+0301 counts as a code point of its own, so the text has length 3
        // and its first two are the letter with its accent.
        QTest::newRow("accent") << QString::fromUtf8("e\xCC\x81t") << 3 << QString::fromUtf8("e\xCC\x81");
    }
    void code_points()
    {
        QFETCH(QString, s);
        QFETCH(int, len);
        QFETCH(QString, left2);
        QCOMPARE(cp_len(s), qsizetype(len));
        QCOMPARE(cp_left(s, 2), left2);
        QCOMPARE(from_u32(to_u32(s)), s);
    }

    void compare_by_code_point()
    {
        // U+FF21 sorts before U+1F600 by code point, after it by UTF-16 unit.
        const QString fw = QString::fromUtf8("\xEF\xBC\xA1");
        // This is stored as the surrogates D83D DE00. As D83D is less than FF21, a comparison by
        // unit would put the emoji first.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QVERIFY(cp_less(fw, emoji));
        QVERIFY(!cp_less(emoji, fw));
        QCOMPARE(cp_compare(QStringLiteral("a"), QStringLiteral("a")), 0);
        QVERIFY(cp_less(QStringLiteral("a"), QStringLiteral("ab")));
    }

    void whitespace_data()
    {
        QTest::addColumn<QString>("s");
        QTest::addColumn<QString>("stripped");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("plain") << " a b " << "a b" << QStringList{"a", "b"};
        // The no-break space U+00A0 and the line separator U+2028 are stripped from the ends. The
        // ideographic space U+3000 survives strip because it is inside, yet split_ws divides the
        // text there.
        QTest::newRow("nbsp+ideographic") << QString::fromUtf8("\xC2\xA0x\xE3\x80\x80y\xE2\x80\xA8")
                                          << QString::fromUtf8("x\xE3\x80\x80y") << QStringList{"x", "y"};
        // The control characters 1F and 1C count as white space. The literal is split because the
        // letter a would otherwise be read as another digit of the hex escape.
        QTest::newRow("unit separators") << QString::fromUtf8("\x1f""a\x1c") << "a" << QStringList{"a"};
        QTest::newRow("zero width space is not space") << QString::fromUtf8("\xE2\x80\x8B""a")
                                                       << QString::fromUtf8("\xE2\x80\x8B""a")
                                                       << QStringList{QString::fromUtf8("\xE2\x80\x8B""a")};
        QTest::newRow("all space") << "\t\n " << "" << QStringList{};
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("emoji at both ends") << " " + emoji + "a" + emoji + "\n" << emoji + "a" + emoji
                                            << QStringList{emoji + "a" + emoji};
        // Half of a surrogate pair is not a valid code point, but both helpers must pass it
        // through unchanged rather than drop or replace it.
        const QString lone = QString(QChar(0xD83D));
        QTest::newRow("lone surrogates kept") << "\t" + lone + " x " + QChar(0xDE00) + " "
                                              << lone + " x " + QChar(0xDE00)
                                              << QStringList{lone, "x", QString(QChar(0xDE00))};
        QTest::newRow("nothing to strip") << "ab" << "ab" << QStringList{"ab"};
    }
    void whitespace()
    {
        QFETCH(QString, s);
        QFETCH(QString, stripped);
        QFETCH(QStringList, parts);
        QCOMPARE(strip(s), stripped);
        QCOMPARE(split_ws(s), parts);
    }

    void case_mapping_data()
    {
        QTest::addColumn<QString>("s");
        QTest::addColumn<QString>("up");
        QTest::addColumn<QString>("low");
        // Upper-casing may lengthen the text: one sharp s becomes SS, so the result cannot be
        // written over the input unit by unit.
        QTest::newRow("sharp s") << QString::fromUtf8("stra\xC3\x9F""e") << "STRASSE" << QString::fromUtf8("stra\xC3\x9F""e");
        QTest::newRow("dotless i") << QString::fromUtf8("\xC4\xB1") << "I" << QString::fromUtf8("\xC4\xB1");
        // A capital sigma at the end of a word lowers to U+03C2 instead of U+03C3, so lower has to
        // look at the neighbouring letters.
        QTest::newRow("final sigma") << QString::fromUtf8("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3")
                                     << QString::fromUtf8("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3")
                                     << QString::fromUtf8("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
        // With no letter before it the sigma is not word-final and takes the ordinary form U+03C3.
        QTest::newRow("lone sigma") << QString::fromUtf8("\xCE\xA3") << QString::fromUtf8("\xCE\xA3")
                                    << QString::fromUtf8("\xCF\x83");
        QTest::newRow("sigma mid-word") << QString::fromUtf8("\xCE\xA3\xCE\xA3\xCE\x91")
                                        << QString::fromUtf8("\xCE\xA3\xCE\xA3\xCE\x91")
                                        << QString::fromUtf8("\xCF\x83\xCF\x83\xCE\xB1");
        // The apostrophe is passed over in the search for a following letter, so the sigma still
        // counts as the last of its word.
        QTest::newRow("sigma before apostrophe end") << QString::fromUtf8("A\xCE\xA3'")
                                                     << QString::fromUtf8("A\xCE\xA3'")
                                                     << QString::fromUtf8("a\xCF\x82'");
        // Lower-casing can lengthen too: one code point becomes i followed by the combining dot
        // U+0307.
        QTest::newRow("dotted capital I") << QString::fromUtf8("\xC4\xB0") << QString::fromUtf8("\xC4\xB0")
                                          << QString::fromUtf8("i\xCC\x87");
    }
    void case_mapping()
    {
        QFETCH(QString, s);
        QFETCH(QString, up);
        QFETCH(QString, low);
        QCOMPARE(upper(s), up);
        QCOMPARE(lower(s), low);
    }

    void normalisation_data()
    {
        QTest::addColumn<QString>("s");
        QTest::addColumn<QString>("expected");
        auto u = [](std::u32string t) { return from_u32(t); };
        QTest::newRow("full-width") << QString::fromUtf8("\xEF\xBC\xA1\xEF\xBD\x82") << "Ab";
        QTest::newRow("combining accent") << QString::fromUtf8("e\xCC\x81") << QString::fromUtf8("\xC3\xA9");
        // The ligature gives two letters, the half gives 1, U+2044 and 2, and the circled one
        // gives 1, so three code points become six.
        QTest::newRow("compatibility forms") << u(U"\uFB01\u00BD\u2460") << u(U"fi1\u2044" U"21");
        QTest::newRow("ohm sign") << u(U"\u2126") << u(U"\u03A9");
        // The dot below has a lower combining class than the circumflex, so it moves next to the
        // letter first. Without that reordering the pair would not reach the single code point
        // U+1EAD.
        QTest::newRow("marks reordered") << u(U"a\u0302\u0323") << u(U"\u1EAD");
        QTest::newRow("blocked by same class") << u(U"a\u0301\u0301") << u(U"\u00E1\u0301");
        // U+0958 is excluded from composition, so it stays decomposed and the result is longer
        // than the input.
        QTest::newRow("excluded composite") << u(U"\u0958") << u(U"\u0915\u093C");
        // U+0344 breaks up into U+0308 and U+0301. The first joins the a, and the second stays
        // because no composite exists for it.
        QTest::newRow("non-starter decomposition") << u(U"a\u0344") << u(U"\u00E4\u0301");
        QTest::newRow("leading mark") << u(U"\u0301e") << u(U"\u0301e");
        // Hangul syllables are composed by arithmetic: first lead, first vowel and first tail give
        // U+AC00 + 1.
        QTest::newRow("hangul jamo") << u(U"\u1100\u1161\u11A8") << u(U"\uAC01");
        QTest::newRow("hangul LV + T") << u(U"\uAC00\u11A8") << u(U"\uAC01");
        // A pair composed outside the BMP, then text that composes again.
        QTest::newRow("kaithi, then greek") << u(U"\U00011099\U000110BA\u0390") << u(U"\U0001109A\u0390");
        // The first two code points take two UTF-16 units each and shrink to one code point. The
        // accent after them must still find its e.
        QTest::newRow("grantha, then latin") << u(U"\U00011347\U00011357e\u0301") << u(U"\U0001134C\u00E9");
    }
    void normalisation()
    {
        QFETCH(QString, s);
        QFETCH(QString, expected);
        QCOMPARE(to_u32(nfkc(s)), to_u32(expected));
    }

    void classes()
    {
        QVERIFY(is_letter(U'a'));
        QVERIFY(is_letter(U'\u4E2D'));
        QVERIFY(!is_letter(U'1'));
        QVERIFY(is_numeric(U'\u00B2'));
        QVERIFY(is_numeric(U'\u00BD'));
        QVERIFY(is_decimal(U'\u0663'));
        // Superscript two is numeric without being a decimal digit, so the two classes cannot
        // stand in for each other.
        QVERIFY(!is_decimal(U'\u00B2'));
        // Ideographic numerals are letters and numeric; other ideographs only letters.
        for (char32_t c : {U'\u4E00', U'\u5F10', U'\u3405', U'\U0002F890'})
            QVERIFY(is_numeric(c) && is_letter(c));
        for (char32_t c : {U'\u4E24', U'\u4E2D'})
            QVERIFY(!is_numeric(c) && is_letter(c));
    }

    void set_rule_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("set");
        QTest::newRow("null") << "null" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("zero float") << "0.0" << false;
        QTest::newRow("one") << "1" << true;
        QTest::newRow("empty text") << "\"\"" << false;
        QTest::newRow("text") << "\"x\"" << true;
        QTest::newRow("empty list") << "[]" << false;
        // A container is judged by being empty or not, never by its contents: a list holding only
        // 0 is set although 0 itself is not.
        QTest::newRow("list") << "[0]" << true;
        QTest::newRow("empty object") << "{}" << false;
        QTest::newRow("object") << "{\"a\":null}" << true;
    }
    void set_rule()
    {
        QFETCH(QString, json);
        QFETCH(bool, set);
        QCOMPARE(is_set(Json::parse(json.toStdString())), set);
        Json obj = Json::object();
        obj["k"] = Json::parse(json.toStdString());
        QCOMPARE(is_set(obj, "k"), set);
        // An absent key reads as not set, the same as a key holding null.
        QVERIFY(!is_set(obj, "absent"));
    }
};

QTEST_APPLESS_MAIN(TestText)
#include "test_text.moc"
