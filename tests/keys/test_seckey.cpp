// Security-key assertions through libfido2 against a software CTAP2 key:
// client data, signature, the PRF output through hmac-secret, the PIN, the
// choice of credential and the failures a caller sees.

#include <QtTest>

#include "tests/support/softfido.h"
#include "vellkeep/core/random.h"
#include "vellkeep/keys/seckey.h"

using namespace vk;
using namespace vk::test;

namespace {

// Equals the host of ORIGIN, so the default options pass the check of relying party id against
// origin.
const std::string RP = "vault.example.com";
const QString ORIGIN = QStringLiteral("https://vault.example.com");

// Decodes without needing padding. fromBase64 skips characters outside the alphabet by default, so
// a good result here doesn't prove the text was well formed; assertion_round_trip checks the
// characters separately.
QByteArray unb64u(const QString& s)
{
    return QByteArray::fromBase64(s.toLatin1(), QByteArray::Base64UrlEncoding);
}

// Builds the request a service would send, with a fresh challenge each time. User verification
// defaults to "discouraged" so that tests not about the PIN needn't supply one. No extensions are
// set; the PRF tests add their own or pass salts beside the options.
Json options(const std::vector<QByteArray>& allow, const std::string& uv = "discouraged")
{
    Json o = Json::object();
    o["challenge"] = b64u(random_bytes(32)).toStdString();
    o["timeout"] = 60000;
    o["rpId"] = RP;
    Json list = Json::array();
    for (const QByteArray& id : allow)
        list.push_back(Json{{"type", "public-key"}, {"id", b64u(id).toStdString()}});
    o["allowCredentials"] = list;
    o["userVerification"] = uv;
    return o;
}

// Turns the outcome into text that a test can compare. A SecKeyError gives its bare message, while
// the "options: " and "other: " prefixes tell the remaining exception types apart. The
// std::invalid_argument handler must stay ahead of std::exception, its base, or bad options would
// be reported as "other: ".
QString error_of(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const SecKeyError& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::invalid_argument& e) {
        return QStringLiteral("options: ") + QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no error");
}

// WebAuthn hashes the PRF input with a fixed prefix before it becomes the hmac-secret salt. The
// zero byte is appended as a char because a C string would end at it. A 32-byte input makes 12 + 1
// + 32 = 45 bytes to hash.
QByteArray prf_salt(const QByteArray& input) { return sha256_of(QByteArray("WebAuthn PRF") + '\0' + input); }

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data supplies the rows for its
// namesake. Tests that need a key make their own SoftFidoBus, so plugged keys and their counters
// start fresh for each row.
class TestSecKey : public QObject {
    Q_OBJECT

private slots:
    // Unpadded length is the bit count divided by six, rounded up. For 32 bytes that is 256 / 6,
    // so 42 full characters and one more for the last 4 bits: 43.
    void b64u_lengths_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("chars");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1") << 1 << 2;
        QTest::newRow("2") << 2 << 3;
        QTest::newRow("3") << 3 << 4;
        QTest::newRow("32") << 32 << 43;
    }
    void b64u_lengths()
    {
        QFETCH(int, n);
        QFETCH(int, chars);
        // Random bytes are repeated because the characters where the two base64 alphabets differ
        // turn up in only some values.
        for (int round = 0; round < 50; ++round) {
            const QByteArray b = random_bytes(n);
            const QString t = b64u(b);
            QCOMPARE(t.size(), chars);
            QVERIFY(!t.contains('+') && !t.contains('/') && !t.contains('='));
            QCOMPARE(detail::to_bytes(Json(t.toStdString())), b);
        }
        // A fixed case that needs both special characters: the bits of FB FF split into 62, 63 and
        // 60, which are "-", "_" and "8".
        QCOMPARE(b64u(QByteArray("\xfb\xff", 2)), QString("-_8"));
    }

    // What to_bytes takes: base64 text in either alphabet, padded or not, and binary JSON values.
    // Empty text is valid and gives no bytes.
    void to_bytes_forms()
    {
        QCOMPARE(detail::to_bytes(Json("")), QByteArray());
        QCOMPARE(detail::to_bytes(Json("-_8=")), QByteArray("\xfb\xff", 2));
        QCOMPARE(detail::to_bytes(Json("+/8")), QByteArray("\xfb\xff", 2));
        QCOMPARE(detail::to_bytes(Json::binary({1, 2, 3})), QByteArray("\x01\x02\x03", 3));
        // The message comes back without a prefix, so a wrong JSON type has to raise SecKeyError.
        QCOMPARE(error_of([] { detail::to_bytes(Json(5)); }), QString("unexpected value from security key"));
        // Five characters can't be base64: after a group of four, the one left over holds 6 bits,
        // less than a byte. This raises neither SecKeyError nor std::invalid_argument, hence
        // "other: ".
        QVERIFY(error_of([] { detail::to_bytes(Json("abcde")); }).startsWith("other: "));
        QVERIFY(!available());
    }

    // Only a usable "first" counts as a result. Anything missing or of the wrong type must give an
    // empty optional, not an exception, so that a sign-in without PRF output can still go through.
    void prf_results_data()
    {
        QTest::addColumn<QByteArray>("results");   // JSON text; "bin" stands for the bytes 01 02 03
        QTest::addColumn<bool>("has");
        QTest::newRow("bytes") << QByteArray(R"({"prf":{"results":{"first":"bin"}}})") << true;
        // "AQID" decodes to 01 02 03, the same bytes as the binary row, so both rows share one
        // expected value.
        QTest::newRow("base64url text") << QByteArray(R"({"prf":{"results":{"first":"AQID"}}})") << true;
        QTest::newRow("no prf") << QByteArray(R"({"credProps":{}})") << false;
        QTest::newRow("no results") << QByteArray(R"({"prf":{"enabled":true}})") << false;
        QTest::newRow("no first") << QByteArray(R"({"prf":{"results":{}}})") << false;
        QTest::newRow("first null") << QByteArray(R"({"prf":{"results":{"first":null}}})") << false;
        QTest::newRow("first a number") << QByteArray(R"({"prf":{"results":{"first":5}}})") << false;
        // One base64 character is too short for a byte. to_bytes throws on such a length, but
        // prf_output has to report no result.
        QTest::newRow("first not base64") << QByteArray(R"({"prf":{"results":{"first":"A"}}})") << false;
        QTest::newRow("prf a list") << QByteArray(R"({"prf":[1]})") << false;
        QTest::newRow("nothing") << QByteArray("null") << false;
    }
    void prf_results()
    {
        QFETCH(QByteArray, results);
        QFETCH(bool, has);
        Json j = Json::parse(results.toStdString());
        // JSON text can't hold binary, so the marker is swapped after parsing. The type and
        // contains() checks must come before the indexing: operator[] would throw on the list row
        // and would add a null member where a key is missing, changing the input under test.
        if (j.is_object() && j.contains("prf") && j["prf"].is_object() && j["prf"].contains("results")
            && j["prf"]["results"].value("first", Json()) == Json("bin"))
            j["prf"]["results"]["first"] = Json::binary({1, 2, 3});
        const std::optional<QByteArray> out = detail::prf_output(j);
        QCOMPARE(bool(out), has);
        if (has)
            QCOMPARE(*out, QByteArray("\x01\x02\x03", 3));
    }

    // The plain path without PRF: one key, one credential, and each part of the answer checked
    // against what the software key recorded or holds.
    void assertion_round_trip()
    {
        SoftFidoBus bus;
        auto key = bus.plug("/dev/soft0");
        const auto& cred = key->add_credential(RP);
        const Json opts = options({cred.id});
        // Kept to show that get_assertion doesn't modify the caller's options.
        const Json before = opts;
        auto [a, prf] = get_assertion(ORIGIN, opts);
        QCOMPARE(opts, before);
        QVERIFY(!prf);
        QCOMPARE(unb64u(a.id), cred.id);
        // The client data is ours, returned byte for byte, and what the key signed.
        const QByteArray cd = unb64u(a.clientDataJSON);
        // Member order and spacing matter, because the signature covers a hash of these exact
        // bytes. The challenge goes in as the text from the options, not decoded and encoded
        // again.
        const QByteArray want = "{\"type\":\"webauthn.get\",\"challenge\":\""
                                + QByteArray::fromStdString(opts["challenge"].get<std::string>())
                                + "\",\"origin\":\"https://vault.example.com\",\"crossOrigin\":false}";
        QCOMPARE(cd, want);
        QCOMPARE(key->last_cdh, sha256_of(cd));
        const QByteArray auth = unb64u(a.authenticatorData);
        // Authenticator data starts with the 32-byte SHA-256 of the relying party id; the flags
        // byte follows at index 32.
        QCOMPARE(auth.left(32), sha256_of(QByteArray::fromStdString(RP)));
        QVERIFY(auth[32] & 0x01);   // user present
        QVERIFY(verify_es256(cred.key.get(), auth, cd, unb64u(a.signature)));
        // One added space must break the signature, which shows that the check above really
        // depends on the client data.
        QVERIFY(!verify_es256(cred.key.get(), auth, cd + " ", unb64u(a.signature)));
        for (const QString& s : {a.id, a.clientDataJSON, a.authenticatorData, a.signature})
            QVERIFY(!s.contains('=') && !s.contains('+') && !s.contains('/'));
        const Json j = a.to_json();
        // The id has to be the first member and the object has to have four, so a reordered or
        // extra member fails here.
        QCOMPARE(QString::fromStdString(j.begin().key()), QString("id"));
        QCOMPARE(j.size(), std::size_t(4));
        // The 60-second time-out reaches the key less what the exchange
        // has already taken (the library counts it down between reads).
        QVERIFY2(key->last_rx_ms > 50000 && key->last_rx_ms <= 60000, qPrintable(QString::number(key->last_rx_ms)));
    }

    // Passes the salt through the third argument, a map from credential id to salt, both as
    // base64url text.
    void prf_output()
    {
        SoftFidoBus bus;
        auto key = bus.plug("/dev/soft0");
        const auto& cred = key->add_credential(RP);
        const QByteArray salt = random_bytes(32);
        Json opts = options({cred.id});
        // The options already carry an extension of their own, so the comparison after the call
        // also covers this object.
        opts["extensions"] = Json{{"credProps", true}};
        const Json before = opts;
        const Json by = Json{{b64u(cred.id).toStdString(), b64u(salt).toStdString()}};
        auto [a, prf] = get_assertion(ORIGIN, opts, by);
        QCOMPARE(opts, before);   // the PRF request went into a copy
        QVERIFY(prf);
        // The key must receive the hashed salt, not the raw one the caller gave.
        QCOMPARE(key->last_salt, prf_salt(salt));
        // The expected output is worked out apart from the library, as HMAC-SHA256 of the hashed
        // salt under the credential's own secret.
        QCOMPARE(*prf, hmac_sha256(cred.cred_random, prf_salt(salt)));
        QVERIFY(verify_es256(cred.key.get(), unb64u(a.authenticatorData), unb64u(a.clientDataJSON), unb64u(a.signature)));
    }

    // Here the salt is in the service's own request, under prf.eval.first, and the map of salts is
    // empty. The result has to match what the same salt gives through the map.
    void prf_from_service_extensions()
    {
        SoftFidoBus bus;
        auto key = bus.plug("/dev/soft0");
        const auto& cred = key->add_credential(RP);
        const QByteArray salt = random_bytes(32);
        Json opts = options({cred.id});
        opts["extensions"] = Json{{"prf", {{"eval", {{"first", b64u(salt).toStdString()}}}}}};
        auto [a, prf] = get_assertion(ORIGIN, opts, Json::object());
        QVERIFY(prf);
        QCOMPARE(*prf, hmac_sha256(cred.cred_random, prf_salt(salt)));
    }

    // With salts per credential the key's own credential is found first,
    // and its salt is the one asked.
    void prf_picks_the_keys_credential()
    {
        SoftFidoBus bus;
        // This key is never plugged into the bus. It serves to make a credential id that the
        // plugged key doesn't know.
        auto other = std::make_shared<SoftFido>();
        const QByteArray foreign = other->add_credential(RP).id;
        auto key = bus.plug("/dev/soft0");
        const auto& cred = key->add_credential(RP);
        const QByteArray s1 = random_bytes(32), s2 = random_bytes(32);
        Json by = Json::object();
        by[b64u(foreign).toStdString()] = b64u(s1).toStdString();
        by[b64u(cred.id).toStdString()] = b64u(s2).toStdString();
        // The foreign credential is listed first, so code that simply took the first id or the
        // first salt would fail the checks below.
        auto [a, prf] = get_assertion(ORIGIN, options({foreign, cred.id}), by);
        QCOMPARE(unb64u(a.id), cred.id);
        // One probe finds the credential and one assertion uses it. The assertion is then narrowed
        // to that id, so the salt sent and the credential that signs belong together.
        QCOMPARE(key->probes, 1);
        QCOMPARE(key->assertions, 1);
        QCOMPARE(key->last_allow, std::vector<QByteArray>{cred.id});
        QVERIFY(prf);
        QCOMPARE(*prf, hmac_sha256(cred.cred_random, prf_salt(s2)));
        // A salt for a credential the request doesn't allow: refused.
        Json stray = Json{{b64u(random_bytes(16)).toStdString(), b64u(s1).toStdString()}};
        QVERIFY(error_of([&] { get_assertion(ORIGIN, options({cred.id}), stray); }).startsWith("Security key didn't answer: "));
    }

    // Each row combines a key with or without a PIN, a verification level and a callback
    // behaviour. The verified column is compared only in rows that expect success.
    void pin_data()
    {
        QTest::addColumn<QString>("key_pin");   // empty: none set
        QTest::addColumn<QString>("uv");
        QTest::addColumn<int>("answer");        // 0 no callback, 1 right PIN, 2 wrong PIN, 3 nothing, 4 empty text
        QTest::addColumn<QString>("error");     // empty: works
        QTest::addColumn<bool>("verified");
        const QString pin_error = "The security key's PIN was wrong or not entered.";
        QTest::newRow("right PIN") << "4711" << "preferred" << 1 << "" << true;
        QTest::newRow("right PIN, required") << "4711" << "required" << 1 << "" << true;
        QTest::newRow("wrong PIN") << "4711" << "preferred" << 2 << pin_error << false;
        QTest::newRow("no callback") << "4711" << "required" << 0 << pin_error << false;
        QTest::newRow("no answer") << "4711" << "preferred" << 3 << pin_error << false;
        QTest::newRow("empty answer") << "4711" << "preferred" << 4 << pin_error << false;
        // The callback would give a wrong PIN, so success here shows that the PIN wasn't used. The
        // row for a key with no PIN set works the same way.
        QTest::newRow("discouraged: not asked") << "4711" << "discouraged" << 2 << "" << false;
        QTest::newRow("no PIN set, preferred") << "" << "preferred" << 2 << "" << false;
        // Even a willing callback can't help when the key has no PIN: "required" must fail, where
        // "preferred" goes on unverified.
        QTest::newRow("no PIN set, required") << "" << "required" << 1
            << "Security key didn't answer: user verification is required and this key offers no way this program can use"
            << false;
    }
    void pin()
    {
        QFETCH(QString, key_pin);
        QFETCH(QString, uv);
        QFETCH(int, answer);
        QFETCH(QString, error);
        QFETCH(bool, verified);
        SoftFidoBus bus;
        auto key = bus.plug("/dev/soft0");
        if (!key_pin.isEmpty())
            key->pin = key_pin.toStdString();
        const auto& cred = key->add_credential(RP);
        int asked = 0;
        // Stays an empty function when answer is 0, which is how a caller without a PIN prompt
        // looks to get_assertion.
        std::function<std::optional<QString>()> ask;
        if (answer)
            ask = [&]() -> std::optional<QString> {
                ++asked;
                switch (answer) {
                // With no PIN on the key there is no right answer, so some non-empty text is
                // returned instead.
                case 1: return key_pin.isEmpty() ? QString("0000") : key_pin;
                case 2: return QString("1234");
                case 3: return std::nullopt;
                default: return QString();
                }
            };
        const QString e = error_of([&] { get_assertion(ORIGIN, options({cred.id}, uv.toStdString()), Json(), ask); });
        QCOMPARE(e, error.isEmpty() ? QString("no error") : error);
        if (error.isEmpty())
            QCOMPARE(key->last_uv, verified);
        // Real keys lock after a limited number of wrong PINs, so one wrong answer must cost
        // exactly one try.
        if (answer == 2 && !key_pin.isEmpty() && uv != "discouraged")
            QCOMPARE(key->wrong_pins, 1);
        // The user is asked at most once per call; a wrong PIN ends the call and doesn't bring up
        // the prompt again.
        QVERIFY(asked <= 1);
    }

    // The "how" column names the one thing that failures() spoils. Messages starting with
    // "options: " come from std::invalid_argument, the others from SecKeyError.
    void failures_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("error");
        QTest::newRow("no key") << "none" << "No security key found. Plug in your YubiKey and try again.";
        QTest::newRow("no matching credential") << "foreign" << "Security key didn't answer: this key doesn't hold a sign-in for this account";
        QTest::newRow("not touched") << "untouched" << "Security key didn't answer: the key wasn't touched in time";
        QTest::newRow("never answers") << "silent" << "Security key didn't answer: the key stopped answering (FIDO_ERR_RX)";
        QTest::newRow("rp id of another site") << "rp" << "Security key didn't answer: the relying party id doesn't fit the origin";
        // Plain http is refused for this host, whereas rp_id_from_origin shows it accepted for
        // localhost.
        QTest::newRow("plain http origin") << "http" << "Security key didn't answer: the origin isn't a secure web origin";
        QTest::newRow("no challenge") << "nochallenge" << "options: request options: no challenge";
        QTest::newRow("bad credential id") << "badid" << "options: request options: credential id is not base64url text";
    }
    // Starts from a working setup and changes one part of it, so the error has a single cause.
    void failures()
    {
        QFETCH(QString, how);
        QFETCH(QString, error);
        SoftFidoBus bus;
        std::shared_ptr<SoftFido> key;
        // Random, so no key holds it. It stays in use for "none" and "foreign"; the other cases
        // replace it with the id of a real credential.
        QByteArray id = random_bytes(16);
        if (how != "none") {
            key = bus.plug("/dev/soft0");
            if (how != "foreign")
                id = key->add_credential(RP).id;
            key->touched = how != "untouched";
            key->never_answers = how == "silent";
        }
        Json opts = options({id});
        QString origin = ORIGIN;
        if (how == "rp")
            opts["rpId"] = "example.org";
        else if (how == "http")
            origin = "http://vault.example.com";
        else if (how == "nochallenge")
            opts.erase("challenge");
        else if (how == "badid")
            opts["allowCredentials"][0]["id"] = "***";
        QCOMPARE(error_of([&] { get_assertion(origin, opts); }), error);
        // When the key goes silent, the call must also send it one cancel, or it could go on
        // waiting for a touch after the caller has given up.
        if (how == "silent")
            QCOMPARE(key->cancels, 1);   // the key's wait is ended
    }

    // What the PIN callback raises is mapped like the key's own failures.
    void pin_callback_failures_data()
    {
        // The mapping goes by the message text: one that mentions the PIN becomes the PIN error,
        // another is passed on after the usual prefix. With an empty message the exception's type
        // name stands in, so the user still sees something.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("names the pin") << "pin pad closed" << "The security key's PIN was wrong or not entered.";
        QTest::newRow("other text") << "sign-in form gone" << "Security key didn't answer: sign-in form gone";
        QTest::newRow("empty text") << "" << "Security key didn't answer: std::runtime_error";
    }
    void pin_callback_failures()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        SoftFidoBus bus;
        auto key = bus.plug("/dev/soft0");
        // A PIN on the key together with "required" below makes sure the callback is reached.
        key->pin = "4711";
        const QByteArray id = key->add_credential(RP).id;
        auto ask = [&]() -> std::optional<QString> { throw std::runtime_error(text.toStdString()); };
        QCOMPARE(error_of([&] { get_assertion(ORIGIN, options({id}, "required"), Json(), ask); }), error);
    }

    // With two keys plugged in, only the first is used. The credential is on the second, yet the
    // call fails and the second sees neither a probe nor an assertion.
    void first_key_only()
    {
        SoftFidoBus bus;
        auto first = bus.plug("/dev/soft0");
        auto second = bus.plug("/dev/soft1");
        const QByteArray id = second->add_credential(RP).id;
        QCOMPARE(error_of([&] { get_assertion(ORIGIN, options({id})); }),
                 QString("Security key didn't answer: this key doesn't hold a sign-in for this account"));
        QCOMPARE(second->assertions + second->probes, 0);
    }

    // The two ways an id may relate to the origin: a parent domain given in the options, and none
    // given at all.
    void rp_id_from_origin()
    {
        SoftFidoBus bus;
        auto key = bus.plug("/dev/soft0");
        const auto& cred = key->add_credential("example.com");
        Json opts = options({cred.id});
        opts["rpId"] = "example.com";   // a registrable suffix of the host
        // The origin's host is vault.example.com, so "example.com" is allowed; the "rp" case in
        // failures() shows an unrelated domain refused.
        QCOMPARE(unb64u(get_assertion(ORIGIN, opts).first.id), cred.id);
        auto local = key->add_credential("localhost");
        Json o2 = options({local.id});
        o2.erase("rpId");               // taken from the origin
        QCOMPARE(unb64u(get_assertion("http://localhost:8443", o2).first.id), local.id);
    }
};

// Runs with a QCoreApplication and no GUI, so no display is needed. The moc file has to be
// included because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestSecKey)
#include "test_seckey.moc"
