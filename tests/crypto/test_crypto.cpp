/*
 * Checks the vault's cryptographic core: strict base64, HKDF and the keys split from it, password
 * derivation, and the Envelope text that enc writes and dec opens. Published vectors and fixed
 * results pin the primitives, while the variants for UTF-8 input, large data, in-place opening and
 * reused buffers must match the plain calls in bytes and in errors. A test that needs a known IV
 * calls pin_random before sealing, and cleanup restores the normal source even when a test stops
 * early. Errors are compared as the text outcome returns, an exception type with its message, or
 * "ok".
 */
#include <QtTest>

#include <algorithm>
#include <climits>
#include <span>
#include <string_view>
#include <vector>

#include "tests/support/errortext.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/vaultcore.h"

using namespace vk;
using vk::test::outcome;

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Every random draw returns these bytes (cycled), so an Envelope's IV is known.
void pin_random(const QByteArray& bytes)
{
    // The lambda keeps its own copy of the bytes, so the caller's array may go away. Each draw
    // starts again at index 0: two seals under one pin get the same IV, which later tests use to
    // compare whole Envelopes. The array must not be empty, since its size is the divisor of the
    // modulo.
    set_random_source([bytes](unsigned char* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<unsigned char>(bytes[qsizetype(i % size_t(bytes.size()))]);
    });
}

// A cheap Argon2id record for tests.
Json cheap_argon() { return Json{{"type", "argon2id"}, {"iterations", 1}, {"memory", 64}, {"parallelism", 1}}; }

const QString SALT16 = QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="); // bytes 00..0f
const char* const BAD_KDF = "VaultError: The key derivation settings are damaged.";

} // namespace

class TestCrypto : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { set_random_source(nullptr); }

    // ---- base64 ----------------------------------------------------------

    void base64_valid_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // False marks rows where the text cannot come back: "AB==" decodes to one zero byte, and
        // that byte encodes as "AA==".
        QTest::addColumn<bool>("canonical"); // b64(bytes) gives text back
        QTest::newRow("empty") << "" << QByteArray() << true;
        QTest::newRow("f") << "Zg==" << QByteArray("f") << true;
        QTest::newRow("fo") << "Zm8=" << QByteArray("fo") << true;
        QTest::newRow("foo") << "Zm9v" << QByteArray("foo") << true;
        QTest::newRow("foob") << "Zm9vYg==" << QByteArray("foob") << true;
        QTest::newRow("fooba") << "Zm9vYmE=" << QByteArray("fooba") << true;
        QTest::newRow("foobar") << "Zm9vYmFy" << QByteArray("foobar") << true;
        QTest::newRow("plus-slash") << "+/+/" << hex("fbffbf") << true;
        QTest::newRow("two chars one byte") << "AA==" << hex("00") << true;
        // Bits that carry no data need not be zero.
        QTest::newRow("loose low bits ==") << "AB==" << hex("00") << false;
        // Three characters carry 18 bits and only 16 make bytes. B is 000001, so the set bit is
        // one of the two left over.
        QTest::newRow("loose low bits =") << "AAB=" << hex("0000") << false;
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        // Every value of every position of a group, and both padded ends.
        for (int extra = 0; extra < 3; ++extra) {
            // 256, 257 and 258 bytes leave remainders of 1, 2 and 0 after division by three, so
            // the texts end in two, one and no equals signs.
            const QByteArray b = all + all.left(extra);
            QTest::newRow(qPrintable(QStringLiteral("every byte value +%1").arg(extra)))
                << QString::fromLatin1(b.toBase64()) << b << true;
        }
    }
    void base64_valid()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, canonical);
        QCOMPARE(unb64(text), bytes);
        QCOMPARE(detail::unb64_utf8(text.toStdString()), bytes);
        if (canonical)
            QCOMPARE(b64(bytes), text);
    }

    // The text of a document's member (UTF-8, decoded in blocks of 32
    // characters where the machine can) gives what the same text as a
    // QString gives, for every byte value at every place of three blocks and
    // a group after them, and for every length up to past several blocks.
    void unb64_utf8_same_as_text()
    {
        // 75 bytes give 100 characters without padding: three blocks of 32 and one group of four
        // after them.
        const QByteArray valid = QByteArray(75, 'Z').toBase64();
        QCOMPARE(valid.size(), 100);
        // Compares the error text as well as the bytes. When a decoder throws, its array is still
        // empty, so two failures agree only if their messages do. The text is widened as Latin-1,
        // which keeps a byte of 0x80 or more as one non-ASCII character at the same position.
        auto both = [](const QByteArray& text) {
            QByteArray a, b;
            const QString x = outcome([&] { a = unb64(QString::fromLatin1(text)); });
            const QString y = outcome([&] { b = detail::unb64_utf8(std::string_view(text.constData(), size_t(text.size()))); });
            return std::pair{x == y && a == b, x + " / " + y};
        };
        // Puts each of the 256 byte values at each of the 100 positions, one change at a time. An
        // equals sign, a letter and an invalid byte thus meet every place inside a block and on
        // its edges.
        for (int at = 0; at < valid.size(); ++at)
            for (int c = 0; c < 256; ++c) {
                QByteArray text = valid;
                text[at] = char(c);
                const auto [same, what] = both(text);
                if (!same)
                    QFAIL(qPrintable(QStringLiteral("byte %1 at %2: %3").arg(c).arg(at).arg(what)));
            }
        QByteArray bytes;
        // The array grows by one byte per round, so lengths 0 to 200 are covered with all three
        // endings. The longest text has 268 characters, more than eight blocks of 32.
        for (int n = 0; n <= 200; ++n) {
            const QByteArray text = bytes.toBase64();
            const auto [same, what] = both(text);
            QVERIFY2(same, qPrintable(what));
            QCOMPARE(detail::unb64_utf8(std::string_view(text.constData(), size_t(text.size()))), bytes);
            bytes.append(char((n * 151 + 7) & 0xFF));
        }
    }

    void unb64_rejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // empty: any DecodeError
        const QString ascii = QStringLiteral("string argument should contain only ASCII characters");
        const QString pad = QStringLiteral("Incorrect padding");
        const QString leading = QStringLiteral("Leading padding not allowed");
        const QString excess = QStringLiteral("Excess data after padding");
        const QString only = QStringLiteral("Only base64 data is allowed");
        QTest::newRow("padding missing") << "AA" << pad;
        QTest::newRow("padding incomplete") << "AA=" << pad;
        QTest::newRow("three padding") << "A===" << pad;
        QTest::newRow("four padding") << "AAAA====" << pad;
        // The place of the padding decides the message: padding alone is leading padding, padding
        // with data after it is excess data, and padding after a complete group is incorrect
        // padding.
        QTest::newRow("only padding") << "====" << leading;
        QTest::newRow("leading padding") << "=AAA" << excess;
        QTest::newRow("padding inside") << "AA=A" << excess;
        QTest::newRow("after padding") << "AA==AA==" << excess;
        QTest::newRow("space") << "Zm9v Zm9v" << only;
        QTest::newRow("tab") << "Zm9v\tZm9v" << only;
        QTest::newRow("line break") << "Zm9v\nZm9v" << only;
        QTest::newRow("trailing newline") << "Zm9v\n" << only;
        QTest::newRow("dash") << "Zm-v" << only;
        QTest::newRow("underscore") << "Zm_v" << only;
        QTest::newRow("dot") << "Zm.v" << only;
        QTest::newRow("length 5") << "Zm9vY" << pad;
        QTest::newRow("non-ascii") << QString::fromUtf8("Zm9v\xc3\xa9" "AAA") << ascii;
        // The whole text must be ASCII before anything else is judged, so the accent wins over the
        // bad characters in front of it.
        QTest::newRow("non-ascii after bad") << QString::fromUtf8("!!!\xc3\xa9") << ascii;
        // The first fault from the left decides, wherever the group ends.
        QTest::newRow("bad character before padding") << "Zm9vZm!=" << only;
        // After complete padding, a character outside the alphabet is reported as such; valid
        // base64 characters there are reported as excess data.
        QTest::newRow("bad character after padding") << "Zg==!" << only;
        QTest::newRow("padding then bad in a later group") << "Zg==Zm9v" << excess;
        QTest::newRow("bad in the first of many groups") << "Zm9v" + QString(400, 'A') + "!AAA" << only;
        // The end of this text looks complete, so the fault is found only if padding is looked for
        // in the early groups too.
        QTest::newRow("padding in an early group") << "Zm==" + QString(400, 'A') << excess;
        // 401 characters are 100 full groups and one left over, which is a fault of length and
        // shows only at the end.
        QTest::newRow("long, one short") << QString(401, 'A') << pad;
        QTest::newRow("non-ascii at the very end") << QString(400, 'A') + QString::fromUtf8("\xc3\xa9") << ascii;
        QTest::newRow("full-width A") << QString::fromUtf8("\xef\xbc\xa1\xef\xbc\xa1==") << ascii;
    }
    void unb64_rejects()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const QString got = outcome([&] { unb64(text); });
        // The UTF-8 decoder must fail with the very same text as the QString one, before that text
        // is compared with the expected one.
        QCOMPARE(outcome([&] { detail::unb64_utf8(text.toStdString()); }), got);
        QVERIFY2(got.startsWith(QStringLiteral("DecodeError: ")), qPrintable(got));
        // The prefix "DecodeError: " is 13 characters long, so a longer text means that the
        // message is not empty.
        QVERIFY2(got.size() > 13, "a DecodeError carries a text");
        if (!error.isEmpty())
            QCOMPARE(got, QStringLiteral("DecodeError: ") + error);
    }

    // A text of megabytes (a vault's payload) is decoded in parts on several
    // cores: bytes and errors are those of the one pass, wherever the first
    // fault lies, at the edges of the parts included.
    void unb64_large_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // empty: decodes
        // 1200000 bytes divide by three, so the text has 1600000 characters and no padding. The
        // rows below can then damage any position without meeting an equals sign.
        QByteArray bytes(1200000, Qt::Uninitialized);
        // The i / 7 term keeps the pattern from repeating every 256 bytes, so a part decoded to
        // the wrong place would show as different bytes.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131 + i / 7) & 0xFF);
        const QString text = QString::fromLatin1(bytes.toBase64());
        const qsizetype groups = text.size() / 4;
        // Overwrites as many characters as it inserts, in a copy. The length and the group
        // boundaries stay put, and the inserted text is the only fault.
        auto at = [&](qsizetype pos, const QString& what) { return QString(text).replace(pos, what.size(), what); };
        const QString only = QStringLiteral("Only base64 data is allowed");
        const QString excess = QStringLiteral("Excess data after padding");
        QTest::newRow("intact") << text << "";
        // One byte less leaves two bytes for the last group, so the text ends in a single equals
        // sign.
        QTest::newRow("padded end") << QString::fromLatin1(bytes.left(bytes.size() - 1).toBase64()) << "";
        QTest::newRow("bad in the first group") << at(1, "!") << only;
        QTest::newRow("bad in the last group") << at(text.size() - 2, "!") << only;
        for (int part = 1; part < 8; ++part) {
            // Edges at eighths of the text, rounded to whole groups, which takes in the halves and
            // quarters as well. For part 1 the edge is 4 * 50000 = 200000: the first row damages
            // that character and the second the one just before it.
            const qsizetype edge = 4 * (groups * part / 8);
            QTest::addRow("bad at the start of part %d", part) << at(edge, "!") << only;
            QTest::addRow("bad at the end of part %d", part) << at(edge - 1, "!") << only;
        }
        // Two faults far apart: padding in group 9 and a dash at character 1200001. The earlier
        // one must be reported, whichever part happens to finish first.
        QTest::newRow("padding early, bad later") << at(4 * (groups * 6 / 8) + 1, "-").replace(4 * 9 + 2, 2, "==") << excess;
        // The same two places with the faults exchanged, so a fixed preference for one kind of
        // error cannot pass both rows.
        QTest::newRow("bad early, padding later") << at(4 * (groups * 6 / 8) + 2, "==").replace(4 * 9 + 1, 1, "-") << only;
        QTest::newRow("line break in the middle") << at(text.size() / 2, "\n") << only;
        QTest::newRow("non-ascii late") << at(text.size() - 9, QString::fromUtf8("\xc3\xa9"))
                                        << "string argument should contain only ASCII characters";
        QTest::newRow("one short") << text.left(text.size() - 1) << "Incorrect padding";
    }
    void unb64_large()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        // Keeps the table honest: a row shortened below 1048576 characters would no longer be a
        // large text, and fails here.
        QVERIFY(text.size() >= (1 << 20));
        if (error.isEmpty()) {
            // Qt's own strict decoder supplies the expected bytes, so the two decoders are not
            // merely compared with each other.
            const auto whole = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            QVERIFY(whole);
            QCOMPARE(unb64(text), *whole);
            QCOMPARE(detail::unb64_utf8(text.toStdString()), *whole);
        } else {
            QCOMPARE(outcome([&] { unb64(text); }), QStringLiteral("DecodeError: ") + error);
            QCOMPARE(outcome([&] { detail::unb64_utf8(text.toStdString()); }), QStringLiteral("DecodeError: ") + error);
        }
    }

    // ---- HKDF --------------------------------------------------------------

    void hkdf_rfc5869_data()
    {
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("okm");
        QByteArray ikm2, salt2, info2;
        // Three runs of 80 bytes that follow RFC 5869 case A.2: key material 00 to 4f, salt 60 to
        // af, info b0 to ff.
        for (int i = 0; i < 80; ++i) {
            ikm2.append(char(i));
            salt2.append(char(0x60 + i));
            info2.append(char(0xb0 + i));
        }
        QTest::newRow("A.1 basic") << hex("000102030405060708090a0b0c") << QByteArray(22, 0x0b)
                                   << hex("f0f1f2f3f4f5f6f7f8f9")
                                   << hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
        QTest::newRow("A.2 long") << salt2 << ikm2 << info2
                                  << hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                                         "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                                         "cc30c58179ec3e87c14c01d5c1f3434f1d87");
        QTest::newRow("A.3 no salt, no info") << QByteArray() << QByteArray(22, 0x0b) << QByteArray()
                                              << hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    }
    void hkdf_rfc5869()
    {
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, okm);
        // The length asked for is that of the expected output, 42 or 82 bytes. Both exceed one
        // SHA-256 block of 32, so the chaining from block to block is tested as well.
        QCOMPARE(detail::hkdf_sha256(salt, ikm, info, int(okm.size())).toHex(), okm.toHex());
    }

    // hkdf's salt of 32 zero bytes is the same HMAC key as RFC 5869's empty
    // salt, so case A.3 pins hkdf itself (its first 32 bytes).
    void hkdf_uses_zero_salt_and_32_bytes()
    {
        // HMAC fills a short key with zero bytes up to its 64-byte block, which is why the two
        // salts agree. Output for a shorter length is a prefix of the longer one, so the first 32
        // of the 42 bytes of A.3 apply.
        const QByteArray out = hkdf(QByteArray(22, 0x0b), QString());
        QCOMPARE(out.toHex(), QByteArray("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"));
        // Empty key material is still a valid HKDF input.
        QCOMPARE(hkdf(QByteArray(), QStringLiteral("v7q2-morrowick/auth")).toHex(),
                 QByteArray("6944c1c7fd06ab100d48dc909cbefdc8576e159a1b36348f8410dd4bc68a33a8"));
    }

    void split_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("auth");
        QTest::addColumn<QByteArray>("wrap");
        QTest::newRow("password slot") << ""
                                       << "zgYD0Y96v5irCbpsaH+uY836EUqWPk08kaMZRofE1oI="
                                       << hex("319dab4197c1ccd5558a2e7425c30ddc514af8963f8319c167e218afb4063f15");
        QTest::newRow("recovery slot") << "recovery/"
                                       << "QhbCbqA47V4TEQVRQBvaedwduFurc+irKydsS0zONHE="
                                       << hex("980e3708e2f88e5186998c8b40d258f179e2375404013bb05d6482d66db80d43");
    }
    void split()
    {
        QFETCH(QString, label);
        QFETCH(QString, auth);
        QFETCH(QByteArray, wrap);
        QByteArray material;
        for (int i = 0x40; i < 0x60; ++i)
            material.append(char(i));
        // The vk:: is needed because the test's own member named split hides the free function
        // inside this class.
        const auto [a, w] = vk::split(material, label);
        QCOMPARE(a, auth);
        // 32 bytes in base64 take 44 characters. The first result is text and the second stays raw
        // bytes, and a key given back in the wrong form would fail one of these checks.
        QCOMPARE(a.size(), 44);
        QCOMPARE(w.toHex(), wrap.toHex());
        // Leaving the label out must be the same as passing an empty one, the password slot's
        // case.
        if (label.isEmpty())
            QCOMPARE(vk::split(material), std::make_pair(auth, wrap));
    }

    void yk_wrap_key_order()
    {
        QByteArray master, response;
        for (int i = 0x40; i < 0x60; ++i)
            master.append(char(i));
        for (int i = 0xc0; i < 0xd4; ++i)
            response.append(char(i));
        const QByteArray k = yk_wrap_key(master, response);
        QCOMPARE(k.toHex(), QByteArray("2be7ff11305fbd693d2a71d67f09e16e5eda834a291797851cc222561e306151"));
        // Joining the parts with the response first gives another key under this label. The order
        // is thus part of the result, and the pinned value above fails if it changes.
        QVERIFY(k != hkdf(response + master, QStringLiteral("v7q2-tessary/pw+yk")));
    }

    // ---- master_bits -------------------------------------------------------

    void kdf_default_record()
    {
        // Comparing the text pins the order of the members as well as their values.
        QCOMPARE(dump_json(KDF_DEFAULT, JSON_COMPACT),
                 std::string(R"({"type":"argon2id","iterations":3,"memory":65536,"parallelism":4})"));
        // Two calls must return the same object, not equal copies, so a reference to it stays
        // usable.
        QCOMPARE(&kdf_default(), &kdf_default());
        QCOMPARE(KDF_DEFAULT, kdf_default());
    }

    void master_bits_known_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("kdf");
        QTest::addColumn<QByteArray>("key");
        // Argon2 reference implementation's Argon2id vector (v=19, m=65536, t=2, p=1).
        QTest::newRow("argon2id reference") << "password" << b64("somesalt")
            << R"({"type":"argon2id","iterations":2,"memory":65536,"parallelism":1})"
            << hex("09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
        // The record is read from KDF_DEFAULT while the key is fixed, so a change of the default
        // settings fails this row.
        QTest::newRow("argon2id default record") << "correct horse battery staple" << SALT16
            << QString::fromStdString(dump_json(KDF_DEFAULT, JSON_COMPACT))
            << hex("853b272a44db1421c02962669a55eb0994f3cab385ed1c4c79253eee19bab49e");
        // The extra member "note" has no influence on the key. The accented letters pin the
        // encoding in which the password enters the derivation.
        QTest::newRow("argon2id cheap, non-ascii") << QString::fromUtf8("P\xc3\xa4ssw\xc3\xb6rd") << SALT16
            << R"({"type":"argon2id","iterations":1,"memory":64,"parallelism":1,"note":"ignored"})"
            << hex("bc99f3b15c2cc30bce38e6b44729db49dca799745d9166bdfd5bcb5cc0279e32");
        // PBKDF2-HMAC-SHA256 published vectors; the record needs only type and iterations.
        QTest::newRow("pbkdf2 c=1") << "password" << b64("salt") << R"({"type":"pbkdf2","iterations":1})"
            << hex("120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
        QTest::newRow("pbkdf2 c=4096") << "password" << b64("salt") << R"({"type":"pbkdf2","iterations":4096})"
            << hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
        // A null memory member does no harm, because PBKDF2 does not use it.
        QTest::newRow("pbkdf2 passwd") << "passwd" << b64("salt")
            << R"({"type":"pbkdf2","iterations":1,"memory":null})"
            << hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
        // Full-width letters are normalised to ASCII first.
        QTest::newRow("pbkdf2 nfkc") << QString::fromUtf8("\xef\xbc\xb0\xef\xbd\x81\xef\xbd\x93\xef\xbd\x93") << SALT16
            << R"({"type":"pbkdf2","iterations":10})"
            << hex("15cd5f396673ead1343f6c449fe698ba3a093d7072f6cae30fede0726553f2f1");
    }
    void master_bits_known()
    {
        QFETCH(QString, password);
        QFETCH(QString, salt);
        QFETCH(QString, kdf);
        QFETCH(QByteArray, key);
        // Built from the raw characters, this has a buffer of its own. A plain QString copy would
        // share the password's buffer, and wiping that buffer would change both sides of the later
        // comparison alike.
        const QString before = QString(password.constData(), password.size()); // unshared copy
        QCOMPARE(master_bits(password, salt, parse_json(kdf.toStdString())).toHex(), key.toHex());
        QCOMPARE(password, before); // wiping its own buffers leaves the caller's text alone
    }

    void master_bits_nfkc_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::newRow("full-width") << QString::fromUtf8("\xef\xbc\xb0\xef\xbd\x81\xef\xbd\x93\xef\xbd\x93\xef\xbc\x91") << "Pass1";
        QTest::newRow("composed e-acute") << QString::fromUtf8("caf\xc3\xa9") << QString::fromUtf8("cafe\xcc\x81");
        QTest::newRow("ligature") << QString::fromUtf8("\xef\xac\x81le") << "file";
    }
    void master_bits_nfkc()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        // Both spellings must give one key under either derivation, or a password typed on another
        // keyboard or system would not open the vault.
        QCOMPARE(master_bits(a, SALT16, cheap_argon()), master_bits(b, SALT16, cheap_argon()));
        const Json pb{{"type", "pbkdf2"}, {"iterations", 2}};
        QCOMPARE(master_bits(a, SALT16, pb), master_bits(b, SALT16, pb));
        // The counter-check: one more character has to change the key, so the equalities above
        // cannot come from a constant result.
        QVERIFY(master_bits(a, SALT16, pb) != master_bits(a + QLatin1Char('x'), SALT16, pb));
    }

    void master_bits_errors_data()
    {
        QTest::addColumn<QString>("salt");
        QTest::addColumn<QString>("kdf");
        QTest::addColumn<QString>("error");
        QTest::newRow("capital A") << SALT16 << R"({"type":"Argon2id","iterations":1,"memory":64,"parallelism":1})"
                                   << "VaultError: Unknown key derivation: Argon2id";
        // The salt is not base64 either, so this row fixes the order: the kind is judged before
        // the salt is decoded.
        QTest::newRow("unknown kind before salt") << "not base64!" << R"({"type":"scrypt"})"
                                                  << "VaultError: Unknown key derivation: scrypt";
        // A kind that is present but not text is shown in the message as its JSON value, whereas a
        // missing one means damaged settings.
        QTest::newRow("kind not text") << SALT16 << R"({"type":5})" << "VaultError: Unknown key derivation: 5";
        QTest::newRow("empty kind") << SALT16 << R"({"type":""})" << "VaultError: Unknown key derivation: ";
        QTest::newRow("argon salt damaged") << "AAECAwQFBgcICQoLDA0ODw=" << R"({"type":"argon2id","iterations":1,"memory":64,"parallelism":1})"
                                            << "DecodeError: Incorrect padding";
        QTest::newRow("pbkdf2 salt damaged") << "AAEC AwQF" << R"({"type":"pbkdf2","iterations":1})"
                                             << "DecodeError: Only base64 data is allowed";
        QTest::newRow("no type") << SALT16 << R"({"iterations":1,"memory":64,"parallelism":1})" << BAD_KDF;
        QTest::newRow("not an object") << SALT16 << R"(["argon2id"])" << BAD_KDF;
        // Cut down to 32 bits these three numbers would be 3, 64 and 1, all usable settings. They
        // must be refused, or a key would be derived with a cost the record does not state.
        QTest::newRow("passes 2^32+3") << SALT16 << R"({"type":"argon2id","iterations":4294967299,"memory":64,"parallelism":1})" << BAD_KDF;
        QTest::newRow("memory 2^32+64") << SALT16 << R"({"type":"argon2id","iterations":1,"memory":4294967360,"parallelism":1})" << BAD_KDF;
        QTest::newRow("lanes 2^32+1") << SALT16 << R"({"type":"argon2id","iterations":1,"memory":64,"parallelism":4294967297})" << BAD_KDF;
        QTest::newRow("passes negative") << SALT16 << R"({"type":"argon2id","iterations":-1,"memory":64,"parallelism":1})" << BAD_KDF;
        // A float, a text and a boolean could each be converted to 1. Only a JSON integer is
        // accepted, so none of them is.
        QTest::newRow("passes float") << SALT16 << R"({"type":"argon2id","iterations":1.0,"memory":64,"parallelism":1})" << BAD_KDF;
        QTest::newRow("passes text") << SALT16 << R"({"type":"argon2id","iterations":"1","memory":64,"parallelism":1})" << BAD_KDF;
        QTest::newRow("passes bool") << SALT16 << R"({"type":"argon2id","iterations":true,"memory":64,"parallelism":1})" << BAD_KDF;
        QTest::newRow("memory missing") << SALT16 << R"({"type":"argon2id","iterations":1,"parallelism":1})" << BAD_KDF;
        QTest::newRow("pbkdf2 no iterations") << SALT16 << R"({"type":"pbkdf2"})" << BAD_KDF;
        QTest::newRow("pbkdf2 zero") << SALT16 << R"({"type":"pbkdf2","iterations":0})" << BAD_KDF;
        // 2147483648 is one more than a signed 32-bit int can hold. The next row would wrap to 1
        // iteration.
        QTest::newRow("pbkdf2 2^31") << SALT16 << R"({"type":"pbkdf2","iterations":2147483648})" << BAD_KDF;
        QTest::newRow("pbkdf2 2^32+1") << SALT16 << R"({"type":"pbkdf2","iterations":4294967297})" << BAD_KDF;
        // Argon2's own refusals keep its text.
        QTest::newRow("argon passes 0") << SALT16 << R"({"type":"argon2id","iterations":0,"memory":64,"parallelism":1})"
                                        << "VaultError: Time cost is too small";
        QTest::newRow("argon lanes 0") << SALT16 << R"({"type":"argon2id","iterations":1,"memory":64,"parallelism":0})"
                                       << "VaultError: Too few lanes";
        // Argon2 wants at least 8 KiB for each lane, so a memory of 1 is refused by the library
        // and not by the check of the record.
        QTest::newRow("argon memory 1") << SALT16 << R"({"type":"argon2id","iterations":1,"memory":1,"parallelism":1})"
                                        << "VaultError: Memory cost is too small";
        // "AAAA" is sound base64 but only three bytes, and Argon2 requires at least eight.
        QTest::newRow("argon salt short") << "AAAA" << R"({"type":"argon2id","iterations":1,"memory":64,"parallelism":1})"
                                          << "VaultError: Salt is too short";
    }
    void master_bits_errors()
    {
        QFETCH(QString, salt);
        QFETCH(QString, kdf);
        QFETCH(QString, error);
        // Parsed outside the checked call, so broken JSON in a row cannot pass for the expected
        // error.
        const Json rec = parse_json(kdf.toStdString());
        QCOMPARE(outcome([&] { master_bits(QStringLiteral("pw"), salt, rec); }), error);
    }

    // ---- Envelopes ---------------------------------------------------------

    // Envelopes sealed with a pinned IV: NIST GCM cases (AES-256) and the
    // vault's own labels.
    void envelope_golden_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("aad"); // "-" for none
        QTest::addColumn<QString>("blob");
        const QByteArray k15 = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        const QByteArray p15 = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                   "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
        QByteArray k0_31, iv_a0;
        for (int i = 0; i < 32; ++i)
            k0_31.append(char(i));
        for (int i = 0xa0; i < 0xac; ++i)
            iv_a0.append(char(i));
        // With no data the sealed part is the 16-byte tag alone. Twelve zero bytes of IV encode as
        // sixteen letters A, without padding.
        QTest::newRow("NIST 13") << QByteArray(32, 0) << QByteArray(12, 0) << QByteArray() << "-"
                                 << "1.AAAAAAAAAAAAAAAA." + b64(hex("530f8afbc74536b9a963b4f1c4cb738b"));
        QTest::newRow("NIST 14") << QByteArray(32, 0) << QByteArray(12, 0) << QByteArray(16, 0) << "-"
                                 << "1.AAAAAAAAAAAAAAAA." + b64(hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
        QTest::newRow("NIST 15") << k15 << hex("cafebabefacedbaddecaf888") << p15 << "-"
                                 << "1.yv66vvrO263eyviI." + b64(hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                                                                     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad"
                                                                     "b094dac5d93471bdec1a502270e3cc6c"));
        // This row and the next use the same key and IV. The label is authenticated but not
        // stored, so the Envelope itself does not show which one was used.
        QTest::newRow("payload label") << k0_31 << iv_a0 << QByteArray(R"({"items":[]})") << AAD_DATA
                                       << "1.oKGio6Slpqeoqaqr.nToVWSCmcZ1YPtqu6B6TPFmdgmI/9d2/cspzkQ==";
        QTest::newRow("vault-key label") << k0_31 << iv_a0 << QByteArray(32, 0x11) << AAD_VAULT_KEY
                                         << "1.oKGio6Slpqeoqaqr.9wltPFTaE65zdJbCFmvRz2G9SAGDplN9jR83l266ZBC02A7VcMAGkK5r/WH0Opf2";
        QTest::newRow("empty data") << k0_31 << iv_a0 << QByteArray() << "-" << "1.oKGio6Slpqeoqaqr.XGmWJa9Lk6D4IgoqYRnF0A==";
    }
    void envelope_golden()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, data);
        QFETCH(QString, aad);
        QFETCH(QString, blob);
        // The dash stands for a call without a label, because an empty cell would mean an empty
        // label.
        const std::optional<QString> label = aad == QLatin1String("-") ? std::nullopt : std::optional<QString>(aad);
        // enc draws its IV from the random source, so pinning must come first. dec reads the IV
        // from the blob, and restoring the source before it shows that opening needs no pinned
        // bytes.
        pin_random(iv);
        QCOMPARE(enc(key, data, label), blob);
        set_random_source(nullptr);
        QCOMPARE(dec(key, blob, label), data);
    }

    // NIST GCM cases with associated data and IVs of 8 and 60 bytes.
    void gcm_nist_aad_data()
    {
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("sealed");
        QTest::newRow("NIST 16") << hex("cafebabefacedbaddecaf888")
            << hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
                   "56828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b");
        // GCM uses a 12-byte IV directly but hashes any other length into its first counter block.
        // This case of 8 bytes and the next of 60 go through that second path.
        QTest::newRow("NIST 17") << hex("cafebabefacedbad")
            << hex("c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc236"
                   "3bc73f7862ac430e64abe499f47c9b1f3a337dbf46a792c45e454913fe2ea8f2");
        QTest::newRow("NIST 18") << hex("9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728"
                                        "c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57a637b39b")
            << hex("5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1"
                   "c5d82cdea2418997200ef82e44ae7e3fa44a8266ee1c8eb0c8b5d4cf5ae9f19a");
    }
    void gcm_nist_aad()
    {
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, sealed);
        const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
        const QByteArray plain = hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
        const QByteArray aad = hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
        QCOMPARE(detail::gcm_seal(key, iv, plain, aad).toHex(), sealed.toHex());
        QCOMPARE(detail::gcm_open(key, iv, sealed, aad), plain);
        // Dropping the last of the 20 bytes of associated data is enough to fail the tag. The
        // ciphertext is intact, and the error is the one a wrong key gives.
        QCOMPARE(outcome([&] { detail::gcm_open(key, iv, sealed, aad.left(19)); }), QStringLiteral("WrongPassword: "));
        // Opened in its own buffer, the same; bytes another holder shares
        // are opened into a copy, and the holder keeps the sealed bytes.
        QCOMPARE(detail::gcm_open_in_place(key, iv, QByteArray(sealed.constData(), sealed.size()), aad), plain);
        const QByteArray kept = sealed;
        QByteArray shared = kept;
        QCOMPARE(detail::gcm_open_in_place(key, iv, std::move(shared), aad), plain);
        QCOMPARE(kept.toHex(), sealed.toHex());
        QCOMPARE(outcome([&] { detail::gcm_open_in_place(key, iv, QByteArray(sealed), aad.left(19)); }),
                 QStringLiteral("WrongPassword: "));
        // 15 bytes cannot even hold the 16-byte tag. That is reported as damaged data, since no
        // tag could be compared.
        QCOMPARE(outcome([&] { detail::gcm_open_in_place(key, iv, sealed.left(15), aad); }),
                 QStringLiteral("VaultError: Damaged data"));
        QCOMPARE(kept.toHex(), sealed.toHex());
    }

    // A large ciphertext is opened in slices on several cores: the text and
    // the verdict on its tag are those of sealing it, at sizes around the
    // slicing and with any length of associated data; a change anywhere
    // (the first or last block, the tag, the associated data) is refused.
    void gcm_open_large_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<int>("aad_len");
        QTest::addColumn<int>("key_len");
        QTest::addColumn<QString>("damage");
        const int at = int(detail::GCM_OPEN_ON_CORES);
        // The sizes lie just below, at and just above the threshold, around the end of a 16-byte
        // block (15, 16, 17), and at four times the threshold plus 7. Associated data is tried
        // empty, as a part of a block, as a whole one and past it.
        for (const int extra : {-1, 0, 1, 15, 16, 17, 3 * at + 7}) {
            for (const int aad_len : {0, 1, 16, 17, 33})
                QTest::addRow("%d more bytes, %d of associated data", extra, aad_len) << extra << aad_len << 32 << "";
        }
        QTest::newRow("128-bit key") << 5 << 17 << 16 << "";
        QTest::newRow("192-bit key") << 5 << 17 << 24 << "";
        QTest::newRow("first block changed") << 5 << 17 << 32 << "first";
        QTest::newRow("last block changed") << 5 << 17 << 32 << "last";
        QTest::newRow("a block in the middle changed") << at << 17 << 32 << "middle";
        QTest::newRow("tag changed") << 5 << 17 << 32 << "tag";
        QTest::newRow("associated data changed") << 5 << 17 << 32 << "aad";
        QTest::newRow("another IV") << 5 << 17 << 32 << "iv";
    }
    void gcm_open_large()
    {
        QFETCH(int, extra);
        QFETCH(int, aad_len);
        QFETCH(int, key_len);
        QFETCH(QString, damage);
        const QByteArray key = random_bytes(key_len);
        QByteArray iv = random_bytes(12);
        const QByteArray plain = random_bytes(int(detail::GCM_OPEN_ON_CORES) + extra);
        QByteArray aad = random_bytes(aad_len);
        QByteArray sealed = detail::gcm_seal(key, iv, plain, aad);
        // Each kind of damage flips a single bit. The last 16 bytes are the tag, so size - 17 is
        // the last byte of ciphertext. "aad" and "iv" leave the sealed bytes alone and change what
        // they are opened with; "aad" needs at least one byte, and its row has 17.
        if (damage == "first")
            sealed[0] = char(sealed[0] ^ 1);
        else if (damage == "last")
            sealed[sealed.size() - 17] = char(sealed[sealed.size() - 17] ^ 0x80);
        else if (damage == "middle")
            sealed[sealed.size() / 2] = char(sealed[sealed.size() / 2] ^ 4);
        else if (damage == "tag")
            sealed[sealed.size() - 1] = char(sealed[sealed.size() - 1] ^ 1);
        else if (damage == "aad")
            aad[0] = char(aad[0] ^ 1);
        else if (damage == "iv")
            iv[11] = char(iv[11] ^ 1);
        const QString expected = damage.isEmpty() ? QStringLiteral("ok") : QStringLiteral("WrongPassword: ");
        QByteArray opened;
        QCOMPARE(outcome([&] { opened = detail::gcm_open(key, iv, sealed, aad); }), expected);
        // When opening fails nothing is assigned, so the array must still be empty: no unverified
        // text reaches the caller.
        QVERIFY(opened == (damage.isEmpty() ? plain : QByteArray()));
        // The buffer is built from the raw bytes so that the call is its only holder and can
        // decrypt over it.
        QCOMPARE(outcome([&] { opened = detail::gcm_open_in_place(key, iv, QByteArray(sealed.constData(), sealed.size()), aad); }),
                 expected);
        QVERIFY(opened == (damage.isEmpty() ? plain : QByteArray()));
    }

    // dec takes any IV length AES-GCM takes, not only 12 bytes.
    void dec_iv_lengths_data()
    {
        QTest::addColumn<int>("len");
        QTest::addColumn<bool>("opens");
        QTest::newRow("1") << 1 << true;
        QTest::newRow("8") << 8 << true;
        QTest::newRow("16") << 16 << true;
        QTest::newRow("60") << 60 << true;
        // 128 bytes is the longest IV that opens here; the next row is one byte over and must be
        // refused.
        QTest::newRow("128") << 128 << true;
        QTest::newRow("129") << 129 << false;
    }
    void dec_iv_lengths()
    {
        QFETCH(int, len);
        QFETCH(bool, opens);
        const QByteArray key(32, 0x42);
        const QByteArray iv(len, 0x24);
        // For the refused length nothing is sealed. The filler has the 22 bytes that "secret" and
        // its tag would have, so the sealed part is long enough and the expected "Damaged data"
        // comes from the IV, not from a failed tag.
        const QByteArray sealed = opens ? detail::gcm_seal(key, iv, "secret", QByteArray()) : QByteArray(22, 0x01);
        const QString blob = QStringLiteral("1.") + b64(iv) + QLatin1Char('.') + b64(sealed);
        if (opens)
            QCOMPARE(dec(key, blob), QByteArray("secret"));
        else
            QCOMPARE(outcome([&] { dec(key, blob); }), QStringLiteral("VaultError: Damaged data"));
    }

    // Sealing data given in pieces gives the Envelope of the whole data
    // (the same IV, so the same text), also for data large enough that its
    // base64 is made in slices on several cores.
    void enc_pieces_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("no pieces") << QList<int>{};
        QTest::newRow("one empty piece") << QList<int>{0};
        QTest::newRow("small pieces") << QList<int>{1, 0, 5, 2};
        // The three values of rest run through all remainders modulo three, so the base64 ends
        // with two, one and no equals signs. The pieces differ in size, and a tiny one between
        // large ones puts piece edges at uneven offsets.
        for (int rest : {0, 1, 2})
            QTest::addRow("large, %d over whole groups", rest) << QList<int>{1 << 20, (3 << 20) + rest, 7, 1 << 19};
    }
    void enc_pieces()
    {
        QFETCH(QList<int>, sizes);
        const QByteArray key(32, 0x2a);
        const QByteArray iv = hex("0102030405060708090a0b0c");
        QByteArray whole;
        std::vector<QByteArray> data;
        for (int n : sizes) {
            QByteArray piece(n, Qt::Uninitialized);
            // whole.size() is the offset at which this piece starts, as the piece is appended only
            // afterwards. It shifts the pattern from piece to piece, which helps to reveal pieces
            // taken in the wrong order.
            for (int i = 0; i < n; ++i)
                piece[i] = char((i * 131 + whole.size()) & 0xff);
            whole += piece;
            data.push_back(piece);
        }
        // The views own nothing, so data has to outlive them and keep its arrays unchanged until
        // sealing is done.
        std::vector<std::string_view> pieces;
        for (const QByteArray& d : data)
            pieces.emplace_back(d.constData(), size_t(d.size()));
        pin_random(iv);
        const std::string sealed = detail::enc_utf8(key, pieces, AAD_DATA);
        // The expected text is put together by hand from one gcm_seal over the joined data,
        // independent of how enc_utf8 cuts its work. Both calls of enc_utf8 run under one pin and
        // so use this same IV.
        const QByteArray expected = "1." + iv.toBase64() + "." + detail::gcm_seal(key, iv, whole, AAD_DATA.toUtf8()).toBase64();
        QCOMPARE(QByteArray::fromStdString(sealed), expected);
        QCOMPARE(QByteArray::fromStdString(detail::enc_utf8(key, whole, AAD_DATA)), expected);
        set_random_source(nullptr);
        QCOMPARE(detail::dec_utf8(key, sealed, AAD_DATA), whole);
    }

    // Sealing into a buffer that held an earlier text (longer or shorter),
    // with or without scratch room for the sealed bytes, gives exactly the
    // Envelope sealing afresh gives; scratch too short is not written.
    void enc_into_reused_room_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("held");    // bytes of text `out` held before, over the new text's length
        QTest::addColumn<int>("scratch"); // bytes of scratch over the sealed bytes' length; INT_MIN: none
        for (int size : {0, 5, (3 << 20) + 2}) {
            // INT_MIN stands for "none" in both columns. It cannot be mistaken for an offset,
            // since the real ones go down only to -3 and -1.
            QTest::addRow("%d bytes, empty room, no scratch", size) << size << INT_MIN << INT_MIN;
            QTest::addRow("%d bytes, longer text before, scratch one short", size) << size << 4096 << -1;
            // Even for 0 bytes of data the Envelope has 43 characters, so an offset of -3 leaves
            // 40 in the buffer beforehand.
            QTest::addRow("%d bytes, shorter text before, exact scratch", size) << size << -3 << 0;
            QTest::addRow("%d bytes, same length before, larger scratch", size) << size << 0 << 777;
        }
    }
    void enc_into_reused_room()
    {
        QFETCH(int, size);
        QFETCH(int, held);
        QFETCH(int, scratch);
        const QByteArray key(32, 0x5c);
        const QByteArray iv = hex("0c0b0a090807060504030201");
        QByteArray data(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            data[i] = char((i * 7 + 3) & 0xff);
        const std::vector<std::string_view> pieces{std::string_view(data.constData(), size_t(data.size()))};
        pin_random(iv);
        const std::string fresh = detail::enc_utf8(key, pieces, AAD_DATA);
        std::string out;
        // Fills the buffer with '#', which occurs in no Envelope, so any leftover of the earlier
        // text would show in the comparison.
        if (held != INT_MIN)
            out.assign(size_t(std::max<qsizetype>(0, qsizetype(fresh.size()) + held)), '#');
        // Sealed bytes are the data plus the 16-byte tag. For 5 bytes that is 21, so an offset of
        // -1 gives 20 bytes of scratch, one too few.
        const size_t sealed_len = size_t(size) + 16;
        std::vector<unsigned char> room;
        if (scratch != INT_MIN)
            room.assign(size_t(qsizetype(sealed_len) + scratch), 0xee);
        pin_random(iv);
        detail::enc_utf8_into(out, key, pieces, AAD_DATA, std::span<unsigned char>(room));
        QCOMPARE(QByteArray::fromStdString(out), QByteArray::fromStdString(fresh));
        // The sentinel 0xee must remain in every byte of scratch that is too short. INT_MIN is
        // negative as well and is left out because no scratch was given at all.
        if (scratch < 0 && scratch != INT_MIN)
            QVERIFY(std::all_of(room.begin(), room.end(), [](unsigned char c) { return c == 0xee; }));
        set_random_source(nullptr);
        QCOMPARE(detail::dec_utf8(key, out, AAD_DATA), data);
    }

    void enc_shape()
    {
        const QByteArray key(32, 0x07);
        const QString e = enc(key, QByteArray());
        // 2 characters for "1.", 16 for the 12-byte IV, a dot, and 24 for the 16-byte tag make 43.
        // The second dot is therefore at index 18.
        QCOMPARE(e.size(), 43);
        QVERIFY(e.startsWith(QStringLiteral("1.")));
        QCOMPARE(e.indexOf(QLatin1Char('.'), 2), 18);
        QCOMPARE(e.count(QLatin1Char('.')), 2);
        QCOMPARE(dec(key, e), QByteArray());

        const QByteArray data("the same data");
        const QString a = enc(key, data), b = enc(key, data);
        QVERIFY(a != b);
        // Characters 2 to 17 are the IV, which must be new for each seal. Under GCM, two messages
        // with the same key and IV reveal how their plaintexts differ.
        QVERIFY(a.mid(2, 16) != b.mid(2, 16));
        QCOMPARE(dec(key, a), data);
        QCOMPARE(dec(key, b), data);
        // Ciphertext is as long as the plaintext, plus the 16-byte tag.
        QCOMPARE(unb64(a.section(QLatin1Char('.'), 2)).size(), data.size() + 16);
    }

    // A failing random source or a key AES-GCM cannot take reaches the
    // caller as it is, not dressed up as a vault error.
    void enc_failures()
    {
        set_random_source([](unsigned char*, size_t) { throw std::runtime_error("no entropy"); });
        // Handlers are tried in order, so VaultError comes first: after a handler for one of its
        // base classes it would never be reached. QFAIL returns from the function and leaves the
        // throwing source installed, which cleanup then removes.
        try {
            enc(QByteArray(32, 0x01), "data");
            QFAIL("sealed without randomness");
        } catch (const VaultError&) {
            QFAIL("became a VaultError");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("no entropy"));
        }
        set_random_source(nullptr);
        // Sealing with a key of the wrong size is reported as a caller's error. Opening with such
        // a key gives "Damaged data" instead, as the rows for dec show.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, enc(QByteArray(31, 0x01), "data"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, enc(QByteArray(), "data"));
    }

    void labels_data()
    {
        QTest::addColumn<QString>("seal");  // "-" for none
        QTest::addColumn<QString>("open");  // "-" for none
        QTest::addColumn<bool>("opens");
        QTest::newRow("vault-key / vault-key") << AAD_VAULT_KEY << AAD_VAULT_KEY << true;
        QTest::newRow("vault-key / none") << AAD_VAULT_KEY << "-" << false;
        QTest::newRow("vault-key / empty") << AAD_VAULT_KEY << "" << false;
        QTest::newRow("vault-key / data") << AAD_VAULT_KEY << AAD_DATA << false;
        QTest::newRow("none / data") << "-" << AAD_DATA << false;
        // An empty label and no label both mean zero bytes of associated data, so either opens
        // what the other sealed.
        QTest::newRow("empty / none") << "" << "-" << true;
        QTest::newRow("none / empty") << "-" << "" << true;
        // The two labels look alike, but the first e-acute is one code point in one and two in the
        // other. Labels are not normalised, unlike passwords, so their bytes must match.
        QTest::newRow("non-ascii label") << QString::fromUtf8("\xc3\xa9t\xc3\xa9") << QString::fromUtf8("e\xcc\x81t\xc3\xa9") << false;
    }
    void labels()
    {
        QFETCH(QString, seal);
        QFETCH(QString, open);
        QFETCH(bool, opens);
        auto label = [](const QString& s) { return s == QLatin1String("-") ? std::nullopt : std::optional<QString>(s); };
        const QByteArray key(32, 0x5a);
        const QString blob = enc(key, "payload", label(seal));
        QCOMPARE(outcome([&] { dec(key, blob, label(open)); }), opens ? QStringLiteral("ok") : QStringLiteral("WrongPassword: "));
    }

    void dec_errors_data()
    {
        QTest::addColumn<QString>("blob");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("error");
        const QByteArray key(32, 0x33);
        // Seals under a fixed IV and restores the source at once, so all rows start from the same
        // text. The 12 + 16 = 28 bytes encode to 40 characters ending in "==", which the padding
        // rows cut into.
        const QString good = [&] {
            pin_random(QByteArray(12, 0x01));
            const QString e = enc(key, "hello world!"); // 28 bytes sealed: "==" padding
            set_random_source(nullptr);
            return e;
        }();
        // The pieces are "1", the IV and the sealed part, so p[1] and p[2] can be damaged
        // separately and put together again.
        const QStringList p = good.split(QLatin1Char('.'));
        const QString damaged = QStringLiteral("VaultError: Damaged data");
        const QString unknown = QStringLiteral("VaultError: Unknown blob format");
        const QString wrong = QStringLiteral("WrongPassword: ");
        QTest::newRow("good") << good << key << "ok";
        QTest::newRow("empty") << "" << key << damaged;
        QTest::newRow("two pieces") << "1." + p[1] << key << damaged;
        QTest::newRow("four pieces") << good + "." << key << damaged;
        QTest::newRow("four pieces, 1 first") << "1." + p[1] + "." + p[2] + ".AAAA" << key << damaged;
        QTest::newRow("version 2") << "2." + p[1] + "." + p[2] << key << unknown;
        QTest::newRow("version 01") << "01." + p[1] + "." + p[2] << key << unknown;
        // The version is judged before any base64 is decoded, so the unreadable pieces do not
        // matter.
        QTest::newRow("version 2, bad base64") << "2.!!.??" << key << unknown;
        // The number of pieces is checked even before the version: with only two, an unknown
        // version still gives "Damaged data".
        QTest::newRow("version 2, two pieces") << "2." + p[1] << key << damaged;
        QTest::newRow("space in IV") << "1." + p[1].left(8) + " " + p[1].mid(9) + "." + p[2] << key << damaged;
        QTest::newRow("line break in data") << "1." + p[1] + "." + p[2].left(4) + "\n" + p[2].mid(4) << key << damaged;
        QTest::newRow("padding cut") << "1." + p[1] + "." + p[2].left(p[2].indexOf('=')) << key << damaged;
        QTest::newRow("padding half cut") << "1." + p[1] + "." + p[2].chopped(1) << key << damaged;
        QTest::newRow("non-ascii") << "1." + p[1] + "." + p[2] + QString::fromUtf8("\xc3\xa9") << key << damaged;
        // An empty IV is sound base64 for zero bytes, yet GCM needs at least one, so it counts as
        // damage.
        QTest::newRow("empty IV") << "1.." + p[2] << key << damaged;
        QTest::newRow("shorter than tag") << "1." + p[1] + "." + b64(QByteArray(15, 0)) << key << damaged;
        // 31 and 0 bytes are not AES key sizes, so no decryption can start. The 16-byte key
        // further down is a valid size, gets as far as the tag and is reported as a wrong
        // password.
        QTest::newRow("key 31 bytes") << good << QByteArray(31, 0x33) << damaged;
        QTest::newRow("key empty") << good << QByteArray() << damaged;
        QTest::newRow("wrong key") << good << QByteArray(32, 0x34) << wrong;
        QTest::newRow("wrong key size 16") << good << QByteArray(16, 0x33) << wrong;
        // Decoded, changed by one bit and encoded again, so the base64 stays well formed and only
        // the tag check can notice. The same is done to the tag below.
        QByteArray flipped = unb64(p[2]);
        flipped[0] = char(flipped[0] ^ 1);
        QTest::newRow("altered text") << "1." + p[1] + "." + b64(flipped) << key << wrong;
        QByteArray tag = unb64(p[2]);
        tag[tag.size() - 1] = char(tag[tag.size() - 1] ^ 0x80);
        QTest::newRow("altered tag") << "1." + p[1] + "." + b64(tag) << key << wrong;
        QTest::newRow("other IV") << "1." + b64(QByteArray(12, 0x02)) + "." + p[2] << key << wrong;
    }
    void dec_errors()
    {
        QFETCH(QString, blob);
        QFETCH(QByteArray, key);
        QFETCH(QString, error);
        QCOMPARE(outcome([&] { dec(key, blob); }), error);
        // The envelope as a JSON document holds it (UTF-8) opens the same way.
        QCOMPARE(outcome([&] { detail::dec_utf8(key, blob.toStdString()); }), error);
    }

    // A dec failure is the failure of dec alone: the next call is unaffected,
    // and calls may run side by side.
    void concurrent_use()
    {
        const QByteArray key(32, 0x09);
        QList<QString> blobs;
        // The blobs are sealed before a thread starts, and afterwards the threads only read them.
        // They are captured by reference, so they have to live until the threads are joined.
        for (int i = 0; i < 8; ++i)
            blobs.append(enc(key, QByteArray::number(i)));
        // A failed Qt Test check would return only from the lambda it stands in, so the threads
        // count their misses. The counter is atomic because four of them may raise it at once, and
        // it is compared after the join.
        std::atomic<int> bad{0};
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([&] {
                for (int r = 0; r < 200; ++r)
                    for (int i = 0; i < blobs.size(); ++i) {
                        if (dec(key, blobs[i]) != QByteArray::number(i))
                            ++bad;
                        // A refused opening follows each good one, in all threads at once. An
                        // error state left behind by a failure, or shared between threads, would
                        // spoil one of the next good openings.
                        if (outcome([&] { dec(QByteArray(32, 0x0a), blobs[i]); }) != QStringLiteral("WrongPassword: "))
                            ++bad;
                    }
            }));
            threads.last()->start();
        }
        for (QThread* t : threads) {
            // A QThread must not be destroyed while it still runs, and the lambdas use this
            // function's locals, so every thread is waited for before it is deleted.
            t->wait();
            delete t;
        }
        QCOMPARE(bad.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCrypto)
#include "test_crypto.moc"
