// Sharing keys: the fingerprint vector, the key-pair and private-key record
// forms, a sealed envelope opened from an ECDH vector (NIST CAVS P-256),
// seal/unseal round trips, and every refusal.

#include <QtTest>

#include "vellkeep/cloud/sharekeys.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"

using namespace vk;
using namespace vk::sharekeys;

namespace {

// NIST CAVS ECC CDH, P-256, COUNT = 0.
const QByteArray CAVS_X = QByteArray::fromHex("700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287");
// CAVS_X and CAVS_Y are the other party's public point. The IUT values below are our scalar, its
// public point and the shared secret that the two sides reach.
const QByteArray CAVS_Y = QByteArray::fromHex("db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac");
const QByteArray IUT_D = QByteArray::fromHex("7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534");
const QByteArray IUT_X = QByteArray::fromHex("ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b230");
const QByteArray IUT_Y = QByteArray::fromHex("28af61281fd35e2fa7002523acc85a429cb06ee6648325389f59edfce1405141");
// The raw ECDH output, which is the 32-byte x coordinate of IUT_D times the CAVS point, before any
// key derivation.
const QByteArray IUT_Z = QByteArray::fromHex("46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b");

// The uncompressed point form: 0x04, then X, then Y, so 1 + 32 + 32 = 65 bytes.
QByteArray point(const QByteArray& x, const QByteArray& y) { return QByteArray(1, char(0x04)) + x + y; }

// What a failing call threw: "Name: text".
template <class F> QString thrown(F&& f)
{
    // Handlers are tried from the top, so the general VaultError stands last, after the kinds that
    // get their own word. A type that isn't listed passes through to the caller;
    // private_record_refusals counts on that for JsonError.
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return "invalid: " + QString::fromUtf8(e.what());
    } catch (const DecodeError&) {
        return QStringLiteral("decode");
    } catch (const KeyError&) {
        return QStringLiteral("key");
    } catch (const WrongPassword& e) {
        return "auth: " + QString::fromUtf8(e.what());
    } catch (const VaultError& e) {
        return "vault: " + QString::fromUtf8(e.what());
    }
    // Reached only when f returned normally, so a row that expects "none" asserts success.
    return QStringLiteral("none");
}

} // namespace

// Qt Test runs a slot once for each row that its _data partner adds, and once if it has no
// partner. Keys are made afresh inside the slots, so the slots can run in any order.
class TestShareKeys : public QObject {
    Q_OBJECT

private slots:
    void fingerprint_vector()
    {
        // The SHA-256 of the three bytes "abc" begins ba7816bf 8f01cfea 4141, so the input is
        // hashed after base64 decoding and the first 10 bytes are shown.
        QCOMPARE(fingerprint(b64("abc")), QStringLiteral("BA78-16BF-8F01-CFEA-4141"));
        // 20 hex digits in five groups with four dashes make 24 characters, whatever the length of
        // the key.
        QCOMPARE(fingerprint(b64(point(IUT_X, IUT_Y))).size(), 24);
        QCOMPARE(thrown([] { fingerprint("not base64"); }), QStringLiteral("decode"));
    }

    void key_pair_forms()
    {
        const QByteArray vault_key = random_bytes(32);
        const KeyPair kp = new_keypair(vault_key);
        // 65 bytes are 21 groups of three and two bytes over, so base64 gives 22 × 4 = 88
        // characters ending in exactly one "=".
        QCOMPARE(kp.pub_key.size(), 88);
        QVERIFY(kp.pub_key.endsWith(QLatin1Char('=')) && !kp.pub_key.endsWith(QLatin1String("==")));
        QCOMPARE(kp.priv_key.size(), 243);
        const QByteArray raw = unb64(kp.pub_key);
        QCOMPARE(raw.size(), 65);
        QCOMPARE(raw[0], char(0x04));
        QCOMPARE(kp.key.raw_public(), raw);

        const QByteArray plain = dec(vault_key, kp.priv_key, PRIV_AAD);
        // Three values of 43 characters make 129, and the braces, names, quotes, colons and commas
        // add 22. A length other than 151 means that the record's form has changed.
        QCOMPARE(plain.size(), 151);
        const Json rec = parse_json(plain);
        QCOMPARE(QString::fromUtf8(plain.left(6)), QStringLiteral("{\"d\":\""));
        // Json iterates in the order the members were written, so this compares the stored order
        // as well as the names.
        std::vector<std::string> keys;
        for (auto it = rec.begin(); it != rec.end(); ++it)
            keys.push_back(it.key());
        QCOMPARE(keys, (std::vector<std::string>{"d", "x", "y"}));
        // 32 bytes are 256 bits, which need 43 base64url characters when no padding is written.
        for (const char* k : {"d", "x", "y"})
            QCOMPARE(rec[k].get<std::string>().size(), size_t(43));
        // The raw point holds its 0x04 at index 0, X at 1 to 32 and Y at 33 to 64.
        QCOMPARE(sharekeys::detail::unb64u(qs(rec["x"].get<std::string>())), raw.mid(1, 32));
        QCOMPARE(sharekeys::detail::unb64u(qs(rec["y"].get<std::string>())), raw.mid(33, 32));

        const PrivateKey opened = open_private(vault_key, kp.priv_key);
        QCOMPARE(opened.raw_public(), raw);
        QCOMPARE(sharekeys::detail::private_scalar(opened), sharekeys::detail::private_scalar(kp.key));
        // Another vault key does not open it.
        QCOMPARE(thrown([&] { open_private(random_bytes(32), kp.priv_key); }), QStringLiteral("auth: "));
    }

    // Only d is read: wrong or missing x and y change nothing; a scalar with
    // a leading zero byte keeps its 32 bytes.
    void private_record_reads_d_only()
    {
        const QByteArray vault_key = random_bytes(32);
        // The vector's scalar with its first byte replaced by zero. It is no longer the IUT key,
        // so the public point is compared with the one computed from this scalar, not with IUT_X
        // and IUT_Y.
        const QByteArray scalar = QByteArray(1, '\0') + IUT_D.mid(1);
        const PrivateKey key = sharekeys::detail::key_from_scalar(scalar);
        QCOMPARE(sharekeys::detail::private_scalar(key), scalar);
        QCOMPARE(sharekeys::detail::b64u(scalar).size(), 43);
        for (const Json& extra : {Json::object(), Json{{"x", "AAAA"}, {"y", "AAAA"}}}) {
            Json rec = {{"d", u8(sharekeys::detail::b64u(scalar))}};
            rec.update(extra);
            // Sealed with the same label that open_private uses; under another one the blob would
            // fail to authenticate before the record was read.
            const QString blob = enc(vault_key, dump_json_bytes(rec, JSON_COMPACT), PRIV_AAD);
            QCOMPARE(open_private(vault_key, blob).raw_public(), key.raw_public());
        }
        // The same scalar given without its leading zero is the same key.
        QCOMPARE(sharekeys::detail::key_from_scalar(IUT_D.mid(1)).raw_public().size(), 65);
    }

    void private_record_refusals_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << "d=1" << "other";
        QTest::newRow("no d") << R"({"x":"AAAA"})" << "invalid: The private-key record has no d.";
        // "+" and "/" belong to the standard base64 alphabet; base64url has "-" and "_" in their
        // place.
        QTest::newRow("d not base64url") << R"({"d":"a+b/"})" << "decode";
        QTest::newRow("d zero") << R"({"d":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})" << "key";
        // A P-256 scalar must lie from 1 to the group order less one, so zero and the order itself
        // are the nearest values outside each end.
        QTest::newRow("d the group order")
            << R"({"d":"_____wAAAAD__________7zm-q2nF56E87nKwvxjJVE"})" << "key";
    }
    void private_record_refusals()
    {
        QFETCH(QString, record);
        QFETCH(QString, error);
        const QByteArray vault_key = random_bytes(32);
        // The blob is sealed under the right key and label, so decryption succeeds and the refusal
        // comes from reading the record.
        const QString blob = enc(vault_key, record.toUtf8(), PRIV_AAD);
        QString got;
        try {
            got = thrown([&] { open_private(vault_key, blob); });
        } catch (const JsonError&) {
            got = "other";
        }
        QCOMPARE(got, error);
    }

    // A sealed envelope made from the CAVS vector, outside seal(): the
    // ephemeral key is the CAVS point, the recipient the IUT key, so the
    // ECDH secret is Z; unseal must open it.
    void unseal_known_exchange()
    {
        const PrivateKey me = sharekeys::detail::key_from_scalar(IUT_D);
        const QByteArray my_raw = point(IUT_X, IUT_Y);
        // Checks that the scalar and the point belong together first, so that a later failure
        // points at the envelope and not at the vector.
        QCOMPARE(me.raw_public(), my_raw);
        const QByteArray eph_raw = point(CAVS_X, CAVS_Y);
        const QByteArray key = sharekeys::detail::seal_key(eph_raw, my_raw, IUT_Z);
        // The ephemeral point comes first, then the recipient's. Both go into the derivation with
        // Z, so changing either point gives another key even if the secret stays the same.
        QCOMPARE(key, vk::detail::hkdf_sha256(eph_raw + my_raw, IUT_Z, "v7q2-vault/seal-v1", 32));
        const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b");
        const QByteArray share_key = random_bytes(32);
        const QString aad = QStringLiteral("share-key:3f2a");
        // The sealed form has four parts: version, ephemeral point, iv, and ciphertext with its
        // tag. For a 32-byte key that is 1 + 88 + 16 + 64 characters and three dots, 172 in all;
        // the last part is 32 + 16 = 48 bytes.
        const QString blob = "2." + b64(eph_raw) + "." + b64(iv) + "."
            + b64(vk::detail::gcm_seal(key, iv, share_key, aad.toUtf8()));
        QCOMPARE(blob.size(), 172);
        QCOMPARE(unseal(me, b64(my_raw), blob, aad), share_key);
    }

    void seal_round_trip()
    {
        const QByteArray vault_key = random_bytes(32);
        const KeyPair kp = new_keypair(vault_key);
        const QByteArray data = random_bytes(32);
        const QString a = seal(kp.pub_key, data, "share-key:s1");
        const QString b = seal(kp.pub_key, data, "share-key:s1");
        QCOMPARE(a.size(), 172);
        QCOMPARE(unseal(kp.key, kp.pub_key, a, "share-key:s1"), data);
        // The private key read back from its stored record must open what was sealed to the public
        // key, just as the fresh one does.
        QCOMPARE(unseal(open_private(vault_key, kp.priv_key), kp.pub_key, b, "share-key:s1"), data);
        const QStringList pa = a.split('.'), pb = b.split('.');
        QCOMPARE(pa[0], QStringLiteral("2"));
        // Two seals of the same data under the same label must differ in ephemeral point, iv and
        // ciphertext; only the version part is equal.
        for (int i = 1; i < 4; ++i)
            QVERIFY(pa[i] != pb[i]);
        // Any length of data and an empty label.
        QCOMPARE(unseal(kp.key, kp.pub_key, seal(kp.pub_key, QByteArray(), QString()), QString()), QByteArray());
    }

    void unseal_refusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        // The public key passed in is part of the key derivation, so a wrong one fails as an
        // authentication error although the private key is right.
        QTest::newRow("other account's public key") << "pub" << "auth: ";
        QTest::newRow("label one character off") << "label" << "auth: ";
        QTest::newRow("ciphertext altered") << "cipher" << "auth: ";
        QTest::newRow("iv altered") << "iv" << "auth: ";
        QTest::newRow("other private key") << "priv" << "auth: ";
        // A blob of the wrong shape is refused with an empty text, while a wrong version number
        // has a message of its own.
        QTest::newRow("an Envelope") << "envelope" << "invalid: ";
        QTest::newRow("five parts") << "five" << "invalid: ";
        QTest::newRow("version 1") << "v1" << "invalid: Unknown format";
        QTest::newRow("version 3") << "v3" << "invalid: Unknown format";
        // For a given x only two values of y lie on the curve, so changing the last bit of Y
        // leaves it. The point is refused before any decryption, hence "key" and not "auth".
        QTest::newRow("E off the curve") << "offcurve" << "key";
        QTest::newRow("E not base64") << "e64" << "decode";
        QTest::newRow("own public key not base64") << "pub64" << "decode";
    }
    void unseal_refusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        const KeyPair kp = new_keypair(random_bytes(32));
        const KeyPair other = new_keypair(random_bytes(32));
        QString blob = seal(kp.pub_key, "secret", "share-key:s1");
        QStringList p = blob.split('.');
        QString pub = kp.pub_key, label = "share-key:s1";
        PrivateKey priv = kp.key;
        // Toggles the lowest bit of the last decoded byte and encodes again, so the text stays
        // valid base64 and a later check has to refuse it. In the ciphertext part that byte
        // belongs to the tag.
        auto flip = [](const QString& b64text) {
            QByteArray raw = unb64(b64text);
            raw[raw.size() - 1] = char(raw[raw.size() - 1] ^ 1);
            return b64(raw);
        };
        if (change == "pub") pub = other.pub_key;
        if (change == "label") label = "share-key:s2";
        if (change == "cipher") p[3] = flip(p[3]);
        if (change == "iv") p[2] = flip(p[2]);
        if (change == "priv") priv = other.key;
        if (change == "five") p << "x";
        if (change == "v1") p[0] = "1";
        if (change == "v3") p[0] = "3";
        if (change == "offcurve") p[1] = flip(p[1]);
        if (change == "e64") p[1] = "%%%";
        if (change == "pub64") pub = "%%%";
        blob = p.join('.');
        // Replaces the whole blob, so it must come after the join, which would otherwise overwrite
        // it.
        if (change == "envelope")
            blob = enc(random_bytes(32), "x");
        QCOMPARE(thrown([&] { unseal(priv, pub, blob, label); }), error);
    }

    void seal_refusals_data()
    {
        QTest::addColumn<QString>("pub");
        QTest::addColumn<QString>("error");
        const QByteArray good = point(IUT_X, IUT_Y);
        // The compressed form of the same point: 0x02 or 0x03 by the parity of Y, then X. IUT_Y
        // ends in 0x41, which is odd, so the prefix is 0x03. The point is valid, but its form is
        // refused.
        QByteArray compressed = QByteArray(1, char(0x02 | (IUT_Y.back() & 1))) + IUT_X;
        QByteArray off = good;
        off[64] = char(off[64] ^ 1);
        QTest::newRow("compressed point") << b64(compressed) << "invalid: Bad public key";
        QTest::newRow("65 bytes not 0x04") << b64(QByteArray(1, char(0x05)) + good.mid(1)) << "invalid: Bad public key";
        QTest::newRow("off the curve") << b64(off) << "key";
        QTest::newRow("not base64") << "abc" << "decode";
        // The unaltered point is accepted, which shows that the rows above fail because of their
        // one change.
        QTest::newRow("on the curve") << b64(good) << "none";
    }
    void seal_refusals()
    {
        QFETCH(QString, pub);
        QFETCH(QString, error);
        QCOMPARE(thrown([&] { seal(pub, "x", "l"); }), error);
    }

    void base64url_helpers()
    {
        // fb ff splits into the six-bit values 62, 63 and 60, which standard base64 writes as
        // "+/8=".
        QCOMPARE(sharekeys::detail::b64u(QByteArray::fromHex("fbff")), QStringLiteral("-_8"));
        QCOMPARE(sharekeys::detail::unb64u("-_8"), QByteArray::fromHex("fbff"));
        // Padding is never written but is accepted when read.
        QCOMPARE(sharekeys::detail::unb64u("-_8="), QByteArray::fromHex("fbff"));
        QCOMPARE(thrown([] { sharekeys::detail::unb64u("+/8"); }), QStringLiteral("decode"));
        QCOMPARE(thrown([] { sharekeys::detail::unb64u(QStringLiteral("ä")); }), QStringLiteral("decode"));
    }
};

QTEST_GUILESS_MAIN(TestShareKeys)
#include "test_sharekeys.moc"
