// The feed check and the installer download against the stand-in update
// server over TLS: statuses, hostile bodies, redirects, time-outs, the
// download rules (reuse, size limit, truncation, broken connections) and the
// installer start.

#include <QtTest>

#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>

#include <sys/stat.h>

#include "tests/support/standin.h"
#include "tests/update/updfixture.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/platform/fileops.h"

using namespace vk;
using namespace vk::test;

namespace {

// Byte i of a pattern file is i mod 256 (as the stand-in makes it).
QByteArray pattern(qint64 n)
{
    // The fill can be skipped because the loop writes each byte. With n = 300, byte 255 is 0xFF
    // and byte 256 starts again at 0.
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(i & 0xFF);
    return b;
}

// Resident set size of this process in KiB.
long rss_kib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS:", tab, "12345 kB" loses its six-character label, then the blanks
    // around the rest, and the first word gives 12345.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

} // namespace

class TestNetwork : public QObject {
    Q_OBJECT

    std::unique_ptr<StandIn> svc;
    // Owns this test's key, temporary home and launcher record. It is built after svc because its
    // feed settings need the server's port.
    std::unique_ptr<UpdateEnv> env;

    // Reads the port from svc, so it must not be called before initTestCase has made the server.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(svc->port()); }
    QString prefix() const { return updater::URL_PREFIX(); }

    // Publishes `version` with this content (served in `mode`) and returns
    // its signed record.
    Json publish(const QString& version, const QByteArray& data, const Json& file_extra = Json::object(),
                 bool feed = true)
    {
        // The record describes `data` as given here. Whatever file_extra does to the answer later
        // leaves the record's size and hash alone, and that is how the failing downloads come to
        // disagree with their record.
        Json rec = env->key.signed_record(feed_record(prefix(), version, data));
        Json file = {{"name", ("Vellkeep-Setup-" + version + ".exe").toStdString()},
                     {"data", data.toBase64().toStdString()}};
        // Merged after the defaults, so an extra with the same key wins over them, and one such as
        // {"mode": "gzip"} is added beside name and data.
        for (const auto& [k, v] : file_extra.items())
            file[k] = v;
        // With feed false the seed carries a null in place of the record, but the file is still
        // listed.
        svc->seed({{"update", {{"feed", feed ? rec : Json()}, {"files", Json::array({file})}}}});
        return rec;
    }

    // Counts log entries by path alone, whatever their method or answer. Tests use it to prove
    // that a request was made or was saved.
    int gets_of(const QString& name)
    {
        int n = 0;
        for (const Json& e : svc->log())
            if (e["path"] == ("/tessarydesk/" + name).toStdString())
                ++n;
        return n;
    }

    // Asks the updater for the folder on each call, so the path follows the current test's TMPDIR.
    // The call also has the updater put the folder in order, which lets a test write to this path
    // before any download.
    QString dest(const QString& version) const
    {
        return updater::download_folder() + "/Vellkeep-Setup-" + version + ".exe";
    }
    // The name a download has while it is still coming in. It should be gone after a success and
    // after most of the failures below.
    QString part(const QString& version) const
    {
        return updater::download_folder() + "/Vellkeep-Setup-" + version + ".part";
    }

private slots:
    void initTestCase() { svc = std::make_unique<StandIn>(); }
    void init()
    {
        // Tests look at the whole log or at its last entry, so nothing of the test before may
        // remain in it.
        svc->reset();
        env = std::make_unique<UpdateEnv>(true, host());
    }
    // The env must be gone before the next init. There make_unique builds the new env before the
    // assignment destroys an old one, and the old destructor would then clear the launcher and
    // feed settings just set and put TMPDIR back.
    void cleanup() { env.reset(); }
    void cleanupTestCase() { svc.reset(); }

    // ---- the feed ----

    void feed_check_data()
    {
        // The rows run against 1.4.11 as the program's own version. A row with an error expects no
        // version found, and a row with neither means that there is no news.
        QTest::addColumn<QString>("published");   // version, "" for nothing
        QTest::addColumn<QByteArray>("fault");    // a fault on the feed, as JSON
        QTest::addColumn<QString>("text");        // the feed as raw text instead of a record
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("found");       // the version returned, "" for none
        QTest::newRow("newer") << "1.5.0" << QByteArray() << "" << "" << "1.5.0";
        QTest::newRow("same") << "1.4.11" << QByteArray() << "" << "" << "";
        QTest::newRow("same with .0") << "1.4.11.0" << QByteArray() << "" << "" << "";
        QTest::newRow("older") << "1.3.0" << QByteArray() << "" << "" << "";
        QTest::newRow("nothing published") << "" << QByteArray() << "" << "" << "";
        QTest::newRow("503") << "1.5.0" << QByteArray(R"({"kind": "status", "status": 503})") << ""
                             << "update feed answered HTTP 503" << "";
        QTest::newRow("403") << "1.5.0" << QByteArray(R"({"kind": "status", "status": 403})") << ""
                             << "update feed answered HTTP 403" << "";
        QTest::newRow("html") << "" << QByteArray() << "<html>maintenance</html>" << "update feed isn't JSON" << "";
        QTest::newRow("list") << "" << QByteArray() << "[1, 2]" << "update feed isn't a JSON object" << "";
        // A parser that goes one call deeper for each bracket could run out of stack on 100000 of
        // them. It has to end as an ordinary parse error.
        QTest::newRow("deep nesting") << "" << QByteArray() << QString(100000, '[') << "update feed isn't JSON"
                                      << "";
        // 2 << 20 is 2097152 blanks, or 2 MiB. Blanks alone aren't JSON either, so this error
        // shows that the size is judged before the text is parsed.
        QTest::newRow("too big") << "" << QByteArray() << QString(2 << 20, ' ') << "update feed is too big" << "";
        QTest::newRow("dropped") << "1.5.0" << QByteArray(R"({"kind": "drop"})") << ""
                                 << "can't reach 127.0.0.1 (connection closed without an answer)" << "";
        // The error names the scheme and not a refused connection, so the updater turns the target
        // down before it tries to connect to port 1.
        QTest::newRow("redirect to http")
            << "1.5.0" << QByteArray(Json{{"kind", "redirect"}, {"location", "http://127.0.0.1:1/tessarydesk/latest.json"}}.dump().c_str())
            << "" << "can't reach 127.0.0.1 (unsupported scheme)" << "";
        // The feed redirects to its own address. The fault is used up by the first request, so the
        // second one gets the record.
        QTest::newRow("redirect followed")
            << "1.5.0" << QByteArray(R"({"kind": "redirect", "location": "/tessarydesk/latest.json"})") << "" << ""
            << "1.5.0";
        // With times at -1 the fault doesn't run out, so the updater's own limit on redirects has
        // to end the loop.
        QTest::newRow("redirect loop")
            << "1.5.0" << QByteArray(R"({"kind": "redirect", "location": "/tessarydesk/latest.json", "times": -1})")
            << "" << "can't reach 127.0.0.1 (too many redirects)" << "";
    }
    void feed_check()
    {
        QFETCH(QString, published);
        QFETCH(QByteArray, fault);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(QString, found);
        // The content is a mere placeholder: a feed check reads the record and doesn't fetch the
        // installer.
        if (!published.isEmpty())
            publish(published, "setup");
        if (!text.isEmpty())
            svc->seed({{"update", {{"feedText", text.toStdString()}}}});
        // The rows give only the kind of fault. The path is added here because every one of them
        // is on the feed.
        if (!fault.isEmpty()) {
            Json f = parse_json(fault);
            f["path"] = "/tessarydesk/latest.json";
            svc->fault(f);
        }
        // Stays empty when check throws, so the comparison of `found` after it holds for the error
        // rows too.
        std::optional<Json> got;
        QCOMPARE(update_error([&] { got = updater::check(QStringLiteral("1.4.11")); }), error);
        QCOMPARE(got ? QString::fromStdString((*got)["version"].get<std::string>()) : QString(), found);
    }

    void the_feed_request_names_the_program()
    {
        publish("1.5.0", "setup");
        updater::check(QStringLiteral("1.4.11"));
        const Json log = svc->log();
        // One check makes exactly one request, with no probe before it and no second try.
        QCOMPARE(log.size(), size_t(1));
        QCOMPARE(log[0]["method"], Json("GET"));
        // The version in the header is the one passed to check.
        QCOMPARE(log[0]["headers"]["user-agent"], Json("Vellicorde Tessary 1.4.11"));
        QVERIFY(!log[0]["headers"].contains("cookie"));
    }

    void a_fake_feed_is_reported_even_without_news()
    {
        // The notes are changed after signing, so the signature no longer fits the record. The
        // version equals the running one: were versions compared first, the check would end
        // quietly with no news.
        Json rec = env->key.signed_record(feed_record(prefix(), "1.4.11", "setup"));
        rec["notes"] = "changed";
        svc->seed({{"update", {{"feed", rec}}}});
        QCOMPARE(update_error([] { updater::check(QStringLiteral("1.4.11")); }),
                 QString("the update's signature is NOT valid - ignored"));
        // Signed by another key.
        FeedKey other;
        // This signature does fit its record, but it was made with a key other than the one in the
        // feed settings.
        svc->seed({{"update", {{"feed", other.signed_record(feed_record(prefix(), "1.5.0", "setup"))}}}});
        QCOMPARE(update_error([] { updater::check(QStringLiteral("1.4.11")); }),
                 QString("the update's signature is NOT valid - ignored"));
    }

    void without_a_key()
    {
        // Replaces the settings UpdateEnv made: same host, empty key. The env's destructor clears
        // them again after the test.
        updater::set_feed_settings({host(), QString()});
        // Nothing published is not an error, even without a key.
        std::optional<Json> got;
        QCOMPARE(update_error([&] { got = updater::check(QStringLiteral("1.4.11")); }), QString());
        QVERIFY(!got);
        publish("1.5.0", "setup");
        // Once there is a record to verify, the missing key becomes an error, although the same
        // call passed on an empty feed.
        QCOMPARE(update_error([] { updater::check(QStringLiteral("1.4.11")); }), QString("no update key built in"));
    }

    void a_slow_feed_times_out()
    {
        // The delay of 3 is longer than the limit of 1 passed to check, so the wait for the body
        // must end in a time-out.
        svc->fault({{"path", "/tessarydesk/latest.json"}, {"kind", "trickle"}, {"body", "[1, 2, 3]"},
                    {"delay", 3}});
        QCOMPARE(update_error([] { updater::check(QStringLiteral("1.4.11"), 1); }),
                 QString("can't reach 127.0.0.1 (read timed out)"));
    }

    void a_server_that_is_not_there()
    {
        // Nothing is expected to listen on port 1. The key stays set, so the failure can only be
        // about the connection.
        updater::set_feed_settings({QStringLiteral("127.0.0.1:1"), env->key.public_b64url()});
        QCOMPARE(update_error([] { updater::check(QStringLiteral("1.4.11")); }),
                 QString("can't reach 127.0.0.1 (connection refused)"));
    }

    // ---- the download ----

    void fresh_download()
    {
        // 300000 bytes are more than four pieces of 65536, so the progress callback has to come at
        // least five times.
        const QByteArray data = pattern(300000);
        const Json rec = publish("1.5.0", data);
        std::vector<std::pair<qint64, qint64>> calls;
        const QString got = updater::download(rec, [&](std::int64_t n, std::int64_t size) { calls.emplace_back(n, size); });
        QCOMPARE(got, dest("1.5.0"));
        QCOMPARE(fileops::read_file(got), data);
        QVERIFY(!QFileInfo::exists(part("1.5.0")));
        QVERIFY(!calls.empty());
        qint64 last = 0;
        for (const auto& [n, size] : calls) {
            // The first number is the running total and not the size of a piece. It must grow on
            // each call, by at most 65536 bytes.
            QVERIFY(n > last && n - last <= 65536);
            QCOMPARE(size, qint64(data.size()));
            last = n;
        }
        QCOMPARE(last, qint64(data.size()));
        // None of the masked bits may be set, which keeps the folder's content from other users.
        QCOMPARE(QFileInfo(updater::download_folder()).permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        // The download request carries no User-Agent of the program's own.
        const Json log = svc->log();
        // The last log entry is the download. value() gives "" when the header is absent, so a
        // missing User-Agent passes as well.
        QVERIFY(!QString::fromStdString(log.back()["headers"].value("user-agent", "")).startsWith("Vellicorde"));
    }

    void a_matching_file_is_reused()
    {
        const QByteArray data = pattern(5000);
        const Json rec = publish("1.5.0", data);
        updater::download(rec);
        QCOMPARE(gets_of("Vellkeep-Setup-1.5.0.exe"), 1);
        QCOMPARE(updater::download(rec), dest("1.5.0"));
        // The count is still 1: the second call found a file on disk that matches the record and
        // asked the server for nothing.
        QCOMPARE(gets_of("Vellkeep-Setup-1.5.0.exe"), 1);
    }

    void a_stale_file_is_replaced_data()
    {
        QTest::addColumn<QByteArray>("stale");
        // The length agrees with the record, so only the hash can tell this file from the right
        // one. The other row differs in length already.
        QTest::newRow("same length, other content") << QByteArray(5000, 'x');
        QTest::newRow("other length") << QByteArray(17, 'x');
    }
    void a_stale_file_is_replaced()
    {
        QFETCH(QByteArray, stale);
        const QByteArray data = pattern(5000);
        const Json rec = publish("1.5.0", data);
        // Put under the final name before any download, so download must judge a file it didn't
        // write itself.
        fileops::write_file(dest("1.5.0"), stale);
        QCOMPARE(updater::download(rec), dest("1.5.0"));
        QCOMPARE(gets_of("Vellkeep-Setup-1.5.0.exe"), 1);
        QCOMPARE(fileops::read_file(dest("1.5.0")), data);
    }

    void failed_downloads_data()
    {
        // Each row changes how the server delivers a file whose record is right. part_left says
        // whether the .part file remains after the error.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("mode");     // file options, as JSON
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("part_left");
        const QString mismatch = "the download doesn't match latest.json (size/sha256) - deleted";
        QTest::newRow("one byte more") << qint64(200000) << QByteArray(R"({"mode": "extra"})")
                                       << "the download is bigger than latest.json says" << true;
        // The whole 11-byte body can arrive in one piece, so the limit must also hold for the very
        // first piece. Nothing may have been written by then, which leaves an empty .part file.
        QTest::newRow("one byte more, small") << qint64(10) << QByteArray(R"({"mode": "extra"})")
                                              << "the download is bigger than latest.json says" << true;
        // Here the answer ends in good order but lacks bytes, so only the comparison with the
        // record finds it. In the "connection lost" row the transfer itself reports the break.
        QTest::newRow("ends early") << qint64(200000) << QByteArray(R"({"mode": "short"})") << mismatch << false;
        QTest::newRow("other content") << qint64(200000) << QByteArray(R"({"mode": "other"})") << mismatch << false;
        QTest::newRow("connection lost") << qint64(400000) << QByteArray(R"({"mode": "cut"})")
                                         << "download failed (answer cut short)" << false;
        QTest::newRow("404") << qint64(100) << QByteArray(R"({"mode": "status", "status": 404})")
                             << "download answered HTTP 404" << false;
        QTest::newRow("500") << qint64(100) << QByteArray(R"({"mode": "status", "status": 500})")
                             << "download answered HTTP 500" << false;
        QTest::newRow("redirect to http")
            << qint64(100) << QByteArray(Json{{"mode", "redirect"}, {"location", "http://127.0.0.1:1/x.exe"}}.dump().c_str())
            << "download failed (unsupported scheme)" << false;
        // The stall comes after 70000 bytes, past the first 65536, so the time-out strikes a
        // download that is under way.
        QTest::newRow("stalls") << qint64(200000) << QByteArray(R"({"mode": "stall", "after": 70000, "delay": 4})")
                                << "download failed (read timed out)" << false;
    }
    void failed_downloads()
    {
        QFETCH(qint64, size);
        QFETCH(QByteArray, mode);
        QFETCH(QString, error);
        QFETCH(bool, part_left);
        // Host and key stay as UpdateEnv set them. The third value, which UpdateEnv leaves at its
        // default, is set to 1 for these rows.
        updater::set_feed_settings({host(), env->key.public_b64url(), 1});
        const QByteArray data = pattern(size);
        const Json rec = publish("1.5.0", data, parse_json(mode));
        QCOMPARE(update_error([&] { updater::download(rec); }), error);
        // The final name must stay free after every failure, since a file found there is a
        // candidate for reuse.
        QVERIFY(!QFileInfo::exists(dest("1.5.0")));
        QCOMPARE(QFileInfo::exists(part("1.5.0")), part_left);
        if (part_left) {
            // What came before the piece that passed the limit, all of it right.
            const QByteArray kept = fileops::read_file(part("1.5.0"));
            // The surplus byte must not have reached the disk, so the kept part is at most `size`
            // long and is a true beginning of the data.
            QVERIFY(kept.size() <= size);
            QCOMPARE(kept, data.left(kept.size()));
            // The next download of that release empties it.
            svc->seed({{"update", {{"files", Json::array({{{"name", "Vellkeep-Setup-1.5.0.exe"},
                                                          {"data", data.toBase64().toStdString()}}})}}}});
            // The same record now meets a correct file. Success shows that the leftover bytes
            // weren't kept in front of the new ones. The seed needs no feed, as download gets the
            // record as an argument.
            QCOMPARE(updater::download(rec), dest("1.5.0"));
            QVERIFY(!QFileInfo::exists(part("1.5.0")));
        }
    }

    void memory_stays_flat_on_100_MB()
    {
        constexpr qint64 SIZE = 100LL << 20;
        QCryptographicHash h(QCryptographicHash::Sha256);
        const QByteArray block = pattern(65536);
        // 1600 rounds of 65536 bytes make 104857600. The block length is a multiple of 256, so the
        // pattern runs on across blocks and the hash equals that of the whole file, without
        // holding 100 MB here.
        for (qint64 done = 0; done < SIZE; done += block.size())
            h.addData(block);
        // Made for empty content first, then given the real hash and size. Signing must come last,
        // because it covers both.
        Json rec = feed_record(prefix(), "1.5.0", QByteArray());
        rec["sha256"] = h.result().toHex().toStdString();
        rec["size"] = SIZE;
        rec = env->key.signed_record(rec);
        svc->seed({{"update", {{"feed", rec}, {"files", Json::array({{{"name", "Vellkeep-Setup-1.5.0.exe"},
                                                                     {"size", SIZE}}})}}}});
        const long before = rss_kib();
        long peak = before;
        const QString got = updater::download(rec, [&](std::int64_t n, std::int64_t) {
            // The mask gives n modulo 4 MiB. Steps are at most 65536 bytes, so each 4 MiB mark
            // yields a sample: n = 4194304 gives 0 and is measured, n = 4259840 gives 65536 and is
            // not. This saves reading /proc at every piece.
            if ((n & ((4 << 20) - 1)) < 65536)
                peak = std::max(peak, rss_kib());
        });
        QCOMPARE(QFileInfo(got).size(), SIZE);
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer holds freed memory back on purpose; the
        // bound means nothing there.
        Q_UNUSED(before);
        Q_UNUSED(peak);
#else
        // The bound is 5 MiB for a 100 MiB file, so a download that collects the body in memory
        // fails by far.
        QVERIFY2(peak - before < 5 * 1024, qPrintable(QString("grew by %1 KiB").arg(peak - before)));
#endif
        QFile::remove(got);
    }

    void redirects_within_https_are_followed()
    {
        const QByteArray data = pattern(1000);
        Json rec = env->key.signed_record(feed_record(prefix(), "1.5.0", data));
        // The first name only redirects and the second holds the data. The saved file is still
        // named after the record's version and not after the address that answered last.
        svc->seed({{"update",
                    {{"feed", rec},
                     {"files", Json::array({{{"name", "Vellkeep-Setup-1.5.0.exe"}, {"mode", "redirect"},
                                             {"location", "/tessarydesk/Vellkeep-Setup-1.5.0.1.exe"}},
                                            {{"name", "Vellkeep-Setup-1.5.0.1.exe"},
                                             {"data", data.toBase64().toStdString()}}})}}}});
        QCOMPARE(updater::download(rec), dest("1.5.0"));
        QCOMPARE(fileops::read_file(dest("1.5.0")), data);
    }

    void content_encoding_is_undone()
    {
        const QByteArray data = pattern(100000);
        // The record's size and hash are those of the plain 100000 bytes, so download must unpack
        // the answer before it compares them.
        const Json rec = publish("1.5.0", data, Json{{"mode", "gzip"}});
        QCOMPARE(updater::download(rec), dest("1.5.0"));
        QCOMPARE(fileops::read_file(dest("1.5.0")), data);
    }

    void the_address_is_checked_again()
    {
        Json rec = publish("1.5.0", "setup");
        // The address still begins with the right prefix, so comparing beginnings alone would
        // accept it, but "../" leads out of that folder.
        rec["url"] = (prefix() + "../Vellkeep-Setup-1.5.0.exe").toStdString();
        QCOMPARE(update_error([&] { updater::download(rec); }), QString("the update points outside the Keystead feed"));
        QCOMPARE(gets_of("Vellkeep-Setup-1.5.0.exe"), 0);
    }

    void the_download_folder_must_be_private()
    {
        const QString dir = updater::download_folder();
        ::chmod(QFile::encodeName(dir).constData(), 0777);
        // Called for its effect: it must take a folder that others can open and set it back to
        // 0700.
        updater::download_folder();
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
        // A link in its place is refused.
        QVERIFY(QDir(dir).removeRecursively());
        const QString elsewhere = env->home.path("elsewhere");
        QDir().mkpath(elsewhere);
        QVERIFY(QFile::link(elsewhere, dir));
        // The text after "other: " comes from a plain exception and not an UpdateError, so only
        // the first seven characters are compared.
        QCOMPARE(update_error([] { updater::download_folder(); }).left(7), QString("other: "));
        // Removes the link and not the folder it points to.
        QFile::remove(dir);
    }

    // ---- the installer start ----

    void install_checks_the_file_once_more()
    {
        const QByteArray data = pattern(3000);
        const Json rec = publish("1.5.0", data);
        const QString setup = updater::download(rec);
        updater::install(setup, rec);
        QCOMPARE(env->launches().size(), size_t(1));
        QCOMPARE(env->launches()[0].path, setup);
        QVERIFY(env->launches()[0].args.endsWith(" /CURRENTUSER"));

        // Replaced by another file after the download: refused.
        fileops::write_file(setup + ".new", QByteArray(3000, 'x'));
        fileops::replace(setup + ".new", setup);
        QCOMPARE(update_error([&] { updater::install(setup, rec); }),
                 QString("the downloaded installer changed on disk - not running it"));
        // Still the one launch from before: the refusal came before the launcher was called.
        QCOMPARE(env->launches().size(), size_t(1));
        // Gone altogether: a file-system failure, passed on as it is.
        QFile::remove(setup);
        QVERIFY(update_error([&] { updater::install(setup, rec); }).startsWith("other: "));
    }

    void without_a_launcher_the_start_says_why()
    {
        const QByteArray data = pattern(300);
        const Json rec = publish("1.5.0", data);
        const QString setup = updater::download(rec);
        // Takes away the recording launcher that UpdateEnv installed. The env's destructor clears
        // it once more, which does no harm.
        set_installer_launcher({});
        QCOMPARE(update_error([&] { updater::install(setup, rec); }),
                 QString("other: installing an update needs the Windows installer, which this build can't start"));
    }
};

// No widgets are used here, so the tests run without a GUI application and need no display.
QTEST_GUILESS_MAIN(TestNetwork)
#include "test_network.moc"
