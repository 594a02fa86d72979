// The link of a vault file to an account and the two-way sync, against the
// stand-in service over TLS, with real vault files: every rule of the
// entry and folder passes, two computers on one file, the faults that would
// lose entries, and the sign-in cases of the link.

#include <QtTest>

#include <thread>

#include "tests/support/cloudaccount.h"
#include "tests/support/standin.h"
#include "tests/support/indexsearch.h"
#include "tests/support/vaultfixture.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/sync/cloudsync.h"
#include "vellkeep/tools/otp.h"

using namespace vk;
using vk::test::StandIn;
using vk::test::TestAccount;

namespace {

// The service is set in seconds while records in the file carry milliseconds, so an edit at T0 +
// 77 has a `changed` value of (T0 + 77) * 1000.
constexpr qint64 T0 = 1700000000;   // seconds
const QString EMAIL = QStringLiteral("ada@example.org");
const QString PW = QStringLiteral("account password");

// A missing or non-string value reads as an empty string instead of throwing, so the tests can
// compare absent fields directly.
QString text_of(const Json& v) { return v.is_string() ? qs(v.get<std::string>()) : QString(); }

QString name_in(const Json& d) { return text_of(d.value("name", Json())); }

} // namespace

// Each test has two sides: a vault file changed through Vault, and the account changed through
// `web`. cloudsync::sync() brings them together, and the test then compares its counts, the file,
// the service's state and the request log. Times come from at(), so which edit is newer never
// depends on how fast the test runs.
class TestSync : public QObject {
    Q_OBJECT

    std::unique_ptr<StandIn> svc;
    TestAccount acct;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeClock> clock;
    std::shared_ptr<Api> web;   // the account as the website uses it

    std::shared_ptr<Vault> new_file(const QString& name = QStringLiteral("v.vellkeep"))
    {
        return test::make_vault(dir->filePath(name)).first;
    }
    // Both clocks have to move together, since a pass weighs times stamped in the file against
    // times stamped by the service.
    void at(qint64 secs)
    {
        clock->set(double(secs));
        svc->set_clock(secs);
    }
    // Items and folders are given in the service's own form, with an id and data already sealed
    // under acct's vault key.
    void seed(const Json& items = Json::array(), const Json& folders = Json::array())
    {
        Json a = acct.seed();
        a["items"] = items;
        a["folders"] = folders;
        svc->seed({{"accounts", Json::array({a})}});
    }
    void web_login()
    {
        web = std::make_shared<Api>(svc->base());
        Json r = web->call("login", {{"email", u8(EMAIL)}, {"authHash", u8(acct.auth_hash)}});
        // The token from the login answer is handed to the client for the calls that follow.
        web->set_csrf(text_of(r["csrf"]));
    }
    // Accounts are keyed by the lower-case address. The result is a copy, so a test that wants
    // pointers into it has to keep it in a variable.
    Json account() { return svc->state()["accounts"][u8(EMAIL.toLower())]; }
    // Returns a pointer into acc, valid only as long as acc lives, or null when the account does
    // not hold the id.
    const Json* account_item(const Json& acc, const QString& id)
    {
        for (const Json& it : acc["items"])
            if (text_of(it["id"]) == id)
                return &it;
        return nullptr;
    }
    Json open_item(const Json& it)
    {
        // The id goes into dec() together with the key, so data sealed for another id is not
        // accepted as this entry.
        return parse_json(dec(acct.vault_key, text_of(it["data"]), text_of(it["id"])));
    }
    // Saves an entry as the website would: sealed under the account's vault key and stamped by the
    // service's clock, so call at() first.
    void web_save(const QString& id, const QString& name, bool deleted = false)
    {
        web->call("item_save", {{"id", u8(id)}, {"data", u8(acct.item_data(id, test::login_data(name)))},
                                {"deleted", deleted}});
    }
    std::shared_ptr<CloudLink> linked(const std::shared_ptr<Vault>& v)
    {
        return CloudLink::link(v, svc->base(), EMAIL, PW);
    }
    // Puts the counts into one comparable value, in the order up, down, deleted here, deleted
    // there, folders.
    static std::tuple<int, int, int, int, int> tup(const SyncCounts& c)
    {
        return {c.up, c.down, c.deleted_here, c.deleted_there, c.folders};
    }

private slots:
    void initTestCase()
    {
        svc = std::make_unique<StandIn>();
        // One account serves all tests, so a test that alters acct has to put it back before it
        // ends.
        acct = test::make_account(EMAIL, PW);
    }
    void init()
    {
        svc->reset();
        dir = std::make_unique<QTemporaryDir>();
        clock = std::make_unique<FakeClock>(double(T0));
        // Set before seeding and signing in, so that both happen at T0.
        svc->set_clock(T0);
        seed();
        web_login();
    }
    void cleanup()
    {
        // Dropped here because the assignment in init() would otherwise destroy the old clock only
        // after the new one had been made.
        clock.reset();
        web.reset();
    }

    void fingerprint()
    {
        // The fixed value pins the fingerprint of a known text, so a change in how it is computed
        // shows up here.
        QCOMPARE(_cfp("abc", false), std::string("00f2fec336ac3477aefb8e8f"));
        // A null string and an empty one must give the same fingerprint, while the flag must
        // change it, as the next check shows.
        QCOMPARE(_cfp(QString(), true), _cfp("", true));
        QVERIFY(_cfp("abc", true) != _cfp("abc", false));
    }

    // ---- the link ----

    void link_writes_record_after_login()
    {
        auto v = new_file();
        // Sync state without a link record belongs to no known account. Linking has to drop it, or
        // the first pass would compare against a base that this account never had.
        v->settings()["cloudSync"] = {{"lastSync", 1}};
        auto link = linked(v);
        const Json rec = v->settings()["cloud"];
        QCOMPARE(text_of(rec["server"]), svc->base());
        QCOMPARE(text_of(rec["authHash"]), acct.auth_hash);
        QCOMPARE(unb64(text_of(rec["wrapKey"])), acct.wrap);
        QCOMPARE(link->vault_key, acct.vault_key);
        QVERIFY(!v->settings().contains("cloudSync"));
        QStringList keys;
        for (auto it = rec.begin(); it != rec.end(); ++it)
            keys << qs(it.key());
        // The whole list is compared, so an extra member, such as the account password itself,
        // would fail here.
        QCOMPARE(keys, QStringList({"server", "email", "authHash", "wrapKey"}));
        // On disk, sealed: a second computer opening the file sees the link.
        auto other = Vault::open(v->path(), test::PASSWORD);
        QCOMPARE(other->settings()["cloud"], rec);
        QFile f(v->path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file is read as raw bytes: the stored auth hash must not appear in it in plain form.
        QVERIFY(!f.readAll().contains(acct.auth_hash.toUtf8()));
    }

    void wrong_password_keeps_working_link()
    {
        auto v = new_file();
        linked(v);
        // A failed sign-in must leave the working record as it was, in memory and on disk, so the
        // record may be replaced only after the login has succeeded.
        const Json before = v->settings()["cloud"];
        v->settings()["cloudSync"] = {{"lastSync", 5}};
        v->save();
        QVERIFY_THROWS_EXCEPTION(CloudError, CloudLink::link(v, svc->base(), EMAIL, "wrong"));
        QCOMPARE(v->settings()["cloud"], before);
        QCOMPARE(Vault::open(v->path(), test::PASSWORD)->settings()["cloud"], before);
        // the same account linked again keeps the sync state
        linked(v);
        // Linking the same account again keeps the state, in contrast to a first link, so the next
        // pass does not start from nothing.
        QCOMPARE(v->settings()["cloudSync"]["lastSync"], Json(5));
        CloudLink::connect(*v);
    }

    void connect_errors()
    {
        auto v = new_file();
        try {
            CloudLink::connect(*v);
            QFAIL("connected without a link");
        } catch (const CloudError& e) {
            QCOMPARE(QString(e.what()), QString("This vault isn't linked to a Cloud account."));
        }
        // An empty record counts as no usable link and gives an error, not a crash on the missing
        // members.
        v->settings()["cloud"] = Json::object();
        QVERIFY_THROWS_EXCEPTION(CloudError, CloudLink::connect(*v));
        // Here all members are present but wrapKey is not base64 text, which must surface as a
        // VaultError.
        v->settings()["cloud"] = {{"server", "x"}, {"email", "e"}, {"authHash", "a"}, {"wrapKey", "%%%"}};
        QVERIFY_THROWS_EXCEPTION(VaultError, CloudLink::connect(*v));
    }

    void changed_account_password()
    {
        auto v = new_file();
        linked(v);
        // The account's password changed: a new wrap key seals the vault key.
        TestAccount moved = test::make_account(EMAIL, "new password");
        Json a = moved.seed();
        a["authHash"] = u8(acct.auth_hash);   // the stored auth hash is still accepted
        svc->seed({{"accounts", Json::array({a})}});
        // The login still succeeds, but the stored wrap key no longer opens the account's sealed
        // vault key. The message has to name that cause, since the user can only solve it by
        // linking again.
        try {
            CloudLink::connect(*v);
            QFAIL("connected");
        } catch (const CloudError& e) {
            QCOMPARE(QString(e.what()),
                     QString("The Cloud account's master password changed - link the vault to the Cloud again."));
        }
    }

    void two_step_link_writes_record_after_code()
    {
        acct.totp_secret = "JBFHX9CSUMMI2IFV";
        seed();
        // Cleared right after seeding, so the service asks for a code in this test while later
        // tests seed an account without one.
        acct.totp_secret.clear();
        auto v = new_file();
        std::shared_ptr<TwoStepInfo> info;
        try {
            linked(v);
            QFAIL("no second step");
        } catch (const NeedsTwoStep& e) {
            // The shared pointer keeps the half-finished sign-in alive after the exception is
            // gone; two_step() completes it from there.
            info = e.info;
        }
        QVERIFY(!v->settings().contains("cloud"));
        // A wrong code writes no record and does not use up the info, which is passed in again
        // with the right code below.
        QVERIFY_THROWS_EXCEPTION(CloudError, CloudLink::two_step(*info, "000000"));
        QVERIFY(!v->settings().contains("cloud"));
        // The code is computed for T0, the time that init() gave to both clocks.
        const QString code = totp("JBFHX9CSUMMI2IFV", double(T0)).code;
        auto link = CloudLink::two_step(*info, code);
        QCOMPARE(link->vault_key, acct.vault_key);
        QVERIFY(is_set(v->settings()["cloud"]));
        // The stored record does not stand in for the second step: a new connection has to ask for
        // a code again.
        QVERIFY_THROWS_EXCEPTION(NeedsTwoStep, CloudLink::connect(*v));
    }

    void unlink_removes_both()
    {
        auto v = new_file();
        auto link = linked(v);
        // One pass creates cloudSync, so the test can show that unlinking removes the state
        // together with the record.
        cloudsync::sync(*v, *link);
        QVERIFY(v->settings().contains("cloudSync"));
        CloudLink::unlink(*v);
        QVERIFY(!v->settings().contains("cloud"));
        QVERIFY(!v->settings().contains("cloudSync"));
        // Reopening the file shows that the removal was saved and not only made in memory.
        auto again = Vault::open(v->path(), test::PASSWORD);
        QVERIFY(!again->settings().contains("cloud"));
        CloudLink::unlink(*again);   // nothing to remove still saves
    }

    // ---- the entry table ----

    void entry_rules_data()
    {
        // base: the entry was synced once before. file/acct: what each side
        // does afterwards (keep, edit, trash, gone = deleted forever, none =
        // never had it). fsec/asec: seconds after the base when each side
        // edits. Expected counts and the name both sides end with ("" gone).
        QTest::addColumn<bool>("base");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("acct");
        QTest::addColumn<int>("fsec");
        QTest::addColumn<int>("asec");
        QTest::addColumn<QString>("counts");   // up,down,deleted_here,deleted_there
        QTest::addColumn<QString>("result");   // name on both sides, "" when gone

        // Without a base there is no agreed state, so two differing copies are settled by time
        // alone. With the file at T0+20 and the account at T0+10 the file's copy goes up; on the
        // same second the file wins too.
        QTest::newRow("new in file") << false << "edit" << "none" << 10 << 0 << "1,0,0,0" << "file";
        QTest::newRow("new on account") << false << "none" << "edit" << 0 << 10 << "0,1,0,0" << "acct";
        QTest::newRow("first sync, file newer") << false << "edit" << "edit" << 20 << 10 << "1,0,0,0" << "file";
        QTest::newRow("first sync, same second") << false << "edit" << "edit" << 10 << 10 << "1,0,0,0" << "file";
        QTest::newRow("first sync, account newer") << false << "edit" << "edit" << 10 << 20 << "0,1,0,0"
                                                   << "acct";
        // With a base, a side that did not change gives way to the one that did, and times matter
        // only when both changed.
        QTest::newRow("neither changed") << true << "keep" << "keep" << 0 << 0 << "0,0,0,0" << "orig";
        QTest::newRow("only file changed") << true << "edit" << "keep" << 10 << 0 << "1,0,0,0" << "file";
        QTest::newRow("only account changed") << true << "keep" << "edit" << 0 << 10 << "0,1,0,0" << "acct";
        QTest::newRow("both, file newer") << true << "edit" << "edit" << 20 << 10 << "1,0,0,0" << "file";
        QTest::newRow("both, account newer") << true << "edit" << "edit" << 10 << 20 << "0,1,0,0" << "acct";
        // Moving to the trash is an ordinary change and counts as up or down; the deleted counts
        // are for entries removed forever.
        QTest::newRow("trashed in file") << true << "trash" << "keep" << 10 << 0 << "1,0,0,0" << "orig/trash";
        QTest::newRow("trashed on account") << true << "keep" << "trash" << 0 << 10 << "0,1,0,0" << "orig/trash";
        QTest::newRow("deleted on account") << true << "keep" << "gone" << 0 << 10 << "0,0,1,0" << "";
        // An edit outlives a deletion made in the same second, whichever side made it, so work is
        // never lost to a delete. The mirrored case is the last row.
        QTest::newRow("deleted on account, edited in file")
            << true << "edit" << "gone" << 10 << 10 << "1,0,0,0" << "file";
        QTest::newRow("deleted in file") << true << "gone" << "keep" << 10 << 0 << "0,0,0,1" << "";
        QTest::newRow("deleted in file, edited on account")
            << true << "gone" << "edit" << 10 << 10 << "0,1,0,0" << "acct";
    }

    void entry_rules()
    {
        QFETCH(bool, base);
        QFETCH(QString, file);
        // This local hides the member acct, which is why the account itself is reached through
        // this->acct below.
        QFETCH(QString, acct);
        QFETCH(int, fsec);
        QFETCH(int, asec);
        QFETCH(QString, counts);
        QFETCH(QString, result);

        auto v = new_file();
        auto link = linked(v);
        const QString id = QStringLiteral("11111111-2222-4333-8444-555555555555");
        if (base) {
            at(T0);
            v->put_item(test::login_data("orig"));
            // give the entry a known id
            (*v->items()[0])["id"] = u8(id);
            // The id was changed in the record directly, past the vault's own methods, so it has
            // to be saved explicitly before the first pass.
            v->save();
            // This pass uploads the entry and leaves the base that the later changes are measured
            // against.
            QCOMPARE(cloudsync::sync(*v, *link).up, 1);
        }
        // Both sides act, each at its own second.
        auto file_act = [&] {
            at(T0 + fsec);
            if (file == "edit") {
                // With a base the known entry is updated; without one an entry is made and then
                // given the id that the account side uses.
                if (v->get(id))
                    v->put_item(test::login_data("file"), id);
                else {
                    v->put_item(test::login_data("file"));
                    (*v->items().back())["id"] = u8(id);
                    v->save();
                }
            } else if (file == "trash") {
                v->trash(id);
            } else if (file == "gone") {
                v->delete_forever(id);
            }
        };
        auto acct_act = [&] {
            at(T0 + asec);
            if (acct == "edit")
                web_save(id, "acct");
            else if (acct == "trash")
                web->call("item_save", {{"id", u8(id)}, {"data", u8(this->acct.item_data(id, test::login_data("orig")))},
                                        {"deleted", true}});
            else if (acct == "gone")
                web->call("item_delete", {{"id", u8(id)}});
        };
        // at() sets absolute times, so the earlier side acts first and the clocks never run
        // backwards between the two. On a tie the file goes first.
        if (fsec <= asec) {
            file_act();
            acct_act();
        } else {
            acct_act();
            file_act();
        }
        // The pass runs well after both edits, so its own time cannot be mistaken for either of
        // them.
        at(T0 + 100);
        const SyncCounts c = cloudsync::sync(*v, *link);
        QCOMPARE(QStringLiteral("%1,%2,%3,%4").arg(c.up).arg(c.down).arg(c.deleted_here).arg(c.deleted_there),
                 counts);

        const Json acc = account();
        // C points into acc, which is why the account's state is held in a variable above.
        const Json* C = account_item(acc, id);
        ItemRecord L = v->get(id);
        if (result.isEmpty()) {
            QVERIFY(!C);
            QVERIFY(!L);
            // When the account's deletion was pulled, the file must hold a tombstone for the id.
            // The row where the file itself deleted the entry is let through without this check.
            QVERIFY(v->settings()["purged"].contains(u8(id)) || !base || file == "gone");
        } else {
            const QStringList parts = result.split('/');
            const QString want = parts[0];
            QVERIFY(C);
            QVERIFY(L);
            QCOMPARE(name_in(open_item(*C)), want);
            QCOMPARE(name_in((*L)["d"]), want);
            // "orig/trash" splits into two parts, a name and the trash mark; a plain name gives
            // one part.
            const bool trashed = parts.size() > 1;
            QCOMPARE(is_set((*C)["deleted_at"]), trashed);
            QCOMPARE(in_trash(*L), trashed);
        }
        // A second pass moves nothing: both sides agree with the state.
        const SyncCounts again = cloudsync::sync(*v, *link);
        // All zeros shows that the first pass stored a complete base. A wrong one would send the
        // same entry up or down again.
        QCOMPARE(tup(again), std::make_tuple(0, 0, 0, 0, 0));
        // And the file on disk holds what memory holds.
        auto disk = Vault::open(v->path(), test::PASSWORD);
        // Reopening catches a pass that changed memory but did not save.
        QCOMPARE(bool(disk->get(id)), bool(L));
    }

    void first_sync_equal_content_records_base()
    {
        auto v = new_file();
        at(T0 + 5);
        const QString id = v->put_item(test::login_data("same"));
        // The account's copy is stamped T0 and the file's T0+5, so going by time would upload it.
        // The contents are equal, and that has to be noticed.
        seed(Json::array({{{"id", u8(id)}, {"data", u8(acct.item_data(id, (*v->get(id))["d"]))},
                           {"updated_at", T0}}}));
        web_login();
        auto link = linked(v);
        QCOMPARE(tup(cloudsync::sync(*v, *link)), std::make_tuple(0, 0, 0, 0, 0));
        // Nothing was transferred, yet the base is recorded, with the file's own `changed` time in
        // it. Without it the next pass would treat both copies as never synced.
        const Json b = v->settings()["cloudSync"]["items"][u8(id)];
        QCOMPARE(b["l"], (*v->get(id))["changed"]);
        QCOMPARE(svc->log_of("sync").size(), size_t(1));
        QCOMPARE(svc->log_of("item_save").size(), size_t(0));
    }

    void pulled_entry_without_time()
    {
        auto v = new_file();
        const QString id = QStringLiteral("aaaaaaaa-2222-4333-8444-555555555555");
        auto link = linked(v);
        // The entry really is on the account; only the answer to the next fetch is altered.
        web_save(id, "acct");
        // the stand-in always stamps; strip the stamp on the way out
        svc->fault({{"action", "sync"}, {"kind", "replace"},
                    {"json", {{"items", Json::array({{{"id", u8(id)},
                                                      {"data", u8(acct.item_data(id, test::login_data("acct")))},
                                                      {"deleted_at", nullptr}}})}}}});
        at(T0 + 77);
        QCOMPARE(cloudsync::sync(*v, *link).down, 1);
        // With no time from the account, the pulled entry takes the time of the pass, T0+77, in
        // milliseconds.
        QCOMPARE((*v->get(id))["changed"], Json((T0 + 77) * 1000));
        QCOMPARE(v->_saved_pw()[id], QString());
    }

    // ---- folders ----

    void folder_rules_data()
    {
        QTest::addColumn<QString>("file");   // keep, rename, gone, none
        QTest::addColumn<QString>("acct");   // keep, rename, gone, none
        QTest::addColumn<bool>("base");
        QTest::addColumn<QString>("result"); // name on both sides, "" gone
        QTest::addColumn<int>("moves");
        // Folder rules differ from entry rules: when both sides renamed, the account's name wins
        // whatever the times, and a deletion on either side beats a rename on the other. The
        // `moves` column counts each of these outcomes as one.
        QTest::newRow("same") << "keep" << "keep" << true << "orig" << 0;
        QTest::newRow("renamed in file") << "rename" << "keep" << true << "file" << 1;
        QTest::newRow("renamed on account") << "keep" << "rename" << true << "acct" << 1;
        QTest::newRow("renamed both") << "rename" << "rename" << true << "acct" << 1;
        QTest::newRow("deleted on account") << "keep" << "gone" << true << "" << 1;
        QTest::newRow("deleted on account, renamed in file") << "rename" << "gone" << true << "" << 1;
        QTest::newRow("deleted in file") << "gone" << "keep" << true << "" << 1;
        QTest::newRow("deleted in file, renamed on account") << "gone" << "rename" << true << "" << 1;
        // Without a base, "rename" stands for creating the folder, under the name "file" or
        // "acct".
        QTest::newRow("new in file") << "rename" << "none" << false << "file" << 1;
        QTest::newRow("new on account") << "none" << "rename" << false << "acct" << 1;
        QTest::newRow("first sync, names differ") << "rename" << "rename" << false << "acct" << 1;
    }

    void folder_rules()
    {
        QFETCH(QString, file);
        QFETCH(QString, acct);
        QFETCH(bool, base);
        QFETCH(QString, result);
        QFETCH(int, moves);
        auto v = new_file();
        auto link = linked(v);
        const QString fid = QStringLiteral("ffffffff-2222-4333-8444-555555555555");
        if (base) {
            v->add_folder("orig");
            (*v->folders()[0])["id"] = u8(fid);
            v->save();
            // The folder goes up once and becomes the base for what both sides do next.
            QCOMPARE(cloudsync::sync(*v, *link).folders, 1);
        }
        at(T0 + 10);
        if (file == "rename") {
            if (base)
                v->rename_folder(fid, "file");
            else {
                // add_folder() picks its own id, so the shared one is put in afterwards and saved,
                // to make both sides speak of the same folder.
                v->add_folder("file");
                (*v->folders()[0])["id"] = u8(fid);
                v->save();
            }
        } else if (file == "gone") {
            v->delete_folder(fid);
        }
        if (acct == "rename")
            web->call("folder_save", {{"id", u8(fid)}, {"data", u8(this->acct.folder_data(fid, "acct"))}});
        else if (acct == "gone")
            web->call("folder_delete", {{"id", u8(fid)}});
        QCOMPARE(cloudsync::sync(*v, *link).folders, moves);
        // Starts out empty, so a folder that is not found compares equal to the "" expected for a
        // deleted one.
        QString fname = "";
        for (const auto& f : v->folders())
            if (text_of((*f)["id"]) == fid)
                fname = text_of((*f)["name"]);
        QString aname = "";
        const Json acc = account();
        for (const Json& f : acc["folders"])
            if (text_of(f["id"]) == fid)
                aname = name_in(parse_json(dec(this->acct.vault_key, text_of(f["data"]), fid)));
        QCOMPARE(fname, result);
        QCOMPARE(aname, result);
        // A folder removed because the account deleted it must leave a tombstone in the file. Rows
        // where the file did the deleting are not checked here.
        if (result.isEmpty() && file != "gone")
            QVERIFY(v->settings()["purgedFolders"].contains(u8(fid)));
        // A repeated pass must find nothing left to move.
        QCOMPARE(cloudsync::sync(*v, *link).folders, 0);
    }

    void folders_sorted_and_upload_form()
    {
        auto v = new_file();
        auto link = linked(v);
        v->add_folder(QString::fromUtf8("Zebra"));
        const QString fid = QStringLiteral("cccccccc-2222-4333-8444-555555555555");
        web->call("folder_save", {{"id", u8(fid)}, {"data", u8(acct.folder_data(fid, "apple"))}});
        cloudsync::sync(*v, *link);
        // "Zebra" was added first and also sorts before "apple" by byte value, so this order needs
        // a sort that ignores case.
        QCOMPARE(text_of((*v->folders()[0])["name"]), QString("apple"));
        // The website saved its folder before the pass, so the last logged save is the upload made
        // by the pass.
        const Json up = svc->log_of("folder_save").back()["json"];
        const QByteArray plain = dec(acct.vault_key, text_of(up["data"]), text_of(up["id"]));
        // The decrypted bytes are compared exactly, including the space after the colon, because
        // the text form itself is being pinned.
        QCOMPARE(plain, QByteArray("{\"name\": \"Zebra\"}"));
    }

    // ---- faults that would lose entries ----

    void answer_without_lists_is_an_error_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("items") << "items";
        QTest::newRow("folders") << "folders";
    }
    void answer_without_lists_is_an_error()
    {
        QFETCH(QString, field);
        auto v = new_file();
        auto link = linked(v);
        v->put_item(test::login_data("keep me"));
        v->add_folder("keep too");
        // Once this pass has run, both the entry and the folder are in the base. From then on,
        // absence from the account would mean that they were deleted there.
        cloudsync::sync(*v, *link);
        // An answer lacking a list must not be read as an empty account, or the pass would delete
        // everything it once synced.
        svc->fault({{"action", "sync"}, {"kind", "missing"}, {"field", u8(field)}});
        const Json before = v->settings()["cloudSync"];
        QVERIFY_THROWS_EXCEPTION(CloudError, cloudsync::sync(*v, *link));
        QCOMPARE(v->items().size(), size_t(1));
        QCOMPARE(v->folders().size(), size_t(1));
        // The base must also survive, so that the next good answer is compared with the right
        // state.
        QCOMPARE(v->settings()["cloudSync"], before);
        QCOMPARE(svc->log_of("item_delete").size() + svc->log_of("folder_delete").size(), size_t(0));
    }

    void unreadable_account_folder_is_left_alone()
    {
        auto v = new_file();
        auto link = linked(v);
        const QString fid = v->add_folder("work");
        cloudsync::sync(*v, *link);
        // Counted before the website's save, so the check at the end can tell its save from one
        // made by the pass.
        const size_t saves = svc->log_of("folder_save").size();
        // the account's record no longer opens with this key
        TestAccount other = test::make_account("x@example.org", "x");
        // Same folder id, but sealed under another account's key, so it cannot be opened here.
        web->call("folder_save", {{"id", u8(fid)}, {"data", u8(other.folder_data(fid, "work"))}});
        const SyncCounts c = cloudsync::sync(*v, *link);
        QCOMPARE(c.folders, 0);
        QCOMPARE(v->folders().size(), size_t(1));
        // Unreadable is not the same as deleted: no tombstone may be written. The default object
        // covers a vault that has no purgedFolders member yet.
        QVERIFY(!v->settings().value("purgedFolders", Json::object()).contains(u8(fid)));
        // The pass must not write its own copy over the record that it cannot read.
        QCOMPARE(svc->log_of("folder_save").size(), saves + 1);   // only the website's
    }

    void unreadable_entry_is_skipped()
    {
        auto v = new_file();
        auto link = linked(v);
        TestAccount other = test::make_account("x@example.org", "x");
        const QString id = QStringLiteral("bbbbbbbb-2222-4333-8444-555555555555");
        web->call("item_save", {{"id", u8(id)}, {"data", u8(other.item_data(id, test::login_data("x")))},
                                {"deleted", false}});
        // Skipping counts as nothing moved, and the rest of the pass goes on without an error.
        QCOMPARE(tup(cloudsync::sync(*v, *link)), std::make_tuple(0, 0, 0, 0, 0));
        QVERIFY(!v->get(id));
        // No base is kept for the entry, so it is not taken as synced and then missing from the
        // file in a later pass.
        QVERIFY(!v->settings()["cloudSync"]["items"].contains(u8(id)));
    }

    void restored_entry_outlives_tombstone()
    {
        // Two computers on one file. A deletes an entry; the account edits
        // it at an older second; A's sync brings it back; B's merge of A's
        // save must keep it, and the next sync must not delete it anywhere.
        auto a = new_file();
        auto link = linked(a);
        at(T0);
        const QString id = a->put_item(test::login_data("orig"));
        cloudsync::sync(*a, *link);
        auto b = Vault::open(a->path(), test::PASSWORD);
        at(T0 + 20);
        web_save(id, "acct");   // the account's edit, stamped T0+20
        at(T0 + 30);
        a->delete_forever(id);  // tombstone at T0+30 > the account's time
        b->refresh();
        // B has taken over the deletion first, so the entry can return to it only through the
        // merge of A's next save.
        QVERIFY(!b->get(id));
        at(T0 + 40);
        // The account's edit came after the last pass, so it outlives the file's deletion although
        // the tombstone is newer.
        QCOMPARE(cloudsync::sync(*a, *link).down, 1);
        // The account's time is T0+20 and the tombstone's T0+30, so keeping the account's time
        // would let the tombstone win in B's merge. The restored entry has to be stamped later
        // than its tombstone.
        QVERIFY((*a->get(id))["changed"].get<double>() > a->settings()["purged"][u8(id)].get<double>());
        b->refresh();
        QVERIFY(b->get(id));
        QCOMPARE(name_in((*b->get(id))["d"]), QString("acct"));
        auto link_b = CloudLink::connect(*b);
        // Both computers sync in turn, since an entry wrongly taken as deleted by either would
        // vanish from the account as well.
        cloudsync::sync(*b, *link_b);
        cloudsync::sync(*a, *link);
        QVERIFY(a->get(id));
        QVERIFY(account_item(account(), id));
    }

    // The file's tombstones among a thousand others: an entry or folder
    // the account brings back is stamped after its own tombstone only, one
    // the account deleted gets its tombstone set in its place or added at
    // the end, and every other tombstone stays as it was, in its order.
    void tombstones_among_many_data()
    {
        QTest::addColumn<int>("others");  // tombstones of other ids, before and after
        QTest::addColumn<int>("own");     // the returning record's tombstone: none, older, same, newer
        QTest::addColumn<bool>("deleted_had_one");
        const char* const own[] = {"none", "older", "same", "newer"};
        // Two sizes, four kinds of own tombstone and two states of the deleted one give 16 rows.
        for (int others : {0, 1000})
            for (int o = 0; o < 4; ++o)
                for (bool had : {false, true})
                    QTest::newRow(qPrintable(QStringLiteral("%1 others, %2 own, %3").arg(others).arg(own[o])
                                                 .arg(had ? "deleted had one" : "deleted had none")))
                        << others << o << had;
    }
    void tombstones_among_many()
    {
        QFETCH(int, others);
        QFETCH(int, own);
        QFETCH(bool, deleted_had_one);
        auto v = new_file();
        auto link = linked(v);
        at(T0);
        // These two are synced first and then deleted on the account, while the two returning
        // records exist only there.
        const QString gone = v->put_item(test::login_data("gone"));
        const QString gone_folder = v->add_folder("gone folder");
        cloudsync::sync(*v, *link);
        const QString back = QStringLiteral("aaaaaaaa-1111-4222-8333-444444444444");
        const QString back_folder = QStringLiteral("ffffffff-1111-4222-8333-444444444444");
        at(T0 + 10);
        web_save(back, "back");
        web->call("folder_save", {{"id", u8(back_folder)}, {"data", u8(acct.folder_data(back_folder, "back"))}});
        web->call("item_delete", {{"id", u8(gone)}});
        web->call("folder_delete", {{"id", u8(gone_folder)}});

        // The stamp each returning record gets without a tombstone: the
        // account's time for an entry, the sync's time for a folder.
        const std::int64_t entry_stamp = (T0 + 10) * 1000, folder_stamp = (T0 + 20) * 1000;
        // Milliseconds from the returning record's stamp to its tombstone, indexed by `own`: 5
        // earlier, equal, or 777 later. The first value is unused because no tombstone is added
        // for "none".
        const std::int64_t delta[] = {0, -5, 0, 777};
        // Builds the tombstones in a fixed order, both for the starting state and for the expected
        // one. at_end appends the stamp of the pass, T0+20, for a deleted record that had no
        // tombstone before.
        auto tombs = [&](const QString& back_id, std::int64_t stamp, const QString& gone_id, bool at_end) {
            // Members appended as they are (the keys are all different).
            Json t = Json::object();
            auto& m = members_of(t);
            for (int i = 0; i < others; ++i)
                m.emplace_back("before-" + std::to_string(i), T0 * 1000 - i);
            if (own)
                m.emplace_back(u8(back_id), stamp + delta[own]);
            if (deleted_had_one)
                m.emplace_back(u8(gone_id), T0 * 1000 - 1);
            for (int i = 0; i < others; ++i)
                m.emplace_back("after-" + std::to_string(i), T0 * 1000 + i);
            if (at_end)
                m.emplace_back(u8(gone_id), (T0 + 20) * 1000);
            return t;
        };
        v->settings()["purged"] = tombs(back, entry_stamp, gone, false);
        v->settings()["purgedFolders"] = tombs(back_folder, folder_stamp, gone_folder, false);
        Json want = tombs(back, entry_stamp, gone, !deleted_had_one);
        Json fwant = tombs(back_folder, folder_stamp, gone_folder, !deleted_had_one);
        // A tombstone that was there already keeps its place and only gets a new time, so the
        // expected value is overwritten instead of appended.
        if (deleted_had_one) {
            want[u8(gone)] = (T0 + 20) * 1000;
            fwant[u8(gone_folder)] = (T0 + 20) * 1000;
        }

        at(T0 + 20);
        const SyncCounts c = cloudsync::sync(*v, *link);
        // One entry came down and one was deleted here; the two folder moves are the pulled folder
        // and the deleted one.
        QCOMPARE(tup(c), std::make_tuple(0, 1, 1, 0, 2));
        // A tombstone at or after the stamp pushes the record 1 ms past it: "same" gives stamp + 1
        // and "newer" stamp + 778. With an older one or none, the stamp stays as it is.
        const std::int64_t after = own >= 2 ? delta[own] + 1 : 0;
        QCOMPARE((*v->get(back))["changed"], Json(entry_stamp + after));
        Json back_changed;
        for (const auto& f : v->folders())
            if (text_of((*f)["id"]) == back_folder)
                back_changed = (*f)["changed"];
        QCOMPARE(back_changed, Json(folder_stamp + after));
        QVERIFY(!v->get(gone));
        QCOMPARE(v->folders().size(), size_t(1));
        // Compared as text, so that the order of the tombstones counts as well as their values.
        QCOMPARE(qs(dump_json(v->settings()["purged"], JSON_COMPACT)), qs(dump_json(want, JSON_COMPACT)));
        QCOMPARE(qs(dump_json(v->settings()["purgedFolders"], JSON_COMPACT)), qs(dump_json(fwant, JSON_COMPACT)));
        // What was written is what memory holds.
        auto reopened = Vault::open(v->path(), test::PASSWORD);
        QCOMPARE(qs(dump_json(reopened->settings()["purged"], JSON_COMPACT)), qs(dump_json(want, JSON_COMPACT)));
        QCOMPARE(reopened->items().size(), size_t(1));
    }

    void two_computers_and_the_website()
    {
        auto a = new_file();
        auto la = linked(a);
        at(T0);
        const QString keep = a->put_item(test::login_data("kept"));
        const QString edit = a->put_item(test::login_data("to edit"));
        cloudsync::sync(*a, *la);
        // B opens the same file, so it finds the entries and the link record that A saved, and
        // connects without linking again.
        auto b = Vault::open(a->path(), test::PASSWORD);
        auto lb = CloudLink::connect(*b);
        at(T0 + 10);
        a->put_item(test::login_data("from A"));
        at(T0 + 11);
        b->put_item(test::login_data("from B"));   // merges A's save first
        at(T0 + 12);
        const QString wid = QStringLiteral("dddddddd-2222-4333-8444-555555555555");
        web_save(wid, "from web");
        web_save(edit, "edited on web");
        // In the first round each computer brings its own edits and the website's together; the
        // second lets each take in what the other did last. The times rise through T0+20, 25, 30
        // and 35.
        for (int round = 0; round < 2; ++round) {
            at(T0 + 20 + round * 10);
            cloudsync::sync(*a, *la);
            at(T0 + 25 + round * 10);
            cloudsync::sync(*b, *lb);
        }
        // B ran last and saved the shared file, so A reloads before the two are compared.
        a->refresh();
        auto names_of = [](const VaultInterface& v) {
            // Sorted because the stored order may differ between the two computers; only the set
            // of names has to agree.
            QStringList n = test::names(v);
            n.sort();
            return n;
        };
        const QStringList want({"edited on web", "from A", "from B", "from web", "kept"});
        QCOMPARE(names_of(*a), want);
        QCOMPARE(names_of(*b), want);
        QStringList web_names;
        const Json acc = account();
        for (const Json& it : acc["items"])
            web_names << name_in(open_item(it));
        web_names.sort();
        QCOMPARE(web_names, want);
        Q_UNUSED(keep);
    }

    // An entry the website changed is pulled into the record the file
    // already holds: the entry list's index of search texts must see it.
    void next_search_sees_pulled_change()
    {
        auto v = new_file();
        auto link = linked(v);
        at(T0);
        const QString id = v->put_item(test::login_data("before the pull"));
        cloudsync::sync(*v, *link);
        EntryIndex index;
        auto found = [&](const char* typed) { return test::index_search(index, *v, typed); };
        // This search fills the index before the pull, so stale search text would show up in the
        // checks below.
        QCOMPARE(found("before"), QStringList{id});
        const ItemRecord held = v->get(id);
        at(T0 + 12);
        web_save(id, "after the pull");
        at(T0 + 20);
        QCOMPARE(cloudsync::sync(*v, *link).down, 1);
        QCOMPARE(found("after"), QStringList{id});
        QCOMPARE(found("before"), QStringList{});
        // The pull changes the record object in place, so the index cannot notice the change by
        // seeing a different pointer.
        QVERIFY(v->get(id) == held);
    }

    // ---- requests, sessions, network ----

    void request_counts()
    {
        auto v = new_file();
        auto link = linked(v);
        test::add_logins(*v, 5);
        // add_logins() does not save, so the five entries are written here before the first pass.
        v->save();
        cloudsync::sync(*v, *link);
        svc->clear_log();
        cloudsync::sync(*v, *link);
        // When nothing changed, the whole pass costs a single request.
        QCOMPARE(svc->log().size(), size_t(1));
        at(T0 + 50);
        // T0+50 makes both edits later than the base.
        v->put_item(test::login_data("changed"), text_of((*v->items()[0])["id"]));
        v->put_item(test::login_data("changed 2"), text_of((*v->items()[1])["id"]));
        svc->clear_log();
        QCOMPARE(cloudsync::sync(*v, *link).up, 2);
        // One fetch plus one save for each of the two changed entries; the three untouched ones
        // cost nothing.
        QCOMPARE(svc->log().size(), size_t(3));
    }

    void ended_session_is_401()
    {
        auto v = new_file();
        auto link = linked(v);
        web->call("logout");
        // With its session closed, the old link must report 401 and not sign in again on its own;
        // that is left to the caller, who can use connect() as below.
        link->close();
        try {
            cloudsync::sync(*v, *link);
            QFAIL("synced after logout");
        } catch (const CloudError& e) {
            // An error without a status compares as 0 and fails the check, instead of throwing on
            // the empty optional.
            QCOMPARE(e.status.value_or(0), 401);
        }
        auto fresh = CloudLink::connect(*v);
        cloudsync::sync(*v, *fresh);
    }

    void offline_then_back()
    {
        // A service that stopped: the pass fails before anything changed.
        {
            // A service of its own, because this one is shut down and the other tests still need
            // svc.
            auto far = std::make_unique<StandIn>();
            Json a = acct.seed();
            far->seed({{"accounts", Json::array({a})}});
            auto v = new_file(QStringLiteral("far.vellkeep"));
            auto link = CloudLink::link(v, far->base(), EMAIL, PW);
            cloudsync::sync(*v, *link);
            const Json state = v->settings()["cloudSync"];
            // Destroys the service while the link still points at its address.
            far.reset();
            v->put_item(test::login_data("offline edit"));
            QVERIFY_THROWS_EXCEPTION(CloudError, cloudsync::sync(*v, *link));
            // An unchanged base means that the edit still counts as not uploaded once the service
            // can be reached.
            QCOMPARE(v->settings()["cloudSync"], state);
            QCOMPARE(v->items().size(), size_t(1));
        }
        // Unreachable for a while, then back: the edit made meanwhile goes up.
        auto v = new_file();
        auto link = linked(v);
        cloudsync::sync(*v, *link);
        const Json state = v->settings()["cloudSync"];
        // The fault hits one fetch only: the first pass below fails and the one after it goes
        // through.
        svc->fault({{"action", "sync"}, {"kind", "status"}, {"status", 503}, {"json", {{"error", "Down"}}}});
        at(T0 + 10);
        v->put_item(test::login_data("offline edit"));
        QVERIFY_THROWS_EXCEPTION(CloudError, cloudsync::sync(*v, *link));
        QCOMPARE(v->settings()["cloudSync"], state);
        QCOMPARE(cloudsync::sync(*v, *link).up, 1);
    }

    void failed_upload_keeps_state()
    {
        auto v = new_file();
        auto link = linked(v);
        cloudsync::sync(*v, *link);
        const Json state = v->settings()["cloudSync"];
        v->put_item(test::login_data("one"));
        // Here the fetch works and the upload fails, so the pass breaks off after it has begun its
        // work.
        svc->fault({{"action", "item_save"}, {"kind", "status"}, {"status", 500}, {"json", {{"error", "Boom"}}}});
        QVERIFY_THROWS_EXCEPTION(CloudError, cloudsync::sync(*v, *link));
        QCOMPARE(v->settings()["cloudSync"], state);
        // The state is checked on disk too. Had the entry been noted as synced, the next pass
        // would not send it again.
        QCOMPARE(Vault::open(v->path(), test::PASSWORD)->settings()["cloudSync"], state);
        QCOMPARE(cloudsync::sync(*v, *link).up, 1);
    }

    // A fetch or a save whose answer never came, on the link's kept-alive
    // connection: the pass fails with that (it is not sent again behind
    // the user's back), keeps its state, and the next pass finishes it.
    void lost_answer_fails_the_pass_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("kind");
        QTest::newRow("fetch dropped") << "sync" << "drop";
        QTest::newRow("fetch answer lost") << "sync" << "lost";
        QTest::newRow("save answer lost") << "item_save" << "lost";
    }
    void lost_answer_fails_the_pass()
    {
        QFETCH(QString, action);
        QFETCH(QString, kind);
        auto v = new_file();
        auto link = linked(v);
        cloudsync::sync(*v, *link);
        const Json state = v->settings()["cloudSync"];
        v->put_item(test::login_data("one"));
        svc->fault({{"action", u8(action)}, {"kind", u8(kind)}});
        // Cleared after linking and the first pass, so the log holds only requests from the
        // failing one.
        svc->clear_log();
        try {
            cloudsync::sync(*v, *link);
            QFAIL("the pass reported success");
        } catch (const CloudError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), "Can't reach " + svc->base() + ": connection closed without an answer");
        }
        // Exactly one request reached the service: the client did not repeat it after the
        // connection closed.
        QCOMPARE(svc->log_of(action).size(), size_t(1));
        QCOMPARE(v->settings()["cloudSync"], state);
        cloudsync::sync(*v, *link);
        // When only the answer to the save was lost, the service may hold the entry already. The
        // next pass must end with one copy, not two.
        QCOMPARE(account()["items"].size(), size_t(1));
    }

    void lock_during_slow_pass()
    {
        auto v = new_file();
        auto link = linked(v);
        test::add_logins(*v, 3);
        v->save();
        // Each stalled save gives the main thread time to lock the vault while uploads are still
        // to come.
        svc->fault({{"action", "item_save"}, {"kind", "stall"}, {"delay", 1}, {"times", -1}});
        std::exception_ptr err;
        // An exception leaving a thread function would end the program, so it is kept in err and
        // thrown again in the main thread.
        std::thread t([&] {
            try {
                cloudsync::sync(*v, *link);
            } catch (...) {
                err = std::current_exception();
            }
        });
        // Lock as soon as the first upload reached the service.
        QTRY_VERIFY_WITH_TIMEOUT(svc->log_of("item_save").size() >= 1, 10000);
        // Called from the main thread while the worker is inside the pass, as when a user locks
        // the vault during a sync.
        v->lock();
        // err may be read only after the join, which ensures that the worker has finished writing
        // it.
        t.join();
        QVERIFY(err);
        try {
            std::rethrow_exception(err);
        } catch (const CloudError& e) {
            QCOMPARE(QString(e.what()), QString(cloudsync::STOPPED_BY_LOCK));
        }
        // Fewer than three saves shows that the pass stopped between entries and did not run to
        // its end.
        QVERIFY(svc->log_of("item_save").size() < 3);
        // The stopped pass must not have put entries back into the locked vault.
        QVERIFY(v->items().empty());
    }
};

// These tests use no widgets, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestSync)
#include "test_sync.moc"
