// The entry list, detail pane, actions and editor on real widgets,
// offscreen, over an in-memory vault with counted (and failing) saves.

#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QToolButton>

#include "tests/items/itemsfixture.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/pages/otprows.h"
#include "vellkeep/core/clock.h"
#include "vellkeep/core/vaultcore.h"
#include "vellkeep/core/text.h"

using namespace vk;
using namespace vk::test;

namespace {

// Starts from new_item(), so the entry has the same default keys as one made in the program.
// Arguments left out are stored as empty strings, not as missing keys.
Json login(const char* name, const char* user = "", const char* pw = "", Json uris = Json::array(),
           const char* totp = "")
{
    Json d = new_item("login");
    d["name"] = name;
    d["login"]["username"] = user;
    d["login"]["password"] = pw;
    d["login"]["totp"] = totp;
    d["login"]["uris"] = std::move(uris);
    return d;
}

// Gives the first push button whose text matches exactly, or null for a null widget or no match.
// Most callers click the result unchecked, so the label must be exact, down to the star in front
// of "Favorite".
QPushButton* button(QWidget* w, const QString& text)
{
    if (w)
        for (QPushButton* b : w->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
    return nullptr;
}

// The texts come in the order findChildren() gives, and the tests compare that order too. Unlike
// button(), this needs a widget that isn't null.
QStringList buttons(QWidget* w)
{
    QStringList out;
    for (QPushButton* b : w->findChildren<QPushButton*>())
        out << b->text();
    return out;
}

// The rows as the list's model hands them to the view.
QStringList rows(EntryList* l)
{
    QStringList out;
    const int n = l->model()->rowCount();
    for (int i = 0; i < n; ++i)
        out << l->model()->index(i, 0).data(Qt::DisplayRole).toString();
    // A model with 3 rows while count() says 2 adds a line to the result, so a comparison of the
    // rows also fails when the two disagree.
    if (n != l->count())
        out << QStringLiteral("(count() says %1)").arg(l->count());
    return out;
}

// Sets the current row as the list itself would, so the window's own selection handling runs. An
// id that isn't listed leaves the selection as it was, without a failure, so the tests check sel()
// or the pane afterwards.
void select(ItemsWindow& h, const QString& id)
{
    for (int i = 0; i < h.w().items->count(); ++i)
        if (h.w().items->model()->index(i, 0).data(Qt::UserRole).toString() == id)
            h.w().items->setCurrentRow(i);
}

// The side navigation's row for a view key.
QString nav_text(ItemsWindow& h, const QString& key)
{
    for (int i = 0; i < h.w().nav->count(); ++i)
        if (h.w().nav->item(i)->data(Qt::UserRole).toString() == key)
            return h.w().nav->item(i)->text();
    return QString();
}

// Runs fn with the next popup menu once it is open, then closes it.
void on_menu(std::function<void(QMenu*)> fn)
{
    // Call this before the click that opens the menu: the tests read what fn collected as soon as
    // click() returns. The timer lives on the heap because it outlasts this function, and it looks
    // every 10 ms until the active popup is a menu. Whatever fn captures by reference must still
    // exist then.
    auto* t = new QTimer;
    t->setInterval(10);
    QObject::connect(t, &QTimer::timeout, [t, fn] {
        if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // Stopped before fn runs, so that an event loop started from inside fn can't call it a
            // second time for the same menu.
            t->stop();
            t->deleteLater();
            fn(m);
            m->close();
        }
    });
    t->start();
}

// Lets deleteLater'd pages go.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Records the addresses that would otherwise go to the system's browser. It has to be a QObject
// with open() as a slot, because setUrlHandler() finds the method by its name.
struct UrlSink : QObject {
    Q_OBJECT
public:
    QStringList urls;
public slots:
    void open(const QUrl& u) { urls << u.toString(); }
};

// Entries of the detail-row table (kept out of the test class).
const char* const KIND_JSON_0 = R"({"type":"login","name":"L","login":{"username":"al","password":"pw","totp":"","uris":["","a.example","http://b","ftp://c"]},"fields":[{"name":"","value":"v","hidden":false},{"name":"PIN","value":"1","hidden":true},{"name":"E","value":"","hidden":false}],"notes":"n"})";
const char* const KIND_JSON_1 = R"({"type":"login","name":"L","login":{"username":"","password":"","totp":"","uris":[]}})";
// The month is a number and the year a string, as both forms can be stored; the pane has to join
// them as "7/2030".
const char* const KIND_JSON_2 = R"({"type":"card","name":"C","card":{"holder":"Bob","brand":"Visa","number":"4000","expMonth":7,"expYear":"2030","code":"123"}})";
const char* const KIND_JSON_3 = R"({"type":"card","name":"C","card":{"holder":"","brand":"","number":"","expMonth":"","expYear":"2030","code":""}})";
const char* const KIND_JSON_4 = R"({"type":"card","name":"C","card":{"holder":"","brand":"","number":"","expMonth":"","expYear":"","code":""}})";
const char* const KIND_JSON_5 = R"({"type":"note","name":"N","notes":"line1\nline2"})";
// The login part is filled in although the type isn't one the pane knows, so a row for "x" would
// show that the pane goes by the keys present and not by the type.
const char* const KIND_JSON_6 = R"({"type":"wifi","name":"W","login":{"username":"x"}})";

} // namespace

// Each test builds its own ItemsWindow, so no vault, selection or search passes from one to the
// next. A slot ending in _data feeds its rows to the slot of the same name, which reads them with
// QFETCH.
class TestEntryView : public QObject {
    Q_OBJECT
private slots:
    void list_follows_selection_and_search()
    {
        ItemsWindow h;
        const QString bank = h.v.add(login("Bank", "alice"));
        h.v.add(login("mail", "", "", Json::array({"mail.example"})));
        Json fav = login("Zed");
        fav["favorite"] = true;
        h.v.add(fav);
        h.w().go("all");
        QCOMPARE(h.w().list_title->text(), QStringLiteral("All items"));
        QCOMPARE(h.w().new_btn->text(), QStringLiteral("+ New"));
        // The second line is the username or, without one, the first site. An entry with neither
        // gets a single line, and a favourite gets a star before its name.
        QCOMPARE(rows(h.w().items), (QStringList{"Bank\nalice", "mail\nmail.example", "\u2605 Zed"}));
        // The hint leaves the width at 0 and fixes only the height. The next check asks the view
        // for its laid-out row, since a right hint alone doesn't show that the view uses it.
        QCOMPARE(h.w().items->model()->index(0, 0).data(Qt::SizeHintRole).toSize(), QSize(0, 50));
        QCOMPARE(h.w().items->visualRect(h.w().items->model()->index(2, 0)).height(), 50);

        select(h, bank);
        QCOMPARE(h.sel(), bank);
        QCOMPARE(texts(h.pane(), "h1"), QStringList{"Bank"});

        // a refill keeps the selection
        h.w().go("type:login");
        QCOMPARE(h.sel(), bank);
        QCOMPARE(h.w().items->currentIndex().data(Qt::UserRole).toString(), bank);
        // Qt tracks the current row and the selected rows separately, so a refill could restore
        // one and lose the other. Both must point to the same single row.
        QCOMPARE(h.w().items->selectionModel()->selectedIndexes(), QModelIndexList{h.w().items->currentIndex()});
        QCOMPARE(texts(h.pane(), "h1"), QStringList{"Bank"});

        // a search leaving it out clears it; emptying the search does not
        // select it again
        h.w().searchbox->setText("  MAIL ");
        // The typed text is trimmed and put in lower case before it is stored, so "  MAIL "
        // becomes "mail".
        QCOMPARE(h.w().search, QStringLiteral("mail"));
        QCOMPARE(rows(h.w().items), QStringList{"mail\nmail.example"});
        QCOMPARE(h.sel(), QString());
        QCOMPARE(texts(h.pane(), "muted"), QStringList{"Select an item, or press + New."});
        h.w().searchbox->clear();
        QCOMPARE(h.w().items->count(), 3);
        QCOMPARE(h.sel(), QString());

        // on a page the search only stores its text
        h.w().go("page:home");
        h.w().searchbox->setText("zed");
        // Typing "zed" would leave one row if the list were refilled now. It still has 3, and the
        // stored search takes effect only when go("fav") fills the list again.
        QCOMPARE(h.w().items->count(), 3);
        QCOMPARE(h.w().search, QStringLiteral("zed"));
        h.w().go("fav");
        QCOMPARE(rows(h.w().items), QStringList{"\u2605 Zed"});
        h.w().go("trash");
        // One button serves both uses: it adds an entry in the other views and empties the trash
        // in this one, so its text must change with the view.
        QCOMPARE(h.w().new_btn->text(), QStringLiteral("Empty trash"));
        QCOMPARE(h.w().list_title->text(), QStringLiteral("Trash"));
    }

    // The list keeps what it read and measured of every entry between
    // refills; after edits, keystrokes and view changes it must show what a
    // window opened afresh on the same vault shows: rows, ids and the row
    // height (an entry renamed into a script with taller lines).
    void refills_match_a_fresh_window()
    {
        ItemsWindow h;
        const QString a = h.v.add(login("Plain", "alice"));
        h.v.add(login("Other"));
        Json memo = new_item("note");
        memo["name"] = "Memo";
        memo["notes"] = "a plain note";
        h.v.add(memo);
        h.w().go("all");
        // Joins id, text and height for each row, so a row with the right text but the wrong id or
        // an outdated height also counts as a difference.
        auto shown = [](EntryList* l) {
            QStringList out;
            for (int i = 0; i < l->model()->rowCount(); ++i) {
                const QModelIndex x = l->model()->index(i, 0);
                out << x.data(Qt::UserRole).toString() + "|" + x.data(Qt::DisplayRole).toString() + "|" +
                           QString::number(x.data(Qt::SizeHintRole).toSize().height());
            }
            return out;
        };
        const QStringList names{QString::fromUtf8("\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC"),
                                QString::fromUtf8("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"),
                                QString::fromUtf8("\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87"),
                                QStringLiteral("A name\nof three\nlines"), QStringLiteral("Plain again")};
        // Five names with two searches each give ten rounds. The second round of a name writes the
        // same name again and narrows the list with "a", so both full and filtered refills follow
        // an edit.
        for (const QString& name : names)
            for (const QString& typed : {QString(), QStringLiteral("a")}) {
                // This copies the entry's data, and put_item() with the existing id then writes it
                // back into the same record. The id and the record object stay the same, so only
                // the content tells the list that something changed.
                Json d = (*h.v.get(a))["d"];
                d["name"] = u8(name);
                h.v.put_item(d, a);
                // Needed because the vault was changed directly. setText() can't be relied on for
                // the refill, as it signals nothing when the text stays the same, which is the
                // case in the first round with its empty search.
                h.w().fill_list();
                h.w().searchbox->setText(typed);
                // Shares the vault of h but has no earlier rows to reuse. Its own v refers to an
                // empty spare vault, so changes have to go through h.v.
                ItemsWindow fresh(h.vault);
                fresh.w().searchbox->setText(typed);
                fresh.w().go("all");
                QCOMPARE(shown(h.w().items), shown(fresh.w().items));
                // Going to another view and back makes the list reuse entries it has already read
                // under a different filter. The return to "all" below gives each round the same
                // starting point.
                h.w().go("type:note");
                fresh.w().go("type:note");
                QCOMPARE(shown(h.w().items), shown(fresh.w().items));
                h.w().go("all");
            }
    }

    void views_and_search_in_the_window_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        // A card's second line is its brand, four bullets and the last four characters of its
        // number, so "4000 1234 5678 zz99 9010" ends in 9010.
        const QString card = QStringLiteral("Visa\nVisa \u2022\u2022\u2022\u2022 9010");
        // The unnamed entry sorts first, and the star isn't part of the sort, so Bank stays before
        // Mail. The trashed entry "Old" is left out.
        QTest::newRow("all") << "all" << "" << QStringList{"(no name)\nabcuser", "\u2605 Bank\nalice", "Mail", card};
        QTest::newRow("fav") << "fav" << "" << QStringList{"\u2605 Bank\nalice"};
        QTest::newRow("trash") << "trash" << "" << QStringList{"Old\nold"};
        QTest::newRow("folder") << "folder:F1" << "" << QStringList{"\u2605 Bank\nalice"};
        // "Old" has no folder either, but being in the trash keeps it out of this view. Visa is
        // missing because it sits in the second folder.
        QTest::newRow("folder:none") << "folder:none" << "" << QStringList{"(no name)\nabcuser", "Mail"};
        QTest::newRow("type:card") << "type:card" << "" << QStringList{card};
        // Each of the four entries matches through a different place: the username "abcuser", the
        // site online.abc.example, the notes "xAbCx" and the holder "Bob Abc". The search text has
        // spaces and capitals, so trimming and case are covered as well.
        QTest::newRow("search name, notes, user, site, holder")
            << "all" << " ABC " << QStringList{"(no name)\nabcuser", "\u2605 Bank\nalice", "Mail", card};
        // "zz9" occurs in Bank's password and key, in Mail's extra field and in Visa's number. An
        // empty result shows that none of these is searched, so typing can't reveal which entry
        // holds a secret.
        QTest::newRow("not password, key, number, fields") << "all" << "zz9" << QStringList{};
        QTest::newRow("search in trash") << "trash" << "old" << QStringList{"Old\nold"};
        QTest::newRow("search narrows type") << "type:login" << "alice" << QStringList{"\u2605 Bank\nalice"};
    }
    void views_and_search_in_the_window()
    {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        ItemsWindow h;
        const QString f1 = h.v.add_folder("Work");
        h.v.add_folder("Home");
        Json bank = login("Bank", "alice", "zz9pw", Json::array({"bank.example", "https://online.abc.example"}),
                          "ZZ9AAAAA");
        bank["favorite"] = true;
        bank["folderId"] = u8(f1);
        h.v.add(bank);
        Json mail = login("Mail");
        mail["notes"] = "see xAbCx";
        mail["fields"] = Json::array({Json{{"name", "zz9"}, {"value", "zz9"}, {"hidden", false}}});
        h.v.add(mail);
        // add_folder() appends, so index 1 is "Home", the folder added second. Visa goes there to
        // keep it out of both folder rows of the table.
        Json visa = new_item("card", qs(h.v.folders_[1]->at("id").get<std::string>()));
        visa["name"] = "Visa";
        visa["card"] = Json{{"holder", "Bob Abc"}, {"brand", "Visa"}, {"number", "4000 1234 5678 zz99 9010"},
                            {"expMonth", ""}, {"expYear", ""}, {"code", ""}};
        h.v.add(visa);
        h.v.add(login("Old", "old"), true);
        h.v.add(login("", "abcuser"));
        // Folder ids are made at run time, so the table can only hold a placeholder. No other key
        // contains "F1", so the replacement leaves those alone.
        key.replace("F1", f1);
        // The search is typed before the view is chosen, so the fill made by go() has to apply the
        // two together.
        h.w().searchbox->setText(typed);
        h.w().go(key);
        QCOMPARE(rows(h.w().items), expected);
    }

    void detail_rows_per_kind_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("values");
        // The mask is ten bullets whatever the length of the value: "pw" has two characters and
        // "4000" four, yet both show ten, so the pane doesn't give the length away.
        const QString M = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
        QTest::newRow("login")
            << KIND_JSON_0
            << QStringList{"Username", "Password", "Website", "Website 2", "Website 3", "Field", "PIN", "Notes"}
            << QStringList{"al", M, "a.example", "http://b", "ftp://c", "v", M, "n"};
        QTest::newRow("login no password")
            << KIND_JSON_1
            << QStringList{} << QStringList{};
        QTest::newRow("card")
            << KIND_JSON_2
            << QStringList{"Cardholder", "Brand", "Number", "Expires", "Security code"}
            << QStringList{"Bob", "Visa", M, "7/2030", M};
        // The slash stays when the month is missing, giving "/2030". With neither part, as in the
        // next row, there is no "Expires" row at all.
        QTest::newRow("card year only")
            << KIND_JSON_3
            << QStringList{"Expires"} << QStringList{"/2030"};
        QTest::newRow("card no expiry")
            << KIND_JSON_4
            << QStringList{} << QStringList{};
        QTest::newRow("note") << KIND_JSON_5 << QStringList{"Notes"}
                              << QStringList{"line1\nline2"};
        QTest::newRow("unknown kind") << KIND_JSON_6 << QStringList{}
                                      << QStringList{};
    }
    void detail_rows_per_kind()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, values);
        ItemsWindow h;
        // Sets the selection directly and redraws the pane, without the list, so a failure here
        // lies in the pane and not in the filtering or the row handling.
        h.w().selected = h.v.add(Json::parse(json.toStdString()));
        h.w().show_detail();
        QCOMPARE(texts(h.pane(), "fieldlabel"), labels);
        QCOMPARE(texts(h.pane(), "value"), values);
        const Json d = Json::parse(json.toStdString());
        const QString type = qs(d["type"].get<std::string>());
        const QString kind = type == "login" ? "Login" : type == "card" ? "Card" : type == "note" ? "Secure note" : "";
        // value(0) gives an empty string when there is no such label, so the unknown kind passes
        // whether its kind label is empty or absent.
        QCOMPARE(texts(h.pane(), "muted").value(0), kind);
        // Notes are the one row without a copy button. The first login has eight labels and so
        // seven buttons.
        QCOMPARE(tools(h.pane(), "Copy").size(), labels.size() - (labels.contains("Notes") ? 1 : 0));
        // None of the table's entries has an authenticator key, so no code row may exist and the
        // refresh timer must stay idle.
        QVERIFY(h.w().otp_widgets.empty());
        QVERIFY(!h.w().otp_timer->isActive());
    }

    void detail_header_actions_and_plain_text()
    {
        ItemsWindow h;
        // The name and notes hold markup that a label would render if left to detect the format
        // itself. The checks need the raw text in the heading and plain text format on every label
        // in the pane.
        Json d = login("<b>bold</b> <img src=x>", "", "abc");
        d["favorite"] = true;
        d["notes"] = "<i>n</i>";
        h.w().selected = h.v.add(d);
        h.w().show_detail();
        QCOMPARE(texts(h.pane(), "h1"), QStringList{"<b>bold</b> <img src=x>"});
        for (QLabel* l : h.pane()->findChildren<QLabel*>())
            QCOMPARE(l->textFormat(), Qt::PlainText);
        QVERIFY(texts(h.pane(), "").contains("\u2605"));
        QVERIFY(texts(h.pane(), "muted").contains("Strength: Very weak"));
        QCOMPARE(buttons(h.pane()), (QStringList{"Edit", "\u2606 Unfavorite", "Clone", "Delete"}));
        QCOMPARE(button(h.pane(), "Edit")->objectName(), QStringLiteral("primary"));
        QCOMPARE(button(h.pane(), "Delete")->objectName(), QStringLiteral("danger"));

        h.w().selected = h.v.add(login(""), true);
        h.w().show_detail();
        QCOMPARE(texts(h.pane(), "h1"), QStringList{"(no name)"});
        QCOMPARE(texts(h.pane(), "warn"), QStringList{"This item is in the trash."});
        // A trashed entry can't be edited, cloned or marked as a favourite; it has to be restored
        // first. The complete list of buttons is compared, so an extra one fails too.
        QCOMPARE(buttons(h.pane()), (QStringList{"Restore", "Delete forever"}));

        // A selected id that no longer exists must lead to the same placeholder as no selection,
        // not to a failed lookup.
        h.w().selected = "no-such-id";
        h.w().show_detail();
        QCOMPARE(texts(h.pane(), "muted"), QStringList{"Select an item, or press + New."});
    }

    void copy_and_show_hide()
    {
        ItemsWindow h;
        // a secret that itself begins with a bullet masks again
        const QString pw = QStringLiteral("\u2022secret");
        // The temporary string behind c_str() lives until the end of this statement, and login()
        // has copied the text into the entry by then.
        h.w().selected = h.v.add(login("L", "user", u8(pw).c_str()));
        h.w().show_detail();
        QLabel* val = nullptr;
        // Two leading bullets pick out the mask. The username has none and the secret itself
        // begins with only one, so neither can be taken for the masked label.
        for (QLabel* l : h.pane()->findChildren<QLabel*>())
            if (l->objectName() == "value" && l->text().startsWith(QStringLiteral("\u2022\u2022")))
                val = l;
        QVERIFY(val);
        QToolButton* eye = tools(h.pane(), "Show / hide").value(0);
        QVERIFY(eye);
        eye->click();
        QCOMPARE(val->text(), pw);
        eye->click();
        QCOMPARE(val->text(), QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));
        eye->click();
        QCOMPARE(val->text(), pw);

        // copy takes the value itself while masked, named by the row label
        eye->click();
        const QList<QToolButton*> copies = tools(h.pane(), "Copy");
        QCOMPARE(copies.size(), 2);
        // The buttons follow the row order, with the username at 0 and the password at 1. The
        // label is masked at this point, so copying its text would put ten bullets on the
        // clipboard.
        copies[1]->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), pw);
        // as a secret: kept out of clipboard history, monitors and cloud
        const QMimeData* md = QGuiApplication::clipboard()->mimeData();
        // The length is given because the value contains zero bytes; without it the array would
        // end at the first of them.
        QCOMPARE(md->data("ExcludeClipboardContentFromMonitorProcessing"), QByteArray("\x01\0\0\0", 4));
        QCOMPARE(md->data("CanIncludeInClipboardHistory"), QByteArray(4, '\0'));
        QCOMPARE(md->data("CanUploadToCloudClipboard"), QByteArray(4, '\0'));
        QCOMPARE(h.toast(), QString::fromUtf8("Password copied \xC2\xB7 clears in 30s"));
        copies[0]->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("user"));
    }

    void website_links_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("opened");
        QTest::newRow("bare") << "example.com/login" << "https://example.com/login";
        // QUrl puts the scheme and the host in lower case, so the address opened differs from the
        // stored text, which the value row shows unchanged.
        QTest::newRow("upper http") << "HTTP://Example.org" << "http://example.org";
        QTest::newRow("https") << "https://a.example/x?y=1" << "https://a.example/x?y=1";
        QTest::newRow("ftp has no button") << "ftp://files.example" << "";
        QTest::newRow("javascript has no button") << "javascript://%0Aalert(1)" << "";
        QTest::newRow("file has no button") << "file:///etc/passwd" << "";
    }
    void website_links()
    {
        QFETCH(QString, site);
        QFETCH(QString, opened);
        UrlSink sink;
        // The handlers take the place of the system's own, so no browser starts. The schemes
        // without a button are registered too, so that opening one of them would show up in the
        // sink.
        for (const char* s : {"http", "https", "ftp", "file", "javascript"})
            QDesktopServices::setUrlHandler(s, &sink, "open");
        ItemsWindow h;
        h.w().selected = h.v.add(login("L", "", "", Json::array({u8(site)})));
        h.w().show_detail();
        const QList<QToolButton*> open = tools(h.pane(), "Open in browser");
        // Only http and https get the button, and a bare address counts as https. The others
        // remain readable as a value but can't be opened from here.
        QCOMPARE(open.size(), opened.isEmpty() ? 0 : 1);
        QCOMPARE(texts(h.pane(), "value"), QStringList{site});
        if (!open.isEmpty())
            open[0]->click();
        QCOMPARE(sink.urls, opened.isEmpty() ? QStringList{} : QStringList{opened});
        // Handlers apply to the whole process while the sink ends with this function, so they are
        // taken off before the next row runs.
        for (const char* s : {"http", "https", "ftp", "file", "javascript"})
            QDesktopServices::unsetUrlHandler(s);
    }

    void code_rows_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("t");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("secs");
        QTest::addColumn<bool>("red");
        // RFC 6238 secret "12345678901234567890" in base32, SHA-1
        const QString k = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
        // 59 is 29 seconds into a 30-second period, which leaves 1. The six digits are the end of
        // the eight-digit code 94287082, shown in two groups of three.
        QTest::newRow("6 digits") << k << 59.0 << "287 082" << "287082" << "1s" << true;
        // 1111111110 is a multiple of 30, so this time has 6 seconds left and the next row has 5.
        // The pair marks the limit: red begins at 5.
        QTest::newRow("6 secs left") << k << 1111111104.0 << "081 804" << "081804" << "6s" << false;
        QTest::newRow("5 secs left") << k << 1111111105.0 << "081 804" << "081804" << "5s" << true;
        // Exactly on the boundary the new code shows with the full 30 seconds, not the old one
        // with 0.
        QTest::newRow("new period") << k << 1111111110.0 << "050 471" << "050471" << "30s" << false;
        // Only six-digit codes are split by a space. With 7 or 8 digits the shown text equals the
        // raw code.
        QTest::newRow("8 digits") << "otpauth://totp/x?secret=" + k + "&digits=8" << 59.0 << "94287082" << "94287082"
                                  << "1s" << true;
        QTest::newRow("7 digits") << "otpauth://totp/x?secret=" + k + "&digits=7" << 59.0 << "4287082" << "4287082"
                                  << "1s" << true;
    }
    void code_rows()
    {
        QFETCH(QString, key);
        QFETCH(double, t);
        QFETCH(QString, shown);
        QFETCH(QString, raw);
        QFETCH(QString, secs);
        QFETCH(bool, red);
        // The clock is set before the pane is built, because show_detail() already works out the
        // first code and the seconds left.
        FakeClock clock(t);
        ItemsWindow h;
        h.w().selected = h.v.add(login("L", "", "", Json::array(), u8(key).c_str()));
        h.w().show_detail();
        QCOMPARE(h.w().otp_widgets.size(), size_t(1));
        QVERIFY(h.w().otp_timer->isActive());
        QCOMPARE(h.w().otp_timer->interval(), 1000);
        // A coarse timer may be off by some percent, enough to make a display that changes every
        // second skip or linger.
        QCOMPARE(h.w().otp_timer->timerType(), Qt::PreciseTimer);
        QLabel* code = h.w().otp_widgets[0].code;
        QCOMPARE(code->objectName(), QStringLiteral("code"));
        QVERIFY(!h.w().otp_widgets[0].bar);
        QCOMPARE(code->text(), shown);
        // The label keeps the code without the space as a property, and the copy button uses that:
        // "287 082" is shown, but "287082" is copied.
        QCOMPARE(code->property("raw").toString(), raw);
        QCOMPARE(h.w().otp_widgets[0].secs->text(), secs);
        QCOMPARE(h.w().otp_widgets[0].secs->styleSheet().contains("#c62f2f"), red);
        tools(h.pane(), "Copy code")[0]->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), code->property("raw").toString());
        QVERIFY(h.toast().startsWith("Code copied"));
    }

    void code_row_follows_the_clock()
    {
        FakeClock clock(1111111104.0);
        ItemsWindow h;
        h.w().selected = h.v.add(login("L", "", "", Json::array(), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
        h.w().show_detail();
        QLabel* secs = h.w().otp_widgets[0].secs;
        QCOMPARE(secs->text(), QStringLiteral("6s"));
        // a late tick still shows the clock's seconds
        clock.advance(3);
        // Called directly instead of waiting for the timer, so the test takes no real time. One
        // tick after 3 seconds has to go from 6 to 3; counting down by one per tick would show 5.
        h.w().tick_otp();
        QCOMPARE(secs->text(), QStringLiteral("3s"));
        // Three more seconds reach 1111111110, the start of a period. The count returns to 30 and
        // the red style, on at 3 seconds, has to be removed again.
        clock.advance(3);
        h.w().tick_otp();
        QCOMPARE(secs->text(), QStringLiteral("30s"));
        QCOMPARE(secs->styleSheet(), QString());
        // another entry without a key stops the refresh
        h.w().selected = h.v.add(login("M"));
        h.w().show_detail();
        // A timer left running would go on refreshing rows whose labels went away with the old
        // pane, so the rows and the timer have to end together.
        QVERIFY(!h.w().otp_timer->isActive());
        QVERIFY(h.w().otp_widgets.empty());
    }

    void invalid_key_copies_nothing()
    {
        ItemsWindow h;
        h.w().selected = h.v.add(login("L", "", "", Json::array(), "not a key!"));
        // A known text goes onto the clipboard first, so the check below can tell "nothing copied"
        // from "something copied".
        QGuiApplication::clipboard()->setText("before");
        h.w().show_detail();
        QLabel* code = h.w().otp_widgets[0].code;
        QCOMPARE(code->text(), QStringLiteral("invalid key"));
        // The raw code isn't set at all for a bad key. That is how the copy button can tell it
        // apart from a real code and avoid copying the words "invalid key".
        QVERIFY(!code->property("raw").isValid());
        QCOMPARE(h.w().otp_widgets[0].secs->text(), QString());
        tools(h.pane(), "Copy code")[0]->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(!h.toast().contains("copied"));
        QVERIFY(h.toast_red());
    }

    void bad_row_does_not_stop_others()
    {
        FakeClock clock(59);
        // The rows below hold plain addresses of these labels, so the labels are declared first
        // and outlive them.
        QLabel a, b, c, sa, sb, sc;
        // The bad key sits in the middle, so the third row shows that the refresh goes on after a
        // failure. Its period of 60 makes 59 leave 1 second, and the bar's maximum has to follow
        // the period.
        std::vector<OtpWidgetRow> rows{{"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", &a, &sa, nullptr},
                                       {"!!", &b, &sb, nullptr},
                                       {"otpauth://totp/x?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&period=60", &c, &sc,
                                        nullptr}};
        QProgressBar bar;
        rows[2].bar = &bar;
        refresh_code_rows(rows);
        QCOMPARE(a.text(), QStringLiteral("287 082"));
        QCOMPARE(b.text(), QStringLiteral("invalid key"));
        QCOMPARE(sc.text(), QStringLiteral("1s"));
        QCOMPARE(bar.maximum(), 60);
        QCOMPARE(bar.value(), 1);
        // 60 starts a new period for the third row, so its bar goes from 1 back to the full 60.
        clock.set(60);
        refresh_code_rows(rows);
        QCOMPARE(bar.value(), 60);
        // a row whose labels are gone is skipped
        rows.push_back({"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", nullptr, nullptr, nullptr});
        // There is nothing to compare here; the test passes if the call gets past the null
        // pointers.
        refresh_code_rows(rows);
    }

    void delete_restore_forever_empty()
    {
        ItemsWindow h;
        const QString a = h.v.add(login("A"));
        const QString b = h.v.add(login("B"));
        h.w().go("all");
        select(h, a);
        button(h.pane(), "Delete")->click();
        settle();
        QCOMPARE(h.toast(), QStringLiteral("Moved to trash"));
        QVERIFY(in_trash(*h.v.get(a)));
        // The entries were added straight to the list, which counts no save, so the one save is
        // the move to the trash.
        QCOMPARE(h.v.saves, 1);
        QCOMPARE(rows(h.w().items), QStringList{"B"});
        QCOMPARE(h.sel(), QString());
        QVERIFY(nav_text(h, "trash").endsWith("Trash   1"));

        h.w().go("trash");
        select(h, a);
        // No to "Delete forever" keeps it
        button(h.pane(), "Delete forever")->click();
        // No answer was queued for this question. The entry has to stay in the vault and stay
        // selected, so only an explicit Yes deletes.
        QCOMPARE(h.questions().last(), QStringLiteral("Delete forever|Delete \"A\" forever?"));
        QVERIFY(h.v.get(a));
        QCOMPARE(h.sel(), a);
        // Restore
        button(h.pane(), "Restore")->click();
        settle();
        QVERIFY(!in_trash(*h.v.get(a)));
        // Restoring doesn't leave the trash view. The entry drops out of the list there, and the
        // selection goes with it.
        QCOMPARE(h.w().filter, QStringLiteral("trash"));
        QCOMPARE(h.w().items->count(), 0);
        QCOMPARE(h.sel(), QString());

        // forever with Yes
        h.v.trash(a);
        // The trash was changed through the vault and not the window, so the view is chosen again
        // to refill the list before the row can be selected.
        h.w().go("trash");
        select(h, a);
        h.answer(QMessageBox::Yes);
        button(h.pane(), "Delete forever")->click();
        settle();
        QVERIFY(!h.v.get(a));
        QCOMPARE(h.w().filter, QStringLiteral("trash"));

        // empty trash counts every trashed entry, also those the search hides
        h.v.add(login("x1"), true);
        h.v.add(login("x2"), true);
        h.v.trash(b);
        h.w().searchbox->setText("x1");
        h.w().go("trash");
        QCOMPARE(h.w().items->count(), 1);
        h.answer(QMessageBox::No);
        h.w().new_btn->click();
        // The list shows only x1, but x2 and B are in the trash as well and would go too. The
        // question must therefore say 3, or the user would agree to less than what happens.
        QCOMPARE(h.questions().last(), QStringLiteral("Empty trash|Permanently delete 3 item(s)?"));
        QCOMPARE(h.v.items_.size(), size_t(3));
        h.answer(QMessageBox::Yes);
        h.w().new_btn->click();
        QVERIFY(h.v.items_.empty());
        // with an empty trash nothing is asked
        const int asked = h.questions().size();
        // The number of questions is compared before and after, since the last question's text
        // alone would look the same if nothing new had been asked.
        h.w().new_btn->click();
        QCOMPARE(h.questions().size(), asked);
    }

    void failed_change_stops_the_action()
    {
        ItemsWindow h;
        const QString a = h.v.add(login("A"));
        h.w().go("all");
        select(h, a);
        h.v.fail = "The vault file is busy (another computer is saving it). Try again.";
        button(h.pane(), "Delete")->click();
        // The failure is thrown before the record changes, so the action has to stop there: one
        // message, no "Moved to trash", and the entry still listed and selected.
        QCOMPARE(h.failures(), 1);
        QCOMPARE(h.toast(), QString());
        QCOMPARE(h.sel(), a);
        QCOMPARE(h.w().items->count(), 1);

        h.v.fail = "nope";
        // The favourite button writes through put_item() and Delete through trash(), so this
        // covers a second path. The count goes to 2 because the failure is set anew for each
        // click.
        button(h.pane(), "\u2605 Favorite")->click();
        QCOMPARE(h.failures(), 2);
        QCOMPARE(h.sel(), a);
    }

    void pane_actions_read_the_current_record()
    {
        // The entry changes behind a built pane (another computer's save
        // merged in): the favourite toggle keeps that change.
        ItemsWindow h;
        const QString a = h.v.add(login("A"));
        h.w().go("all");
        select(h, a);
        (*h.v.get(a))["d"]["notes"] = "merged meanwhile";
        // The notes were written into the record without telling the window. A toggle working from
        // a copy taken when the pane was built would write the old notes back.
        button(h.pane(), "\u2605 Favorite")->click();
        settle();
        QCOMPARE((*h.v.get(a))["d"]["notes"], Json("merged meanwhile"));
        QCOMPARE((*h.v.get(a))["d"]["favorite"], Json(true));
        // a record gone from the list: the question still names it
        select(h, a);
        // The entry isn't in the trash yet, so this leaves the view without it. It is trashed
        // next, and the second go() refills the list so that it can be selected.
        h.w().go("trash");
        h.v.trash(a);
        h.w().go("trash");
        select(h, a);
        // Empties the vault without a notice, so the pane and its button are still there for a
        // record that can't be looked up any more. The name in the question has to come from what
        // the pane already knew.
        h.v.items_.clear();
        button(h.pane(), "Delete forever")->click();
        QCOMPARE(h.questions().last(), QStringLiteral("Delete forever|Delete \"A\" forever?"));
    }

    void favourite_toggle()
    {
        ItemsWindow h;
        Json d = login("A");
        // Removes the key altogether, so the pane has to read a missing favourite mark as false
        // and the toggle has to create it.
        d.erase("favorite");
        const QString a = h.v.add(d);
        h.w().go("all");
        select(h, a);
        button(h.pane(), "\u2605 Favorite")->click();
        settle();
        QCOMPARE((*h.v.get(a))["d"]["favorite"], Json(true));
        QCOMPARE(h.sel(), a);
        QVERIFY(button(h.pane(), "\u2606 Unfavorite"));
        QCOMPARE(rows(h.w().items), QStringList{"\u2605 A"});
        h.w().go("fav");
        // The selection survives the change to this view because the entry is listed in it. Taking
        // the mark off removes the entry from the view, which then has to clear the selection.
        button(h.pane(), "\u2606 Unfavorite")->click();
        settle();
        QCOMPARE((*h.v.get(a))["d"]["favorite"], Json(false));
        QCOMPARE(h.sel(), QString());
        QCOMPARE(h.w().items->count(), 0);
    }

    void open_item_from_elsewhere()
    {
        ItemsWindow h;
        const QString a = h.v.add(login("A"));
        const QString t = h.v.add(login("T"), true);
        h.w().go("page:home");
        h.w().open_item(a);
        QCOMPARE(h.w().filter, QStringLiteral("all"));
        QCOMPARE(h.sel(), a);
        QCOMPARE(texts(h.pane(), "h1"), QStringList{"A"});
        // The item is opened in the "all" view, which leaves out the trash, so a trashed id ends
        // with nothing selected and not with a pane for an unlisted row.
        h.w().open_item(t);
        QCOMPARE(h.sel(), QString());
        h.w().searchbox->setText("zzz");
        // open_item() keeps the search as it is. "zzz" hides the entry, so it isn't selected
        // although it exists.
        h.w().open_item(a);
        QCOMPARE(h.sel(), QString());
    }

    void new_menu_offers_the_kinds()
    {
        ItemsWindow h;
        const QString f = h.v.add_folder("Work");
        h.w().go("folder:" + f);
        QStringList offered;
        on_menu([&](QMenu* m) {
            for (QAction* a : m->actions())
                offered << a->text();
        });
        h.w().new_btn->click();
        QCOMPARE(offered, (QStringList{"Login", "Card", "Secure note"}));
        // The first menu is closed without a choice, which must not open an editor.
        QCOMPARE(texts(h.pane(), "muted"), QStringList{"Select an item, or press + New."});

        // Index 1 is "Card" in the order checked above. The editor that opens takes its folder
        // from the current view, so "Work" is already chosen.
        on_menu([](QMenu* m) { m->actions()[1]->trigger(); });
        h.w().new_btn->click();
        QCOMPARE(texts(h.pane(), "h2"), QStringList{"New card"});
        QCOMPARE(h.pane()->findChild<QComboBox*>()->currentText(), QStringLiteral("Work"));
    }

    void editor_new_entry_in_folder_view()
    {
        ItemsWindow h;
        const QString f = h.v.add_folder("Work");
        h.w().go("folder:" + f);
        // An empty id means a new entry, and the second argument gives its kind.
        h.w().edit(QString(), "login");
        QWidget* p = h.pane();
        QCOMPARE(texts(p, "h2"), QStringList{"New login"});
        auto* folder = p->findChild<QComboBox*>();
        QCOMPARE(folder->currentText(), QStringLiteral("Work"));
        QVERIFY(!h.w().otp_timer->isActive());
        // the name check comes first
        button(p, "Save")->click();
        QCOMPARE(texts(p, "warn"), QStringList{"Give it a name."});
        QVERIFY(!p->findChild<QLabel*>("warn")->isHidden());
        // The form has neither a name nor a save at this point: a check that fails shows its
        // message in the form and never reaches the vault.
        QCOMPARE(h.v.saves, 0);

        QList<QLineEdit*> edits = p->findChildren<QLineEdit*>();
        // Name, Username, Password, Authenticator key in form order
        edits[0]->setText("  Shop  ");
        // Spaces at the end of the username and password are part of the value and are kept,
        // whereas the name and the key are trimmed.
        edits[1]->setText("me ");
        edits[2]->setText("pw ");
        edits[3]->setText("bad key!");
        auto boxes = p->findChildren<QPlainTextEdit*>();
        // Box 0 holds the sites, one per line. Lines are trimmed and empty ones dropped, leaving
        // a.example and b.example.
        boxes[0]->setPlainText(" a.example \n\n b.example");
        // Box 2 holds the extra fields as "name: value", with "[hidden]" after the name for a
        // masked one. The line without a colon makes no field, so only the PIN is stored.
        boxes[2]->setPlainText("PIN [hidden]: 1234\nnote without colon");
        button(p, "Save")->click();
        QCOMPARE(texts(p, "warn"), QStringList{"That authenticator key isn't valid."});
        QCOMPARE(h.v.saves, 0);
        edits[3]->setText("  JBSWY3DPEHPK3PXP ");
        button(p, "Save")->click();
        settle();
        QCOMPARE(h.v.saves, 1);
        QCOMPARE(h.toast(), QStringLiteral("Saved"));
        // The new id isn't known in advance; it is read from the selection, which has to move to
        // the saved entry.
        const ItemRecord r = h.v.get(h.sel());
        QVERIFY(r);
        const Json& d = (*r)["d"];
        QCOMPARE(d["name"], Json("Shop"));
        QCOMPARE(d["folderId"], Json(u8(f)));
        QCOMPARE(d["login"], Json::parse(R"({"username":"me ","password":"pw ","totp":"JBSWY3DPEHPK3PXP","uris":["a.example","b.example"]})"));
        QCOMPARE(d["fields"], Json::parse(R"([{"name":"PIN","value":"1234","hidden":true}])"));
        // saved in the folder view: listed, selected, shown
        QCOMPARE(texts(h.pane(), "h1"), QStringList{"Shop"});
    }

    void editor_keeps_what_it_did_not_change()
    {
        ItemsWindow h;
        Json d = new_item("card");
        d["name"] = "Card";
        // The month and year are numbers here, and "extra" is a key the form doesn't show. After
        // saving, the two are strings and "extra" is gone, because the card part is built anew
        // from the form.
        d["card"] = Json::parse(R"({"holder":"Bob","brand":"Visa","number":"4000","expMonth":7,"expYear":2030,"code":"1","extra":"x"})");
        // The box has one line per field, so a value with a line break or an empty value can't
        // simply be read back from its text. Fields the user didn't touch have to come out exactly
        // as they were.
        d["fields"] = Json::parse(R"([{"name":"Address","value":"1 Main St\nSpringfield","hidden":false},{"name":"Tag","value":"","hidden":false}])");
        d["imported"] = "keep me";
        d["passwordHistory"] = Json::array({Json{{"password", "old"}, {"date", 1}}});
        const QString id = h.v.add(d);
        h.w().go("all");
        select(h, id);
        button(h.pane(), "Edit")->click();
        QWidget* p = h.pane();
        QCOMPARE(texts(p, "h2"), QStringList{"Edit card"});
        QCOMPARE(p->findChildren<QLineEdit*>()[4]->text(), QStringLiteral("7"));
        button(p, "Save")->click();
        settle();
        const Json& s = (*h.v.get(id))["d"];
        QCOMPARE(s["fields"], d["fields"]);
        // Unlike the card part, the entry as a whole starts from the stored one, so keys at the
        // top level that the editor doesn't know are kept.
        QCOMPARE(s["imported"], Json("keep me"));
        QCOMPARE(s["passwordHistory"], d["passwordHistory"]);
        QCOMPARE(s["card"], Json::parse(R"({"holder":"Bob","brand":"Visa","number":"4000","expMonth":"7","expYear":"2030","code":"1"})"));
        QCOMPARE(s["created"], d["created"]);
        QCOMPARE(h.sel(), id);
    }

    void editor_round_trip_keeps_line_breaks_and_long_values()
    {
        // Imported from Windows: CR LF and the Unicode separators, which a
        // text box hands back as plain line feeds, and a value longer than
        // a line edit takes by default.
        ItemsWindow h;
        Json d = login("L", "", "pw");
        // A QLineEdit cuts its text at 32767 characters unless told otherwise. A username cut on
        // loading would be stored short by a save that only changed the name.
        const std::string long_user(40000, 'u');
        d["login"]["username"] = long_user;
        d["notes"] = "first\r\nsecond\u2028third";
        d["fields"] = Json::parse(R"([{"name":"Address","value":"1 Main St\r\nSpringfield\r\nUSA","hidden":false},
            {"name":"Tag","value":"a","hidden":false},
            {"name":"Poem","value":"x\u2029y\ry","hidden":true}])");
        const QString id = h.v.add(d);
        h.w().go("all");
        select(h, id);
        button(h.pane(), "Edit")->click();
        // only the name changes
        h.pane()->findChildren<QLineEdit*>()[0]->setText("Renamed");
        button(h.pane(), "Save")->click();
        settle();
        const Json& s = (*h.v.get(id))["d"];
        QCOMPARE(s["name"], Json("Renamed"));
        // The values must match to the character: the CR LF, the lone CR and the separators would
        // all be plain line feeds if the text had been taken from the box.
        QCOMPARE(s["fields"], d["fields"]);
        QCOMPARE(s["notes"], d["notes"]);
        QCOMPARE(s["login"]["username"], Json(long_user));
        // The password is the same before and after, so put_item() has no reason to start a
        // history.
        QVERIFY(!s.contains("passwordHistory"));

        // notes the user changes are stored as typed
        button(h.pane(), "Edit")->click();
        // Saving replaced the form, so the boxes are looked up again; box 1 is the notes and box 2
        // the fields.
        auto boxes = h.pane()->findChildren<QPlainTextEdit*>();
        boxes[1]->setPlainText("new\nnotes");
        // a line added to the fields box keeps the others whole
        boxes[2]->setPlainText(boxes[2]->toPlainText() + "\nPIN: 1");
        button(h.pane(), "Save")->click();
        settle();
        const Json& t = (*h.v.get(id))["d"];
        QCOMPARE(t["notes"], Json("new\nnotes"));
        QCOMPARE(t["fields"].size(), size_t(4));
        QCOMPARE(t["fields"][0], d["fields"][0]);
        QCOMPARE(t["fields"][2], d["fields"][2]);
        QCOMPARE(t["fields"][3], Json::parse(R"({"name":"PIN","value":"1","hidden":false})"));
    }

    void editor_scan_button_opens_the_scan_dialog()
    {
        ItemsWindow h;
        h.w().edit(QString(), "login");
        QWidget* p = h.pane();
        QList<QLineEdit*> edits = p->findChildren<QLineEdit*>();
        // A key is filled in first, so the checks below would notice if a cancelled scan emptied
        // or replaced it.
        edits[3]->setText("JBSWY3DPEHPK3PXP");
        QPushButton* scan = button(p, "\U0001F4F7 Scan QR");
        QVERIFY(scan);
        // Cancelled (the test prompter rejects it): nothing changes.
        scan->click();
        QCOMPARE(h.prompter.last("dialog").title, QStringLiteral("Scan a 2FA QR code"));
        QCOMPARE(h.toast(), QString());
        QCOMPARE(h.pane(), p);
        QCOMPARE(edits[0]->text(), QString());
        QCOMPARE(edits[1]->text(), QString());
        QCOMPARE(edits[3]->text(), QStringLiteral("JBSWY3DPEHPK3PXP"));
        QCOMPARE(h.v.saves, 0);
    }

    void list_order_in_the_window()
    {
        // Code point order: unnamed first, plain Latin, then accents, then
        // emoji; equal names keep the vault's order.
        ItemsWindow h;
        // Each name also serves as the username, which makes a row's second line show which entry
        // it came from. "a" is added before "A" and stays first, since the two count as equal when
        // case is ignored.
        for (const char* name : {"zulu", "\xF0\x9F\x98\x80 smile", "\xC3\x89lan", "beta", "", "Alpha", "a", "A"})
            h.v.add(login(name, name));
        h.w().go("all");
        QCOMPARE(rows(h.w().items),
                 (QStringList{"(no name)", "a\na", "A\nA", "Alpha\nAlpha", "beta\nbeta", "zulu\nzulu",
                              QString::fromUtf8("\xC3\x89lan\n\xC3\x89lan"),
                              QString::fromUtf8("\xF0\x9F\x98\x80 smile\n\xF0\x9F\x98\x80 smile")}));
    }

    void editor_password_history_and_cancel()
    {
        ItemsWindow h;
        const QString id = h.v.add(login("L", "u", "first"));
        h.w().go("all");
        select(h, id);
        button(h.pane(), "Edit")->click();
        QWidget* p = h.pane();
        p->findChildren<QLineEdit*>()[2]->setText("second");
        // Ctrl+S saves too
        h.w().activateWindow();
        // A shortcut works only in the active window, so the key press has to wait until
        // activation has taken effect.
        QVERIFY(QTest::qWaitForWindowActive(&h.w()));
        QTest::keyClick(p->findChildren<QLineEdit*>()[0], Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(h.v.saves, 1);
        settle();
        QCOMPARE((*h.v.get(id))["d"]["login"]["password"], Json("second"));
        // The history is added by put_item(), which sees that "first" was replaced by "second" and
        // puts the old password at the front.
        QCOMPARE((*h.v.get(id))["d"]["passwordHistory"][0]["password"], Json("first"));
        QVERIFY(texts(h.pane(), "muted").last().contains("\nPassword history: "));

        // Cancel shows the entry again, unchanged
        button(h.pane(), "Edit")->click();
        h.pane()->findChildren<QLineEdit*>()[0]->setText("changed");
        button(h.pane(), "Cancel")->click();
        settle();
        QCOMPARE(texts(h.pane(), "h1"), QStringList{"L"});
        // Still the one save from Ctrl+S: Cancel drops the changed name without calling the vault.
        QCOMPARE(h.v.saves, 1);
    }

    void editor_from_trash_and_pages_goes_to_all()
    {
        ItemsWindow h;
        h.w().go("trash");
        h.w().edit(QString(), "note");
        // A new entry would not be listed in the trash, so the editor moves to "all" first. The
        // same holds for a page, which has no list at all.
        QCOMPARE(h.w().filter, QStringLiteral("all"));
        QCOMPARE(texts(h.pane(), "h2"), QStringList{"New secure note"});
        QCOMPARE(h.pane()->findChildren<QPlainTextEdit*>()[0]->height(), 220);
        h.w().go("page:home");
        h.w().edit(QString(), "card");
        QCOMPARE(h.w().filter, QStringLiteral("all"));
        // Index 0 is the list with its detail pane. Coming from a page, the search box has to
        // return and the page title has to go.
        QCOMPARE(h.w().pages->currentIndex(), 0);
        QVERIFY(!h.w().searchbox->isHidden());
        QVERIFY(h.w().title->isHidden());
    }

    void clone_and_new_from_fav_view()
    {
        ItemsWindow h;
        Json d = login("Bank", "u", "p");
        d["favorite"] = true;
        d["passwordHistory"] = Json::array({Json{{"password", "x"}, {"date", 1}}});
        const QString id = h.v.add(d);
        h.w().go("fav");
        select(h, id);
        button(h.pane(), "Clone")->click();
        QWidget* p = h.pane();
        QCOMPARE(texts(p, "h2"), QStringList{"New login"});
        // Clone opens a filled form for a new entry and stores nothing yet. The name gets "
        // (copy)" and the favourite mark is carried over.
        QCOMPARE(p->findChildren<QLineEdit*>()[0]->text(), QStringLiteral("Bank (copy)"));
        QVERIFY(p->findChild<QCheckBox*>()->isChecked());
        button(p, "Save")->click();
        settle();
        QCOMPARE(h.v.items_.size(), size_t(2));
        // New records are appended, so index 1 is the copy. Old passwords stay with the original
        // alone.
        const Json& c = (*h.v.items_[1])["d"];
        QCOMPARE(c["name"], Json("Bank (copy)"));
        QVERIFY(!c.contains("passwordHistory"));
        QVERIFY((*h.v.get(id))["d"].contains("passwordHistory"));

        // a new entry not ticked Favorite, saved from the favourites view
        h.w().edit(QString(), "note");
        h.pane()->findChildren<QLineEdit*>()[0]->setText("Plain");
        button(h.pane(), "Save")->click();
        settle();
        // The entry is stored, but without the favourite mark this view doesn't list it. The
        // selection is therefore cleared, and the message is what tells the user that the save
        // worked.
        QCOMPARE(h.sel(), QString());
        QCOMPARE(texts(h.pane(), "muted"), QStringList{"Select an item, or press + New."});
        QCOMPARE(h.toast(), QStringLiteral("Saved"));
    }

    void generate_fills_and_shows()
    {
        ItemsWindow h;
        // the generator options stored with the vault
        h.v.settings_["gen"] = Json{{"length", 24}, {"symbols", false}, {"digits", false}};
        h.w().edit(QString(), "login");
        QLineEdit* pw = h.pane()->findChildren<QLineEdit*>()[2];
        QCOMPARE(pw->echoMode(), QLineEdit::Password);
        button(h.pane(), "\U0001F3B2 Generate")->click();
        QCOMPARE(pw->text().size(), 24);
        for (QChar c : pw->text())
            QVERIFY2(c.isLetter(), qPrintable(pw->text()));
        // The field starts masked and changes to plain text, so the user can see the password that
        // was just made.
        QCOMPARE(pw->echoMode(), QLineEdit::Normal);
    }

    void failed_save_keeps_the_form()
    {
        ItemsWindow h;
        h.w().edit(QString(), "note");
        QWidget* p = h.pane();
        p->findChildren<QLineEdit*>()[0]->setText("N");
        // The failure applies to one change and then clears, so the first Save fails and the
        // second one goes through.
        h.v.fail = "busy";
        button(p, "Save")->click();
        settle();
        // The very same widget has to be there still, with the typed name in it; a rebuilt form
        // would have lost the input.
        QCOMPARE(h.pane(), p);
        QCOMPARE(h.failures(), 1);
        QCOMPARE(h.toast(), QString());
        button(p, "Save")->click();
        settle();
        // One entry, not two: the failed attempt threw before anything was added.
        QCOMPARE(h.v.items_.size(), size_t(1));
    }
};

// Creates the application object that the widgets and the clipboard need, then runs the private
// slots in turn. The include after it brings in the generated code for the Q_OBJECT classes, which
// are declared in this source and not in a header.
QTEST_MAIN(TestEntryView)
#include "test_entryview.moc"
