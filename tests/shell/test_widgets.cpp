/*
 * Builds each widget helper's result and reads back its Qt properties, layout items or painted
 * pixels, then checks the page and type tables entry by entry. QtTest runs the private slots in
 * turn on one TestWidgets object, which holds no data of its own. What the tests do share lies
 * outside it: the asset folder, which AssetFile fills and empties around a scope, and the style
 * sheet that page_header sets on the whole application. The builders return parentless objects, so
 * a test holds them in a unique_ptr until a parent takes them over.
 */
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "vellkeep/shell/pageinfo.h"
#include "vellkeep/shell/style.h"
#include "vellkeep/shell/widgets.h"

using namespace vk;

namespace {

// Writes a picture file into the asset folder for the scope's lifetime.
class AssetFile {
public:
    AssetFile(const QString& name, const QImage& img) : path_(QDir(asset_dir()).filePath(name))
    {
        QDir().mkpath(asset_dir());
        // A null image asks for a broken file: the file exists under the given name, but its bytes
        // are no picture, so loading it has to fail in the decoder rather than on a missing path.
        if (!img.isNull())
            img.save(path_, "PNG");
        else {
            QFile f(path_);
            f.open(QIODevice::WriteOnly);
            f.write("not a picture");
        }
    }
    ~AssetFile()
    {
        // Runs on an early return too, so a failed QCOMPARE inside the scope doesn't leave the
        // picture behind for the next test.
        QFile::remove(path_);
        // rmdir removes an empty folder only, so a folder that holds other files stays.
        QDir().rmdir(asset_dir());
    }

private:
    QString path_;
};

QImage solid(int w, int h, QColor c)
{
    // A new QImage has undefined pixels; the fill gives each of them the one colour the tests look
    // for later.
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void btn_sets_only_what_is_given()
    {
        std::unique_ptr<QPushButton> plain(btn("Open"));
        QCOMPARE(plain->text(), "Open");
        QCOMPARE(plain->objectName(), QString());
        QCOMPARE(plain->toolTip(), QString());
        QCOMPARE(plain->cursor().shape(), Qt::PointingHandCursor);

        // Empty strings have to act like left-out arguments. QString() and "" compare equal here,
        // so the check is for emptiness, not for null.
        std::unique_ptr<QPushButton> empty(btn("x", {}, "", ""));
        QCOMPARE(empty->objectName(), QString());
        QCOMPARE(empty->toolTip(), QString());

        int clicks = 0;
        // The slot writes to clicks by reference, so the counter is declared before the button and
        // outlives it.
        std::unique_ptr<QPushButton> full(btn("Delete", [&] { ++clicks; }, "danger", "Delete it"));
        QCOMPARE(full->objectName(), "danger");
        QCOMPARE(full->toolTip(), "Delete it");
        full->click();
        full->click();
        QCOMPARE(clicks, 2);
        QVERIFY(full->parent() == nullptr);

        // A slot may take the checked flag.
        QList<bool> flags;
        // A checkable button flips its state before it emits clicked, so two clicks from the
        // unchecked start deliver true and then false.
        std::unique_ptr<QPushButton> seg(btn("Random", [&](bool c) { flags << c; }, "seg"));
        seg->setCheckable(true);
        seg->click();
        seg->click();
        QCOMPARE(flags, QList<bool>({true, false}));
        QCOMPARE(seg->objectName(), "seg");
    }

    void lbl_options()
    {
        std::unique_ptr<QLabel> a(lbl("Hello", "muted", true, true));
        QCOMPARE(a->text(), "Hello");
        QCOMPARE(a->objectName(), "muted");
        QVERIFY(a->wordWrap());
        QCOMPARE(a->textInteractionFlags(), Qt::TextInteractionFlags(Qt::TextSelectableByMouse));

        std::unique_ptr<QLabel> b(lbl("x"));
        QCOMPARE(b->objectName(), QString());
        QVERIFY(!b->wordWrap());
        // Compared with a default QLabel instead of a fixed flag, so the check holds whatever Qt's
        // own default is.
        QCOMPARE(b->textInteractionFlags(), QLabel().textInteractionFlags());

        std::unique_ptr<QLabel> c(lbl());
        QCOMPARE(c->text(), QString());
    }

    void lbl_shows_user_data_as_text()
    {
        std::unique_ptr<QLabel> l(lbl("<img src=x><b>Bank</b>"));
        // QLabel's default format is AutoText, which would take this string for markup. With
        // PlainText the tags stay visible, and the width check below tells the two cases apart.
        QCOMPARE(l->textFormat(), Qt::PlainText);
        l->show();
        QVERIFY(QTest::qWaitForWindowExposed(l.get()));
        // Shown as written: as wide as the raw text, not as a bold word.
        QVERIFY(l->sizeHint().width() >= l->fontMetrics().horizontalAdvance("<img src=x><b>Bank</b>"));
    }

    void card_layout()
    {
        std::unique_ptr<QFrame> empty(card({}));
        QCOMPARE(empty->objectName(), "card");
        auto* v = qobject_cast<QVBoxLayout*>(empty->layout());
        QVERIFY(v);
        QCOMPARE(v->contentsMargins(), QMargins(18, 18, 18, 18));
        QCOMPARE(v->spacing(), 8);
        QCOMPARE(v->count(), 0);

        // These labels and the row are raw pointers because the card takes ownership of them.
        QLabel* a = lbl("a");
        QLabel* b = lbl("b");
        QHBoxLayout* r = row({lbl("c")});
        // Four entries give three items, since the null one is skipped and leaves no gap in the
        // order. The second argument replaces the default margin of 18 with 0.
        std::unique_ptr<QFrame> c(card({a, nullptr, r, b}, 0));
        auto* cv = c->layout();
        QCOMPARE(cv->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(cv->count(), 3);
        QCOMPARE(cv->itemAt(0)->widget(), a);
        QCOMPARE(cv->itemAt(1)->layout(), r);
        QCOMPARE(cv->itemAt(2)->widget(), b);
        // A layout installed on a widget makes that widget the parent of what it holds, so
        // deleting the card frees the labels as well.
        QCOMPARE(a->parent(), c.get());
    }

    void row_layout()
    {
        QLabel* a = lbl("a");
        QLabel* b = lbl("b");
        // Gives four items: a, a fixed 12 px spacer for the number, b, and a stretch added at the
        // end. The null pointer adds nothing.
        std::unique_ptr<QHBoxLayout> r(row({a, 12, nullptr, b}));
        QVERIFY(r->parent() == nullptr);
        QCOMPARE(r->spacing(), 8);
        QCOMPARE(r->count(), 4);
        QCOMPARE(r->itemAt(0)->widget(), a);
        QVERIFY(r->itemAt(1)->spacerItem());
        QCOMPARE(r->itemAt(1)->spacerItem()->sizeHint().width(), 12);
        QCOMPARE(r->itemAt(1)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(r->itemAt(2)->widget(), b);
        QVERIFY(r->itemAt(3)->spacerItem());
        QCOMPARE(r->stretch(3), 1);
        // A layout that isn't installed on a widget doesn't own the widgets in it, so the test
        // deletes them itself.
        delete a;
        delete b;

        QLabel* c = lbl("c");
        // With false the closing stretch is left out: c, the spacer and d make three items, and
        // the last one is a widget.
        std::unique_ptr<QHBoxLayout> r2(row({c, 12, lbl("d")}, false));
        QCOMPARE(r2->count(), 3);
        QVERIFY(r2->itemAt(2)->widget());
        // The label "d" was made inside the call, so the layout item is the one way left to reach
        // and free it.
        delete r2->itemAt(2)->widget();
        delete c;
    }

    void pw_field_toggles()
    {
        std::unique_ptr<QLineEdit> e(pw_field("Master password"));
        QCOMPARE(e->placeholderText(), "Master password");
        QCOMPARE(e->echoMode(), QLineEdit::Password);
        const QList<QAction*> acts = e->actions();
        QCOMPARE(acts.size(), 1);
        QCOMPARE(acts[0]->text(), QString::fromUcs4(U"\U0001F441"));
        QCOMPARE(acts[0]->toolTip(), "Show / hide");
        // the field shows its actions by their icons only
        QVERIFY(!acts[0]->icon().isNull());
        e->setText("secret");
        // Position 3 lies inside the six letters, so a toggle that reset the cursor to 0 or moved
        // it to the end at 6 would show.
        e->setCursorPosition(3);
        acts[0]->trigger();
        QCOMPARE(e->echoMode(), QLineEdit::Normal);
        QCOMPARE(e->text(), "secret");
        QCOMPARE(e->cursorPosition(), 3);
        acts[0]->trigger();
        QCOMPARE(e->echoMode(), QLineEdit::Password);
        // The toggle isn't a swap of two values: from a third mode, NoEcho, it has to go to the
        // hidden Password mode and not reveal the text.
        e->setEchoMode(QLineEdit::NoEcho);
        acts[0]->trigger();
        QCOMPARE(e->echoMode(), QLineEdit::Password);
    }

    void painted_icon()
    {
        const QImage small = painted_logo(16).toImage();
        QCOMPARE(small.size(), QSize(16, 16));
        QCOMPARE(small.pixelColor(8, 0).alpha(), 0);     // above the rectangle
        QCOMPARE(small.pixelColor(0, 8).alpha(), 0);     // left of it
        QCOMPARE(small.pixelColor(8, 15).alpha(), 0);    // below: 12 px tall from y 2
        QCOMPARE(small.pixelColor(15, 8).alpha(), 0);
        QCOMPARE(small.pixelColor(3, 8).alpha(), 255);
        // Twelve pixels from y 2 cover rows 2 to 13, so this is the lowest painted row, and it has
        // to be fully opaque.
        QCOMPARE(small.pixelColor(8, 13).alpha(), 255);
        QVERIFY(small.pixelColor(2, 2).alpha() < 128);   // rounded corner

        const QImage big = painted_logo(64).toImage();
        // The two samples mirror each other on the diagonal, since 63 - 8 = 55, and so read both
        // ends of the colour gradient.
        const QColor tl = big.pixelColor(8, 8), br = big.pixelColor(55, 55);
        QVERIFY2(tl.green() > tl.red() && tl.green() > 120, qPrintable(tl.name()));   // green start
        QVERIFY2(br.red() > 180 && br.red() > br.green(), qPrintable(br.name()));     // pink end
        QVERIFY(big.pixelColor(2, 2).alpha() < 128);   // radius 15.36
        // White text in the middle.
        bool white = false;
        // Scans x 10 to 53 and y 24 to 39 and stops at the first hit. One nearly white pixel is
        // enough, so the test doesn't depend on the font's exact shapes.
        for (int x = 10; x < 54 && !white; ++x)
            for (int y = 24; y < 40 && !white; ++y) {
                const QColor c = big.pixelColor(x, y);
                white = c.red() > 240 && c.green() > 240 && c.blue() > 240;
            }
        QVERIFY(white);

        // Without the picture file logo_icon falls back to the painted logo, so its 64 px pixmap
        // has to match the sample taken above.
        QFile::remove(QDir(asset_dir()).filePath("tessary.png"));
        const QIcon ic = logo_icon();
        QVERIFY(!ic.isNull());
        QCOMPARE(ic.pixmap(64, 64).toImage().pixelColor(8, 8), tl);
    }

    void icon_and_banner_files()
    {
        QVERIFY(logo_banner(440).isNull());
        QVERIFY(logo_banner(206).isNull());
        {
            AssetFile f("tessary.png", solid(32, 32, QColor("#ff0000")));
            const QImage img = logo_icon(16).pixmap(32, 32).toImage();
            QCOMPARE(img.pixelColor(16, 16), QColor("#ff0000"));
        }
        {
            AssetFile f("keystead-logo.png", solid(880, 200, QColor("#00ff00")));
            // The width is given and the height follows the picture's proportions: 200 * 440 / 880
            // = 100.
            const QPixmap pm = logo_banner(440);
            QCOMPARE(pm.size(), QSize(440, 100));
            QCOMPARE(pm.toImage().pixelColor(10, 10), QColor("#00ff00"));
        }
        {
            AssetFile f("keystead-logo.png", QImage());   // exists, not a picture
            QVERIFY(logo_banner(440).isNull());
        }
    }

    void page_table()
    {
        QCOMPARE(PAGE_INFO.size(), 7);
        // QStringList compares in order, so this also fixes the order of the table: "page:about"
        // comes last, where sorted keys would put it first.
        QCOMPARE(PAGE_INFO.keys(), QStringList({"page:auth", "page:gen", "page:health", "page:transfer",
                                                "page:settings", "page:updates", "page:about"}));
        // These keys have no page head. The lookup has to answer with a null pointer, which
        // callers must test before they use it.
        for (const char* k : {"page:home", "all", "fav", "trash", "type:login", "folder:none", "folder:x"})
            QVERIFY(!PAGE_INFO.find(k));
        const PageHeadInfo* gen = PAGE_INFO.find("page:gen");
        QVERIFY(gen);
        QCOMPARE(gen->ic, QString::fromUcs4(U"\U0001F3B2"));
        QCOMPARE(gen->colour, "#a855f7");
        QCOMPARE(gen->title, "Password generator");
        QCOMPARE(PAGE_INFO.find("page:auth")->ic, QString(QChar(0x23F1)));
        QCOMPARE(PAGE_INFO.find("page:health")->ic, QString(QChar(0x2665)));
        QCOMPARE(PAGE_INFO.find("page:transfer")->title, "Import & export");
        QCOMPARE(PAGE_INFO.find("page:settings")->line,
                 "Vault file, Cloud sync, master password, recovery key, YubiKeys and this computer's settings.");
        QCOMPARE(PAGE_INFO.find("page:updates")->colour, "#3b82f6");
        QCOMPARE(PAGE_INFO.find("page:about")->colour, "#60a5fa");
        QCOMPARE(PAGE_INFO.find("page:about")->ic, QString(QChar(0x24D8)));
        // toUcs4 counts code points. An emoji such as U+1F3B2 takes two QChars, so size() on the
        // string itself would give 2 for a single sign.
        for (const auto& [k, v] : PAGE_INFO)
            QCOMPARE(v.ic.toUcs4().size(), 1);   // one code point, no variation selector

        QCOMPARE(TYPES.keys(), QStringList({"login", "card", "note"}));
        QCOMPARE(*TYPES.find("note"), "Secure note");
        QCOMPARE(*TYPES.find("login"), "Login");
        QCOMPARE(*TYPES.find("card"), "Card");
        QVERIFY(!TYPES.find("identity"));
    }

    void page_header()
    {
        qApp->setStyleSheet(STYLE);
        QWidget page;
        page.resize(360, 300);
        auto* v = new QVBoxLayout(&page);
        const PageHeadInfo& info = *PAGE_INFO.find("page:updates");
        // Six times 39 characters make 234, far more than fits on one line of a 360 px page, so
        // the label has to wrap.
        const QString long_line = QString("A long description that goes on and on ").repeated(6);
        QWidget* h = page_head(info.ic, info.colour, info.title, long_line);
        QVERIFY(h->parent() == nullptr);
        QCOMPARE(h->objectName(), QString());
        // From here the page owns the header; as the page lives on the stack, the header must not
        // be deleted by hand.
        v->addWidget(h);
        v->addStretch(1);
        page.show();
        // Positions and sizes are settled once the window is shown, so the geometry checks below
        // have to come after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        auto* hl = qobject_cast<QHBoxLayout*>(h->layout());
        QVERIFY(hl);
        QCOMPARE(hl->contentsMargins(), QMargins(0, 0, 0, 6));
        QCOMPARE(hl->spacing(), 14);
        auto* tile = qobject_cast<QLabel*>(hl->itemAt(0)->widget());
        QVERIFY(tile);
        QCOMPARE(tile->text(), info.ic);
        QCOMPARE(tile->size(), QSize(48, 48));
        QCOMPARE(tile->pos(), QPoint(0, 0));
        QCOMPARE(tile->alignment(), Qt::AlignCenter);
        QCOMPARE(tile->styleSheet(), "font-size: 18pt; color: #3b82f6; background: #10223d; "
                                     "border: 1px solid #3b82f6; border-radius: 14px;");
        auto* texts = hl->itemAt(1)->layout();
        QVERIFY(texts);
        // The text column takes the spare width, which leaves the tile at its 48 px.
        QCOMPARE(hl->stretch(1), 1);
        QCOMPARE(texts->spacing(), 2);
        auto* title = qobject_cast<QLabel*>(texts->itemAt(0)->widget());
        auto* line = qobject_cast<QLabel*>(texts->itemAt(1)->widget());
        QCOMPARE(title->text(), "Check for updates");
        QVERIFY(!title->wordWrap());
        QCOMPARE(title->styleSheet(), "font-size: 18pt; font-weight: 900; color: white;");
        QVERIFY(line->wordWrap());
        QCOMPARE(line->styleSheet(), "color: #8a9ab3; font-size: 10pt;");
        // The long line wraps: taller than one line, and the tile stays top left.
        QVERIFY(line->height() > 2 * line->fontMetrics().height());
        QVERIFY(line->width() < 360);
    }
};

// Makes the QApplication that widgets need before any of them is built. The moc file is included
// below because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
