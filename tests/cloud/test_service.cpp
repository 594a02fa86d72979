// Every service action through the real client against the stand-in, with
// accounts made by the program's own crypto: sign-in with and without a
// second step, password-less sign-in, the account's entries and folders,
// the import, the sharing keys and the shares.

#include <QtTest>

#include "tests/support/cloudaccount.h"
#include "tests/support/standin.h"
#include "vellkeep/cloud/api.h"
#include "vellkeep/cloud/sharekeys.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "vellkeep/tools/otp.h"

using namespace vk;
using vk::test::SoftPasskey;
using vk::test::StandIn;
using vk::test::TestAccount;

namespace {

// Each test starts from a reset service with its clock at NOW and two seeded accounts, then drives
// it through Api objects that each carry a session of their own. Login answers supply the token
// given to set_csrf. Keys are derived and data is encrypted on the test's side, so the checks can
// compare both the stored text and what it decrypts to. State is read back through sync or
// share_list, and refusals come back as numbers from status_of. With the clock fixed, timestamps
// can be compared exactly.
constexpr qint64 NOW = 1700000000;

// Throws when v is not a JSON string, null included, so a field of the wrong type can't pass as
// empty text.
QString text_of(const Json& v) { return qs(v.get<std::string>()); }

// Turns a refusal into a comparable number. 200 means only that the call returned without
// throwing; it is not read from the answer. On success msg and answer keep their old contents, and
// exceptions other than CloudError pass through to the test.
int status_of(Api& api, const QString& action, const Json& body = Json(), QString* msg = nullptr,
              Json* answer = nullptr)
{
    try {
        api.call(action, body);
    } catch (const CloudError& e) {
        if (msg)
            *msg = QString::fromUtf8(e.what());
        if (answer)
            *answer = e.body;
        // An error without a status becomes -1, so it can't be mistaken for an expected code such
        // as 403.
        return e.status.value_or(-1);
    }
    return 200;
}

// Signs in with the account's auth hash and keeps the token.
Json login(Api& api, const TestAccount& a)
{
    // The answer is dropped because the account already holds its auth hash; password_sign_in is
    // the test that derives it from the answered salt and settings.
    api.call("prelogin", {{"email", u8(a.email)}});
    Json r = api.call("login", {{"email", u8(a.email)}, {"authHash", u8(a.auth_hash)}});
    // When a second step is pending the answer has no csrf, and the caller has to set the token
    // from the login_2fa answer.
    if (r.contains("csrf"))
        api.set_csrf(text_of(r["csrf"]));
    return r;
}

// The result points into list, so the list must outlive it; a temporary list is good only until
// the end of the same full expression. An absent id gives nullptr, and of two equal ids the first
// wins.
const Json* find_id(const Json& list, const QString& id)
{
    for (const Json& e : list)
        if (e.value("id", "") == u8(id))
            return &e;
    return nullptr;
}

} // namespace

class TestService : public QObject {
    Q_OBJECT

    std::unique_ptr<StandIn> svc;
    // Shared by all tests and not rebuilt between them, so a test that changes an account must
    // undo that or work on a copy of its seed.
    TestAccount ada;
    TestAccount bob;

private slots:
    void initTestCase()
    {
        svc = std::make_unique<StandIn>();
        ada = vk::test::make_account("ada@example.org", "correct horse battery");
        bob = vk::test::make_account("bob@example.org", "staple");
    }
    // Runs before every test, while initTestCase runs once. The clock has to be put back because
    // some tests move it forward.
    void init()
    {
        svc->reset();
        svc->set_clock(NOW);
        svc->seed({{"accounts", Json::array({ada.seed(), bob.seed()})}});
    }
    // This resets the pointer and so destroys the service; svc->reset() in init keeps the object
    // and resets its state.
    void cleanupTestCase() { svc.reset(); }

    void password_sign_in()
    {
        Api api(svc->base());
        const Json pre = api.call("prelogin", {{"email", u8(ada.email)}});
        QCOMPARE(text_of(pre["salt"]), ada.salt);
        QCOMPARE(pre["kdf"], ada.kdf);
        check_service_kdf(pre["kdf"]);
        // One derivation yields two values: auth goes to the service as proof of the password,
        // while wrap stays here and opens the protected key.
        const auto [auth, wrap] = split(master_bits(ada.password, text_of(pre["salt"]), pre["kdf"]));
        const Json r = api.call("login", {{"email", u8(ada.email)}, {"authHash", u8(auth)}});
        QVERIFY(!r.contains("twoFactor"));
        QVERIFY(!text_of(r["csrf"]).isEmpty());
        QCOMPARE(text_of(r["user"]["email"]), ada.email);
        // The login proved auth; this proves wrap, since only the right one recovers the vault key
        // the account was made with.
        QCOMPARE(dec(wrap, text_of(r["user"]["protectedKey"]), AAD_VAULT_KEY), ada.vault_key);
        api.set_csrf(text_of(r["csrf"]));
        QCOMPARE(api.call("sync")["items"], Json::array());
    }

    void refused_sign_ins()
    {
        Api api(svc->base());
        QString msg;
        // Bob's hash is well formed but belongs to another account, so the refusal is about the
        // match and not about the shape of the value.
        QCOMPARE(status_of(api, "login", {{"email", u8(ada.email)}, {"authHash", u8(bob.auth_hash)}}, &msg), 403);
        QCOMPARE(msg, QStringLiteral("Wrong email or master password."));
        // The same 403 as for a wrong password, so the status doesn't tell whether the address has
        // an account.
        QCOMPARE(status_of(api, "login", {{"email", "nobody@example.org"}, {"authHash", u8(ada.auth_hash)}}), 403);
        // An unknown address gets settings that look real and stay the same.
        const Json a = api.call("prelogin", {{"email", "nobody@example.org"}});
        // A salt that differed between two calls would give away that no account stands behind the
        // address.
        QCOMPARE(api.call("prelogin", {{"email", "nobody@example.org"}}), a);
        QCOMPARE(unb64(text_of(a["salt"])).size(), 16);
        QCOMPARE(status_of(api, "sync"), 401);
    }

    void authenticator_second_step()
    {
        // The secret is set only while seed() reads it. It is cleared before the first check
        // because a failing QCOMPARE leaves the function at once, and later tests would then
        // inherit the second step.
        ada.totp_secret = "JBFHX9CSUMMI2IFV";
        svc->seed({{"accounts", Json::array({ada.seed()})}});
        ada.totp_secret.clear();
        Api api(svc->base());
        const Json r = login(api, ada);
        // Comparing the whole object also proves that no other method is offered.
        QCOMPARE(r["twoFactor"], Json({{"totp", true}}));
        QVERIFY(!r.contains("csrf"));
        // The pending sign-in is no session yet.
        QCOMPARE(status_of(api, "sync"), 401);
        QString msg;
        QCOMPARE(status_of(api, "login_2fa", {{"method", "totp"}, {"code", "000000"}}, &msg), 403);
        QCOMPARE(msg, QStringLiteral("That code isn't right. Try the current code."));
        // The same pending sign-in takes another attempt.
        const QString code = totp("JBFHX9CSUMMI2IFV", double(NOW)).code;
        // The code was computed for NOW, the time the service's clock holds, so it stays valid
        // however long the run takes.
        const Json ok = api.call("login_2fa", {{"method", "totp"}, {"code", u8(code)}});
        QCOMPARE(text_of(ok["user"]["email"]), ada.email);
        QVERIFY(ok["user"]["totp"].get<bool>());
        api.set_csrf(text_of(ok["csrf"]));
        api.call("sync");
        // Without a pending sign-in the second step is refused.
        Api fresh(svc->base());
        // This code was just accepted elsewhere, so the 401 comes from the missing pending
        // sign-in; a wrong code during a pending one gives 403.
        QCOMPARE(status_of(fresh, "login_2fa", {{"method", "totp"}, {"code", u8(code)}}), 401);
    }

    void security_key_second_step()
    {
        SoftPasskey key;
        // The key goes into a copy of the seed, so ada needs no clean-up afterwards.
        Json rec = ada.seed();
        rec["keys"] = Json::array({key.seed()});
        svc->seed({{"accounts", Json::array({rec})}});
        Api api(svc->base());
        const Json r = login(api, ada);
        const Json options = r["twoFactor"]["webauthn"];
        QCOMPARE(options["rpId"], Json("127.0.0.1"));
        QCOMPARE(options["allowCredentials"][0]["id"], Json(u8(key.id)));
        QVERIFY(!r["twoFactor"].contains("totp"));

        // An assertion for another origin is refused with fresh options.
        QString msg;
        Json body;
        // The challenge is the right one and only the origin differs, which pins the 403 to the
        // origin check.
        QCOMPARE(status_of(api, "login_2fa",
                           {{"method", "webauthn"}, {"assertion", key.assertion(options, "https://evil.example")}},
                           &msg, &body),
                 403);
        QCOMPARE(msg, QStringLiteral("The security key wasn't accepted."));
        const Json fresh = body["webauthn"];
        QVERIFY(fresh["challenge"] != options["challenge"]);
        // The old challenge is spent; the fresh one works.
        QCOMPARE(status_of(api, "login_2fa",
                           {{"method", "webauthn"}, {"assertion", key.assertion(options, api.origin())}}),
                 403);
        Json later;
        // Repeated to catch the body: the refusal before it was made without keeping its answer,
        // and the next assertion needs the options this one brings.
        QCOMPARE(status_of(api, "login_2fa", {{"method", "webauthn"}, {"assertion", key.assertion(options, api.origin())}},
                           nullptr, &later),
                 403);
        // The next assertion answers this challenge for the right origin, so only its 0x00 flags
        // can cause the refusal. That refusal overwrites later with the options for the final
        // attempt.
        const Json newest = later["webauthn"];
        // Without user presence the key is refused too.
        QCOMPARE(status_of(api, "login_2fa",
                           {{"method", "webauthn"}, {"assertion", key.assertion(newest, api.origin(), 0x00)}},
                           nullptr, &later),
                 403);
        const Json ok = api.call("login_2fa", {{"method", "webauthn"},
                                               {"assertion", key.assertion(later["webauthn"], api.origin())}});
        api.set_csrf(text_of(ok["csrf"]));
        QCOMPARE(text_of(api.call("sync")["user"]["email"]), ada.email);
    }

    void password_less_sign_in()
    {
        SoftPasskey key;
        const QByteArray prf_secret = random_bytes(32);
        const QByteArray pk_wrap = split(prf_secret, "passkey/").second;
        // The same vault key wrapped a second time, under a key split from the passkey's secret
        // instead of the password. Both ways of signing in therefore open the same entries.
        const QString prf_key = enc(pk_wrap, ada.vault_key, AAD_VAULT_KEY);
        Json rec = ada.seed();
        rec["keys"] = Json::array({key.seed("c2FsdA", prf_key)});
        rec["keyStep"] = false;
        svc->seed({{"accounts", Json::array({rec})}});

        Api api(svc->base());
        // With keyStep off the password sign-in needs no second step.
        QVERIFY(!login(api, ada).contains("twoFactor"));

        // A separate client, so the session from the password sign-in can't be what makes the
        // following calls succeed.
        Api pk(svc->base());
        const Json begin = pk.call("passkey_begin", {{"email", u8(ada.email)}});
        // The answer maps each credential id to the salt it was seeded with.
        QCOMPARE(begin["prf"], Json({{u8(key.id), "c2FsdA"}}));
        const Json fin = pk.call("passkey_finish", {{"assertion", key.assertion(begin["publicKey"], pk.origin())}});
        QCOMPARE(dec(pk_wrap, text_of(fin["prfKey"]), AAD_VAULT_KEY), ada.vault_key);
        pk.set_csrf(text_of(fin["csrf"]));
        QCOMPARE(text_of(pk.call("sync")["user"]["email"]), ada.email);

        QString msg;
        QCOMPARE(status_of(pk, "passkey_begin", {{"email", u8(bob.email)}}, &msg), 404);
        QCOMPARE(msg, QStringLiteral("No security key is set up for no-password sign-in on this email."));
        // The sign-in begun above has already been finished, so its options can't be used for a
        // second one.
        QCOMPARE(status_of(pk, "passkey_finish", {{"assertion", key.assertion(begin["publicKey"], pk.origin())}}), 401);
    }

    void entries_and_trash()
    {
        Api api(svc->base());
        login(api, ada);
        const QString id = uuid4();
        const QString data = ada.item_data(id, {{"type", "login"}, {"name", "Mail"}});
        QCOMPARE(api.call("item_save", {{"id", u8(id)}, {"data", u8(data)}})["updated_at"], Json(NOW));
        // Reads the entry anew on each call. It returns a copy because items ends with the lambda,
        // and a null value when the entry is gone.
        auto item = [&] {
            const Json items = api.call("sync")["items"];
            const Json* it = find_id(items, id);
            return it ? *it : Json();
        };
        Json it = item();
        QCOMPARE(text_of(it["data"]), data);  // the text comes back as sent
        QVERIFY(it["deleted_at"].is_null());
        QCOMPARE(it["updated_at"], Json(NOW));

        // The clock moves between steps to tell the two stamps apart: trashing at NOW + 5 sets
        // deleted_at, and the plain save at NOW + 9 moves only updated_at.
        svc->set_clock(NOW + 5);
        api.call("item_save", {{"id", u8(id)}, {"data", u8(data)}, {"deleted", true}});
        QCOMPARE(item()["deleted_at"], Json(NOW + 5));
        // A save without `deleted` keeps the trash state.
        svc->set_clock(NOW + 9);
        api.call("item_save", {{"id", u8(id)}, {"data", u8(data)}});
        QCOMPARE(item()["deleted_at"], Json(NOW + 5));
        QCOMPARE(item()["updated_at"], Json(NOW + 9));
        // The flag has three states: true trashes, false restores just as item_restore does, and
        // leaving it out changes nothing.
        api.call("item_save", {{"id", u8(id)}, {"data", u8(data)}, {"deleted", false}});
        QVERIFY(item()["deleted_at"].is_null());
        api.call("item_save", {{"id", u8(id)}, {"data", u8(data)}, {"deleted", true}});
        api.call("item_restore", {{"id", u8(id)}});
        QVERIFY(item()["deleted_at"].is_null());
        QCOMPARE(status_of(api, "item_restore", {{"id", "missing"}}), 404);
        QCOMPARE(status_of(api, "item_save", {{"id", u8(id)}, {"data", 5}}), 400);
        // The flag must be a JSON boolean; text is refused and not read as true.
        QCOMPARE(status_of(api, "item_save", {{"id", u8(id)}, {"data", u8(data)}, {"deleted", "yes"}}), 400);

        // Emptying the trash takes only trashed entries.
        const QString keep = uuid4();
        api.call("item_save", {{"id", u8(keep)}, {"data", "1.a.b"}});
        // The entry was restored above, so it is trashed again here to leave one trashed and one
        // live entry for empty_trash.
        api.call("item_save", {{"id", u8(id)}, {"data", u8(data)}, {"deleted", true}});
        api.call("empty_trash");
        Json items = api.call("sync")["items"];
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0]["id"], Json(u8(keep)));
        api.call("item_delete", {{"id", u8(keep)}});
        api.call("item_delete", {{"id", u8(keep)}});  // deleting twice is no failure
        QCOMPARE(api.call("sync")["items"], Json::array());
        // Bob sees none of Ada's entries.
        Api b(svc->base());
        login(b, bob);
        // Ada's vault was empty by now. Saving before Bob's sync makes sure there is an entry he
        // could have been shown.
        api.call("item_save", {{"id", u8(id)}, {"data", u8(data)}});
        QCOMPARE(b.call("sync")["items"], Json::array());
    }

    void folders()
    {
        Api api(svc->base());
        login(api, ada);
        const QString fid = uuid4();
        const QString data = ada.folder_data(fid, "Work");
        api.call("folder_save", {{"id", u8(fid)}, {"data", u8(data)}});
        const Json f = api.call("sync")["folders"];
        QCOMPARE(f, Json::array({{{"id", u8(fid)}, {"data", u8(data)}}}));
        // The folder's id is passed in as the authenticated context, so the data opens only under
        // the id it was encrypted for.
        QCOMPARE(parse_json(dec(ada.vault_key, data, fid))["name"], Json("Work"));
        api.call("folder_delete", {{"id", u8(fid)}});
        QCOMPARE(api.call("sync")["folders"], Json::array());
    }

    void import_calls()
    {
        Api api(svc->base());
        login(api, ada);
        Json items = Json::array();
        // One more than the limit; erasing a single entry below leaves exactly 500, so both sides
        // of the boundary are tested.
        for (int i = 0; i < 501; ++i)
            items.push_back({{"id", u8(uuid4())}, {"data", "1.x.y"}});
        const Json folders = Json::array({{{"id", u8(uuid4())}, {"data", "1.f.g"}}});
        QString msg;
        QCOMPARE(status_of(api, "import", {{"folders", folders}, {"items", items}}, &msg), 413);
        QCOMPARE(msg, QStringLiteral("At most 500 entries per import call."));
        items.erase(items.begin());
        api.call("import", {{"folders", folders}, {"items", items}}, 120);
        api.call("import", {{"folders", Json::array()}, {"items", Json::array()}}, 120);
        const Json s = api.call("sync");
        // Also shows that the refused call stored nothing: the entry erased after it would
        // otherwise make this 501.
        QCOMPARE(s["items"].size(), size_t(500));
        QCOMPARE(s["folders"].size(), size_t(1));
        QVERIFY(s["items"][0]["deleted_at"].is_null());
        QCOMPARE(s["items"][0]["updated_at"], Json(NOW));
    }

    void sharing_keys_once()
    {
        Api api(svc->base());
        login(api, ada);
        const sharekeys::KeyPair kp = sharekeys::new_keypair(ada.vault_key);
        QVERIFY(!api.call("sync")["user"].contains("pubKey"));
        api.call("keys_set", {{"pubKey", u8(kp.pub_key)}, {"privKey", u8(kp.priv_key)}});
        const Json user = api.call("sync")["user"];
        QCOMPARE(text_of(user["pubKey"]), kp.pub_key);
        // Opens the returned private half with the vault key and compares its public part with the
        // published one, so the two are proved to belong together after the round trip.
        QCOMPARE(sharekeys::open_private(ada.vault_key, text_of(user["privKey"])).raw_public(), unb64(kp.pub_key));
        // A second device loses the race.
        const sharekeys::KeyPair other = sharekeys::new_keypair(ada.vault_key);
        // The first pair must stay, because share keys already sealed to its public half could not
        // be opened with another pair.
        QCOMPARE(status_of(api, "keys_set", {{"pubKey", u8(other.pub_key)}, {"privKey", u8(other.priv_key)}}), 409);
        QCOMPARE(text_of(api.call("sync")["user"]["pubKey"]), kp.pub_key);
    }

    void shares()
    {
        // Ada's key pair, and two shares Bob made: an editable folder and a
        // view-only single entry.
        const sharekeys::KeyPair kp = sharekeys::new_keypair(ada.vault_key);
        Json rec = ada.seed();
        rec["pubKey"] = u8(kp.pub_key);
        rec["privKey"] = u8(kp.priv_key);
        const QByteArray k1 = random_bytes(32), k2 = random_bytes(32);
        const QString e1 = uuid4(), e2 = uuid4();
        // Builds one share as the service stores it. The share key encrypts the name, bound to the
        // share id, and the entry, bound to the entry id. The key itself is sealed to Ada's public
        // key under a context such as "share-key:s1". Ada is the only member, which the last check
        // of this test relies on.
        auto share = [&](const char* sid, const QByteArray& key, const char* kind, bool edit, const QString& eid) {
            return Json{
                {"id", sid},
                {"owner", u8(bob.email)},
                {"kind", kind},
                {"data", u8(enc(key, dump_json_bytes(Json{{"name", sid}}, JSON_COMPACT), sid))},
                {"members", {{u8(ada.email), {{"keyEnc", u8(sharekeys::seal(kp.pub_key, key, QStringLiteral("share-key:") + sid))},
                                               {"canEdit", edit}}}}},
                {"items", Json::array({{{"id", u8(eid)}, {"data", u8(enc(key, "{}", eid))}, {"updated_at", NOW - 60},
                                        {"deleted_at", nullptr}}})},
            };
        };
        // Only Ada is seeded again, with her key pair; Bob's account from init stays and signs in
        // below.
        svc->seed({{"accounts", Json::array({rec})},
                   {"shares", Json::array({share("s1", k1, "folder", true, e1), share("s2", k2, "item", false, e2)})}});

        Api api(svc->base());
        login(api, ada);
        const Json list = api.call("share_list");
        QCOMPARE(list["shares"].size(), size_t(2));
        // Relies on the list keeping the seeded order, with s1 first.
        const Json& s1 = list["shares"][0];
        QCOMPARE(s1["kind"], Json("folder"));
        QCOMPARE(s1["canEdit"], Json(true));
        QCOMPARE(s1["mine"], Json(false));
        QCOMPARE(s1["owner"], Json(u8(bob.email)));
        const sharekeys::PrivateKey priv = sharekeys::open_private(ada.vault_key, kp.priv_key);
        // The context must equal the one used for sealing, share id included.
        QCOMPARE(sharekeys::unseal(priv, kp.pub_key, text_of(s1["keyEnc"]), "share-key:s1"), k1);
        QCOMPARE(list["items"].size(), size_t(2));
        // Entries of all shares arrive in one flat list, and shareId tells which share, and so
        // which key, each belongs to.
        QCOMPARE(list["items"][0]["shareId"], Json("s1"));

        // Moving an own entry into the shared folder takes it out of the vault.
        const QString own = uuid4();
        api.call("item_save", {{"id", u8(own)}, {"data", "1.a.b"}});
        svc->set_clock(NOW + 1);
        // The entry keeps its id but is encrypted with the share's key, since other members don't
        // have Ada's vault key. The from field names the vault entry to remove.
        const Json saved = api.call(
            "share_item_save",
            {{"shareId", "s1"}, {"id", u8(own)}, {"data", u8(enc(k1, "{}", own))}, {"from", u8(own)}});
        QCOMPARE(saved["updated_at"], Json(NOW + 1));
        QCOMPARE(api.call("sync")["items"], Json::array());
        // The two seeded entries plus the moved one.
        QCOMPARE(api.call("share_list")["items"].size(), size_t(3));
        api.call("share_item_save", {{"shareId", "s1"}, {"id", u8(own)}, {"data", "1.c.d"}, {"deleted", true}});
        QVERIFY(!find_id(api.call("share_list")["items"], own)->at("deleted_at").is_null());

        // The view-only share refuses changes.
        QString msg;
        // Ada is a member of s2, so she gets 403 for lacking edit rights; an unknown share gives
        // 404 below.
        QCOMPARE(status_of(api, "share_item_save", {{"shareId", "s2"}, {"id", u8(e2)}, {"data", "1.x.y"}}, &msg), 403);
        QCOMPARE(msg, QStringLiteral("This share is view only."));
        QCOMPARE(status_of(api, "share_item_delete", {{"id", u8(e2)}}), 403);
        QCOMPARE(status_of(api, "share_item_save", {{"shareId", "nope"}, {"id", u8(e2)}, {"data", "1.x.y"}}), 404);
        api.call("share_item_delete", {{"id", u8(e1)}});
        QVERIFY(!find_id(api.call("share_list")["items"], e1));
        // Unlike item_delete, deleting a shared entry a second time is an error.
        QCOMPARE(status_of(api, "share_item_delete", {{"id", u8(e1)}}), 404);

        // Bob's own account lists the shares he owns only when he is a member.
        Api b(svc->base());
        login(b, bob);
        // Bob owns both shares but is in neither member list.
        QCOMPARE(b.call("share_list")["shares"], Json::array());
    }

    void ping_logout_and_faults()
    {
        svc->config({{"version", "1.5.0"}});
        Api api(svc->base());
        // Sent before any login, so ping has to work without a session.
        QCOMPARE(api.call("ping", Json(), 10)["version"], Json("1.5.0"));
        login(api, ada);
        // A 200 answer without its list.
        svc->fault({{"action", "sync"}, {"kind", "missing"}, {"field", "items"}});
        // The client passes an incomplete 200 answer on without throwing, so callers must check
        // for the list themselves. The fault hits one answer only, as the next sync shows.
        const Json s = api.call("sync");
        QVERIFY(!s.contains("items") && s.contains("folders") && s.contains("user"));
        QVERIFY(api.call("sync").contains("items"));
        api.call("logout", Json(), 10);
        QCOMPARE(status_of(api, "sync"), 401);
        // Logging out without a session is no failure.
        api.call("logout", Json(), 10);
        // Both calls are in the log, so the client sent the second one although its session had
        // already ended.
        QCOMPARE(svc->log_of("logout").size(), size_t(2));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestService)
#include "test_service.moc"
