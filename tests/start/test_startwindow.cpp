// The start window driven through its real widgets, on real vault files.

#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "tests/start/start_fixture.h"
#include "tests/support/notafile.h"
#include "tests/support/findwidget.h"
#include "tests/support/temphome.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"
#include "vellkeep/keys/otp.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"
#include "vellkeep/tools/strength.h"

using namespace vk;
using namespace vk::test;

// Lets the tests take the vault out of the QVariant in which QSignalSpy keeps a signal's argument.
// The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(std::shared_ptr<vk::VaultInterface>)

namespace {

const QString GOOD_PW = QStringLiteral("correct horse battery staple 42");
const QString NEW_PW = QStringLiteral("a different long passphrase 7");

QString read_text(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

// Reads the file on disk and not the window's own Prefs object, so a test sees what was really
// stored. The file has to exist, since empty text is not valid JSON.
Json read_prefs()
{
    return Json::parse(read_text(app_dir() + QStringLiteral("/settings.json")).toStdString());
}

// Works on the preferences in memory, first entry first. Each entry has to be a string, as any
// other type makes the conversion fail.
QStringList recent_of(const Prefs& p)
{
    QStringList out;
    for (const Json& e : p.d["recent"])
        out << qs(e.get<std::string>());
    return out;
}

} // namespace

// The members are the fixture of one test: init makes the home, window() the preferences and the
// start window, and cleanup takes them down. The window refers to the preferences and the key
// module, so both have to outlive it. Plain member destruction would free the modules first, which
// is why cleanup resets each member by hand.
class TestStartWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TempHome> home;
    std::unique_ptr<Prefs> prefs;
    std::unique_ptr<StartWindow> w;
    std::unique_ptr<SoftYk> yk;
    std::unique_ptr<YkModule> unsupported;   // a module whose YubiKey client can't load

    QString file(const QString& name) const { return home->path(name); }

    // The start window over the current preferences.
    StartWindow& window(YkModule* module = nullptr)
    {
        // The old window goes first, because it still refers to the Prefs object that the next
        // line replaces. The new Prefs is loaded from disk, so whatever a test stored before this
        // call takes effect. A reference from an earlier call is dangling afterwards.
        w.reset();
        prefs = std::make_unique<Prefs>();
        w = std::make_unique<StartWindow>(*prefs, module);
        w->show();
        return *w;
    }

    // Puts `paths` into the stored recent list, newest first.
    void store_recent(const QStringList& paths)
    {
        // Goes through a Prefs object of its own and the file on disk. A window that is already
        // open doesn't see the change, so tests call this before window().
        Prefs p;
        Json list = Json::array();
        for (const QString& s : paths)
            list.push_back(u8(s));
        p.d["recent"] = list;
        p.save();
    }

private slots:
    // QSignalSpy can record the argument of opened only if its type is registered, so this runs
    // once before the first test.
    void initTestCase() { qRegisterMetaType<std::shared_ptr<VaultInterface>>(); }

    void init()
    {
        home = std::make_unique<TempHome>();
        // Relative paths typed into the window then end up in the temporary home, which
        // create_opens_after_recovery_key relies on.
        QDir::setCurrent(home->root());
    }

    void cleanup()
    {
        // Let finished jobs deliver before their window goes.
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        // The window goes before the preferences and the modules it points to.
        w.reset();
        prefs.reset();
        yk.reset();
        unsupported.reset();
        // Leaves the temporary home before it is deleted, since Windows doesn't remove a folder
        // that is some process's current one.
        QDir::setCurrent(QDir::tempPath());
        home.reset();
    }

    // ---- mode switch ----

    void mode_at_start_data()
    {
        QTest::addColumn<QString>("stored");   // "" = no preferences file
        QTest::addColumn<bool>("recent");
        QTest::addColumn<bool>("local_on");
        QTest::addColumn<bool>("cloud_on");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("cloud_foot");
        QTest::newRow("first start") << "" << false << true << false << "create" << false;
        QTest::newRow("local with recent") << "local" << true << true << false << "unlock" << false;
        QTest::newRow("cloud") << "cloud" << true << false << true << "cloud" << true;
        // The mode is compared with its case, so "Cloud" is not "cloud": neither button is
        // checked, and the page is chosen as for a local vault.
        QTest::newRow("unknown mode") << "Cloud" << true << false << false << "unlock" << false;
        QTest::newRow("unknown mode, no recent") << "elsewhere" << false << false << false << "create" << false;
    }
    void mode_at_start()
    {
        QFETCH(QString, stored);
        QFETCH(bool, recent);
        QFETCH(bool, local_on);
        QFETCH(bool, cloud_on);
        QFETCH(QString, page);
        QFETCH(bool, cloud_foot);
        // The first row stores nothing at all, so the window starts with no settings file. The
        // other rows save one, with the mode, the recent list or both.
        if (!stored.isEmpty() || recent) {
            Prefs p;
            if (!stored.isEmpty())
                p.d["mode"] = u8(stored);
            if (recent) {
                // A real vault, so the unlock page has a readable file behind its entry.
                make_note_vault(file("a.vellkeep"), GOOD_PW);
                p.d["recent"] = Json::array({u8(file("a.vellkeep"))});
            }
            p.save();
        }
        StartWindow& s = window();
        QCOMPARE(s.mode_local->isChecked(), local_on);
        QCOMPARE(s.mode_cloud->isChecked(), cloud_on);
        // The checked button is marked by its object name as well as its state, and the other one
        // has to lose the name again.
        QCOMPARE(s.mode_local->objectName(), local_on ? QString("primary") : QString());
        QCOMPARE(s.mode_cloud->objectName(), cloud_on ? QString("primary") : QString());
        QWidget* want = page == "create" ? s.p_create : page == "unlock" ? s.p_unlock : s.p_cloud;
        QCOMPARE(s.stack->currentWidget(), want);
        QCOMPARE(s.foot->text(), cloud_foot
                     ? QString("Encrypted on this computer before anything is sent. The server never sees your master password or your data.")
                     : QString("Your vault is one encrypted file on this computer. Nothing is sent anywhere."));
        // Building the window writes the mode back, unchanged.
        QCOMPARE(qs(read_prefs()["mode"].get<std::string>()), stored.isEmpty() ? QString("local") : stored);
    }

    void mode_buttons_switch_and_store()
    {
        make_note_vault(file("a.vellkeep"), GOOD_PW);
        // With a vault in the list, going back to local leads to the unlock page; without one it
        // would be the create page.
        store_recent({file("a.vellkeep")});
        StartWindow& s = window();
        QTest::mouseClick(s.mode_cloud, Qt::LeftButton);
        QVERIFY(s.mode_cloud->isChecked());
        QVERIFY(!s.mode_local->isChecked());
        QCOMPARE(s.stack->currentWidget(), s.p_cloud);
        // Read from disk straight after the click, so the switch is saved at once and not when the
        // window closes.
        QCOMPARE(qs(read_prefs()["mode"].get<std::string>()), QString("cloud"));
        // The sign-in itself is not in this build: the page says so.
        QTest::mouseClick(s.c_btn, Qt::LeftButton);
        QVERIFY(!s.status->text().isEmpty());
        QTest::mouseClick(s.mode_local, Qt::LeftButton);
        QCOMPARE(s.stack->currentWidget(), s.p_unlock);
        QCOMPARE(qs(read_prefs()["mode"].get<std::string>()), QString("local"));
        // Clicking the active mode again keeps it checked and refreshes its page.
        s.pw->setText("typed");
        s.status->setText("old");
        QTest::mouseClick(s.mode_local, Qt::LeftButton);
        QVERIFY(s.mode_local->isChecked());
        QCOMPARE(s.pw->text(), QString());
        QCOMPARE(s.status->text(), QString());
    }

    void mode_switch_save_failure_is_shown()
    {
        StartWindow& s = window();
        // settings.json turned into a folder: the next save fails.
        QFile::remove(app_dir() + "/settings.json");
        QVERIFY(QDir().mkpath(app_dir() + "/settings.json"));
        QTest::mouseClick(s.mode_cloud, Qt::LeftButton);
        QVERIFY(!s.status->text().isEmpty());
        QVERIFY(s.isVisible());
        // The switch did not happen: "This PC" stays the one checked mode,
        // its page stays, and the new mode is not kept for a later save.
        QVERIFY(s.mode_local->isChecked());
        QVERIFY(!s.mode_cloud->isChecked());
        QCOMPARE(s.mode_cloud->objectName(), QString());
        QCOMPARE(s.stack->currentWidget(), s.p_create);
        // The preferences in memory are checked too. If "cloud" stayed in them, the next save that
        // works would store a mode the window never switched to.
        QCOMPARE(prefs->d["mode"], Json("local"));
        // Clicking the active mode while the save fails leaves it checked.
        QTest::mouseClick(s.mode_local, Qt::LeftButton);
        QVERIFY(s.mode_local->isChecked());
        QVERIFY(!s.mode_cloud->isChecked());
    }

    // ---- create page ----

    void create_checks_data()
    {
        QTest::addColumn<QString>("pw1");
        QTest::addColumn<QString>("pw2");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("path");   // "@file" = an existing file, "@dir" = an existing folder
        QTest::addColumn<QString>("message");
        const QString match = "The two passwords don't match.";
        const QString weak = "Use a longer, stronger master password (12+ characters).";
        const QString tick = "Tick the box to confirm you understand there's no reset.";
        const QString exists = "A file with that name already exists. Choose another name.";
        // The two texts differ and are also too short. The expected message shows that the
        // comparison comes before the length check.
        QTest::newRow("mismatch before length") << "short" << "other" << true << "n.vellkeep" << match;
        // A varied password that falls one character short of 12, so it is the length that stops
        // it.
        QTest::newRow("11 characters") << "Xq9#vLm2$Tz" << "Xq9#vLm2$Tz" << true << "n.vellkeep" << weak;
        // Long enough, so this row gets past the length check and is stopped by the strength
        // score.
        QTest::newRow("12 but weak") << "aaaaaaaaaaaa" << "aaaaaaaaaaaa" << true << "n.vellkeep" << weak;
        // Each of these emoji takes two QChars, so QString::size() gives 12 and would pass the
        // length check. Counted as characters there are 6.
        QTest::newRow("6 emoji are 6 characters")
            << QString::fromUtf8("😀😺🚀🌍🎉🔑") << QString::fromUtf8("😀😺🚀🌍🎉🔑") << true << "n.vellkeep" << weak;
        // The tick box is missing and the file exists too, so the expected message shows that the
        // box is checked first.
        QTest::newRow("unticked before existing") << GOOD_PW << GOOD_PW << false << "@file" << tick;
        QTest::newRow("existing file") << GOOD_PW << GOOD_PW << true << "@file" << exists;
        QTest::newRow("existing folder") << GOOD_PW << GOOD_PW << true << "@dir" << exists;
        // Three spaces count as no path, and a blank or empty path gets the same message as a name
        // that is taken.
        QTest::newRow("blank path") << GOOD_PW << GOOD_PW << true << "   " << exists;
        QTest::newRow("empty path") << GOOD_PW << GOOD_PW << true << "" << exists;
    }
    void create_checks()
    {
        QFETCH(QString, pw1);
        QFETCH(QString, pw2);
        QFETCH(bool, ticked);
        QFETCH(QString, path);
        QFETCH(QString, message);
        // Guards the table above. The rows that expect a later message rely on this password
        // passing the strength check, which needs a score of 2, and the next check makes sure the
        // weak row really falls below that.
        QVERIFY(strength(GOOD_PW).score >= 2);
        if (QTest::currentDataTag() == QByteArray("12 but weak"))
            QVERIFY(strength(pw1).score < 2);
        // The table can't hold these paths, because each row runs with a new temporary home, so
        // the marks are turned into real files here.
        if (path == "@file") {
            path = file("taken.vellkeep");
            write_file(path, "x");
        } else if (path == "@dir") {
            path = file("folder");
            QDir().mkpath(path);
        }
        StartWindow& s = window();
        // Connected before the click, so no signal can slip past it.
        QSignalSpy spy(&s, &StartWindow::opened);
        s.new_path->setText(path);
        s.np1->setText(pw1);
        s.np2->setText(pw2);
        s.ack->setChecked(ticked);
        QTest::mouseClick(s.create_btn, Qt::LeftButton);
        QCOMPARE(s.status->text(), message);
        QVERIFY(s.create_btn->isEnabled());
        // A refused form keeps what was typed, so the user can correct it.
        QCOMPARE(s.np1->text(), pw1);
        QVERIFY(!QFileInfo::exists(file("n.vellkeep")));
        // Waits until no job is left before counting signals, as a job started by mistake could
        // still emit opened later.
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
        QCOMPARE(spy.count(), 0);
    }

    void pick_new_names_the_file_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("field");   // "@" = unchanged
        QTest::newRow("with extension") << "/v/Home.vellkeep" << "/v/Home.vellkeep";
        QTest::newRow("without") << "/v/Home" << "/v/Home.vellkeep";
        // The extension is compared with its case, so ".VELLKEEP" doesn't count and the usual one
        // is added after it.
        QTest::newRow("capital extension") << "/v/Home.VELLKEEP" << "/v/Home.VELLKEEP.vellkeep";
        QTest::newRow("cancelled") << "" << "@";
    }
    void pick_new_names_the_file()
    {
        QFETCH(QString, answer);
        QFETCH(QString, field);
        StartWindow& s = window();
        const QString before = s.new_path->text();
        QCOMPARE(before, default_vault_path());
        // Has to exist before the click. It takes the place of the file dialog and hands out the
        // names queued in files; an empty name stands for cancel.
        TestPrompter answers;
        answers.files << answer;
        QTest::mouseClick(button(s.p_create, "Change…"), Qt::LeftButton);
        const PromptCall c = answers.last("save_file");
        QCOMPARE(c.title, QString("Save vault as"));
        // The dialog starts from the path in the field, so the user changes that one instead of
        // beginning anew.
        QCOMPARE(c.text, before);
        QCOMPARE(c.filter, QString("Keystead vault (*.vellkeep)"));
        QCOMPARE(s.new_path->text(), field == "@" ? before : field);
    }

    void pages_lead_to_each_other()
    {
        make_note_vault(file("a.vellkeep"), GOOD_PW);
        make_note_vault(file("b.vellkeep"), GOOD_PW);
        // The list is stored newest first, so b comes first and is the one selected when the
        // window opens.
        store_recent({file("b.vellkeep"), file("a.vellkeep")});
        StartWindow& s = window();
        QCOMPARE(s.vault_box->currentData().toString(), file("b.vellkeep"));
        QTest::mouseClick(button(s.p_unlock, "Create new vault"), Qt::LeftButton);
        QCOMPARE(s.stack->currentWidget(), s.p_create);
        QVERIFY(!s.back_c->isHidden());
        QTest::mouseClick(s.back_c, Qt::LeftButton);
        QCOMPARE(s.stack->currentWidget(), s.p_unlock);
        // A path that is in the list is selected even though it isn't the newest.
        s.show_unlock(file("a.vellkeep"));
        QCOMPARE(s.vault_box->currentData().toString(), file("a.vellkeep"));
        // A path that isn't listed leaves the newest selected.
        s.show_unlock(file("elsewhere.vellkeep"));
        QCOMPARE(s.vault_box->currentData().toString(), file("b.vellkeep"));
        s.show_recover();
        QTest::mouseClick(button(s.p_recover, "Back"), Qt::LeftButton);
        QCOMPARE(s.stack->currentWidget(), s.p_unlock);
    }

    void create_opens_after_recovery_key()
    {
        StartWindow& s = window();
        QCOMPARE(s.stack->currentWidget(), s.p_create);
        // With no recent vault there is no unlock page to go back to, so the button is hidden. In
        // pages_lead_to_each_other, with two vaults, it shows.
        QVERIFY(s.back_c->isHidden());
        QSignalSpy spy(&s, &StartWindow::opened);
        KeyHand hand;
        // A relative path is stored absolute; spaces around it are dropped.
        s.new_path->setText("  sub/dir/New.vellkeep ");
        // The space at the end belongs to the password. It must not be trimmed as the path is, or
        // the vault would later refuse what the user typed.
        s.np1->setText(GOOD_PW + " ");
        s.np2->setText(GOOD_PW + " ");
        s.ack->setChecked(true);
        QTest::mouseClick(s.create_btn, Qt::LeftButton);
        // Checked right after the click, with no event loop turn in between: the click only starts
        // the job, and the disabled button keeps a second one from starting.
        QVERIFY(!s.create_btn->isEnabled());
        QCOMPARE(s.status->text(), QString("Creating…"));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        // init made the temporary home the current folder, so a relative path is resolved against
        // it.
        const QString abs = QDir::cleanPath(home->root() + "/sub/dir/New.vellkeep");
        QCOMPARE(hand.dialogs, 1);
        QCOMPARE(hand.last("dialog").parent, &s);
        // By the time opened arrives, the key has been shown and the path stored, so a main window
        // can take over without further steps here.
        QCOMPARE(recent_of(*prefs), QStringList{abs});
        QVERIFY(s.create_btn->isEnabled());
        QCOMPARE(s.np1->text(), QString());
        QCOMPARE(s.np2->text(), QString());
        // The spy holds a shared pointer of its own to the vault, so the object stays alive here
        // after the signal has been handled.
        auto v = spy.at(0).at(0).value<std::shared_ptr<VaultInterface>>();
        QCOMPARE(v->path(), abs);
        v->lock();
        // The password was taken with its trailing space, the key as shown.
        QVERIFY(Vault::open(abs, GOOD_PW + " ", {}));
        QVERIFY(Vault::open_with_recovery(abs, hand.shown_key));
        // Created in the folder of the typed path, not elsewhere.
        QVERIFY(QFileInfo::exists(abs));
    }

    void create_shows_key_when_prefs_fail()
    {
        StartWindow& s = window();
        QSignalSpy spy(&s, &StartWindow::opened);
        // Notes the recovery key from the dialog and the order of the prompts, which the last
        // check of this test compares.
        KeyHand hand;
        // The same trick as in the mode test: a folder in place of the file lets the window start
        // normally and makes the next save fail.
        QFile::remove(app_dir() + "/settings.json");
        QVERIFY(QDir().mkpath(app_dir() + "/settings.json"));
        s.new_path->setText(file("k.vellkeep"));
        s.np1->setText(GOOD_PW);
        s.np2->setText(GOOD_PW);
        s.ack->setChecked(true);
        QTest::mouseClick(s.create_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        QCOMPARE(hand.dialogs, 1);
        // Opens the vault with the key that was shown, so the dialog must have shown the working
        // key in spite of the failed save.
        QVERIFY(Vault::open_with_recovery(file("k.vellkeep"), hand.shown_key));
        // The failed save was told, not swallowed, after the key.
        QCOMPARE(hand.kinds(), (QStringList{"dialog", "warning"}));
    }

    void create_failure_keeps_fields()
    {
        StartWindow& s = window();
        // A file where the vault's folder would have to be.
        write_file(file("blocker"), "x");
        s.new_path->setText(file("blocker/v.vellkeep"));
        s.np1->setText(GOOD_PW);
        s.np2->setText(GOOD_PW);
        s.ack->setChecked(true);
        QTest::mouseClick(s.create_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(s.create_btn->isEnabled(), 30000);
        // The failure has to replace the progress text. An enabled button beside "Creating…" would
        // look like a job still running.
        QVERIFY(s.status->text() != QString("Creating…"));
        QVERIFY(!s.status->text().isEmpty());
        QCOMPARE(s.np1->text(), GOOD_PW);
        // The path joins the recent list only once a vault exists there, so a failed creation
        // leaves no dead entry.
        QVERIFY(recent_of(*prefs).isEmpty());
    }

    // ---- unlock page ----

    void unlock_outcomes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("key");       // SoftKey, or -1 for the build's own module
        QTest::addColumn<QString>("status"); // a trailing "*" matches a prefix
        QTest::addColumn<bool>("opens");
        const int none = -1;
        QTest::newRow("right password") << "plain" << GOOD_PW << none << "Unlocking…" << true;
        QTest::newRow("wrong password") << "plain" << "nope" << none << "Wrong master password." << false;
        QTest::newRow("damaged file") << "damaged" << GOOD_PW << none << "Can't read the vault file: *" << false;
        // With the star removed nothing is left to compare, so this row accepts any message that
        // isn't empty.
        QTest::newRow("json but no object") << "array" << GOOD_PW << none << "*" << false;
        QTest::newRow("not a vault") << "foreign" << GOOD_PW << none << "That file isn't a Vellicorde Keystead vault." << false;
        QTest::newRow("missing file") << "missing" << GOOD_PW << none << "Vault file not found: *" << false;
        for (const char* node : {"fifo", "device", "folder"})
            QTest::newRow(QByteArray("a ") + node) << node << GOOD_PW << none
                                                      << "Can't read the vault file: That isn't a file that can be read." << false;
        QTest::newRow("yubikey present") << "yubikey" << GOOD_PW << int(SoftKey::Present)
                                         << "Unlocking…  Touch your YubiKey when it blinks." << true;
        QTest::newRow("yubikey absent") << "yubikey" << GOOD_PW << int(SoftKey::Absent)
                                        << "None of this vault's YubiKeys answered. Plug one in and touch it." << false;
        // This key has the expected serial but another secret. It does answer, but the answer
        // doesn't open the vault, and the message is the same as for a mistyped password.
        QTest::newRow("yubikey wrong") << "yubikey" << GOOD_PW << int(SoftKey::Wrong) << "Wrong master password." << false;
        QTest::newRow("yubikey timed out") << "yubikey" << GOOD_PW << int(SoftKey::TimedOut)
                                           << "The YubiKey wasn't touched in time." << false;
        // The right key doesn't make up for a wrong password: both are needed.
        QTest::newRow("yubikey, password wrong") << "yubikey" << "nope" << int(SoftKey::Present)
                                                 << "Wrong master password." << false;
        QTest::newRow("yubikey, no support") << "yubikey" << GOOD_PW << none
                                             << "YubiKey support isn't available: no HID access" << false;
    }
    void unlock_outcomes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, password);
        QFETCH(int, key);
        QFETCH(QString, status);
        QFETCH(bool, opens);
        const QString path = file("v.vellkeep");
        if (kind == "plain")
            make_note_vault(path, GOOD_PW);
        else if (kind == "yubikey")
            make_yubikey_vault(path, GOOD_PW);
        else if (kind == "damaged")
            write_file(path, QByteArray("\xff\xfe{garbage", 10));
        else if (kind == "array")
            write_file(path, "[1, 2, 3]");
        else if (kind == "foreign")
            write_file(path, R"({"format": "something else"})");
        else if (kind != "missing")
            QVERIFY(make_not_a_file(path, kind));
        // The path is listed even for the "missing" row, so that the window offers a file that
        // isn't there.
        store_recent({path});
        // Exactly one of the two modules is made. The second one's factory throws, and its text
        // turns up at the end of the message in the "no support" row.
        if (key >= 0)
            yk = std::make_unique<SoftYk>(SoftKey(key));
        else
            unsupported = std::make_unique<YkModule>([]() -> std::shared_ptr<otp::Transport> {
                throw std::runtime_error("no HID access");
            });
        // Both sides of the conditional need one type, hence the cast to the base class.
        StartWindow& s = window(yk ? static_cast<YkModule*>(yk.get()) : unsupported.get());
        QSignalSpy spy(&s, &StartWindow::opened);
        QCOMPARE(s.stack->currentWidget(), s.p_unlock);
        QCOMPARE(s.vault_box->currentData().toString(), path);
        // Compares the whole text, or only its beginning when the expected text ends in a star.
        // "Vault file not found: *" accepts any path after the colon, but an empty text never
        // matches a star.
        auto matches = [&](const QString& text) {
            return status.endsWith('*') ? text.startsWith(status.chopped(1)) && !text.isEmpty() : text == status;
        };
        // The note appears as soon as the vault is selected, before a password is typed: the
        // YubiKey hint, nothing for a plain vault, or the reason why the file can't be read.
        if (kind == "yubikey") {
            QVERIFY(s.yk_note->isVisibleTo(&s));
            QCOMPARE(s.yk_note->text(), QString("This vault needs your YubiKey. Plug it in; you'll be asked to touch it after the password."));
        } else if (kind == "plain") {
            QVERIFY(!s.yk_note->isVisibleTo(&s));
        } else {
            // A file that can't be read is told before anything is typed.
            QVERIFY(s.yk_note->isVisibleTo(&s));
            QVERIFY(matches(s.yk_note->text()));
        }
        if (kind == "missing")
            QCOMPARE(s.yk_note->text(), "Vault file not found: " + path);
        s.pw->setText(password);
        QTest::keyClick(s.pw, Qt::Key_Return);
        if (opens) {
            // Read before the event loop runs again, so this is the text shown while the job
            // works.
            QCOMPARE(s.status->text(), status);
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
            QCOMPARE(s.pw->text(), QString());
            QCOMPARE(recent_of(*prefs).value(0), path);
            auto v = spy.at(0).at(0).value<std::shared_ptr<VaultInterface>>();
            QCOMPARE(v->path(), path);
            // The one note that the fixture put into the vault, so the file was really decrypted
            // and not merely accepted.
            QCOMPARE(int(v->live().size()), 1);
        } else {
            // Waits for both conditions. A file that can't be read never disables the button,
            // while a failed job enables it again and replaces the progress text.
            QTRY_VERIFY_WITH_TIMEOUT(s.unlock_btn->isEnabled() && !s.status->text().startsWith("Unlocking"), 30000);
            QVERIFY2(matches(s.status->text()), qPrintable(s.status->text()));
            QCOMPARE(s.pw->text(), password);
            // After a failed job the password is selected, ready to retype;
            // a file that can't be read stops before any job.
            if (kind == "plain" || kind == "yubikey")
                QCOMPARE(s.pw->selectedText(), password);
            QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
            QCOMPARE(spy.count(), 0);
        }
    }

    void odd_recent_lists_start_cleanly()
    {
        // A folder, a number and JSON that isn't an object in the list.
        QDir().mkpath(file("folder.vellkeep"));
        write_file(file("list.vellkeep"), "[]");
        {
            Prefs p;
            // Three entries, but the number is no path and is dropped, so the box checked below
            // holds two.
            p.d["recent"] = Json::array({5, u8(file("folder.vellkeep")), u8(file("list.vellkeep"))});
            p.save();
        }
        StartWindow& s = window();
        QCOMPARE(s.stack->currentWidget(), s.p_unlock);
        QCOMPARE(s.vault_box->count(), 2);
        QVERIFY(s.yk_note->isVisibleTo(&s));
        QVERIFY(!s.yk_note->text().isEmpty());
        // Index 1 is the file that holds "[]", which is valid JSON but not an object. Selecting it
        // has to renew the note.
        s.vault_box->setCurrentIndex(1);
        QVERIFY(s.yk_note->isVisibleTo(&s));
        QCOMPARE(s.yk_note->text(), QString("That file isn't a Vellicorde Keystead vault."));
        // A list that is no list at all counts as empty.
        Prefs p;
        p.d["recent"] = "not a list";
        p.save();
        // window() destroys the previous start window, so s must not be used from here on.
        StartWindow& t = window();
        QCOMPARE(t.stack->currentWidget(), t.p_create);
        QVERIFY(t.back_c->isHidden());
    }

    void unlock_without_choice_or_password()
    {
        StartWindow& s = window();
        // With an empty list the window would open on the create page, so the unlock page is asked
        // for directly.
        s.show_unlock();
        QCOMPARE(s.vault_box->count(), 0);
        QVERIFY(!s.yk_note->isVisibleTo(&s));
        s.pw->setText("x");
        QTest::mouseClick(s.unlock_btn, Qt::LeftButton);
        QCOMPARE(s.status->text(), QString("Choose a vault file."));
        make_note_vault(file("v.vellkeep"), GOOD_PW);
        store_recent({file("v.vellkeep")});
        StartWindow& t = window();
        t.status->setText("before");
        // A vault is selected, but no password was typed. Return then does nothing, and the mark
        // in the status line stays.
        QTest::keyClick(t.pw, Qt::Key_Return);
        QCOMPARE(t.status->text(), QString("before"));
        QVERIFY(t.unlock_btn->isEnabled());
    }

    void unlock_keeps_window_alive_and_runs_once()
    {
        make_yubikey_vault(file("v.vellkeep"), GOOD_PW);
        store_recent({file("v.vellkeep")});
        // Starts with no permits, so the key's answer blocks in the job until the test releases
        // the gate.
        auto gate = std::make_shared<QSemaphore>(0);
        yk = std::make_unique<SoftYk>(SoftKey::Present, gate);
        StartWindow& s = window(yk.get());
        QSignalSpy spy(&s, &StartWindow::opened);
        int beats = 0;
        QTimer heart;
        heart.setInterval(20);
        // The timer runs on the window's own thread. If the unlock blocked that thread, the beats
        // would stop, so counting them shows that the window stays alive.
        connect(&heart, &QTimer::timeout, [&] { ++beats; });
        heart.start();
        s.pw->setText(GOOD_PW);
        QTest::keyClick(s.pw, Qt::Key_Return);
        // Enter again while the job waits for the key starts no second job.
        QTest::keyClick(s.pw, Qt::Key_Return);
        QTest::mouseClick(s.unlock_btn, Qt::LeftButton);
        // One question asked means that the job has reached the gate and is waiting there. The
        // beats are counted from this point.
        QTRY_COMPARE_WITH_TIMEOUT(yk->asked.load(), 1, 30000);
        const int before = beats;
        // Five more beats at 20 ms are about 100 ms in which the window went on working while the
        // job stood still.
        QTRY_VERIFY_WITH_TIMEOUT(beats >= before + 5, 30000);
        QVERIFY(!s.unlock_btn->isEnabled());
        QCOMPARE(s.status->text(), QString("Unlocking…  Touch your YubiKey when it blinks."));
        // More permits than one job needs, so a second job started by mistake would run through
        // and be caught by the counts below instead of hanging.
        gate->release(10);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);   // every job delivered
        QCOMPARE(spy.count(), 1);
        QCOMPARE(yk->asked.load(), 1);
        QVERIFY(s.unlock_btn->isEnabled());
    }

    void create_keeps_window_alive()
    {
        // Another computer's fresh lock file makes the first save wait.
        const QString path = file("busy.vellkeep");
        // Stands for a lock that someone else holds on the vault, so the creation can't finish
        // until the test removes the file.
        write_file(path + ".lock", "1 1.0");
        StartWindow& s = window();
        QSignalSpy spy(&s, &StartWindow::opened);
        KeyHand hand;
        int beats = 0;
        QTimer heart;
        heart.setInterval(20);
        connect(&heart, &QTimer::timeout, [&] { ++beats; });
        heart.start();
        s.new_path->setText(path);
        s.np1->setText(GOOD_PW);
        s.np2->setText(GOOD_PW);
        s.ack->setChecked(true);
        QTest::mouseClick(s.create_btn, Qt::LeftButton);
        // The first click has disabled the button, so this one must not start a second creation.
        // The single signal and the single dialog at the end prove it.
        QTest::mouseClick(s.create_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(beats >= 10, 30000);
        QVERIFY(!s.create_btn->isEnabled());
        QCOMPARE(s.status->text(), QString("Creating…"));
        // Still held: nothing written yet.
        QVERIFY(!QFileInfo::exists(path));
        // Ends the wait: the job can now take the lock, write the vault and deliver it.
        QFile::remove(path + ".lock");
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);   // every job delivered
        QCOMPARE(spy.count(), 1);
        QCOMPARE(hand.dialogs, 1);
    }

    void browse_adds_to_recent()
    {
        make_note_vault(file("a.vellkeep"), GOOD_PW);
        make_note_vault(file("b.vellkeep"), GOOD_PW);
        store_recent({file("a.vellkeep"), file("b.vellkeep")});
        StartWindow& s = window();
        TestPrompter answers;
        // One answer is queued. The second browse further down finds none left, which counts as
        // cancel.
        answers.files << file("b.vellkeep");
        // Marks in both fields show that choosing another file doesn't clear what the user has
        // typed or been told.
        s.status->setText("kept");
        s.pw->setText("kept");
        s.browse();
        // The file was already listed second. It moves to the front and isn't added twice, so [a,
        // b] becomes [b, a].
        QCOMPARE(recent_of(*prefs), (QStringList{file("b.vellkeep"), file("a.vellkeep")}));
        QCOMPARE(s.vault_box->count(), 2);
        QCOMPARE(s.vault_box->currentData().toString(), file("b.vellkeep"));
        // An entry shows the file name and then its folder in the system's own notation, while the
        // full path is kept as the item's data.
        QCOMPARE(s.vault_box->currentText(),
                 QString("b.vellkeep   —   ") + QDir::toNativeSeparators(home->root()));
        QCOMPARE(s.status->text(), QString("kept"));
        QCOMPARE(s.pw->text(), QString("kept"));
        // Cancelling changes nothing.
        s.browse();
        QCOMPARE(recent_of(*prefs).size(), 2);
    }

    // ---- recovery page ----

    void recovery_outcomes_data()
    {
        QTest::addColumn<QString>("key");   // "@" = the vault's own key
        QTest::addColumn<QString>("pw1");
        QTest::addColumn<QString>("pw2");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("opens");
        QTest::newRow("mismatch before length") << "@" << "short" << "other" << "The two passwords don't match." << false;
        QTest::newRow("11 characters") << "@" << "Xq9#vLm2$Tz" << "Xq9#vLm2$Tz" << "Use a longer, stronger master password." << false;
        QTest::newRow("12 but weak") << "@" << "aaaaaaaaaaaa" << "aaaaaaaaaaaa" << "Use a longer, stronger master password." << false;
        QTest::newRow("empty key") << "" << NEW_PW << NEW_PW << "A recovery key is 52 letters and digits (13 groups of 4)." << false;
        // Well formed, with 12 * 4 + 4 = 52 letters in 13 groups, so it passes the format check
        // and fails only when it is tried on the vault.
        QTest::newRow("wrong key") << QString("AAAA-").repeated(12) + "AAAA" << NEW_PW << NEW_PW
                                   << "That recovery key doesn't open this vault." << false;
        QTest::newRow("right key") << "@" << NEW_PW << NEW_PW << "Checking recovery key…" << true;
        QTest::newRow("key typed loosely") << "@loose" << NEW_PW << NEW_PW << "Checking recovery key…" << true;
    }
    void recovery_outcomes()
    {
        QFETCH(QString, key);
        QFETCH(QString, pw1);
        QFETCH(QString, pw2);
        QFETCH(QString, status);
        QFETCH(bool, opens);
        const QString path = file("v.vellkeep");
        // A vault that also requires the YubiKey, so the successful rows can show that recovery
        // lifts that demand.
        const QString real = make_yubikey_vault(path, GOOD_PW);
        // Kept to prove below that a refused recovery leaves the vault file as it was.
        const QByteArray before = read_text(path).toUtf8();
        if (key == "@")
            key = real;
        else if (key == "@loose")
            key = real.toLower().replace('-', "\n ").replace('o', '0').replace('i', '1').replace('b', '8');
        store_recent({path});
        StartWindow& s = window();
        QSignalSpy spy(&s, &StartWindow::opened);
        QTest::mouseClick(button(s.p_unlock, "Use recovery key"), Qt::LeftButton);
        QCOMPARE(s.stack->currentWidget(), s.p_recover);
        // The recovery page names the vault it works on, taken from the choice on the unlock page.
        QCOMPARE(s.status->text(), "Vault: " + path);
        s.rk->setPlainText(key);
        s.rp1->setText(pw1);
        s.rp2->setText(pw2);
        QTest::mouseClick(s.rec_btn, Qt::LeftButton);
        if (opens) {
            QCOMPARE(s.status->text(), status);
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
            QCOMPARE(s.rk->toPlainText(), QString());
            QCOMPARE(s.rp1->text(), QString());
            QCOMPARE(s.rp2->text(), QString());
            // Locks the opened vault before the file is read and opened again below.
            spy.at(0).at(0).value<std::shared_ptr<VaultInterface>>()->lock();
            // Opens with the new password alone now; the old one no longer.
            Json doc = Vault::read_doc(path);
            QVERIFY(!is_set(doc, "requireYubiKey"));
            QVERIFY(doc["keys"]["yubikeys"].empty());
            QVERIFY(Vault::open(path, NEW_PW, {}));
            QVERIFY_THROWS_EXCEPTION(WrongPassword, Vault::open(path, GOOD_PW, {}));
            // Setting a new password doesn't use up the recovery key: the same one opens the vault
            // again.
            QVERIFY(Vault::open_with_recovery(path, real));
        } else {
            // The rows refused by a form check never start a job, so the button is enabled at
            // once. The others have to wait for the job to replace the progress text.
            QTRY_VERIFY_WITH_TIMEOUT(s.rec_btn->isEnabled() && s.status->text() != "Checking recovery key…", 30000);
            QCOMPARE(s.status->text(), status);
            QCOMPARE(s.rp1->text(), pw1);
            // The long key stays in the field after a failure, so it needn't be typed again.
            QCOMPARE(s.rk->toPlainText(), key);
            QCOMPARE(read_text(path).toUtf8(), before);
            QTRY_COMPARE_WITH_TIMEOUT(bg_jobs_pending(), 0, 30000);
            QCOMPARE(spy.count(), 0);
        }
    }

    void recovery_needs_a_chosen_vault()
    {
        StartWindow& s = window();
        s.show_unlock();
        // Nothing is selected, so the call stays on the unlock page and says why, instead of
        // showing a recovery page with no vault behind it.
        s.show_recover();
        QCOMPARE(s.stack->currentWidget(), s.p_unlock);
        QCOMPARE(s.status->text(), QString("Choose the vault file first."));
    }

    void recovery_keeps_window_alive()
    {
        const QString path = file("v.vellkeep");
        const QString key = make_note_vault(path, GOOD_PW);
        store_recent({path});
        StartWindow& s = window();
        QSignalSpy spy(&s, &StartWindow::opened);
        // Written after the vault was made, because creating the vault has to save the file and
        // would wait for this lock itself.
        write_file(path + ".lock", "1 1.0");
        int beats = 0;
        QTimer heart;
        heart.setInterval(20);
        connect(&heart, &QTimer::timeout, [&] { ++beats; });
        heart.start();
        s.show_recover();
        s.rk->setPlainText(key);
        s.rp1->setText(NEW_PW);
        s.rp2->setText(NEW_PW);
        QTest::mouseClick(s.rec_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(beats >= 10, 30000);
        // Recovery writes the new password into the file, so it has to wait for the lock. Until
        // then the button stays disabled and the progress text stands.
        QVERIFY(!s.rec_btn->isEnabled());
        QCOMPARE(s.status->text(), QString("Checking recovery key…"));
        QFile::remove(path + ".lock");
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    }

    void unlock_opens_when_prefs_fail()
    {
        make_note_vault(file("v.vellkeep"), GOOD_PW);
        store_recent({file("v.vellkeep")});
        StartWindow& s = window();
        QSignalSpy spy(&s, &StartWindow::opened);
        // Catches the warning that the failed save brings up, which would otherwise wait for a
        // click and stall the test.
        TestPrompter answers;
        QFile::remove(app_dir() + "/settings.json");
        QVERIFY(QDir().mkpath(app_dir() + "/settings.json"));
        s.pw->setText(GOOD_PW);
        QTest::mouseClick(s.unlock_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        // The vault opens although its path couldn't be stored. The user gets one warning and
        // isn't kept out of the vault.
        QCOMPARE(answers.kinds(), QStringList{"warning"});
        QVERIFY(answers.last("warning").text.startsWith("Can't save the settings: "));
    }

    // ---- secrets ----

    void secrets_are_emptied_when_a_vault_opens_data()
    {
        // Each row opens a vault in a different way, and each way has to empty the fields of the
        // other pages too.
        QTest::addColumn<QString>("page");
        QTest::newRow("unlock") << "unlock";
        QTest::newRow("create") << "create";
        QTest::newRow("recovery") << "recovery";
    }
    void secrets_are_emptied_when_a_vault_opens()
    {
        QFETCH(QString, page);
        const QString key = make_note_vault(file("v.vellkeep"), GOOD_PW);
        store_recent({file("v.vellkeep")});
        StartWindow& s = window();
        QSignalSpy spy(&s, &StartWindow::opened);
        KeyHand hand;
        // Half-typed secrets on every page.
        s.pw->setText("typed on unlock");
        s.np1->setText("typed on create");
        s.np2->setText("typed on create");
        s.rk->setPlainText("ABCD-EFGH");
        s.rp1->setText("typed on recovery");
        s.rp2->setText("typed on recovery");
        s.c_pw->setText("typed on cloud");
        if (page == "unlock") {
            s.pw->setText(GOOD_PW);
            QTest::mouseClick(s.unlock_btn, Qt::LeftButton);
        } else if (page == "create") {
            // Switches the page first, as a click reaches the button only while its page is
            // showing. The fields are filled afterwards, so showing the page can't undo them.
            s.show_create();
            s.new_path->setText(file("new.vellkeep"));
            s.np1->setText(GOOD_PW);
            s.np2->setText(GOOD_PW);
            s.ack->setChecked(true);
            QTest::mouseClick(s.create_btn, Qt::LeftButton);
        } else {
            s.show_recover();
            s.rk->setPlainText(key);
            s.rp1->setText(NEW_PW);
            s.rp2->setText(NEW_PW);
            QTest::mouseClick(s.rec_btn, Qt::LeftButton);
        }
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        // Checks the line edits of the four pages, not just of the one in use. On a failure the
        // placeholder text tells which field kept its content.
        for (QLineEdit* e : {s.pw, s.np1, s.np2, s.rp1, s.rp2, s.c_pw})
            QVERIFY2(e->text().isEmpty(), qPrintable(e->placeholderText()));
        // The recovery key has a multi-line field of another type, so it can't be part of the loop
        // above.
        QCOMPARE(s.rk->toPlainText(), QString());
        spy.at(0).at(0).value<std::shared_ptr<VaultInterface>>()->lock();
    }
};

QTEST_MAIN(TestStartWindow)
#include "test_startwindow.moc"
