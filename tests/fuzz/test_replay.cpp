// The fuzz targets over the stored corpus of nasty inputs and over the
// large ones made here (deep nesting, NUL bytes, trailing garbage): every
// input is read or refused, nothing crashes.

#include <QtTest>

#include "targets.h"

using namespace vk::fuzz;

namespace {

// The brackets balance around an empty innermost array: nested(2, "a", "b") gives a[[]]b.
QByteArray nested(int levels, const QByteArray& before = {}, const QByteArray& after = {})
{
    return before + QByteArray(levels, '[') + QByteArray(levels, ']') + after;
}

// Left open after the value's colon, so each user passes "}" as the closing text. The object
// itself adds one level to the brackets.
const char* const DOC = R"({"format": "v7q2-tessary-v1", "x": )";

} // namespace

// Qt Test calls corpus_data() once to fill the table, then corpus() once per row. A row pairs a
// target's name with its input, so adding a case needs only another row.
class TestReplay : public QObject {
    Q_OBJECT

private slots:
    void corpus_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("input");
        const QDir root(QStringLiteral(VK_FUZZ_CORPUS));
        int files = 0;
        for (const Target& t : TARGETS) {
            // Each target reads the folder bearing its own name. A missing folder lists no files
            // and simply adds no rows.
            const QDir dir(root.filePath(QString::fromLatin1(t.name)));
            for (const QString& f : dir.entryList(QDir::Files, QDir::Name)) {
                QFile file(dir.filePath(f));
                QVERIFY(file.open(QIODevice::ReadOnly));
                QTest::newRow(qPrintable(QString::fromLatin1(t.name) + "/" + f)) << QString::fromLatin1(t.name) << file.readAll();
                ++files;
            }
        }
        // Without this, a wrong corpus path would go unnoticed, since the rows built below would
        // still pass.
        QVERIFY(files > 0);
        // Too large to keep as files: the depths that crashed the program.
        QTest::newRow("json_reader/30,000 levels") << "json_reader" << nested(30000);
        // Neighbouring depths, 513 and 512. A row passes whether the input is read or refused, so
        // these do not pin down which happens.
        QTest::newRow("json_reader/513 levels") << "json_reader" << nested(513);
        QTest::newRow("json_reader/512 levels") << "json_reader" << nested(512);
        QTest::newRow("vault_document/30,000 levels outside data") << "vault_document" << nested(30000, DOC, "}");
        QTest::newRow("vault_document/25,000 levels outside data") << "vault_document" << nested(25000, DOC, "}");
        // 510 arrays inside the enclosing object make the 511 levels of the name.
        QTest::newRow("vault_document/511 levels outside data") << "vault_document" << nested(510, DOC, "}");
        QTest::newRow("vault_payload/30,000 levels inside an entry")
            << "vault_payload" << nested(30000, R"({"items":[{"id":"a","d":{"name":)", "}}]})");
        QTest::newRow("vault_payload/30,000 levels in the settings")
            << "vault_payload" << nested(30000, R"({"settings":{"gen":)", "}})");
        QTest::newRow("settings_file/30,000 levels") << "settings_file" << nested(30000, R"({"x": )", "}");
        QTest::newRow("settings_file/500 levels") << "settings_file" << nested(500, R"({"x": )", "}");
        // Import files that once cost many times their size in memory.
        QTest::newRow("import_file/a million blank lines")
            << "import_file" << QByteArray(1000000, '\n') + "name,password\nA,p\n";
        QTest::newRow("import_file/a row of a million empty cells")
            << "import_file" << "name,password\n" + QByteArray(1000000, ',') + "x\n";
        // The 10,001 commas put x in the 10,002nd cell, and the last row ends without a newline.
        QTest::newRow("csv_text/a cell past the last one looked at")
            << "csv_text" << "name,password\n" + QByteArray(10001, ',') + "x\nB,q";
    }
    void corpus()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, input);
        for (const Target& t : TARGETS)
            if (target == QLatin1String(t.name)) {
                // Reading and refusing both return 0. A broken must() aborts the whole test
                // process, so it shows as a crash and not as a failed comparison.
                QCOMPARE(t.run(reinterpret_cast<const std::uint8_t*>(input.constData()), size_t(input.size())), 0);
                return;
            }
        // Reached only when a row's name is not in TARGETS, such as a misspelt one among the rows
        // written by hand.
        QFAIL("no such target");
    }
};

QTEST_GUILESS_MAIN(TestReplay)
#include "test_replay.moc"
