// Key slots: master password, recovery key, YubiKeys and the requirement,
// and what holds when a change fails or another computer changed the file.

#include <QtTest>

#include <thread>

#include "savehelp.h"
#include "tests/support/errortext.h"
#include "tests/support/vaultfixture.h"

using namespace vk;
using namespace vk::test;

namespace {

// The refusal expected from slot changes that need the master key when the vault was unlocked with
// its recovery key, so no master key is held.
const QString UNLOCK_FIRST = "Unlock with your master password first.";

// False covers any VaultError, not just a wrong password: a vault that demands a YubiKey also
// gives false. Tests that care about the reason compare the message through vault_error instead.
bool opens_with(const QString& p, const QString& pw)
{
    try {
        Vault::open(p, pw);
        return true;
    } catch (const WrongPassword&) {
        return false;
    } catch (const VaultError&) {
        return false;
    }
}

// Narrower than opens_with: only WrongPassword becomes false. Any other error, such as a damaged
// or unreadable file, escapes and fails the test instead of passing for a rejected key.
bool recovers_with(const QString& p, const QString& text)
{
    try {
        Vault::open_with_recovery(p, text);
        return true;
    } catch (const WrongPassword&) {
        return false;
    }
}

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// one it is named after. The tests share one temporary directory but take a fresh path for each
// vault, so none depends on files left by another.
class TestKeySlots : public QObject {
    Q_OBJECT

    QTemporaryDir tmp;
    // Incremented before use, so the first vault lands in k1, the second in k2. Each gets a folder
    // of its own, which keeps its .lock and .tmp files apart too.
    int n = 0;
    QString next_path() { return tmp.path() + QStringLiteral("/k%1/Keys.vellkeep").arg(++n); }

private slots:
    void master_password_change()
    {
        const QString p = next_path();
        auto [v, rtext] = make_vault(p);
        v->put_item(login_data("Bank", "pin"));
        SoftYubiKey a = SoftYubiKey::make(1), b = SoftYubiKey::make(2);
        enroll(*v, a);
        enroll(*v, b);
        v->set_require_yubikey(true);
        // Taken with two keys enrolled and the requirement on, so the checks below can show which
        // fields a password change resets and which it leaves alone.
        const Json before = disk_doc(p);
        {
            WriteCounter w(p);
            v->set_master_password("A new master password", KDF_DEFAULT);
            // One write means the new password slot, the emptied YubiKey list and the dropped
            // requirement reach the disk together. With several writes, a crash between them could
            // leave a file whose slots do not match its salt.
            QCOMPARE(w.value(), 1);
        }
        const Json doc = disk_doc(p);
        QCOMPARE(doc["keys"]["yubikeys"], Json::array());
        QCOMPARE(doc["requireYubiKey"], Json(false));
        QCOMPARE(doc["kdf"].dump(), KDF_DEFAULT.dump());
        QCOMPARE(doc["salt"].get<std::string>().size(), size_t(24));
        QVERIFY(doc["salt"] != before["salt"]);
        // The recovery slot does not depend on the master password, so it must come through
        // unchanged, and the old recovery text must still open the entries.
        QCOMPARE(doc["keys"]["recovery"], before["keys"]["recovery"]);
        QVERIFY(opens_with(p, "A new master password"));
        QVERIFY(!opens_with(p, PASSWORD));
        auto r = Vault::open_with_recovery(p, rtext);
        QCOMPARE(names(*r), QStringList({"Bank"}));
        // The live vault must hold the key derived from the salt and settings now on disk. If it
        // kept the old one, the next slot change from this object would be sealed under a key
        // nobody can derive from the new password.
        QCOMPARE(v->master(), master_bits("A new master password", json_text(doc["salt"]), doc["kdf"]));
    }

    // The file is picked up first: a refresh that fails stops the change
    // before any key derivation; a derivation that fails changes nothing.
    void master_password_refresh_first()
    {
        const QString p = next_path();
        auto v = make_vault(p).first;
        const std::string state = state_of(*v);
        const QString q = next_path();
        make_vault(q);
        const QByteArray other = fileops::read_file(q);
        // Puts a different vault's contents at p, so the refresh cannot merge. The unknown
        // "scrypt" type shows the order: had derivation run first, the error would be "Unknown key
        // derivation", as it is for the untouched vault r below.
        fileops::write_file(p, other);
        QCOMPARE(vault_error([&] { v->set_master_password("pw", Json{{"type", "scrypt"}}); }),
                 QString("This vault file was changed on another device and can't be merged here. "
                         "Close it and open it again (your last change was not saved)."));
        QCOMPARE(state_of(*v), state);
        QCOMPARE(fileops::read_file(p), other);
        const QString r = next_path();
        auto w = make_vault(r).first;
        const QByteArray before = fileops::read_file(r);
        const std::string wstate = state_of(*w);
        QCOMPARE(vault_error([&] { w->set_master_password("pw", Json{{"type", "scrypt"}}); }),
                 QString("Unknown key derivation: scrypt"));
        QCOMPARE(state_of(*w), wstate);
        QCOMPARE(fileops::read_file(r), before);
        // The failed derivation must also leave no lock file behind, or the next save would find
        // the vault busy.
        QVERIFY(!QFile::exists(r + ".lock"));
    }

    void recovery_key_slots()
    {
        const QString p = next_path();
        auto [v, first] = make_vault(p);
        const QString second = v->new_recovery_key();
        const QString third = v->new_recovery_key();
        QCOMPARE(third.size(), 64);
        // There is a single recovery slot, so each new key replaces the one before; only the
        // newest text opens the vault.
        QVERIFY(!recovers_with(p, first));
        QVERIFY(!recovers_with(p, second));
        QVERIFY(recovers_with(p, third));
        // Also from a recovery unlock, without a master key.
        auto r = Vault::open_with_recovery(p, third);
        const QString fourth = r->new_recovery_key();
        QVERIFY(recovers_with(p, fourth) && !recovers_with(p, third));
        r->remove_recovery_key();
        QVERIFY(!disk_doc(p)["keys"].contains("recovery"));
        WriteCounter w(p);
        r->remove_recovery_key(); // none there: still saves
        QCOMPARE(w.value(), 1);
        // After a recovery unlock the slots that need the master key refuse.
        QCOMPARE(vault_error([&] { enroll(*r, SoftYubiKey::make(3)); }), UNLOCK_FIRST);
        QCOMPARE(vault_error([&] { r->set_require_yubikey(false); }), UNLOCK_FIRST);
        // Still 1 from the removal above: both refusals came before anything was written.
        QCOMPARE(w.value(), 1);
        // Setting a password is the way out of a recovery unlock. It derives a master key from the
        // new password and needs no old one, after which master() is no longer empty.
        r->set_master_password("Chosen after recovery", test::cheap_kdf());
        QVERIFY(!r->master().isEmpty());
        QVERIFY(opens_with(p, "Chosen after recovery"));
    }

    void require_yubikey_refusals()
    {
        const QString p = next_path();
        auto v = make_vault(p).first;
        const QByteArray bytes = fileops::read_file(p);
        // The vault starts with a recovery key, so the missing YubiKey is the only thing that can
        // be refused here. The second half swaps the two conditions: a key is enrolled and the
        // recovery key is gone.
        QCOMPARE(vault_error([&] { v->set_require_yubikey(true); }), QString("Add a YubiKey first."));
        QCOMPARE(fileops::read_file(p), bytes);
        enroll(*v, SoftYubiKey::make(1));
        v->remove_recovery_key();
        const QByteArray bytes2 = fileops::read_file(p);
        const std::string state = state_of(*v);
        QCOMPARE(vault_error([&] { v->set_require_yubikey(true); }),
                 QString("Create a recovery key first - it's the only way in if the YubiKey is lost."));
        QCOMPARE(fileops::read_file(p), bytes2);
        QCOMPARE(state_of(*v), state);
    }

    void require_yubikey_on_and_off()
    {
        const QString p = next_path();
        auto v = make_vault(p).first;
        SoftYubiKey k = SoftYubiKey::make(77);
        enroll(*v, k);
        v->set_require_yubikey(true);
        Json doc = disk_doc(p);
        // The requirement is enforced by what the file holds, not just by the flag: the slot that
        // opens with the password alone is removed, so editing requireYubiKey by hand would not
        // bring it back.
        QVERIFY(!doc["keys"].contains("password"));
        QCOMPARE(doc["requireYubiKey"], Json(true));
        QCOMPARE(vault_error([&] { Vault::open(p, PASSWORD); }), QString("This vault needs your YubiKey."));
        QVERIFY(Vault::open(p, PASSWORD, soft_responder({k})));
        v->set_require_yubikey(true); // same checks, saves again
        v->set_require_yubikey(false);
        const Json one = disk_doc(p)["keys"]["password"];
        v->set_require_yubikey(false);
        const Json two = disk_doc(p)["keys"]["password"];
        // Turning the requirement off when it is already off still seals the password slot again,
        // and the fresh result differs from the last although password and vault are the same.
        QVERIFY(one != two);
        QVERIFY(opens_with(p, PASSWORD));
        QCOMPARE(disk_doc(p)["requireYubiKey"], Json(false));
    }

    void add_and_remove_yubikeys()
    {
        const QString p = next_path();
        auto v = make_vault(p).first;
        SoftYubiKey a = SoftYubiKey::make(std::nullopt), b = SoftYubiKey::make(9);
        const QByteArray challenge(32, '\x07');
        // Passes the name as raw UTF-8 and no serial, which must be stored as null. The fixed
        // challenge lets the saved base64 be compared exactly.
        const Json s1 = v->add_yubikey(QString::fromUtf8("K\xc3\xa9y \xf0\x9f\x94\x91"), std::nullopt, challenge, a.respond(challenge));
        QStringList keys;
        // Pins the order of the fields as well as their names. This relies on Json keeping
        // insertion order; a sorted object would start with "added".
        for (auto it = s1.begin(); it != s1.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys.join(' '), QString("id name serial slot challenge added blob"));
        QVERIFY(QRegularExpression("^[0-9a-f]{12}$").match(json_text(s1["id"])).hasMatch());
        QCOMPARE(s1["serial"], Json(nullptr));
        QCOMPARE(s1["slot"], Json(2));
        QCOMPARE(json_text(s1["challenge"]), b64(challenge));
        // The file is kept in plain ASCII. The second character, U+1F511, is above U+FFFF and so
        // becomes a surrogate pair: 0x1F511 - 0x10000 = 0xF511, whose top bits 0x3D give d83d and
        // low ten bits 0x111 give dd11.
        QVERIFY(fileops::read_file(p).contains("K\\u00e9y \\ud83d\\udd11"));
        const Json s2 = enroll(*v, b, "B");
        QCOMPARE(disk_doc(p)["keys"]["yubikeys"], Json::array({s1, s2}));
        v->set_require_yubikey(true);
        {
            WriteCounter w(p);
            // An unknown id is not an error; the list stays as it is and the vault still saves
            // once.
            v->remove_yubikey("no-such-key");
            QCOMPARE(w.value(), 1);
            v->remove_yubikey(json_text(s1["id"]));
            QCOMPARE(w.value(), 2);
        }
        QCOMPARE(disk_doc(p)["keys"]["yubikeys"], Json::array({s2}));
        QCOMPARE(disk_doc(p)["requireYubiKey"], Json(true));
        {
            WriteCounter w(p);
            v->remove_yubikey(json_text(s2["id"]));
            // Removing the last key takes two writes where the earlier removal took one, because
            // the requirement cannot stand without a key and has to be turned off as well. The
            // password slot must be back afterwards, or only the recovery key would open the
            // vault.
            QCOMPARE(w.value(), 2);
        }
        const Json doc = disk_doc(p);
        QCOMPARE(doc["keys"]["yubikeys"], Json::array());
        QCOMPARE(doc["requireYubiKey"], Json(false));
        QVERIFY(opens_with(p, PASSWORD));
    }

    // A changing operation whose save fails leaves the vault exactly as it
    // was, and no later save writes the change.
    void failed_save_changes_nothing_data()
    {
        QTest::addColumn<QString>("op");
        for (const char* op : {"put_item", "put_item_new", "trash", "delete_forever", "empty_trash", "add_folder",
                               "rename_folder", "delete_folder", "set_master_password", "new_recovery_key",
                               "remove_recovery_key", "add_yubikey", "remove_yubikey", "remove_last_yubikey",
                               "require_on", "require_off"})
            QTest::newRow(op) << op;
    }
    void failed_save_changes_nothing()
    {
        QFETCH(QString, op);
        const QString p = next_path();
        auto [v, rtext] = make_vault(p);
        const QString id = v->put_item(login_data("Entry", "pw"));
        const QString gone = v->put_item(login_data("Trashed", "pw2"));
        v->trash(gone);
        const QString fid = v->add_folder("Folder");
        SoftYubiKey k1 = SoftYubiKey::make(1), k2 = SoftYubiKey::make(2);
        const Json s1 = enroll(*v, k1);
        // This row keeps k1 as the only key, so that removing it empties the list; the others have
        // a second key left.
        if (op != "remove_last_yubikey")
            enroll(*v, k2);
        // Held across the failure to check both the record's contents and its identity: a rollback
        // must not edit the record a caller holds, nor swap it for an equal copy.
        ItemRecord held = v->get(id);
        const Json held_before = *held;
        const std::string before = state_of(*v);
        const QByteArray bytes = fileops::read_file(p);
        {
            // Fails the rename onto the vault file, the step that would put the new contents in
            // place. By then the change has been made and written out, so this is the hardest
            // point to back out from.
            FaultScope f([&](fileops::Op o, const QString& path) {
                if (o == fileops::Op::Rename && path == p)
                    throw FileError(ENOSPC, "No space left on device: " + p.toStdString());
            });
            Json d = (*held)["d"];
            d["login"]["password"] = "changed";
            try {
                // Exactly one branch matches each row. A row name without a branch would change
                // nothing and run into QFAIL, so a forgotten operation cannot pass unnoticed.
                if (op == "put_item") v->put_item(d, id);
                if (op == "put_item_new") v->put_item(d);
                if (op == "trash") v->trash(id);
                if (op == "delete_forever") v->delete_forever(id);
                if (op == "empty_trash") v->empty_trash();
                if (op == "add_folder") v->add_folder("New");
                if (op == "rename_folder") v->rename_folder(fid, "Renamed");
                if (op == "delete_folder") v->delete_folder(fid);
                if (op == "set_master_password") v->set_master_password("Another password", cheap_kdf());
                if (op == "new_recovery_key") v->new_recovery_key();
                if (op == "remove_recovery_key") v->remove_recovery_key();
                if (op == "add_yubikey") enroll(*v, SoftYubiKey::make(3));
                if (op == "remove_yubikey" || op == "remove_last_yubikey") v->remove_yubikey(json_text(s1["id"]));
                if (op == "require_on") v->set_require_yubikey(true);
                if (op == "require_off") v->set_require_yubikey(false);
                QFAIL("the save did not fail");
            } catch (const FileError& e) {
                QCOMPARE(QString(e.what()), "No space left on device: " + p);
            }
        }
        QCOMPARE(state_of(*v), before);
        QCOMPARE(*held, held_before);
        QVERIFY(v->get(id) == held);
        QCOMPARE(fileops::read_file(p), bytes);
        QVERIFY(!QFile::exists(p + ".lock"));
        // With the fault gone, an ordinary save must write the old state. A change left behind in
        // memory would show up here, in the entries, the password or the key slots.
        v->save();
        auto w = Vault::open(p, PASSWORD);
        QCOMPARE(names(*w), QStringList({"Entry", "Trashed"}));
        QCOMPARE(json_text((*w->get(id))["d"]["login"]["password"]), QString("pw"));
        QCOMPARE(w->doc()["keys"], Json::parse(bytes.toStdString())["keys"]);
        QVERIFY(recovers_with(p, rtext));
    }

    // Another computer saving while a key-slot change runs waits for it and
    // then keeps the change: the change is never reported done but missing.
    void slot_change_under_one_lock_hold()
    {
        const QString p = next_path();
        auto a = make_vault(p).first;
        auto b = Vault::open(p, PASSWORD);
        std::atomic<bool> b_waiting{false};
        // Runs whenever a vault has to wait for the lock, here on B's thread. It records that B
        // has met A's lock, and sleeps 5 ms in place of the requested delay.
        set_lock_pause([&](double) {
            b_waiting = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        std::thread other;
        std::atomic<bool> started{false};
        QString text;
        {
            FaultScope f([&](fileops::Op o, const QString& path) {
                // Between A's refresh and A's write, B tries to save.
                if (o == fileops::Op::Write && path == p + ".tmp" && !started.exchange(true)) {
                    other = std::thread([&] { b->put_item(login_data("From B")); });
                    // Holds A in the middle of its save until B is known to be waiting, so the
                    // overlap happens on every run and not just by lucky timing.
                    while (!b_waiting)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
            text = a->new_recovery_key();
            // Joined inside the scope because B still saves through the hook, which refers to
            // locals here. The pause hook is likewise cleared only once B has finished.
            other.join();
        }
        set_lock_pause(nullptr);
        QVERIFY(recovers_with(p, text));
        QCOMPARE(names(*Vault::open(p, PASSWORD)), QStringList({"From B"}));
        // B's save must have picked up A's new recovery slot from the file instead of writing back
        // the slots it had loaded earlier.
        QCOMPARE(b->doc()["keys"], disk_doc(p)["keys"]);
    }

    void busy_lock_fails_the_slot_change()
    {
        const QString p = next_path();
        auto v = make_vault(p).first;
        fileops::write_file(p + ".lock", "1 1.0");
        // An empty pause lets the retries run out at once, so the test reaches the busy error
        // without real waiting.
        set_lock_pause([](double) {});
        const std::string state = state_of(*v);
        const QByteArray bytes = fileops::read_file(p);
        QCOMPARE(vault_error([&] { v->new_recovery_key(); }),
                 QString("The vault file is busy (another computer is saving it). Try again."));
        set_lock_pause(nullptr);
        QCOMPARE(state_of(*v), state);
        QCOMPARE(fileops::read_file(p), bytes);
    }

    // After another computer set a new master password, this vault's old
    // master key seals no slot.
    void stale_master_key_seals_nothing()
    {
        const QString p = next_path();
        auto a = make_vault(p).first;
        auto b = Vault::open(p, PASSWORD);
        SoftYubiKey k = SoftYubiKey::make(5);
        // From here A still holds the key of the old password while the file's password slot
        // belongs to the new one. A slot sealed with A's key could not be opened with the new
        // password.
        b->set_master_password("Changed on the laptop", cheap_kdf());
        const QByteArray bytes = fileops::read_file(p);
        const std::string state = state_of(*a);
        const QString again = vault_error([&] { enroll(*a, k); });
        QVERIFY2(again.contains("unlock it again"), qPrintable(again));
        QCOMPARE(vault_error([&] { a->set_require_yubikey(false); }), again);
        QCOMPARE(fileops::read_file(p), bytes);
        // The refusal must leave A's memory alone too, not only the file, even though A had to
        // look at B's changes to notice the conflict.
        QCOMPARE(state_of(*a), state);
        // Slots that do not need the master key still work, and keep B's.
        a->new_recovery_key();
        QVERIFY(opens_with(p, "Changed on the laptop"));
        // Entries still save, and the file keeps B's password slot.
        a->put_item(login_data("Still saves"));
        QVERIFY(opens_with(p, "Changed on the laptop"));
        QVERIFY(!opens_with(p, PASSWORD));
        // A fresh unlock with the new password can enrol again.
        auto c = Vault::open(p, "Changed on the laptop");
        enroll(*c, k);
        QVERIFY(Vault::open(p, "Changed on the laptop", soft_responder({k})));
    }

    // Two computers: the second's slot change arrives at the first, whole.
    void key_fields_follow_the_file()
    {
        const QString p = next_path();
        auto a = make_vault(p).first;
        auto b = Vault::open(p, PASSWORD);
        SoftYubiKey k = SoftYubiKey::make(8);
        enroll(*b, k);
        b->set_require_yubikey(true);
        // A loaded the file before B enrolled the key. Saving an entry must take the key fields
        // from the file; writing A's own copy would silently drop B's YubiKey and turn the
        // requirement off.
        a->put_item(login_data("From A"));
        const Json doc = disk_doc(p);
        QCOMPARE(doc["requireYubiKey"], Json(true));
        QCOMPARE(doc["keys"]["yubikeys"].size(), size_t(1));
        QVERIFY(Vault::open(p, PASSWORD, soft_responder({k})));
    }
};

// Provides a main without a GUI, so the tests run where there is no display. The .moc include
// below is needed because a class with Q_OBJECT is defined in this .cpp.
QTEST_GUILESS_MAIN(TestKeySlots)
#include "test_keyslots.moc"
