#include <QtTest>

#include "vellkeep/core/clock.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/tools/otp.h"

using namespace vk;

namespace {

// The messages are compared word for word, so a change of wording in the parser has to be made
// here too.
const QString INVALID = "That authenticator key isn't valid.";
const QString HOTP = "Only TOTP codes are supported (not HOTP).";
const QString NOT_OTP = "Not an authenticator QR code.";
const QString MIGRATION = "That's a Google Authenticator export QR. Scan each website's own QR code instead.";

// "JBSWY3DPEHPK3PXP" in base32.
const QByteArray KEY = QByteArray::fromHex("48656c6c6f21deadbeef");
// 16 characters of 5 bits are 80 bits, exactly the 10 bytes of KEY, with no bits left over.
const QString K = "JBSWY3DPEHPK3PXP";

// Key lengths follow the hash: 32 characters give 20 bytes for SHA-1, 52 give 32 bytes for SHA-256
// and 103 give 64 bytes for SHA-512. The last two leave 4 and 3 spare bits, which the decoder has
// to drop.
const QString RFC_SHA1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
const QString RFC_SHA256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";
const QString RFC_SHA512 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
                           "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA";

// Label and query go in as they are, so the rows do their own percent-encoding and can also pass
// malformed text.
QString uri(const QString& label, const QString& query) { return "otpauth://totp/" + label + "?" + query; }

} // namespace

class TestOtp : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("digits");
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("algo");
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QString>("account");

        // The values must be streamed in the order of the columns above. An empty error marks a
        // row that has to parse.
        auto ok = [](const char* name, const QString& text, int digits = 6, int period = 30,
                     const QString& algo = "sha1", const QString& issuer = "", const QString& account = "",
                     const QByteArray& key = KEY) {
            QTest::newRow(name) << text << QString() << key << digits << period << algo << issuer << account;
        };
        // The values after the error only fill the columns; parse() doesn't fetch them when an
        // error is expected.
        auto bad = [](const char* name, const QString& text, const QString& error) {
            QTest::newRow(name) << text << error << QByteArray() << 0 << 0 << QString() << QString() << QString();
        };

        bad("absent", QString(), INVALID);
        bad("empty", "", INVALID);
        // U+00A0, the no-break space, counts as white space, so nothing is left after trimming.
        bad("white space", QString::fromUtf8(" \t\n\u00A0 "), INVALID);

        ok("bare key", K);
        // Spaces, hyphens, tabs and line breaks are dropped and lower case is accepted, as keys
        // are often shown in groups.
        ok("bare key, messy", "jbsw y3dp-ehpk\t3pxp\n");
        ok("bare key with padding", "JBSWY3DPEHPK3PXP====");
        ok("bare key around white space", QString::fromUtf8("\u2003 JBSWY3DPEHPK3PXP \r\n"));
        // The base32 alphabet is A to Z and 2 to 7. The digits 0, 1, 8 and 9 are refused, not read
        // as similar letters.
        bad("bare key with 0", "JBSWY3DPEHPK3PX0", INVALID);
        bad("bare key with 1", "JBSWY3DPEHPK1PXP", INVALID);
        bad("bare key with 8", "JBSWY3DPEHPK8PXP", INVALID);
        bad("bare key with 9", "9BSWY3DPEHPK3PXP", INVALID);
        bad("bare key with dot", "JBSWY3DP.EHPK3PXP", INVALID);
        // Base32 turns 8 characters into 5 bytes, and whole bytes can only leave a remainder of 0,
        // 2, 4, 5 or 7 characters. These keys have 9, 11 and 14 characters, so remainders of 1, 3
        // and 6.
        bad("remainder 1", "JBSWY3DPE", INVALID);
        bad("remainder 3", "JBSWY3DPEHP", INVALID);
        bad("remainder 6", "JBSWY3DPEHPK3P", INVALID);
        bad("bare key not ASCII", QString::fromUtf8("JBSWY3DP\u00C9HPK3PXP"), INVALID);

        ok("full uri", uri("ACME%20Co:john@example.com", "secret=" + K + "&issuer=ACME%20Co&algorithm=SHA1&digits=6&period=30"),
           6, 30, "sha1", "ACME Co", "john@example.com");
        // Scheme and host ignore case, while the label keeps its own.
        ok("capital scheme and host", "OTPAUTH://TOTP/ACME:john?secret=" + K, 6, 30, "sha1", "ACME", "john");
        ok("mixed-case scheme", "OtpAuth://ToTp/john?secret=" + K, 6, 30, "sha1", "", "john");
        ok("white space around uri", " \n otpauth://totp/x?secret=" + K + " \t", 6, 30, "sha1", "", "x");
        ok("tabs and line breaks inside", "otpauth://to\ttp/x?sec\r\nret=" + K, 6, 30, "sha1", "", "x");

        bad("hotp", "otpauth://hotp/x?secret=" + K + "&counter=1", HOTP);
        bad("hotp in capitals", "otpauth://HOTP/x?secret=" + K, HOTP);
        // The host is judged before the query: the bad digits and period and the absent secret
        // would otherwise give INVALID.
        bad("hotp whatever the query", "otpauth://hotp/x?digits=99&period=abc", HOTP);
        // The host has to be totp and nothing more; a port or a user part already makes it a
        // different kind of address.
        bad("port", "otpauth://totp:80/x?secret=" + K, NOT_OTP);
        bad("user part", "otpauth://user@totp/x?secret=" + K, NOT_OTP);
        bad("empty host", "otpauth:///x?secret=" + K, NOT_OTP);
        bad("other host", "otpauth://steam/x?secret=" + K, NOT_OTP);
        bad("malformed host", "otpauth://[totp/x?secret=" + K, NOT_OTP);
        // The scheme alone decides here. The rows after this one have another host or nothing at
        // all behind the slashes and get the same message.
        bad("migration", "otpauth-migration://offline?data=CjEKCkhlbGxvId6tvu8", MIGRATION);
        bad("migration, any case", "OTPAUTH-Migration://whatever", MIGRATION);
        bad("migration, nothing after", "otpauth-migration://", MIGRATION);

        bad("no query", "otpauth://totp/ACME:john", INVALID);
        bad("blank secret", uri("x", "secret=&digits=6"), INVALID);
        // The blank value is passed over and the third, a usable key by itself, is not reached.
        ok("first non-blank secret", uri("x", "secret=&secret=" + K + "&secret=AAAAAAAA"), 6, 30, "sha1", "", "x");
        // Parameter names are case-sensitive. Here that leaves no secret at all, while in the next
        // row it leaves the algorithm at its default.
        bad("secret in other case", uri("x", "Secret=" + K), INVALID);
        ok("algorithm in other case is ignored", uri("x", "secret=" + K + "&ALGORITHM=SHA256"), 6, 30, "sha1", "", "x");
        ok("algorithm lower case", uri("x", "secret=" + K + "&algorithm=sha256"), 6, 30, "sha256", "", "x");
        ok("algorithm sha512", uri("x", "secret=" + K + "&algorithm=SHA512"), 6, 30, "sha512", "", "x");
        // An unknown algorithm falls back to sha1, unlike a bad number in digits or period, which
        // is an error.
        ok("unknown algorithm", uri("x", "secret=" + K + "&algorithm=MD5"), 6, 30, "sha1", "", "x");
        // Pieces that are empty, have no equals sign or have no value are skipped, so the first
        // digits that counts is 7.
        ok("blank and valueless pieces", uri("x", "&&digits&secret=" + K + "&digits=&&digits=7"), 7, 30, "sha1", "", "x");

        // 6 to 8 digits are allowed; these two rows are the nearest values outside.
        bad("digits 5", uri("x", "secret=" + K + "&digits=5"), INVALID);
        bad("digits 9", uri("x", "secret=" + K + "&digits=9"), INVALID);
        ok("digits 7", uri("x", "secret=" + K + "&digits=7"), 7, 30, "sha1", "", "x");
        ok("digits 8", uri("x", "secret=" + K + "&digits=8"), 8, 30, "sha1", "", "x");
        // %2B is an encoded plus sign, so the value is "+8". A bare + in a query means a space,
        // which the next row uses and which is trimmed.
        ok("digits with plus sign", uri("x", "secret=" + K + "&digits=%2B8"), 8, 30, "sha1", "", "x");
        ok("digits with spaces", uri("x", "secret=" + K + "&digits=+%208%09+"), 8, 30, "sha1", "", "x");
        bad("digits negative", uri("x", "secret=" + K + "&digits=-6"), INVALID);
        bad("digits fraction", uri("x", "secret=" + K + "&digits=6.0"), INVALID);
        bad("digits word", uri("x", "secret=" + K + "&digits=six"), INVALID);
        bad("digits sign only", uri("x", "secret=" + K + "&digits=%2B"), INVALID);
        // A period may be 1 to 300 seconds, both included.
        bad("period 0", uri("x", "secret=" + K + "&period=0"), INVALID);
        bad("period -30", uri("x", "secret=" + K + "&period=-30"), INVALID);
        bad("period 301", uri("x", "secret=" + K + "&period=301"), INVALID);
        // 2^32 + 30, and in the next row 2^64 + 30. Cut down to 32 or 64 bits both would become a
        // valid 30, so overflow has to be noticed.
        bad("period wraps 32 bits", uri("x", "secret=" + K + "&period=4294967326"), INVALID);
        bad("period wraps 64 bits", uri("x", "secret=" + K + "&period=18446744073709551646"), INVALID);
        ok("period 1", uri("x", "secret=" + K + "&period=1"), 6, 1, "sha1", "", "x");
        ok("period 300", uri("x", "secret=" + K + "&period=300"), 6, 300, "sha1", "", "x");
        // Decimal digits of other scripts count: these are U+0666 and U+0660, read as 60. The
        // superscripts in the next row look like 30 but are not decimal digits.
        ok("period in Arabic-Indic digits", uri("x", "secret=" + K + "&period=%D9%A6%D9%A0"), 6, 60, "sha1", "", "x");
        bad("period in superscripts", uri("x", "secret=" + K + "&period=%C2%B3%E2%81%B0"), INVALID);
        ok("period 60 with zeros", uri("x", "secret=" + K + "&period=0060"), 6, 60, "sha1", "", "x");

        // In the query + becomes a space, which the key clean-up then drops. The label is no
        // query, so the next row keeps its plus signs.
        ok("plus in secret is a space", uri("x", "secret=JBSW+Y3DP+EHPK+3PXP"), 6, 30, "sha1", "", "x");
        ok("plus in label stays", uri("A+B:c+d", "secret=" + K), 6, 30, "sha1", "A+B", "c+d");
        ok("label without colon", uri("john", "secret=" + K), 6, 30, "sha1", "", "john");
        ok("label ending in colon", uri("ACME:", "secret=" + K), 6, 30, "sha1", "ACME", "");
        ok("second colon stays in account", uri("ACME:a:b", "secret=" + K), 6, 30, "sha1", "ACME", "a:b");
        ok("leading slashes", "otpauth://totp///ACME:john?secret=" + K, 6, 30, "sha1", "ACME", "john");
        // The label is decoded before it is split, so %3A separates like a plain colon. Only the
        // first colon splits.
        ok("encoded colon splits", uri("ACME%3Ajohn", "secret=" + K), 6, 30, "sha1", "ACME", "john");
        // An issuer in the query wins over the one in the label, but only if it isn't blank.
        ok("query issuer replaces", uri("Old:john", "secret=" + K + "&issuer=New"), 6, 30, "sha1", "New", "john");
        ok("blank issuer keeps label", uri("Old:john", "secret=" + K + "&issuer="), 6, 30, "sha1", "Old", "john");
        ok("first issuer counts", uri("x", "issuer=One&secret=" + K + "&issuer=Two"), 6, 30, "sha1", "One", "x");
        ok("issuer and account trimmed", uri("%20ACME%20:%20john%20", "secret=" + K), 6, 30, "sha1", "ACME", "john");
        ok("query issuer trimmed", uri("x", "secret=" + K + "&issuer=+%20New+"), 6, 30, "sha1", "New", "x");
        ok("no path", "otpauth://totp?secret=" + K + "&issuer=ACME", 6, 30, "sha1", "ACME", "");
        ok("no path, no issuer", "otpauth://totp?secret=" + K, 6, 30, "sha1", "", "");
        // Everything after # is the fragment, so the secret here is not in a query at all. In the
        // next row digits=8 is lost the same way and 6 remains.
        bad("hash before query", "otpauth://totp/x#frag?secret=" + K, INVALID);
        ok("hash after query", uri("x", "secret=" + K + "#frag&digits=8"), 6, 30, "sha1", "", "x");
        ok("utf-8 label", uri("Caf%C3%A9:j%C3%B6rg", "secret=" + K), 6, 30, "sha1", QString::fromUtf8("Caf\u00E9"),
           QString::fromUtf8("j\u00F6rg"));
        ok("malformed utf-8", uri("%FFjohn", "secret=" + K), 6, 30, "sha1", "", QString::fromUtf8("\uFFFDjohn"));
        // One U+FFFD per maximal ill-formed part, as Python's decoder gives.
        ok("cut-off 3-byte sequence", uri("%E2%82john", "secret=" + K), 6, 30, "sha1", "", QString::fromUtf8("\uFFFDjohn"));
        ok("cut-off 4-byte sequence", uri("A:%F0%9F%98", "secret=" + K), 6, 30, "sha1", "A", QString::fromUtf8("\uFFFD"));
        // The lone C3 must not swallow the x behind it; E2 82 AC is a complete sequence, U+20AC.
        ok("cut-off sequence then ASCII", uri("%C3x%E2%82%AC", "secret=" + K), 6, 30, "sha1", "",
           QString::fromUtf8("\uFFFDx\u20AC"));
        // After ED, UTF-8 allows only 80 to 9F, so A0 can't continue it and each of the three
        // bytes is an error by itself. E0 80 80 below fails alike, as E0 needs A0 to BF next.
        ok("surrogate bytes one each", uri("%ED%A0%80", "secret=" + K), 6, 30, "sha1", "",
           QString::fromUtf8("\uFFFD\uFFFD\uFFFD"));
        ok("overlong lead one each", uri("%E0%80%80", "secret=" + K), 6, 30, "sha1", "",
           QString::fromUtf8("\uFFFD\uFFFD\uFFFD"));
        ok("cut-off issuer value", uri("x", "secret=" + K + "&issuer=Caf%C3"), 6, 30, "sha1", QString::fromUtf8("Caf\uFFFD"), "x");
        // A percent sign without two hex digits behind it is kept as text.
        ok("lone percent stays", uri("100%:50%zz", "secret=" + K), 6, 30, "sha1", "100%", "50%zz");
        ok("non-ASCII label as is", uri(QString::fromUtf8("\u00C9:%C3%A9"), "secret=" + K), 6, 30, "sha1",
           QString::fromUtf8("\u00C9"), QString::fromUtf8("\u00E9"));
        // %45 is E, so the secret has to be decoded before base32 sees it.
        ok("encoded secret", uri("x", "secret=JBSWY3DP%45HPK3PXP"), 6, 30, "sha1", "", "x");
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        try {
            const TotpParams p = parse_totp(text);
            // Reached only if nothing was thrown, so a row that expects an error fails here.
            QVERIFY2(error.isEmpty(), "no error raised");
            QFETCH(QByteArray, key);
            QFETCH(int, digits);
            QFETCH(int, period);
            QFETCH(QString, algo);
            QFETCH(QString, issuer);
            QFETCH(QString, account);
            QCOMPARE(p.key.toHex(), key.toHex());
            QCOMPARE(p.digits, digits);
            QCOMPARE(p.period, period);
            QCOMPARE(p.algo, algo);
            QCOMPARE(p.issuer, issuer);
            QCOMPARE(p.account, account);
        } catch (const VaultError& e) {
            // For a row that should parse, error is empty, so an unexpected exception fails here
            // and shows its message.
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    // RFC 6238, Appendix B.
    void rfc6238_data()
    {
        QTest::addColumn<QString>("algo");
        QTest::addColumn<QString>("secret");
        // A double holds these whole seconds exactly; the last time, 20000000000, doesn't fit in
        // 32 bits.
        QTest::addColumn<double>("time");
        QTest::addColumn<QString>("code");
        const struct {
            double t;
            const char* sha1;
            const char* sha256;
            const char* sha512;
        } rows[] = {
            {59, "94287082", "46119246", "90693936"},
            {1111111109, "07081804", "68084774", "25091201"},
            {1111111111, "14050471", "67062674", "99943326"},
            {1234567890, "89005924", "91819424", "93441116"},
            {2000000000, "69279037", "90698825", "38618901"},
            {20000000000, "65353130", "77737706", "47863826"},
        };
        for (const auto& r : rows) {
            QTest::addRow("SHA1 %.0f", r.t) << "SHA1" << RFC_SHA1 << r.t << r.sha1;
            QTest::addRow("SHA256 %.0f", r.t) << "SHA256" << RFC_SHA256 << r.t << r.sha256;
            QTest::addRow("SHA512 %.0f", r.t) << "SHA512" << RFC_SHA512 << r.t << r.sha512;
        }
    }

    void rfc6238()
    {
        QFETCH(QString, algo);
        QFETCH(QString, secret);
        QFETCH(double, time);
        QFETCH(QString, code);
        // The algorithm name arrives in capitals and eight digits are asked for, as in the RFC
        // table, so this passes through the address parser as well.
        const TotpCode c = totp(uri("RFC:6238", "secret=" + secret + "&algorithm=" + algo + "&digits=8&period=30"), time);
        QCOMPARE(c.code, code);
        QCOMPARE(c.period, 30);
    }

    void countdown_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("time");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("period");
        // Six digits of the RFC SHA-1 code 07081804: padded with a zero.
        QTest::newRow("padded") << RFC_SHA1 << 1111111109.0 << "081804" << 1 << 30;
        // The step is the time divided by the period, rounded down: 60 / 30 = 2 starts a new step
        // with all 30 seconds left, while 59 is still in step 1 with 30 - 29 = 1 left.
        QTest::newRow("at a multiple") << RFC_SHA1 << 60.0 << "359152" << 30 << 30;
        QTest::newRow("second before") << RFC_SHA1 << 59.0 << "287082" << 1 << 30;
        // The fraction is cut off before the countdown, so 59.99 still shows 1 second, not 0.
        QTest::newRow("fraction") << RFC_SHA1 << 59.99 << "287082" << 1 << 30;
        QTest::newRow("zero") << RFC_SHA1 << 0.0 << "755224" << 30 << 30;
        // The empty code means that only the countdown and the length are checked. With a period
        // of 1 there is always 1 second left.
        QTest::newRow("period 1") << uri("x", "secret=" + RFC_SHA1 + "&period=1") << 7.5 << "" << 1 << 1;
        // 299 / 300 rounds down to step 0, hence the same code as at time zero.
        QTest::newRow("period 300") << uri("x", "secret=" + RFC_SHA1 + "&period=300") << 299.0 << "755224" << 1 << 300;
    }

    void countdown()
    {
        QFETCH(QString, key);
        QFETCH(double, time);
        QFETCH(QString, code);
        QFETCH(int, left);
        QFETCH(int, period);
        const TotpCode c = totp(key, time);
        if (!code.isEmpty())
            QCOMPARE(c.code, code);
        QCOMPARE(c.code.size(), 6);
        QCOMPARE(c.seconds_left, left);
        QCOMPARE(c.period, period);
    }

    void uses_the_clock()
    {
        // Half a second before 1111111110, which is 37037037 * 30 and so the start of a step.
        // Advancing by 0.5 lands exactly on it, and the code changes to the one the RFC lists for
        // 1111111111.
        FakeClock clock(1111111109.5);
        const TotpCode c = totp(uri("x", "secret=" + RFC_SHA1 + "&digits=8"));
        QCOMPARE(c.code, QString("07081804"));
        QCOMPARE(c.seconds_left, 1);
        clock.advance(0.5);
        QCOMPARE(totp(uri("x", "secret=" + RFC_SHA1 + "&digits=8")).code, QString("14050471"));
    }

    // totp() must hand on the parser's VaultError with its text unchanged.
    void errors_pass_through()
    {
        try {
            totp("otpauth://hotp/x?secret=" + K, 0);
            QFAIL("no error");
        } catch (const VaultError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), HOTP);
        }
    }
};

QTEST_APPLESS_MAIN(TestOtp)
#include "test_otp.moc"
