// The generator settings travel inside a vault file: what the pages change
// in memory is in the file after the next save, and only then.

#include <QtTest>

#include <QCheckBox>
#include <QSlider>
#include <QTemporaryDir>

#include "tests/pages/pagesfixture.h"
#include "tests/support/vaultfixture.h"

using namespace vk;
using namespace vk::test;

namespace {

Json settings_on_disk(const QString& path)
{
    auto v = Vault::open(path, PASSWORD, {});
    return v->settings();
}

} // namespace

class TestGenFile : public QObject {
    Q_OBJECT
private slots:
    void settings_reach_the_file_with_the_next_save()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("gen.vellkeep");
        auto [vault, rk] = make_vault(path);
        Q_UNUSED(rk);
        {
            ItemsWindow f(vault);
            MainWindow& w = f.w();
            w.go("page:gen");
            page(w)->findChild<QSlider*>()->setValue(31);
            page(w)->findChildren<QCheckBox*>()[3]->setChecked(false);
            button(page(w), "Sentence")->click();
            page(w)->findChildren<QCheckBox*>()[0]->setChecked(false);
            // Nothing is saved by the pages themselves.
            QVERIFY(!settings_on_disk(path).contains("gen"));
            // Any change of the vault saves them along.
            w.save_guard([&] { w.v->put_item(login("Any")); });
        }
        const Json s = settings_on_disk(path);
        QCOMPARE(qs(s["gen"].dump()),
                 QString(R"({"length":31,"upper":true,"lower":true,"digits":true,"symbols":false,"avoid":true})"));
        QCOMPARE(qs(s["genMode"].get<std::string>()), QString("sentence"));
        QCOMPARE(qs(s["sentence"].dump()), QString(R"({"swaps":false,"punct":true})"));

        // Reopened, the page starts where it was left.
        auto again = Vault::open(path, PASSWORD, {});
        ItemsWindow g(again);
        g.w().go("page:gen");
        QVERIFY(label(page(g.w()), "Your sentence"));
        QVERIFY(!page(g.w())->findChildren<QCheckBox*>()[0]->isChecked());
        button(page(g.w()), "Random characters")->click();
        QCOMPARE(page(g.w())->findChild<QSlider*>()->value(), 31);
        QVERIFY(!page(g.w())->findChildren<QCheckBox*>()[3]->isChecked());
        // Locked without a save: the change of mode is lost.
        g.w().v->lock();
        QCOMPARE(qs(settings_on_disk(path)["genMode"].get<std::string>()), QString("sentence"));
    }
};

QTEST_MAIN(TestGenFile)
#include "test_genfile.moc"
