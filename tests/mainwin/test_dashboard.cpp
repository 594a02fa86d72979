// The dashboard and the About page, built by the real view switch over an
// in-memory vault.

#include <QtTest>

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

#include "tests/mainwin/fakevault.h"
#include "tests/mainwin/mwfixture.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/mainwin/mainwindow.h"

using namespace vk;
using namespace vk::test;

namespace {

// The tile buttons of the dashboard, in grid order.
std::vector<QPushButton*> tiles(MainWindow& w)
{
    // Cell n sits at row n / 3 and column n % 3, so n = 4 is the middle of the second row. An
    // empty cell is skipped and would shift the tiles after it, which is why figures() checks for
    // six before using an index. Without a grid the list is empty.
    std::vector<QPushButton*> out;
    auto* grid = w.p_other->widget()->findChild<QGridLayout*>();
    if (!grid)
        return out;
    for (int n = 0; n < 6; ++n)
        if (auto* it = grid->itemAtPosition(n / 3, n % 3))
            out.push_back(qobject_cast<QPushButton*>(it->widget()));
    return out;
}

// Texts come in child order, and the tests count on it: 0 is the label, 1 the value, 2 the sub
// line. They read with value(i), which gives an empty string for a missing label, so a lost line
// fails a comparison instead of reading past the end.
QStringList tile_texts(QPushButton* b)
{
    QStringList out;
    for (auto* l : b->findChildren<QLabel*>())
        out << l->text();
    return out;
}

// Found by object name, so it doesn't depend on the label order; null when the tile has no such
// label.
QLabel* tile_value(QPushButton* b)
{
    for (auto* l : b->findChildren<QLabel*>())
        if (l->objectName() == "tilevalue")
            return l;
    return nullptr;
}

// Buttons of the "Recently changed" card: every flat button whose text holds
// the row separator.
QStringList recent_rows(MainWindow& w)
{
    // The separator is a middle dot with five blanks on each side. Rows come in child order, so
    // the tests compare the order in which the page added them.
    QStringList out;
    for (auto* b : w.p_other->widget()->findChildren<QPushButton*>())
        if (b->text().contains(QStringLiteral("     \u00B7     ")))
            out << b->text();
    return out;
}

} // namespace

// The fixture owns the window: a reference from fx.open() is good until the next open() or
// reset().
class TestDashboard : public QObject {
    Q_OBJECT
    MwFixture fx;

private slots:
    // Qt Test runs this before each data row too, so no row sees the preferences or window of
    // another.
    void init() { fx.reset(); }

    // Each row: logins as "password[:trash]" separated by "|" (an empty
    // element is a login without a password), plus cards and notes; the six
    // tile values and the two sub lines that carry counts.
    void figures_data()
    {
        // The six values follow the tile order: all items, logins, 2FA codes, weak, reused,
        // health.
        QTest::addColumn<QString>("logins");
        QTest::addColumn<int>("cards");
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("folders");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("sub0");
        QTest::addColumn<QString>("sub1");

        const QString S1 = QStringLiteral("correct-Horse-battery-9-staple");
        const QString S2 = QStringLiteral("Tr0ub4dor&3-xylophone-Quartz");
        const QString S3 = QStringLiteral("zebra-Lantern-41-meadow-Pickle");
        // QString() is null, which figures() takes as no logins at all; an empty but non-null
        // string would split into one login without a password. With no password to judge the
        // score is 100%, not a division by zero.
        QTest::newRow("empty vault") << QString() << 0 << 0 << 0
                                     << QStringList{"0", "0", "0", "0", "0", "100%"} << "0 folders"
                                     << QString::fromUtf8("0 cards \u00B7 0 notes");
        // One separator gives two empty elements, so two logins. Lacking a password makes them
        // neither weak nor reused, and they don't pull the score down.
        QTest::newRow("logins without passwords") << "|" << 0 << 0 << 1
                                                  << QStringList{"2", "2", "0", "0", "0", "100%"} << "1 folder"
                                                  << QString::fromUtf8("0 cards \u00B7 0 notes");
        // Two logins, a card and a note make 4 items; the folders are not items. Both holders of
        // the password count as reused, not just the second, so 2 of 2 are bad.
        QTest::newRow("same strong password twice")
            << S1 + "|" + S1 << 1 << 1 << 3 << QStringList{"4", "2", "0", "0", "2", "0%"} << "3 folders"
            << QString::fromUtf8("1 card \u00B7 1 note");
        QTest::newRow("reused pair and two own passwords")
            << S1 + "|" + S1 + "|" + S2 + "|" + S3 << 0 << 0 << 0 << QStringList{"4", "4", "0", "0", "2", "50%"}
            << "0 folders" << QString::fromUtf8("0 cards \u00B7 0 notes");
        // Each login is weak and reused at once but is one bad login in the score: 2 of 2 gives
        // 0%.
        QTest::newRow("one weak password shared") << "abc|abc" << 0 << 0 << 0
                                                  << QStringList{"2", "2", "0", "2", "2", "0%"} << "0 folders"
                                                  << QString::fromUtf8("0 cards \u00B7 0 notes");
        // 2 bad of 3 leaves 33.3, shown as 33%. Adding the WEAK and REUSED tiles would give 4 bad
        // of 3, so the score can't be worked out from those two figures.
        QTest::newRow("weak shared plus one strong") << "abc|abc|" + S1 << 0 << 0 << 0
                                                     << QStringList{"3", "3", "0", "2", "2", "33%"} << "0 folders"
                                                     << QString::fromUtf8("0 cards \u00B7 0 notes");
        // Reuse means the same text exactly. Folding case or trimming blanks would make these
        // three one password and the score 0%.
        QTest::newRow("case and trailing blank differ") << S1 + "|" + S1.toUpper() + "|" + S1 + " " << 0 << 0 << 0
                                                        << QStringList{"3", "3", "0", "0", "0", "100%"}
                                                        << "0 folders"
                                                        << QString::fromUtf8("0 cards \u00B7 0 notes");
        // The live login stays alone although its twin is in the trash, and the trashed weak
        // password isn't counted either.
        QTest::newRow("trash counts nowhere") << S1 + "|" + S1 + ":trash|abc:trash" << 0 << 0 << 0
                                              << QStringList{"1", "1", "0", "0", "0", "100%"} << "0 folders"
                                              << QString::fromUtf8("0 cards \u00B7 0 notes");
        // 8 with 3 bad: 62.5 goes to 62; 8 with 1 bad: 87.5 goes to 88.
        QTest::newRow("62.5 rounds to even") << "a|b|c|" + S1 + "1|" + S1 + "2|" + S1 + "3|" + S1 + "4|" + S1 + "5"
                                             << 0 << 0 << 0 << QStringList{"8", "8", "0", "3", "0", "62%"}
                                             << "0 folders" << QString::fromUtf8("0 cards \u00B7 0 notes");
        // This row alone wouldn't pin the rule, as rounding half up gives 88 too; it does rule out
        // cutting off, which gives 87. The row above tells the two roundings apart: half up would
        // give 63 there.
        QTest::newRow("87.5 rounds to even")
            << "a|" + S1 + "1|" + S1 + "2|" + S1 + "3|" + S1 + "4|" + S1 + "5|" + S1 + "6|" + S1 + "7" << 0 << 0 << 0
            << QStringList{"8", "8", "0", "1", "0", "88%"} << "0 folders"
            << QString::fromUtf8("0 cards \u00B7 0 notes");
    }
    void figures()
    {
        QFETCH(QString, logins);
        QFETCH(int, cards);
        QFETCH(int, notes);
        QFETCH(int, folders);
        QFETCH(QStringList, values);
        QFETCH(QString, sub0);
        QFETCH(QString, sub1);

        auto v = std::make_shared<FakeVault>();
        int n = 0;
        // The null test keeps the empty vault empty, since splitting a null string still yields
        // one empty element.
        if (!logins.isNull())
            for (const QString& spec : logins.split('|')) {
                // The marker is 6 characters long, hence chopped(6): "abc:trash" becomes the
                // password "abc" in a trashed entry.
                const bool trashed = spec.endsWith(":trash");
                const QString pw = trashed ? spec.chopped(6) : spec;
                v->add_entry(QString("l%1").arg(n++), login("L", pw), trashed ? Json(1700000000) : Json(nullptr));
            }
        // Cards, notes and folders get id letters of their own, so no id meets one of the logins.
        for (int i = 0; i < cards; ++i)
            v->add_entry(QString("c%1").arg(i), other("card", "C"));
        for (int i = 0; i < notes; ++i)
            v->add_entry(QString("n%1").arg(i), other("note", "N"));
        for (int i = 0; i < folders; ++i)
            v->add_folder_rec(QString("f%1").arg(i), QString("F%1").arg(i));

        // The vault is filled first because the window opens on the dashboard and builds its tiles
        // from what is there.
        MainWindow& w = fx.open(v);
        QCOMPARE(w.filter, QString("page:home"));
        QCOMPARE(w.title->text(), QString("Dashboard"));
        const auto ts = tiles(w);
        // A failed QCOMPARE returns from the test, so the indexing below is reached with six tiles
        // only.
        QCOMPARE(int(ts.size()), 6);
        const QStringList labels = {"ALL ITEMS", "LOGINS", "2FA CODES", "WEAK", "REUSED", "HEALTH"};
        for (int i = 0; i < 6; ++i) {
            const QStringList t = tile_texts(ts[i]);
            QCOMPARE(t.value(0), labels[i]);
            QCOMPARE(t.value(1), values[i]);
        }
        QCOMPARE(tile_texts(ts[0]).value(2), sub0);
        QCOMPARE(tile_texts(ts[1]).value(2), sub1);
        QCOMPARE(tile_texts(ts[2]).value(2), QString("authenticator"));

        // Colours: LOGINS always green; WEAK and REUSED only when not 0.
        QCOMPARE(tile_value(ts[1])->styleSheet(), QString("color:#4ade80;"));
        // At "0" the label has no style of its own and keeps the default colour; the expected
        // value follows the row's own figure.
        QCOMPARE(tile_value(ts[3])->styleSheet(), values[3] == "0" ? QString() : QString("color:#fdba74;"));
        QCOMPARE(tile_value(ts[4])->styleSheet(), values[4] == "0" ? QString() : QString("color:#f87171;"));
        QCOMPARE(tile_value(ts[5])->styleSheet(), QString());
        // The labels cover the button, so they must let mouse events through, or a press on the
        // text would not reach it.
        for (auto* l : ts[0]->findChildren<QLabel*>())
            QVERIFY(l->testAttribute(Qt::WA_TransparentForMouseEvents));

        // Each tile's frame and glow take its own colour; the glow is that
        // colour, faint, as Qt reads it (not some other colour).
        const QStringList colours = {"#3b82f6", "#22c55e", "#22d3ee", "#fb923c", "#ef4444", "#a855f7"};
        for (int i = 0; i < 6; ++i) {
            const QString css = ts[i]->styleSheet();
            QVERIFY(css.contains("border-top:3px solid " + colours[i] + ";"));
            QVERIFY(css.contains("QPushButton:hover { border-color:" + colours[i] + ";"));
            QCOMPARE(ts[i]->minimumHeight(), 118);
            QCOMPARE(ts[i]->cursor().shape(), Qt::PointingHandCursor);
            // The colour starts 7 characters on, after "stop:0 ", and ends at the next comma. Qt
            // reads eight hex digits with the alpha first: "#553b82f6" is #3b82f6 at alpha 0x55,
            // while "#3b82f655" would be the colour #82f655 at alpha 0x3b.
            const int at = css.indexOf("stop:0 ") + 7;
            const QColor glow(css.mid(at, css.indexOf(',', at) - at).trimmed());
            QVERIFY2(glow.isValid(), qPrintable(css));
            // rgb() reports the colour as opaque, so this compares the three colour parts; the
            // alpha needs the check below.
            QCOMPARE(glow.rgb(), QColor(colours[i]).rgb());
            QCOMPARE(glow.alpha(), 0x55);
        }
    }

    void two_hundred_with_one_bad()
    {
        auto v = std::make_shared<FakeVault>();
        v->add_entry("weak", login("W", "abc"));
        // The number at the end keeps the 199 passwords apart; equal ones would count as reused
        // and spoil the score.
        for (int i = 0; i < 199; ++i)
            v->add_entry(QString("s%1").arg(i), login("S", QString("correct-Horse-battery-9-staple-%1").arg(i)));
        MainWindow& w = fx.open(v);
        // 199 good of 200 is 99.5, and the even neighbour is 100. The tile can thus say 100% with
        // a weak password in the vault.
        QCOMPARE(tile_texts(tiles(w)[5]).value(1), QString("100%")); // 99.5 goes to 100
    }

    // A vault large enough to be read on several cores: the counts, the
    // score and the six changed last come out as for a small one, also
    // where equal change times lie far apart in the vault.
    void large_vault_figures_and_recent()
    {
        const QString strong = QStringLiteral("correct-Horse-battery-9-staple-%1");
        auto v = std::make_shared<FakeVault>();
        // Entry i: every third a card or a note, every fifth of the others a
        // login of the shared weak password; their change times run from
        // 1,700,000,000 upwards.
        int logins = 0, weak = 0;
        // Of 9000 entries the 3000 with i % 3 == 2 are no logins: an odd i such as 5 is a card, an
        // even one such as 2 a note, 1500 of each. The other 6000 are logins, and each fifth one
        // is weak, 1200 in all.
        for (int i = 0; i < 9000; ++i) {
            const QString id = QString("e%1").arg(i);
            const long long when = 1700000000LL + i;
            if (i % 3 == 2) {
                v->add_entry(id, other(i % 2 ? "card" : "note", "X"), nullptr, when);
            } else {
                ++logins;
                const bool is_weak = logins % 5 == 0;
                weak += is_weak;
                v->add_entry(id, login("L", is_weak ? QString("abc") : strong.arg(i)), nullptr, when);
            }
        }
        // In the trash: logins that share the strong passwords of live ones.
        for (int i = 0; i < 600; ++i)
            v->add_entry(QString("t%1").arg(i), login("T", strong.arg(i * 3)), 1700000000, 2100000000);
        // Changed last, spread over the vault, two pairs changed in the same second.
        const std::vector<std::pair<int, long long>> last = {{8500, 2000000000}, {300, 2000000000},
                                                             {4400, 1999999999}, {7000, 1999999999},
                                                             {6000, 1999999990}, {20, 1999999980}};
        // Entry i sits at position i because the live entries were added first and in order. Time
        // and name are changed in the record itself, while type and password stay, so the counts
        // above still hold.
        for (const auto& [i, when] : last) {
            Json& r = *v->items()[std::size_t(i)];
            r["updated"] = when;
            r["d"]["name"] = u8(QString("p%1").arg(i));
        }
        // Writing into a record reports nothing, so the change is reported by hand.
        v->note_change();
        QCOMPARE(logins, 6000);
        QCOMPARE(weak, 1200);

        MainWindow& w = fx.open(v);
        // The 600 trashed logins repeat strong passwords of live entries and carry the newest time
        // of all, 2100000000. If trash were counted, REUSED would rise above 1200 and the trashed
        // entries would fill the recent rows.
        QStringList values;
        for (QPushButton* t : tiles(w))
            values << tile_texts(t).value(1);
        // 1200 weak and shared of 6000: 80%.
        QCOMPARE(values, (QStringList{"9000", "6000", "0", "1200", "1200", "80%"}));
        QCOMPARE(tile_texts(tiles(w)[1]).value(2), QString::fromUtf8("1500 cards \u00B7 1500 notes"));
        QStringList names;
        for (const QString& r : recent_rows(w))
            names << r.section(QStringLiteral("     \u00B7     "), 0, 0);
        // Equal times fall back to the position in the vault: 300 comes before 8500 and 4400
        // before 7000, although the table above lists 8500 first.
        QCOMPARE(names, (QStringList{"p300", "p8500", "p4400", "p7000", "p6000", "p20"}));
        // The last 16 characters are the date and time. 2000000000 is 03:33:20 in UTC, and the
        // seconds are dropped.
        QCOMPARE(recent_rows(w).value(0).right(16), QString("2033-05-18 03:33"));
    }

    void totp_count_and_tile_keys_data()
    {
        // The tile column is an index into tiles(). Three tiles lead to the same health page.
        QTest::addColumn<int>("tile");
        QTest::addColumn<QString>("key");
        QTest::newRow("all items") << 0 << "all";
        QTest::newRow("logins") << 1 << "type:login";
        QTest::newRow("2fa") << 2 << "page:auth";
        QTest::newRow("weak") << 3 << "page:health";
        QTest::newRow("reused") << 4 << "page:health";
        QTest::newRow("health") << 5 << "page:health";
    }
    void totp_count_and_tile_keys()
    {
        QFETCH(int, tile);
        QFETCH(QString, key);
        auto v = std::make_shared<FakeVault>();
        // One login has a code secret and the other none, so the 2FA tile must show 1.
        v->add_entry("a", login("A", "", "", false, "JBSWY3DPEHPK3PXP"));
        v->add_entry("b", login("B"));
        MainWindow& w = fx.open(v);
        QCOMPARE(tile_texts(tiles(w)[2]).value(1), QString("1"));
        // A press on the tile's text reaches the button.
        QPushButton* b = tiles(w)[tile];
        // geometry() is relative to the label's parent, so its centre is a point of the button as
        // long as the label sits directly in it.
        QLabel* value = tile_value(b);
        QTest::mouseClick(b, Qt::LeftButton, {}, value->geometry().center());
        QCOMPARE(w.filter, key);
        // The click replaced the page that held b and value, so neither may be used from here on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the old page goes
    }

    void recently_changed()
    {
        auto v = std::make_shared<FakeVault>();
        // Seven live entries compete for six rows, and the one without a time sorts last and drops
        // out. e6 has the newest time but lies in the trash. e4 and e5 share a time and keep their
        // vault order.
        v->add_entry("e0", login("never"), nullptr, Json());     // no updated: last
        v->add_entry("e1", login("one"), nullptr, 1700000100);
        v->add_entry("e2", login(""), nullptr, 1700000300);      // "(no name)"
        v->add_entry("e3", other("note", "three"), nullptr, 1700000200);
        v->add_entry("e4", other("card", "same-a"), nullptr, 1700000250);
        v->add_entry("e5", login("same-b"), nullptr, 1700000250);
        v->add_entry("e6", login("gone"), 1700000400, 1700000400); // in the trash
        v->add_entry("e7", login("old"), nullptr, 1600000000);
        MainWindow& w = fx.open(v);
        const QString sep = QStringLiteral("     \u00B7     ");
        // 1700000000 is 22:13:20 in UTC, so +300 shows as 22:18. The entries at +250 stand at
        // 22:17:30 and show 22:17, so seconds are cut off, not rounded.
        QCOMPARE(recent_rows(w), (QStringList{
                                     "(no name)" + sep + "2023-11-14 22:18",
                                     "same-a" + sep + "2023-11-14 22:17",
                                     "same-b" + sep + "2023-11-14 22:17",
                                     "three" + sep + "2023-11-14 22:16",
                                     "one" + sep + "2023-11-14 22:15",
                                     "old" + sep + "2020-09-13 12:26",
                                 }));
        // With fewer entries the one without a date shows the epoch.
        v->items().erase(v->items().begin() + 1, v->items().end());
        // The vault was cut down to its first record without telling the window; going to the page
        // again rebuilds it from what is left.
        w.go("page:home");
        QCOMPARE(recent_rows(w), QStringList{"never" + sep + "1970-01-01 00:00"});
        bool nothing = false;
        for (auto* l : w.p_other->widget()->findChildren<QLabel*>())
            nothing |= l->text() == "Nothing here yet.";
        // The hint belongs to an empty list. One entry without a date is still an entry, so the
        // hint must stay away.
        QVERIFY(!nothing);
    }

    void recent_row_opens_entry()
    {
        auto v = std::make_shared<FakeVault>();
        v->add_entry("e1", login("<b>bold</b>"), nullptr, 1700000100);
        MainWindow& w = fx.open(v);
        QPushButton* row = nullptr;
        for (auto* b : w.p_other->widget()->findChildren<QPushButton*>())
            if (b->text().startsWith("<b>bold</b>"))
                row = b;
        // Checked before the click because row stays null when no button starts with the name as
        // typed.
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(w.filter, QString("all"));
        QCOMPARE(w.pages->currentWidget(), w.p_vault);
        // The window's own note of the selected entry and the list's current row are separate, and
        // both must point at the entry opened.
        QCOMPARE(w.selected, QString("e1"));
        QVERIFY(w.items->currentIndex().isValid());
        QCOMPARE(w.items->currentIndex().data(Qt::UserRole).toString(), QString("e1"));
    }

    // An entry's name on a row button is shown as typed: an "&" is no
    // keyboard shortcut marker.
    void recent_row_shows_ampersand()
    {
        auto v = std::make_shared<FakeVault>();
        v->add_entry("e1", login("Tom & Jerry"), nullptr, 1700000100);
        v->add_entry("e2", login("R&&D"), nullptr, 1700000000);
        MainWindow& w = fx.open(v);
        // Keyboard shortcuts reach the active window, so without this the Alt key press below
        // would prove nothing.
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const QString sep = QStringLiteral("     \u00B7     ");
        QStringList shown;
        for (const QString& t : recent_rows(w)) {
            QVERIFY(QKeySequence::mnemonic(t).isEmpty());
            // A doubled "&" on a button shows as one. The name "R&&D" is thus set as "R&&&&D", and
            // halving the pairs gives back what the user sees.
            shown << QString(t).replace("&&", "&");
        }
        QCOMPARE(shown, (QStringList{"Tom & Jerry" + sep + "2023-11-14 22:15", "R&&D" + sep + "2023-11-14 22:13"}));
        QTest::keyClick(&w, Qt::Key_J, Qt::AltModifier);
        QCOMPARE(w.filter, QString("page:home"));
    }

    // "+ New login" opens the editor beside the "all" list: the side bar
    // marks that list, no longer the dashboard.
    void new_login_marks_the_list_shown()
    {
        auto v = std::make_shared<FakeVault>();
        v->add_entry("e1", login("Bank"), nullptr, 1700000100);
        MainWindow& w = fx.open(v);
        for (auto* b : w.p_other->widget()->findChildren<QPushButton*>())
            if (b->text() == "+ New login") {
                QTest::mouseClick(b, Qt::LeftButton);
                // The loop stops at the click because the click replaces the page whose buttons it
                // walks through.
                break;
            }
        QCOMPARE(w.filter, QString("all"));
        QCOMPARE(w.pages->currentWidget(), w.p_vault);
        QListWidgetItem* it = w.nav->currentItem();
        QVERIFY(it);
        QCOMPARE(it->data(Qt::UserRole).toString(), QString("all"));
        // Current and selected item are two states of a list widget; both must have moved, or two
        // rows could look marked.
        QCOMPARE(w.nav->selectedItems(), QList<QListWidgetItem*>({it}));
    }

    void empty_vault_card_and_banner()
    {
        auto v = std::make_shared<FakeVault>(QStringLiteral("/srv/share/Team <b>vault</b>.vellkeep"));
        // A link to a server in the settings doesn't make this a cloud vault: the card must still
        // say the vault is stored in one file.
        v->settings()["cloud"] = Json{{"server", "https://example.test"}};
        MainWindow& w = fx.open(v);
        QWidget* page = w.p_other->widget();
        QStringList texts;
        for (auto* l : page->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains("Your vault"));
        QVERIFY(texts.contains("Stored in one encrypted file: /srv/share/Team <b>vault</b>.vellkeep"));
        // The path holds markup, and plain text format makes the label show the tags instead of
        // turning the name bold.
        for (auto* l : page->findChildren<QLabel*>())
            if (l->text().startsWith("Stored in"))
                QCOMPARE(l->textFormat(), Qt::PlainText);
        QVERIFY(texts.contains("Nothing here yet."));
        QStringList buttons;
        // The tiles are buttons too, but their text sits in child labels, so skipping empty texts
        // leaves the action buttons.
        for (auto* b : page->findChildren<QPushButton*>())
            if (!b->text().isEmpty())
                buttons << b->text();
        QCOMPARE(buttons, (QStringList{"+ New login", "Import"}));
        for (auto* b : page->findChildren<QPushButton*>())
            if (b->text() == "Import")
                QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(w.filter, QString("page:transfer"));
    }

    void about_page()
    {
        MainWindow& w = fx.open(std::make_shared<FakeVault>());
        w.go("page:about");
        QStringList texts;
        for (auto* l : w.p_other->widget()->findChildren<QLabel*>())
            texts << l->text();
        QVERIFY(texts.contains("Vellicorde Keystead 1.4.11"));
        QVERIFY(texts.contains("About"));
        QVERIFY(texts.contains("Updates"));
        // The window is opened without a controller here, and the page gives the text for a copy
        // that doesn't update itself.
        QVERIFY(texts.contains("This copy doesn't update itself (only the installed Windows app does). Get new "
                               "versions from Vellicorde."));
        QVERIFY(texts.contains("A password vault in one encrypted file on your computer, or your Keystead website "
                               "account (Cloud).\n\nEncryption: Argon2id master key (64 MiB), AES-256-GCM, recovery "
                               "key, optional YubiKey challenge-response. Compatible with the Keystead website's "
                               "encrypted backups."));
        // The page carries its own heading, so the frame's title stays empty.
        QCOMPARE(w.title->text(), QString());
        QVERIFY(w.p_other->widget()->findChildren<QPushButton*>().isEmpty());
    }
};

// Makes a main() with the QApplication that widgets need and runs the slots. The include after it
// is required because a Q_OBJECT class declared in a .cpp needs its generated code there.
QTEST_MAIN(TestDashboard)
#include "test_dashboard.moc"
