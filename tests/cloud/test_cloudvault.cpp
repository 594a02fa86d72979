// The cloud vault against the stand-in service over TLS: sign-in paths,
// the load with shares and bad records, entry and folder changes with
// their move rules, the import upload in batches, and the lock.

#include <QLocale>
#include <QtTest>

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "tests/support/cloudaccount.h"
#include "tests/support/softfido.h"
#include "tests/support/standin.h"
#include "vellkeep/cloud/cloudvault.h"
#include "vellkeep/cloud/sharekeys.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/random.h"
#include "vellkeep/core/text.h"
#include "tests/support/indexsearch.h"
#include "vellkeep/keys/seckey.h"
#include "vellkeep/tools/otp.h"
#include "vellkeep/transfer/transfer.h"

using namespace vk;
using vk::test::StandIn;
using vk::test::TestAccount;

namespace {

// The service's clock is set to this second in init(), own_item() and shared_item() date their
// records a little before it, and the two-step tests compute their codes for it. Code and service
// have to agree on the time, so all of these take it from here.
constexpr qint64 NOW = 1700000000;

// A null, a number or any other JSON value that isn't text gives an empty QString, so an odd value
// shows up as a failed comparison in the test and not as an exception from the conversion.
QString text_of(const Json& v) { return v.is_string() ? qs(v.get<std::string>()) : QString(); }

// Runs fn and hands back the text of the CloudError it throws. When fn returns normally the result
// is a marker text, so a test that expects a refusal fails on the comparison and shows why. An
// exception that isn't a CloudError passes through to the caller.
QString cloud_error(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const CloudError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no CloudError>");
}

// The opened entry sits under "d" of a record; what the vault keeps about it, such as "share",
// "updated" and "deleted", stands beside "d" and not in it.
QString name_of(const ItemRecord& r) { return text_of((*r)["d"]["name"]); }

} // namespace

// One service and one account serve all the tests. A test seeds the service first and opens a
// vault after that, because signing in already loads the records. Expectations are then checked on
// both sides: in the vault's own lists, and in the service's state or its log of requests.
class TestCloudVault : public QObject {
    Q_OBJECT

    std::unique_ptr<StandIn> svc;
    // Made once and shared by the tests. Of its members only totp_secret is changed here: a test
    // that wants a second step sets it before seeding, because the account record is built from
    // this object at that moment.
    TestAccount ada;
    // Ada's sharing key pair. Share keys are sealed to the public half; the private half goes into
    // her account record, and it was made with her vault key, so a signed-in vault can open it.
    sharekeys::KeyPair kp;
    // Share keys of 32 random bytes: in seed_full() k1 belongs to "s1" and k2 to "s2". They are
    // kept as members so that a test can itself open what the vault sent for a share, as
    // move_rules() does with k1.
    QByteArray k1, k2;

    // An own entry as the service holds it.
    Json own_item(const QString& id, const Json& d, Json deleted = nullptr, qint64 updated = NOW - 100)
    {
        // The data is encrypted for this very id, so it opens only in a record that carries the
        // same id. A null "deleted_at" means a live entry, a number means it is in the trash since
        // that time.
        return Json{{"id", u8(id)}, {"data", u8(ada.item_data(id, d))}, {"updated_at", updated}, {"deleted_at", deleted}};
    }

    // A share made by Bob for Ada.
    Json share(const char* sid, const QByteArray& key, const char* kind, bool edit, const QString& name,
               const Json& items)
    {
        // The share key is sealed to Ada's public key, so the account seeded beside a share needs
        // both halves of kp, as seed_with_keys() sets them. With a plain ada.seed() the vault
        // would have no matching private key to open the share with.
        return vk::test::share_seed(sid, key, kind, edit, name, ada.email, kp.pub_key, items);
    }

    // Unlike an own entry, this one is encrypted with the share's key and not with Ada's vault
    // key, so the key passed here must be the one given to share() around it.
    Json shared_item(const QByteArray& key, const QString& id, const Json& d)
    {
        return vk::test::shared_item_seed(key, id, d, NOW - 50);
    }

    // Ada's account record with her key pair.
    Json seed_with_keys()
    {
        // The plain seed holds no key pair, which keys_made_when_missing_and_race_bounded() relies
        // on; the two members are added here and not in the account helper.
        Json rec = ada.seed();
        rec["pubKey"] = u8(kp.pub_key);
        rec["privKey"] = u8(kp.priv_key);
        return rec;
    }

    // Ada with a key pair, two own folders, three entries (one trashed),
    // an editable shared folder "Team" and a view-only single share.
    void seed_full()
    {
        Json rec = seed_with_keys();
        // The folders are stored with "beta" before "Alpha", the reverse of the order the vault is
        // expected to show, so load_orders_and_counts() can tell sorting from plain copying.
        rec["folders"] = Json::array({{{"id", "f-b"}, {"data", u8(ada.folder_data("f-b", "beta"))}},
                                      {{"id", "f-a"}, {"data", u8(ada.folder_data("f-a", "Alpha"))}}});
        // With the two shared entries below, this makes the numbers used all through the tests:
        // five entries in the vault (e1, e2, e3, t1, v1), four of them live because e3 carries a
        // deletion time, and three of them Ada's own. Changing this seed means changing those
        // counts.
        rec["items"] = Json::array({own_item("e1", {{"name", "Mail"}, {"folderId", "f-a"}, {"login", {{"password", "pw1"}}}}),
                                    own_item("e2", {{"name", "Bank"}, {"folderId", ""}}),
                                    own_item("e3", {{"name", "Old"}, {"folderId", "f-a"}}, NOW - 10)});
        // "t1" names a folder "zzz" that doesn't exist; the load is expected to put the share's
        // own pseudo folder in its place. "s2" is a single shared password with no name that Ada
        // may only view.
        svc->seed({{"accounts", Json::array({rec})},
                   {"shares", Json::array({share("s1", k1, "folder", true, "Team",
                                                 Json::array({shared_item(k1, "t1", {{"name", "Wiki"}, {"folderId", "zzz"}})})),
                                           share("s2", k2, "item", false, "",
                                                 Json::array({shared_item(k2, "v1", {{"name", "Router"}})}))})}});
    }

    // A full password sign-in, with the first load included, in a session of its own; calling it
    // twice gives two independent vaults. When the seeded account asks for a second step it throws
    // NeedsTwoStep and returns no vault.
    std::shared_ptr<CloudVault> open()
    {
        return CloudVault::sign_in(svc->base(), ada.email, ada.password);
    }

    // Reads the service's side, not the vault's, so a test can tell a change that was really
    // stored from one that only the open vault shows. Shared entries aren't in this list; they are
    // under their share in the state.
    Json service_items() { return svc->state()["accounts"][u8(ada.email)]["items"]; }

    // An own entry of the service, opened.
    Json open_item(const Json& it) { return parse_json(dec(ada.vault_key, text_of(it["data"]), text_of(it["id"]))); }

private slots:
    // Runs once before the first test. The key pair is made from the account's vault key, so the
    // account has to come first.
    void initTestCase()
    {
        svc = std::make_unique<StandIn>();
        ada = vk::test::make_account("ada@example.org", "correct horse battery");
        kp = sharekeys::new_keypair(ada.vault_key);
        k1 = random_bytes(32);
        k2 = random_bytes(32);
    }

    // Qt Test calls this before each test function and again before each data row, so a row starts
    // without the records, faults and second step of the row before it. A test therefore has to
    // seed the service itself.
    void init()
    {
        svc->reset();
        svc->set_clock(NOW);
        ada.totp_secret.clear();
    }

    void load_orders_and_counts()
    {
        seed_full();
        auto v = open();
        QCOMPARE(v->path(), QStringLiteral("ada@example.org @ 127.0.0.1:") + QString::number(QUrl(svc->base()).port()));
        QStringList folders;
        for (const auto& f : v->folders())
            folders << text_of((*f)["name"]);
        // Own folders come first, ordered by name, then a pseudo folder for each shared folder,
        // and last the one that collects single shared passwords.
        QCOMPARE(folders, QStringList({"Alpha", "beta", "👥 Team", "👥 Shared passwords"}));
        // Own entries fill places 0 to 2 and the shared ones follow, so the next checks read
        // "Wiki" at 3 and "Router" at 4. Their folder ids are made by the vault: "share:" and the
        // share's id for a shared folder, "share:single" for a single password.
        QCOMPARE(v->items().size(), size_t(5));
        QCOMPARE(name_of(v->items()[3]), QStringLiteral("Wiki"));
        QCOMPARE((*v->items()[3])["d"]["folderId"], Json("share:s1"));
        QCOMPARE((*v->items()[3])["share"], Json("s1"));
        QCOMPARE((*v->items()[4])["d"]["folderId"], Json("share:single"));
        // Five entries less e3, which is in the trash: items() lists trashed entries too, live()
        // doesn't.
        QCOMPARE(v->live().size(), size_t(4));
        QCOMPARE(v->shares().at("s2").name, QStringLiteral("(shared)"));
        QVERIFY(!v->shares().at("s2").canEdit);
        QVERIFY(v->known_folders().count("share:s1"));
        // The same answer twice gives equal fingerprints.
        const CloudFingerprint fp = v->fingerprint();
        QCOMPARE(v->sync(), 0);
        QVERIFY(v->fingerprint() == fp);
    }

    void bad_records_are_counted()
    {
        Json rec = seed_with_keys();
        // The first folder's data was encrypted for "other-id" but is stored under "f1", so the id
        // check of the encryption refuses it. The second one is sound and has to load all the
        // same.
        rec["folders"] = Json::array({{{"id", "f1"}, {"data", u8(ada.folder_data("other-id", "x"))}},
                                      {{"id", "f2"}, {"data", u8(ada.folder_data("f2", "ok"))}}});
        // "e2" decrypts without trouble but holds a list where an entry must be a record, so
        // opening correctly isn't enough to be accepted. "e3" below fails earlier, at the
        // decryption.
        rec["items"] = Json::array({own_item("e1", {{"name", "a"}}), own_item("e2", Json::array())});
        rec["items"].push_back(Json{{"id", "e3"}, {"data", "1.AAAA.BBBB"}, {"updated_at", NOW}, {"deleted_at", nullptr}});
        // A share whose key doesn't unseal counts once, whatever it holds.
        Json broken = share("s9", k1, "folder", true, "X", Json::array({shared_item(k1, "x1", {}), shared_item(k1, "x2", {})}));
        // The right key sealed to the right person, but for another share's label. Only the label
        // differs, which shows that the sealed key is tied to its share and can't be moved to
        // another one.
        broken["members"][u8(ada.email)]["keyEnc"] = u8(sharekeys::seal(kp.pub_key, k1, "share-key:other"));
        svc->seed({{"accounts", Json::array({rec})}, {"shares", Json::array({broken})}});
        auto v = open();
        // sync() returns the number of records left out: folder f1, entries e2 and e3, and share
        // s9 make 4. The two entries inside s9 add nothing, because the share is never opened.
        // Folder f2 and entry e1 are what remains.
        QCOMPARE(v->sync(), 4);
        QCOMPARE(v->folders().size(), size_t(1));
        QCOMPARE(v->items().size(), size_t(1));
    }

    // A shared folder whose name record is odd: a name that isn't text
    // leaves that one share out and counts it, as a share that doesn't
    // open; an empty name reads "(shared)". The shares around it load.
    void odd_share_names_data()
    {
        QTest::addColumn<QString>("record");  // the decrypted name record of the share in the middle
        QTest::addColumn<QString>("folder");  // its pseudo folder's name; "" when it is left out
        QTest::newRow("number") << R"({"name":5})" << "";
        QTest::newRow("true") << R"({"name":true})" << "";
        QTest::newRow("object") << R"({"name":{"text":"Ops"}})" << "";
        QTest::newRow("list") << R"({"name":["Ops"]})" << "";
        QTest::newRow("null") << R"({"name":null})" << "👥 (shared)";
        // Zero is read like null or a missing name, as no name at all, while 5 in the first row is
        // a wrong type and costs the share. The rows keep this difference fixed.
        QTest::newRow("zero") << R"({"name":0})" << "👥 (shared)";
        QTest::newRow("missing") << R"({})" << "👥 (shared)";
        QTest::newRow("text") << R"({"name":"Ops"})" << "👥 Ops";
    }
    void odd_share_names()
    {
        QFETCH(QString, record);
        QFETCH(QString, folder);
        const QByteArray k3 = random_bytes(32);
        Json rec = seed_with_keys();
        Json odd = share("s-odd", k3, "folder", true, "x", Json::array({shared_item(k3, "o1", {{"name", "Odd"}})}));
        // Replaces the name record after the share was built, encrypted with the same key and the
        // share's id. The share still opens, so the type of the name is the one odd thing about
        // it.
        odd["data"] = u8(enc(k3, dump_json_bytes(parse_json(record.toStdString()), JSON_COMPACT), "s-odd"));
        svc->seed({{"accounts", Json::array({rec})},
                   {"shares", Json::array({share("s1", k1, "folder", true, "Team",
                                                 Json::array({shared_item(k1, "t1", {{"name", "Wiki"}})})),
                                           odd,
                                           share("s3", k2, "folder", false, "Zeta",
                                                 Json::array({shared_item(k2, "z1", {{"name", "Zed"}})}))})}});
        auto v = open();
        // A left-out share counts as one bad record; its entry "Odd" goes with it and isn't
        // counted separately.
        QCOMPARE(v->sync(), folder.isEmpty() ? 1 : 0);
        QStringList folders, items;
        for (const auto& f : v->folders())
            folders << text_of((*f)["name"]);
        for (const auto& i : v->items())
            items << name_of(i);
        // Shares keep the order they were seeded in and aren't sorted by name: "Ops" is expected
        // between "Team" and "Zeta". A shared folder that Ada may not edit gets " (view only)"
        // after its name.
        QStringList want_folders{"👥 Team", "👥 Zeta (view only)"}, want_items{"Wiki", "Zed"};
        if (!folder.isEmpty()) {
            want_folders.insert(1, folder);
            want_items.insert(1, "Odd");
        }
        QCOMPARE(folders, want_folders);
        QCOMPARE(items, want_items);
        QCOMPARE(v->shares().size(), size_t(folder.isEmpty() ? 2 : 3));
    }

    void missing_member_is_an_error()
    {
        seed_full();
        auto v = open();
        // The fault hits the next answer of that action and is then used up, unless "times" says
        // otherwise; the plain sync() further down works again for that reason. The vault is
        // already open here, so the failed load has five entries to leave untouched.
        svc->fault({{"action", "sync"}, {"kind", "missing"}, {"field", "items"}});
        QVERIFY_THROWS_EXCEPTION(VaultError, v->sync());
        QCOMPARE(v->items().size(), size_t(5));
        // A share load that fails leaves the own records loaded.
        svc->fault({{"action", "share_list"}, {"kind", "missing"}, {"field", "shares"}});
        // The own records load and nothing counts as bad, so the result is 0 although the shares
        // are missing. The two shared entries and both pseudo folders drop out: 5 entries become
        // 3, 4 folders become 2.
        QCOMPARE(v->sync(), 0);
        QCOMPARE(v->items().size(), size_t(3));
        QCOMPARE(v->folders().size(), size_t(2));
    }

    void keys_made_when_missing_and_race_bounded()
    {
        svc->seed({{"accounts", Json::array({ada.seed()})}});
        auto v = open();
        // The account was seeded without a key pair, so the first load makes one, keeps the
        // private half in the vault and sends the pair to the service in a single request.
        QVERIFY(!v->priv().empty());
        QVERIFY(!text_of(v->user()["pubKey"]).isEmpty());
        QCOMPARE(svc->log_of("keys_set").size(), size_t(1));

        // A service that refuses every key pair and never holds one: the
        // load retries once and goes on without shares instead of hanging.
        svc->reset();
        svc->seed({{"accounts", Json::array({ada.seed()})}});
        // With "times" at -1 the refusal never runs out. The two logged requests below are the
        // first try and its one repeat; a loop without a bound would hang this test.
        svc->fault({{"action", "keys_set"}, {"kind", "status"}, {"status", 409}, {"json", {{"error", "no"}}}, {"times", -1}});
        auto w = open();
        QCOMPARE(svc->log_of("keys_set").size(), size_t(2));
        QVERIFY(w->priv().empty());
    }

    void wrong_password_and_refusals()
    {
        seed_full();
        QCOMPARE(cloud_error([&] { CloudVault::sign_in(svc->base(), ada.email, "wrong"); }),
                 QStringLiteral("Wrong email or master password."));
        // A protected key that doesn't open with the right login.
        QVERIFY_THROWS_EXCEPTION(CloudError, CloudVault::sign_in(svc->base(), "nobody@example.org", "x"));
    }

    void two_step_code()
    {
        // The secret has to be set before seed_full(), which copies it into the account record.
        // From then on the password alone ends in NeedsTwoStep, and the info it carries is what
        // the second step continues from.
        ada.totp_secret = "JBFHX9CSUMMI2IFV";
        seed_full();
        std::shared_ptr<TwoStepInfo> info;
        try {
            open();
            QFAIL("no second step");
        } catch (const NeedsTwoStep& e) {
            info = e.info;
        }
        QVERIFY(info->totp());
        QCOMPARE(info->email, ada.email);
        // A wrong code doesn't use up the info: the line below finishes the same sign-in with it.
        // That code is computed for NOW, the service's time, and not for the time on this
        // computer.
        QVERIFY(cloud_error([&] { CloudVault::two_step_totp(info, "000000"); }).contains("isn't right"));
        auto v = CloudVault::two_step_totp(info, totp("JBFHX9CSUMMI2IFV", double(NOW)).code);
        QCOMPARE(v->items().size(), size_t(5));
    }

    void security_key_second_step_and_key_only()
    {
        vk::test::SoftFidoBus bus;
        auto key = bus.plug("soft0");
        const auto& cred = key->add_credential("127.0.0.1");
        // The PRF secret the soft key gives for this salt, and the account
        // key sealed under the passkey wrap key made from it.
        const QByteArray salt = random_bytes(32);
        const QByteArray secret = vk::test::prf_output(cred, salt);
        // The vault key, encrypted with the second half of what split() derives from the key's
        // secret. It is stored with the account as "prfKey" and lets the sign-in without a
        // password further down reach the same vault key.
        const QString prf_key = enc(split(secret, "passkey/").second, ada.vault_key, AAD_VAULT_KEY);
        Json rec = ada.seed();
        rec["keys"] = Json::array({{{"id", u8(b64u(cred.id))}, {"name", "soft"}, {"publicKey", u8(b64(vk::test::public_point(cred.key.get())))},
                                    {"prfSalt", u8(b64u(salt))}, {"prfKey", u8(prf_key)}}});
        svc->seed({{"accounts", Json::array({rec})}});

        std::shared_ptr<TwoStepInfo> info;
        try {
            open();
            QFAIL("no second step");
        } catch (const NeedsTwoStep& e) {
            info = e.info;
        }
        QVERIFY(is_set(info->webauthn()));
        // The password was already given, so here the security key only confirms the sign-in. The
        // comparison with ada.vault_key checks that this way and the key-only way below both end
        // with the same key.
        auto v = CloudVault::two_step_key(info);
        QVERIFY(!v->vault_key().isEmpty());
        QCOMPARE(v->vault_key(), ada.vault_key);

        auto w = CloudVault::sign_in_key_only(svc->base(), ada.email);
        QCOMPARE(w->vault_key(), ada.vault_key);
        QVERIFY(!w->api->csrf().isEmpty());

        // No key plugged in: the key module's text, with the hint.
        bus.keys.clear();
        QVERIFY(cloud_error([&] { CloudVault::sign_in_key_only(svc->base(), ada.email); })
                    .endsWith(" (Or this key isn't set up for no-password sign-in on this email.)"));
    }

    void two_step_offers_never_replace_own_members()
    {
        auto api = std::make_shared<Api>(svc->base());
        const QByteArray wrap = random_bytes(32);
        // The last argument plays the service's offers. Its "api", "wrap" and "email" carry the
        // names of members the info already has and must not take their place; "totp" is a real
        // offer and is taken over.
        auto info = TwoStepInfo::make(api, wrap, "ada@example.org",
                                      {{"api", "x"}, {"wrap", "AAAA"}, {"email", "evil@example.org"}, {"totp", true}});
        QCOMPARE(info->email, QStringLiteral("ada@example.org"));
        QCOMPARE(info->wrap, wrap);
        QCOMPARE(info->api, api);
        QVERIFY(info->totp());
    }

    void own_entry_changes()
    {
        seed_full();
        auto v = open();
        // A new entry under an id nobody has gets a fresh id.
        const QString id = v->put_item({{"name", "New"}, {"folderId", "f-b"}, {"login", {{"password", "a"}}}}, "unknown");
        QVERIFY(id != QStringLiteral("unknown"));
        QVERIFY(v->known_items().count(id));
        // Six password changes keep five history records, newest first.
        for (int n = 1; n <= 6; ++n) {
            Json d = (*v->get(id))["d"];
            d["login"]["password"] = u8(QString::number(n));
            v->put_item(d, id);
        }
        const Json hist = (*v->get(id))["d"]["passwordHistory"];
        QCOMPARE(hist.size(), size_t(5));
        QCOMPARE(hist[0]["password"], Json("5"));
        QCOMPARE(hist[4]["password"], Json("1"));
        // The service holds the entry under its id as associated data.
        const Json saved = svc->log_of("item_save").back()["json"];
        QCOMPARE(parse_json(dec(ada.vault_key, text_of(saved["data"]), id))["login"]["password"], Json("6"));

        // The second argument of trash() is the wanted state: left out it puts the entry in the
        // trash, false takes it out again. For an own entry the way back is a request of its own,
        // "item_restore".
        v->trash(id);
        QVERIFY(in_trash(*v->get(id)));
        v->trash(id, false);
        QVERIFY(!in_trash(*v->get(id)));
        QCOMPARE(svc->log_of("item_restore").size(), size_t(1));
        v->trash("nobody");   // no call, no error
        v->delete_forever(id);
        QVERIFY(!v->get(id));
        // e3 is the one entry still in the trash. Five entries plus the new one, less that one and
        // e3, gives the 4 checked next; the sync() after it shows that the service arrived at the
        // same list.
        v->empty_trash();
        QVERIFY(!v->get("e3"));
        QCOMPARE(v->items().size(), size_t(4));
        QCOMPARE(v->sync(), 0);
        QCOMPARE(v->items().size(), size_t(4));
    }

    void move_rules_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("refusal");   // "" for accepted
        QTest::addColumn<QString>("action");
        QTest::newRow("new into share:single") << "" << "share:single" << "To share a single password" << "";
        QTest::newRow("own into share:single") << "e1" << "share:single" << "To share a single password" << "";
        QTest::newRow("shared out to none") << "t1" << "" << "To take a password out" << "";
        // This entry breaks two rules at once: it may not be edited and it may not leave its
        // share. The move text is expected, so the rule about moving is checked before the one
        // about view only, which the next row reaches by leaving the entry in place.
        QTest::newRow("view-only out gets move text") << "v1" << "" << "To take a password out" << "";
        QTest::newRow("view-only in place") << "v1" << "share:single" << "is shared with you as view only" << "";
        QTest::newRow("own into shared folder") << "e1" << "share:s1" << "" << "share_item_save";
        // "share:single" isn't a place to move to, but an entry that is already shared simply
        // stays in its share: the request still names "s1" and the vault files it under "share:s1"
        // again.
        QTest::newRow("shared kept with share:single") << "t1" << "share:single" << "" << "share_item_save";
        QTest::newRow("new into shared folder") << "" << "share:s1" << "" << "share_item_save";
    }

    void move_rules()
    {
        QFETCH(QString, item);
        QFETCH(QString, folder);
        QFETCH(QString, refusal);
        QFETCH(QString, action);
        seed_full();
        auto v = open();
        // Signing in and loading have filled the log, so it is emptied here; whatever it holds
        // afterwards comes from put_item().
        svc->clear_log();
        Json d = item.isEmpty() ? Json{{"name", "N"}} : Json((*v->get(item))["d"]);
        d["folderId"] = u8(folder);
        if (!refusal.isEmpty()) {
            QVERIFY(cloud_error([&] { v->put_item(d, item); }).contains(refusal));
            // The refusal is decided in the vault, before anything is sent, so the service's
            // records can't have changed.
            QCOMPARE(svc->log().size(), size_t(0));
            return;
        }
        const QString id = v->put_item(d, item);
        const Json calls = svc->log_of(action);
        QCOMPARE(calls.size(), size_t(1));
        const Json body = calls[0]["json"];
        QCOMPARE(body["shareId"], Json("s1"));
        // Moving an own entry into a share is one request that also says where the entry comes
        // from. A new entry and one that is already shared have no such origin, so "from" must be
        // absent for them.
        QCOMPARE(body.contains("from"), item == QStringLiteral("e1"));
        // The pseudo folder id never leaves the computer.
        QCOMPARE(parse_json(dec(k1, text_of(body["data"]), id))["folderId"], Json(""));
        // In the vault the entry has the pseudo folder back, although the copy that was sent names
        // no folder.
        QCOMPARE((*v->get(id))["d"]["folderId"], Json("share:s1"));
        QCOMPARE((*v->get(id))["share"], Json("s1"));
    }

    // A change whose answer is lost on the session's kept-alive connection
    // took effect on the service: it is not sent again, and the failure
    // says the answer never came (not success, not the refusal of a
    // second copy).
    void lost_answer_is_not_sent_again_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("move into a shared folder") << "share_item_save";
        QTest::newRow("restore from the trash") << "item_restore";
        QTest::newRow("right two-step code") << "login_2fa";
    }
    void lost_answer_is_not_sent_again()
    {
        QFETCH(QString, action);
        const bool two_step = action == QStringLiteral("login_2fa");
        if (two_step)
            ada.totp_secret = "JBFHX9CSUMMI2IFV";
        seed_full();
        std::shared_ptr<CloudVault> v;
        std::shared_ptr<TwoStepInfo> info;
        // Only the two-step row ends in the handler; the other rows get an open vault. The check
        // after it makes sure each row took the way it was meant to, since the code below uses
        // either info or v.
        try {
            v = open();
        } catch (const NeedsTwoStep& e) {
            info = e.info;
        }
        QCOMPARE(bool(info), two_step);
        // Set after open(), so the fault falls on a connection that already carried answers, which
        // is where a client might be tempted to send again by itself.
        svc->fault({{"action", u8(action)}, {"kind", "lost"}});
        svc->clear_log();
        const QString error = cloud_error([&] {
            if (two_step) {
                CloudVault::two_step_totp(info, totp("JBFHX9CSUMMI2IFV", double(NOW)).code);
            } else if (action == QStringLiteral("item_restore")) {
                v->trash("e3", false);
            } else {
                Json d = (*v->get("e1"))["d"];
                d["folderId"] = "share:s1";
                v->put_item(d, "e1");
            }
        });
        QCOMPARE(error, "Can't reach " + svc->base() + ": connection closed without an answer");
        QCOMPARE(svc->log_of(action).size(), size_t(1));
        // The service did it, once.
        const Json state = svc->state();
        // The move took effect on both sides: "s1" has its own t1 and e1, and Ada's list went from
        // three entries to two. A second request would have shown in the count of the log above.
        if (action == QStringLiteral("share_item_save")) {
            QCOMPARE(state["shares"]["s1"]["items"].size(), size_t(2));
            QCOMPARE(service_items().size(), size_t(2));
        } else if (action == QStringLiteral("item_restore")) {
            for (const Json& it : service_items())
                QVERIFY(it["deleted_at"].is_null());
        }
    }

    void view_only_share_is_read_only()
    {
        seed_full();
        auto v = open();
        const QString text = QStringLiteral("“(shared)” is shared with you as view only - you can copy from it but not change it.");
        QCOMPARE(cloud_error([&] { v->trash("v1"); }), text);
        QCOMPARE(cloud_error([&] { v->delete_forever("v1"); }), text);
        // Neither refusal above sent anything; the check comes before the restore below, which
        // does log requests of this kind.
        QCOMPARE(svc->log_of("share_item_save").size(), size_t(0));
        // Restoring an editable shared entry sends its data again.
        v->trash("t1");
        v->trash("t1", false);
        const Json last = svc->log_of("share_item_save").back()["json"];
        QCOMPARE(last["deleted"], Json(false));
        QVERIFY(last.contains("data"));
    }

    void folders()
    {
        seed_full();
        auto v = open();
        // The name is trimmed first and then cut: 150 letters with blanks around them become
        // exactly 100 letters. Were the cut made first, the leading blanks would use up two of the
        // 100 places.
        const QString fid = v->add_folder("  " + QString(150, QChar('z')) + "  ");
        QCOMPARE(text_of((*v->folders()[2])["name"]).size(), 100);   // after Alpha and beta, before the shares
        QCOMPARE(text_of((*v->folders()[2])["id"]), fid);
        QVERIFY(cloud_error([&] { v->rename_folder("share:single", "x"); }).contains("renamed on the website"));
        QVERIFY(cloud_error([&] { v->delete_folder("share:s1"); }).contains("managed on the website"));
        svc->clear_log();
        // "f-a" holds e1 and the trashed e3, so deleting it saves both again without a folder,
        // besides the one request for the folder itself. The saved entry checked below says
        // nothing about the trash, and the folder's id stays in known_folders() after the folder
        // is gone.
        v->delete_folder("f-a");
        QCOMPARE(svc->log_of("folder_delete").size(), size_t(1));
        const Json saves = svc->log_of("item_save");
        QCOMPARE(saves.size(), size_t(2));
        QVERIFY(!saves[1]["json"].contains("deleted"));
        QCOMPARE((*v->get("e1"))["d"]["folderId"], Json(""));
        QVERIFY(v->known_folders().count("f-a"));
    }

    void import_upload_batches()
    {
        seed_full();
        auto v = open();
        std::vector<ImportEntry> entries;
        // Odd numbers ask for "alpha" and even ones for "👥 Team", 600 entries each. The first
        // differs from the own folder "Alpha" only in case; the second looks exactly like a shared
        // folder's name and so gets a new own folder.
        for (int n = 0; n < 1200; ++n)
            entries.push_back(Json{{"name", u8(QString::number(n))}, {"folderId", ""},
                                   {"_folder", n % 2 ? "alpha" : "👥 Team"}});
        svc->clear_log();
        const auto [added, made] = add_imported(*v, entries);
        QCOMPARE(added, 1200);
        // "alpha" matches the own folder; a share's folder is never a target.
        QCOMPARE(made, 1);
        const Json calls = svc->log_of("import");
        // 1200 entries go out as 500, 500 and 200. The new folder travels with the first batch
        // only, so it exists on the service before later batches refer to it.
        QCOMPARE(calls.size(), size_t(3));
        QCOMPARE(calls[0]["json"]["items"].size(), size_t(500));
        QCOMPARE(calls[2]["json"]["items"].size(), size_t(200));
        QCOMPARE(calls[0]["json"]["folders"].size(), size_t(1));
        QCOMPARE(calls[1]["json"]["folders"].size(), size_t(0));
        // An entry may name a "share:" folder only if it really belongs to a share. An imported
        // one in such a folder would be shown as shared without being so.
        for (const auto& i : v->items())
            QVERIFY(!text_of((*i)["d"]["folderId"]).startsWith("share:") || (*i).contains("share"));
        // Nothing new: one call with two empty lists.
        v->save();
        QCOMPARE(svc->log_of("import").size(), size_t(4));
        QCOMPARE(svc->log_of("import")[3]["json"]["items"].size(), size_t(0));
        QVERIFY_THROWS_EXCEPTION(VaultError, add_imported(*v, {}));
    }

    void import_failure_keeps_known_sets()
    {
        seed_full();
        auto v = open();
        // One entry more than a batch of 500 holds, so a complete upload takes two requests.
        std::vector<ImportEntry> entries(501, Json{{"name", "x"}, {"folderId", ""}, {"_folder", ""}});
        svc->fault({{"action", "import"}, {"kind", "status"}, {"status", 500}, {"json", {{"error", "down"}}}});
        QVERIFY_THROWS_EXCEPTION(CloudError, add_imported(*v, entries));
        const size_t known = v->known_items().size();
        QCOMPARE(known, size_t(5));
        v->save();
        // The failed request plus the two of the successful save(). The failed import left its 501
        // entries in the vault and out of the known set, which is how save() could tell they were
        // still to be sent; afterwards 5 + 501 are known.
        QCOMPARE(svc->log_of("import").size(), size_t(3));
        QCOMPARE(v->known_items().size(), size_t(506));
    }

    // A failed upload call tells what the service kept: nothing when the
    // first call failed, the earlier batches (and the folders) otherwise;
    // either way it says to reload before importing again.
    void import_cut_short_data()
    {
        QTest::addColumn<int>("failing");   // the import call that fails (0 = first)
        QTest::addColumn<int>("sent");      // entries the service holds afterwards
        QTest::newRow("first call") << 0 << 0;
        QTest::newRow("second call") << 1 << 500;
        QTest::newRow("third call") << 2 << 1000;
    }
    void import_cut_short()
    {
        QFETCH(int, failing);
        QFETCH(int, sent);
        seed_full();
        auto v = open();
        std::vector<ImportEntry> entries;
        for (int n = 0; n < 1200; ++n)
            entries.push_back(Json{{"name", u8(QString::number(n))}, {"folderId", ""}, {"_folder", "New"}});
        // "skip" lets that many import requests through before the fault strikes, so with 1 the
        // first 500 entries are stored and the second batch is refused.
        svc->fault({{"action", "import"}, {"kind", "status"}, {"status", 401},
                    {"json", {{"error", "Signed out - sign in to Keystead again."}}}, {"skip", failing}});
        QString text, hint;
        bool cut = false;
        // The handler for UploadCutShort stands before the one for CloudError, because the first
        // handler that fits is the one that runs. `cut` then shows which of the two it was, and
        // the later one still records the text for the failure report.
        try {
            add_imported(*v, entries);
            QFAIL("the upload went through");
        } catch (const UploadCutShort& e) {
            cut = true;
            text = QString::fromUtf8(e.what());
            hint = e.hint();
            QCOMPARE(e.sent, sent);
            QCOMPARE(e.total, 1200);
            QCOMPARE(e.status.value_or(0), 401);
        } catch (const CloudError& e) {
            text = QString::fromUtf8(e.what());
            QCOMPARE(e.status.value_or(0), 401);
        }
        QVERIFY(cut);
        // The failed call's own text, so the window still locks on it.
        QCOMPARE(text, QStringLiteral("Signed out - sign in to Keystead again."));
        // The numbers are written with English digit grouping whatever the computer's language is:
        // for 1000 sent entries the sentence has "1,000" and "200", for 500 it has "500" and
        // "700".
        if (sent == 0)
            QCOMPARE(hint, QStringLiteral("None of the 1,200 imported entries reached the server. Check your "
                                          "connection, press \u27F3 Sync, then import them again."));
        else
            QCOMPARE(hint, QStringLiteral("The server received %1 of the 1,200 imported entries and the new folders; "
                                          "the other %2 weren't uploaded. Check your connection, press \u27F3 Sync, "
                                          "then import only the entries that are still missing.")
                               .arg(QLocale(QLocale::English).toString(sent),
                                    QLocale(QLocale::English).toString(1200 - sent)));
        // What the service holds is what the message says.
        QCOMPARE(service_items().size(), size_t(3 + sent));
        // The new folder goes with the first batch, so it is there as soon as one request
        // succeeded: two own folders become three. With no batch stored there are still two.
        QCOMPARE(svc->state()["accounts"][u8(ada.email)]["folders"].size(), size_t(sent > 0 ? 3 : 2));
        // After a cut-short upload the vault counts none of the imported entries as known, not
        // even those of the batches that arrived, while all 1200 stay in its list. A save()
        // without a reload would therefore send the stored ones a second time.
        QCOMPARE(v->known_items().size(), size_t(5));
        QCOMPARE(v->items().size(), size_t(5 + 1200));
    }

    // Doing what the cut-short message says: a reload, then an import of
    // only the entries the server lacks, leaves each entry there once. (An
    // import of the missing ones without the reload would also send the
    // copies still waiting in the window.)
    void import_cut_short_advice_leaves_no_copies_data()
    {
        QTest::addColumn<int>("failing");   // the import call that fails (0 = first)
        QTest::addColumn<QString>("advice");
        QTest::newRow("first call") << 0 << "press \u27F3 Sync, then import them again";
        QTest::newRow("second call") << 1 << "press \u27F3 Sync, then import only the entries that are still missing";
    }
    void import_cut_short_advice_leaves_no_copies()
    {
        QFETCH(int, failing);
        QFETCH(QString, advice);
        seed_full();
        auto v = open();
        std::vector<ImportEntry> entries;
        // Each entry has a name of its own, because the test later finds the missing ones, and any
        // copies, by name alone. 700 entries make one batch of 500 and one of 200.
        for (int n = 0; n < 700; ++n)
            entries.push_back(Json{{"name", u8(QStringLiteral("Imported %1").arg(n))}, {"folderId", ""}, {"_folder", "New"}});
        svc->fault({{"action", "import"}, {"kind", "status"}, {"status", 503},
                    {"json", {{"error", "The server is busy. Try again later."}}}, {"skip", failing}});
        QString hint;
        try {
            add_imported(*v, entries);
            QFAIL("the upload went through");
        } catch (const UploadCutShort& e) {
            hint = e.hint();
        } catch (const CloudError& e) {
            hint = QStringLiteral("no advice: ") + QString::fromUtf8(e.what());
        }
        QVERIFY2(hint.contains(advice), qPrintable(hint));
        // The reload is the step that matters: it replaces the vault's list with what the service
        // holds, so the entries still waiting from the failed import are gone before the next
        // import starts.
        v->sync();
        QSet<QString> there;
        for (const auto& i : v->items())
            there.insert(name_of(i));
        std::vector<ImportEntry> missing;
        for (const ImportEntry& e : entries)
            if (!there.contains(text_of(e.json()["name"])))
                missing.push_back(e);
        // When the first request failed nothing was stored and all 700 are missing; when the
        // second one failed, 500 were stored and 200 are missing.
        QCOMPARE(missing.size(), size_t(failing == 0 ? 700 : 200));
        add_imported(*v, missing);
        QMap<QString, int> copies;
        for (const Json& it : service_items())
            ++copies[text_of(open_item(it)["name"])];
        // Counts different names: Mail, Bank and Old, the last one in the trash, and the 700
        // imported ones. The loop below then asks for one entry under each name.
        QCOMPARE(copies.size(), 3 + 700);
        for (auto it = copies.cbegin(); it != copies.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        // The folder "New" isn't made twice: in the second row it came back with the reload and
        // the second import found it by name. Together with Alpha and beta that makes three.
        QCOMPARE(svc->state()["accounts"][u8(ada.email)]["folders"].size(), size_t(3));
    }

    // Hostile or damaged answers: a record that can't be read is counted
    // and left out, an answer that can't be read as a whole fails the load
    // with a sentence, and nothing crashes.
    void hostile_load_data()
    {
        QTest::addColumn<QString>("where");   // "own", "shared": patch of e1 / t1; else the action whose answer is patched
        QTest::addColumn<QString>("patch");   // JSON merged into the record or answer
        QTest::addColumn<int>("bad");         // count of the load; -1: the load fails
        QTest::addColumn<int>("items");       // entries afterwards
        QTest::addColumn<QString>("error");   // part of the failure's text
        // One element more than the 200,000 the vault accepts in a list, so the rows that use it
        // sit just past the limit.
        const QString many_nulls = "[" + QStringList(200001, "null").join(',') + "]";
        QTest::newRow("updated_at text") << "own" << R"({"updated_at":"yesterday"})" << 1 << 4 << "";
        QTest::newRow("updated_at huge") << "own" << R"({"updated_at":1e300})" << 1 << 4 << "";
        QTest::newRow("updated_at negative") << "own" << R"({"updated_at":-5})" << 1 << 4 << "";
        // A fraction of a second is a valid stamp, unlike the text, the huge and the negative
        // number above. The rows for "deleted_at" draw the same line: a plain number is accepted
        // and the entry still counts among the five, since items() includes the trash.
        QTest::newRow("updated_at fraction") << "own" << R"({"updated_at":1700000000.5})" << 0 << 5 << "";
        QTest::newRow("deleted_at record") << "own" << R"({"deleted_at":{"x":1}})" << 1 << 4 << "";
        QTest::newRow("deleted_at true") << "own" << R"({"deleted_at":true})" << 1 << 4 << "";
        QTest::newRow("deleted_at number") << "own" << R"({"deleted_at":1700000000})" << 0 << 5 << "";
        QTest::newRow("shared updated_at list") << "shared" << R"({"updated_at":[1]})" << 1 << 4 << "";
        QTest::newRow("shared deleted_at text") << "shared" << R"({"deleted_at":"now"})" << 1 << 4 << "";
        // All five elements are refused one by one while the load itself succeeds, so Ada's own
        // list ends up empty and only the shared t1 and v1 remain.
        QTest::newRow("items not records") << "sync" << R"({"items":[5,"x",null,[],{"id":7,"data":[]}]})" << 5 << 2
                                           << "";
        QTest::newRow("folders not a list") << "sync" << R"({"folders":{"a":1}})" << -1 << 5
                                            << "The server's answer has no valid \"folders\".";
        QTest::newRow("items a huge text") << "sync" << QString(R"({"items":"%1"})").arg(QString(1 << 20, 'x')) << -1
                                           << 5 << "The server's answer has no valid \"items\".";
        QTest::newRow("too many folders") << "sync" << QString(R"({"folders":%1})").arg(many_nulls) << -1 << 5
                                          << "more than 200,000 \"folders\" records";
        QTest::newRow("user not a record") << "sync" << R"({"user":"ada"})" << -1 << 5
                                           << "The server's answer has no valid \"user\".";
        QTest::newRow("user e-mail huge") << "sync" << QString(R"({"user":{"email":"%1@x.org"}})").arg(QString(1 << 16, 'a'))
                                          << -1 << 5 << "The server's answer has no valid \"email\".";
        // The share load's failures stay inside it: the own records load.
        QTest::newRow("too many shares") << "share_list" << QString(R"({"shares":%1})").arg(many_nulls) << 0 << 3 << "";
        QTest::newRow("share items not a list") << "share_list" << R"({"items":17})" << 0 << 3 << "";
        // Four elements that aren't usable shares count as four, because the list itself could be
        // read. In the two rows before it the answer as a whole is unusable, which counts as 0.
        QTest::newRow("shares not records") << "share_list" << R"({"shares":[1,"x",null,{"id":[]}]})" << 4 << 3 << "";
    }
    void hostile_load()
    {
        QFETCH(QString, where);
        QFETCH(QString, patch);
        QFETCH(int, bad);
        QFETCH(int, items);
        QFETCH(QString, error);
        const Json p = parse_json(patch.toStdString());
        if (where == "own" || where == "shared") {
            Json rec = ada.seed();
            rec["pubKey"] = u8(kp.pub_key);
            rec["privKey"] = u8(kp.priv_key);
            Json e1 = own_item("e1", {{"name", "Mail"}});
            Json t1 = shared_item(k1, "t1", {{"name", "Wiki"}});
            // Each row damages one record at most: the patch is laid over either e1 or t1 and the
            // other one gets an empty record, which changes nothing. The sound neighbours e2, e3
            // and t2 must load beside it.
            e1.update(where == "own" ? p : Json::object());
            t1.update(where == "shared" ? p : Json::object());
            rec["items"] = Json::array({e1, own_item("e2", {{"name", "Bank"}}), own_item("e3", {{"name", "Old"}})});
            svc->seed({{"accounts", Json::array({rec})},
                       {"shares", Json::array({share("s1", k1, "folder", true, "Team",
                                                     Json::array({t1, shared_item(k1, "t2", {{"name", "Git"}})}))})}});
        } else {
            seed_full();
        }
        // For "own" and "shared" the damaged record is already on the service, so signing in has
        // to cope with it too. For the other rows the fault is set only after this, so that sync()
        // meets it with five entries already loaded.
        auto v = open();
        if (where != "own" && where != "shared")
            svc->fault({{"action", u8(where)}, {"kind", "replace"}, {"json", p}});
        if (bad >= 0) {
            QCOMPARE(v->sync(), bad);
        } else {
            try {
                v->sync();
                QFAIL("the load went through");
            } catch (const std::exception& e) {
                // The kind of exception is left open and only the sentence counts, since that is
                // what a user gets to read. After such a failure the five entries loaded before
                // must still be there.
                QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
            }
        }
        QCOMPARE(int(v->items().size()), items);
        // Whatever loaded is usable: every entry has number stamps.
        for (const auto& i : v->items()) {
            QVERIFY((*i)["updated"].is_number());
            QVERIFY((*i)["deleted"].is_null() || (*i)["deleted"].is_number());
        }
    }

    // A save's answer whose time stamp can't be read: the entry takes the
    // current time, as when the answer has none.
    void hostile_save_answer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("answer");
        QTest::newRow("own, text") << "item_save" << R"({"updated_at":"soon"})";
        QTest::newRow("own, huge") << "item_save" << R"({"updated_at":1e300})";
        QTest::newRow("own, list") << "item_save" << R"({"updated_at":[1]})";
        QTest::newRow("own, answer a list") << "item_save" << R"([1,2])";
        QTest::newRow("shared, negative") << "share_item_save" << R"({"updated_at":-1})";
    }
    void hostile_save_answer()
    {
        QFETCH(QString, action);
        QFETCH(QString, answer);
        seed_full();
        auto v = open();
        svc->fault({{"action", u8(action)}, {"kind", "status"}, {"status", 200}, {"json", parse_json(answer.toStdString())}});
        const QString id = action == "item_save" ? QStringLiteral("e2") : QStringLiteral("t1");
        Json d = (*v->get(id))["d"];
        d["name"] = "Renamed";
        // Real time and not NOW: the vault runs in this process and takes its substitute stamp
        // from the computer's clock, while only the service lives at NOW. The check allows 60
        // seconds for a slow run.
        const double before = double(now_s());
        v->put_item(d, id);
        const Json& updated = (*v->get(id))["updated"];
        QVERIFY(updated.is_number());
        QVERIFY(updated.get<double>() >= before && updated.get<double>() <= before + 60);
        QCOMPARE((*v->get(id))["d"]["name"], Json("Renamed"));
    }

    // Sign-in answers that can't be used end the sign-in with a sentence;
    // a session token is never one that could change a request's headers.
    void hostile_sign_in_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("patch");     // JSON merged into the answer
        QTest::addColumn<QString>("outcome");   // part of the failure's text
        // In the raw string the line break is still a JSON escape; parsing turns it into real
        // control characters. A token with those in a request header would start a second header
        // line, so it must be refused when it arrives.
        QTest::newRow("csrf with a line break") << "login" << R"({"csrf":"abc\r\nX-Evil: 1"})"
                                                << "The server's answer has no valid \"csrf\".";
        QTest::newRow("csrf huge") << "login" << QString(R"({"csrf":"%1"})").arg(QString(5000, 'a'))
                                   << "The server's answer has no valid \"csrf\".";
        QTest::newRow("csrf a number") << "login" << R"({"csrf":5})" << "The server's answer has no valid \"csrf\".";
        QTest::newRow("csrf not ASCII") << "login" << R"({"csrf":"caf\u00e9"})"
                                       << "The server's answer has no valid \"csrf\".";
        // The patched "user" carries Ada's real protected key, so the e-mail is the member that
        // makes this answer unusable.
        QTest::newRow("e-mail huge") << "login"
                                     << QString(R"({"user":{"email":"%1@x.org","protectedKey":"%2"}})")
                                            .arg(QString(400, 'a'), ada.protected_key)
                                     << "The server's answer has no valid \"email\".";
        QTest::newRow("user a list") << "login" << R"({"user":[1,2]})" << "The server's answer has no valid \"user\".";
        QTest::newRow("kdf a text") << "prelogin" << R"({"kdf":"argon2id"})" << "The server's answer has no valid \"kdf\".";
        QTest::newRow("salt a number") << "prelogin" << R"({"salt":5})" << "The server's answer has no valid \"salt\".";
        QTest::newRow("kdf memory huge") << "prelogin"
                                         << R"({"kdf":{"type":"argon2id","iterations":3,"memory":1e15,"parallelism":4}})"
                                         << "key-derivation settings this app doesn't accept";
        // A "twoFactor" of the wrong type still counts as a demand for a second step and isn't
        // skipped over. It offers neither a code nor a key, so the sign-in can't go on from there.
        QTest::newRow("twoFactor a text") << "login" << R"({"twoFactor":"yes"})" << "two-step login needed";
    }
    void hostile_sign_in()
    {
        QFETCH(QString, action);
        QFETCH(QString, patch);
        QFETCH(QString, outcome);
        seed_full();
        // Set before open(), because the answers under test are those of the sign-in itself.
        svc->fault({{"action", u8(action)}, {"kind", "replace"}, {"json", parse_json(patch.toStdString())}});
        try {
            open();
            QFAIL("signed in");
        } catch (const NeedsTwoStep& e) {
            QCOMPARE(QString::fromUtf8(e.what()), outcome);
            // Offers that aren't a record offer nothing.
            QVERIFY(!e.info->totp());
            QVERIFY(e.info->webauthn().is_null());
        } catch (const std::exception& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(outcome), e.what());
        }
    }

    void version_text_is_bounded()
    {
        seed_full();
        auto v = open();
        svc->config({{"version", std::string(100000, '9')}});
        QCOMPARE(v->server_version(), QString(64, '9'));
        // A version that isn't text is shown as its JSON; the number 2 in
        // check_password_and_version() becomes "2" in the same way.
        svc->config({{"version", Json::array({Json::array({1})})}});
        QCOMPARE(v->server_version(), QStringLiteral("[[1]]"));
    }

    void check_password_and_version()
    {
        seed_full();
        auto v = open();
        QVERIFY(v->check_password(ada.password));
        QVERIFY(!v->check_password("nope"));
        svc->config({{"version", 2}});
        QCOMPARE(v->server_version(), QStringLiteral("2"));
        // A failing service gives an empty version and no exception, so a caller can ask for it
        // without handling errors.
        svc->fault({{"action", "ping"}, {"kind", "status"}, {"status", 500}, {"json", {{"error", "down"}}}});
        QCOMPARE(v->server_version(), QString());
    }

    void lock_wipes_and_drops_a_late_load()
    {
        seed_full();
        auto v = open();
        // fetch() only brings the records and install() puts them into the vault. Calling the two
        // by hand lets the test place the lock exactly between them, which sync() wouldn't allow.
        auto load = v->fetch();
        v->lock();
        QVERIFY(v->vault_key().isEmpty());
        QVERIFY(v->items().empty());
        QVERIFY(v->folders().empty());
        QVERIFY(v->shares().empty());
        QVERIFY(v->priv().empty());
        QVERIFY(v->api->csrf().isEmpty());
        QVERIFY(v->api->cookies().empty());
        QCOMPARE(svc->log_of("logout").size(), size_t(1));
        // A load that was running meanwhile cannot write into the locked vault.
        v->install(*load);
        QVERIFY(v->items().empty());
    }

    void lock_with_service_gone()
    {
        seed_full();
        auto v = open();
        // The connection breaks during the sign-out request. lock() must neither throw nor stop
        // there, because the key has to be wiped whether or not the service hears of it.
        svc->fault({{"action", "logout"}, {"kind", "drop"}});
        v->lock();
        QVERIFY(v->vault_key().isEmpty());
    }

    void load_older_than_a_change_is_dropped()
    {
        seed_full();
        auto v = open();
        auto load = v->fetch();
        // Saved after the records were fetched, so the fetched list doesn't know the new entry.
        // Installing it would take the vault back to five entries and hide "Fresh"; six means the
        // older load was dropped.
        v->put_item({{"name", "Fresh"}});
        v->install(*load);
        QCOMPARE(v->items().size(), size_t(6));
    }

    // The entry list's index of search texts sees what a reload, an own
    // change and a lock did to the records.
    void next_search_sees_reload_and_changes()
    {
        seed_full();
        auto v = open();
        EntryIndex index;
        auto found = [&](const char* typed) { return test::index_search(index, *v, typed); };
        QCOMPARE(found("mail"), QStringList{"e1"});
        // A second session on the same account. Its change reaches the service at once, but the
        // first vault and its index go on showing the old name until v itself loads again.
        auto other = open();
        other->put_item({{"name", "Post"}, {"folderId", "f-a"}}, "e1");
        QCOMPARE(found("post"), QStringList{});
        v->sync();
        QCOMPARE(found("post"), QStringList{"e1"});
        QCOMPARE(found("mail"), QStringList{});
        Json d = (*v->get("e2"))["d"];
        d["name"] = "Savings";
        // A change made through v itself is found by the next search without a reload. The same
        // index object is used throughout, so it has to notice by itself that the records have
        // changed.
        v->put_item(d, "e2");
        QCOMPARE(found("savings"), QStringList{"e2"});
        v->lock();
        QCOMPARE(found(""), QStringList{});
    }
};

// Needs no display, since this main function starts Qt without its GUI part. The include below is
// required because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestCloudVault)
#include "test_cloudvault.moc"
