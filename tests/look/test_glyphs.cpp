// Every symbol the screens show has a font: the page table, the entry kinds
// and every text found in the real widget trees of the start window, the
// main window on each of its pages, list views, detail panes and editors,
// and the program's own dialogs. A new page or symbol without a font on
// this computer fails here.

#include <QtTest>

#include <QApplication>
#include <QDialog>
#include <QStackedWidget>

#include "tests/items/itemsfixture.h"
#include "tests/look/glyphwalk.h"
#include "tests/look/samplevault.h"
#include "tests/support/modal.h"
#include "tests/support/temphome.h"
#include "vellkeep/items/entrylist.h"
#include "vellkeep/mainwin/mainwindow.h"
#include "vellkeep/shell/ui.h"
#include "vellkeep/start/startwindow.h"

using namespace vk;
using test::ShownText;

namespace {

QString hex(char32_t c)
{
    return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

// Fails with every text that has a symbol no installed font can draw.
void verify_drawable(const std::vector<ShownText>& texts)
{
    QVERIFY(!texts.empty());
    QStringList bad;
    for (const ShownText& t : texts) {
        const std::vector<char32_t> missing = test::missing_glyphs(t.text, t.font);
        if (missing.empty())
            continue;
        QStringList cps;
        for (char32_t c : missing)
            cps << hex(c);
        bad << cps.join(' ') + QStringLiteral(" in \"") + t.text.left(60) + QStringLiteral("\" at ") + t.where;
    }
    QVERIFY2(bad.isEmpty(), qPrintable(QStringLiteral("\n") + bad.join('\n')));
}

} // namespace

class TestGlyphs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { apply_look(*qApp); }

    void the_check_sees_a_missing_glyph()
    {
        const QFont f = QApplication::font();
        QVERIFY(test::missing_glyphs(QStringLiteral("Abc 123"), f).empty());
        // A private-use code point has a glyph in no installed font.
        const std::vector<char32_t> m = test::missing_glyphs(QString::fromUcs4(U"a\U0010FFFDb"), f);
        QCOMPARE(m.size(), size_t(1));
        QCOMPARE(uint(m[0]), 0x10FFFDu);
        // Joiners and variation selectors need no glyph of their own.
        QVERIFY(test::missing_glyphs(QString::fromUcs4(U"\u2764\uFE0F\u200D"), f).empty());
    }

    void page_table_and_kinds()
    {
        std::vector<ShownText> texts;
        QWidget host;
        for (const auto& [key, info] : PAGE_INFO) {
            // The header as the pages show it, with the fonts its style gives.
            QWidget* head = page_head(info.ic, info.colour, info.title, info.line);
            head->setParent(&host);
            head->ensurePolished();
            test::collect_texts(head, key, texts);
        }
        for (const auto& [kind, name] : TYPES)
            texts.push_back({name, QApplication::font(), QStringLiteral("TYPES ") + kind});
        verify_drawable(texts);
    }

    void start_window()
    {
        test::TempHome home;
        Prefs prefs;
        StartWindow sw(prefs);
        sw.show();
        std::vector<ShownText> texts;
        for (const QString& mode : {QStringLiteral("local"), QStringLiteral("cloud")}) {
            sw.set_mode(mode);
            test::collect_texts(&sw, QStringLiteral("start ") + mode, texts);
        }
        sw.show_create();
        test::collect_texts(&sw, QStringLiteral("start create"), texts);
        sw.show_recover();
        test::collect_texts(&sw, QStringLiteral("start recover"), texts);
        verify_drawable(texts);
    }

    void main_window_pages_lists_and_editors()
    {
        test::ItemsWindow h;
        const test::SampleIds ids = test::fill_sample(h.v);
        MainWindow& w = h.w();
        std::vector<ShownText> texts;
        // Every page the window can switch to, the ones added later included.
        QStringList keys{QStringLiteral("page:home")};
        for (const auto& [key, info] : PAGE_INFO)
            keys << key;
        for (const QString& key : keys) {
            w.go(key);
            test::collect_texts(&w, key, texts);
        }
        for (const QString& key : {QStringLiteral("all"), QStringLiteral("trash"), QStringLiteral("fav")}) {
            w.go(key);
            for (int i = 0; i < w.items->count(); ++i) {
                w.items->setCurrentRow(i);
                test::collect_texts(&w, key + QStringLiteral(" detail"), texts);
            }
        }
        w.go(QStringLiteral("all"));
        for (const QString& id : {ids.login, ids.card, ids.note}) {
            w.edit(id);
            test::collect_texts(&w, QStringLiteral("editor"), texts);
        }
        for (const auto& [kind, name] : TYPES) {
            w.edit(QString(), kind);
            test::collect_texts(&w, QStringLiteral("new ") + kind, texts);
        }
        w.toast(QStringLiteral("Saved"));
        test::collect_texts(&w, QStringLiteral("toast"), texts);
        verify_drawable(texts);
    }

    void own_dialogs()
    {
        test::TempHome home;
        std::vector<ShownText> texts;
        RecoveryKeyDialog rec(nullptr, QStringLiteral("ABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567-89AB-CDEF-GHJK-MNPQ-RSTV-WXYZ"),
                              home.path(QStringLiteral("v.vellkeep")));
        rec.show();
        test::collect_texts(&rec, QStringLiteral("recovery key"), texts);
        test::on_modal([&](QWidget* d) {
            test::collect_texts(d, QStringLiteral("password prompt"), texts);
            qobject_cast<QDialog*>(d)->reject();
        });
        run_password_prompt(nullptr, QStringLiteral("Current master password"), QStringLiteral("To change it"));
        verify_drawable(texts);
    }
};

QTEST_MAIN(TestGlyphs)
#include "test_glyphs.moc"
