/*
 * Checks the base32 codec and the recovery key text built on it: exact encodings, the loose
 * spellings that still decode, and the error for the rest. Expected errors are strings of
 * exception type and message, which outcome produces from a call. One recovery test pins the
 * random source to a fixed secret, and cleanup removes that source after each test function. The
 * recovery reader is more forgiving than b32dec, so the same character can be refused in one group
 * of tests and accepted in the other.
 */
#include <QtTest>

#include "tests/support/errortext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/vaultcore.h"

using namespace vk;
using vk::test::outcome;

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

const QString LENGTH_ERROR = QStringLiteral("VaultError: A recovery key is 52 letters and digits (13 groups of 4).");
const QString NON_B32 = QStringLiteral("DecodeError: Non-base32 digit found");
const QString NON_ASCII = QStringLiteral("DecodeError: string argument should contain only ASCII characters");
const QString PADDING = QStringLiteral("DecodeError: Incorrect padding");

// 32 bytes whose recovery text is known, and that text.
const QByteArray SECRET = hex("0048bf3bcaedf1b4ba72ff7fc156d969efc6d67be33e5886a5dba2dcb3e56f7e");

// Cuts the text into fours; the last group holds whatever remains, as mid stops at the end of the
// string. The separator goes between groups only, so a caller that wants one at the end adds it.
QString grouped(const QString& s, const QString& sep)
{
    QStringList g;
    for (qsizetype i = 0; i < s.size(); i += 4)
        g.append(s.mid(i, 4));
    return g.join(sep);
}

} // namespace

class TestBase32 : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { set_random_source(nullptr); }

    void b32enc_vectors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << "";
        // Encoded text carries no padding. The byte 01100110 is cut into 01100 and 11000, the
        // second filled up with zeros, which are 12 and 24, M and Y.
        QTest::newRow("f") << QByteArray("f") << "MY";
        QTest::newRow("fo") << QByteArray("fo") << "MZXQ";
        QTest::newRow("foo") << QByteArray("foo") << "MZXW6";
        QTest::newRow("foob") << QByteArray("foob") << "MZXW6YQ";
        QTest::newRow("fooba") << QByteArray("fooba") << "MZXW6YTB";
        QTest::newRow("foobar") << QByteArray("foobar") << "MZXW6YTBOI";
        QTest::newRow("all bits") << hex("ffffffffff") << "77777777";
        // The bits 00000 and 00100 give values 0 and 4, so leading zero bits still produce a
        // character.
        QTest::newRow("one bit") << hex("01") << "AE";
    }
    void b32enc_vectors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(b32enc(bytes), text);
        QCOMPARE(b32dec(text), bytes);
    }

    void b32enc_lengths()
    {
        for (int n = 0; n <= 40; ++n) {
            const QByteArray b = random_bytes(n);
            const QString t = b32enc(b);
            // This is 8n/5 rounded up: 1 byte gives 12/5 = 2 characters, 5 bytes give 8 and 32
            // bytes give 260/5 = 52.
            QCOMPARE(t.size(), qsizetype((8 * n + 4) / 5));
            QVERIFY(!t.contains(QLatin1Char('=')));
            QCOMPARE(b32dec(t), b);
        }
        QCOMPARE(b32enc(QByteArray(32, 1)).size(), 52);
        QCOMPARE(b32enc(QByteArray(20, 1)).size(), 32);
    }

    void b32dec_accepts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray foobar("foobar");
        // Spaces, tabs, line feeds, dashes and equals signs are dropped wherever they stand, and
        // letter case does not matter, so all these spellings give the same bytes.
        QTest::newRow("bare") << "MZXW6YTBOI" << foobar;
        QTest::newRow("lower case") << "mzxw6ytboi" << foobar;
        QTest::newRow("mixed case") << "mZxW6yTbOi" << foobar;
        QTest::newRow("spaces") << "MZXW 6YTB OI" << foobar;
        QTest::newRow("dashes") << "mzxw-6ytb-oi" << foobar;
        QTest::newRow("tabs and line feeds") << "MZXW\t6YTB\nOI\n" << foobar;
        QTest::newRow("padding") << "MZXW6YTBOI======" << foobar;
        QTest::newRow("= anywhere") << "=MZ=XW6YTBOI=" << foobar;
        QTest::newRow("leading separators") << " - \tMZXW6YTBOI" << foobar;
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("only separators") << " -=\t\n" << QByteArray();
        QTest::newRow("2 chars") << "MY" << QByteArray("f");
        QTest::newRow("4 chars") << "MZXQ" << QByteArray("fo");
        QTest::newRow("5 chars") << "MZXW6" << QByteArray("foo");
        QTest::newRow("7 chars") << "MZXW6YQ" << QByteArray("foob");
        QTest::newRow("10 chars") << "MZXW6YTBMY" << QByteArray("foobaf");
        // Bits beyond the last whole byte are not looked at.
        QTest::newRow("loose trailing bits") << "M7" << QByteArray("g");
        // Full case mapping: one character may become several.
        QTest::newRow("sharp s") << QString::fromUtf8("\xc3\x9f\xc3\x9f") << hex("94a5");
        // The expected bytes come from b32dec itself, so this row only shows that both spellings
        // decode alike.
        QTest::newRow("sharp s equals SS") << QString::fromUtf8("mzxw6\xc3\x9f") << b32dec(QStringLiteral("MZXW6SS"));
        // Dotless i upper-cases to I, value 8. Two of them are 01000 01000, whose first eight bits
        // are 0x42.
        QTest::newRow("dotless i") << QString::fromUtf8("\xc4\xb1\xc4\xb1") << hex("42");
    }
    void b32dec_accepts()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(b32dec(text).toHex(), bytes.toHex());
    }

    void b32dec_rejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        // A line feed is dropped but a carriage return is not, so text with Windows line ends
        // fails here. The recovery reader accepts it.
        QTest::newRow("windows line break") << "MZXW6YTBOI\r\n" << NON_B32;
        QTest::newRow("0") << "MZXW6YT0" << NON_B32;
        QTest::newRow("1") << "MZXW6YT1" << NON_B32;
        QTest::newRow("8") << "MZXW6YT8" << NON_B32;
        QTest::newRow("9") << "MZXW6YT9" << NON_B32;
        QTest::newRow("dot") << "MZXW.6YTB" << NON_B32;
        QTest::newRow("underscore") << "MZXW_6YTB" << NON_B32;
        // Three characters would also be a bad length; the digit check answers first.
        QTest::newRow("bad digit before bad length") << "MZ0" << NON_B32;
        QTest::newRow("no-break space") << QString::fromUtf8("MZXW\xc2\xa0" "6YTB") << NON_ASCII;
        QTest::newRow("en dash") << QString::fromUtf8("MZXW\xe2\x80\x93" "6YTB") << NON_ASCII;
        QTest::newRow("e acute") << QString::fromUtf8("MZXW\xc3\xa9") << NON_ASCII;
        // The ASCII check covers the whole text before any digit is judged, so the accent decides
        // although the 0 stands in front of it.
        QTest::newRow("non-ascii before bad digit") << QString::fromUtf8("0\xc3\xa9") << NON_ASCII;
        QTest::newRow("full-width A") << QString::fromUtf8("\xef\xbc\xa1\xef\xbc\xa1") << NON_ASCII;
        // Whole bytes end after 2, 4, 5, 7 or 8 characters of a group. A remainder of 1, 3 or 6
        // therefore cannot occur: 9 is 8 + 1, 11 is 8 + 3 and 14 is 8 + 6.
        QTest::newRow("1 char") << "M" << PADDING;
        QTest::newRow("3 chars") << "MZX" << PADDING;
        QTest::newRow("6 chars") << "MZXW6Y" << PADDING;
        QTest::newRow("9 chars") << "MZXW6YTBO" << PADDING;
        QTest::newRow("11 chars") << "MZXW6YTBOIA" << PADDING;
        QTest::newRow("14 chars, separated") << "MZXW-6YTB-OIAA-AA" << PADDING;
    }
    void b32dec_rejects()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(outcome([&] { b32dec(text); }), error);
    }

    // ---- recovery key ------------------------------------------------------

    void new_recovery_secret_shape()
    {
        for (int round = 0; round < 50; ++round) {
            const auto [secret, text] = new_recovery_secret();
            QCOMPARE(secret.size(), 32);
            // 52 characters in 13 groups of four need 12 dashes, 64 in all. The dashes fall at
            // indexes 4, 9 and so on up to 59, and none ends the text.
            QCOMPARE(text.size(), 64);
            for (int i = 0; i < 64; ++i) {
                const QChar c = text[i];
                if ((i + 1) % 5 == 0)
                    QCOMPARE(c, QLatin1Char('-'));
                else
                    QVERIFY2((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('2') && c <= QLatin1Char('7')),
                             qPrintable(text));
            }
            // 51 characters hold 255 of the 256 bits. The last one holds the remaining bit
            // followed by four zeros, so its value is 0 or 16, A or Q.
            QVERIFY(text.endsWith(QLatin1Char('A')) || text.endsWith(QLatin1Char('Q')));
            QCOMPARE(recovery_text_to_secret(text), secret);
        }
    }

    void new_recovery_secret_pinned()
    {
        // Each draw starts again at the first byte of SECRET, and a draw of more than its 32 bytes
        // would read past the end.
        set_random_source([](unsigned char* out, size_t n) {
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<unsigned char>(SECRET[qsizetype(i)]);
        });
        const auto [secret, text] = new_recovery_secret();
        QCOMPARE(secret, SECRET);
        QCOMPARE(text, grouped(b32enc(SECRET), QStringLiteral("-")));
        QCOMPARE(text, QStringLiteral("ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-AAAA-AAAA-AAAA-AAAA-AAAQ"));
    }

    void recovery_readback_data()
    {
        QTest::addColumn<QString>("typed");
        const QString t = QStringLiteral("ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-AAAA-AAAA-AAAA-AAAA-AAAQ");
        const QString bare = QString(t).remove(QLatin1Char('-'));
        QTest::newRow("as shown") << t;
        QTest::newRow("lower case") << t.toLower();
        QTest::newRow("no dashes") << bare;
        QTest::newRow("spaces between groups") << grouped(bare, QStringLiteral(" "));
        QTest::newRow("several lines") << grouped(bare, QStringLiteral("\n"));
        // Carriage returns, and the dots in the next row, are skipped by the recovery reader,
        // while b32dec rejects both.
        QTest::newRow("windows lines") << grouped(bare, QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        QTest::newRow("dots and padding") << "  " + grouped(bare, QStringLiteral(". ")) + "  ";
        QTest::newRow("other dashes") << grouped(bare, QString::fromUtf8("\xe2\x80\x94"));
        // The digits 0, 1 and 8 are not in the base32 alphabet, so reading them as the letters
        // they resemble cannot clash with a real digit.
        QTest::newRow("0 1 8 for O I B") << QString(t).replace('O', '0').replace('I', '1').replace('B', '8');
        QTest::newRow("0 1 8 lower case") << QString(t).toLower().replace('o', '0').replace('i', '1').replace('b', '8');
        // Index 63 is the last character. Z is 25, binary 11001, and shares its top bit with Q,
        // binary 10000; the other four bits are not used.
        QTest::newRow("last char Z reads as Q") << QString(t).replace(63, 1, QStringLiteral("Z"));
    }
    void recovery_readback()
    {
        QFETCH(QString, typed);
        QCOMPARE(recovery_text_to_secret(typed).toHex(), SECRET.toHex());
    }

    // Only the first bit of the last character's value counts.
    void recovery_last_character()
    {
        const QString head = QStringLiteral("ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-AAAA-AAAA-AAAA-AAAA-AAA");
        const QByteArray as_a = recovery_text_to_secret(head + QLatin1Char('A'));
        const QByteArray as_q = recovery_text_to_secret(head + QLatin1Char('Q'));
        QVERIFY(as_a != as_q);
        const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
        for (int v = 0; v < 32; ++v)
            QCOMPARE(recovery_text_to_secret(head + alphabet[v]), v < 16 ? as_a : as_q);
    }

    void recovery_errors_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        const QString bare = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567AAAAAAAAAAAAAAAAAAAQ");
        QTest::newRow("empty") << "" << LENGTH_ERROR;
        QTest::newRow("only separators") << " - . \n" << LENGTH_ERROR;
        QTest::newRow("51 bare") << bare.left(51) << LENGTH_ERROR;
        QTest::newRow("51 grouped") << grouped(bare.left(51), QStringLiteral("-")) << LENGTH_ERROR;
        QTest::newRow("53 bare") << bare + QLatin1Char('A') << LENGTH_ERROR;
        QTest::newRow("53 spaced") << grouped(bare + QLatin1Char('A'), QStringLiteral(" ")) << LENGTH_ERROR;
        // The trailing 1 is read as a letter and so counts towards the length, making 53.
        QTest::newRow("53 by a 1") << grouped(bare, QStringLiteral("-")) + QStringLiteral("1") << LENGTH_ERROR;
        // No letter replaces a 9. It counts as one of the 52 characters, so the length passes and
        // the decoder refuses it.
        QTest::newRow("with 9") << QStringLiteral("9") + bare.mid(1) << NON_B32;
        QTest::newRow("with 9 grouped") << grouped(bare.left(51) + QStringLiteral("9"), QStringLiteral("-")) << NON_B32;
        // Letters and numeric characters outside ASCII are counted, not skipped as separators. The
        // length is then right and the error comes from the decoder.
        QTest::newRow("non-ascii letter") << QString::fromUtf8("\xc3\x89") + bare.mid(1) << NON_ASCII;
        QTest::newRow("superscript two counts") << QString::fromUtf8("\xc2\xb2") + bare.mid(1) << NON_ASCII;
        QTest::newRow("vulgar half counts") << bare.left(51) + QString::fromUtf8("\xc2\xbd") << NON_ASCII;
        // The sharp s has become SS before counting, which makes 53, so the length error comes
        // ahead of the ASCII one.
        QTest::newRow("sharp s is two letters") << QString::fromUtf8("\xc3\x9f") + bare.mid(1) << LENGTH_ERROR;
    }
    void recovery_errors()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        QCOMPARE(outcome([&] { recovery_text_to_secret(typed); }), error);
    }
};

QTEST_GUILESS_MAIN(TestBase32)
#include "test_base32.moc"
