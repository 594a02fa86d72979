// The tool pages' rules that need no widget: stored generator settings,
// the sentence estimate, the health lists, the authenticator order and
// key matching, the clipboard pixel packing and the abandonable child job.

#include <QtTest>

#include <atomic>
#include <thread>

#include "tests/pages/pagesfixture.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/pages/authrules.h"
#include "vellkeep/pages/gensettings.h"
#include "vellkeep/pages/healthrules.h"
#include "vellkeep/pages/scandialog.h"
#include "vellkeep/platform/childjob.h"
#include "vellkeep/platform/imageerror.h"
#include "vellkeep/platform/imagefile.h"
#include "vellkeep/tools/qrrequest.h"
#include "tests/tools/qrimages.h"
#include <QTemporaryDir>

using namespace vk;
using namespace vk::test;

namespace {

// Wraps entry data into a full record. The counter gives each record its own id, and a `deleted`
// value other than null marks it as trashed.
ItemRecord rec(Json d, bool trashed = false)
{
    static int n = 0;
    return make_record(Json{{"id", "id-" + std::to_string(++n)},
                            {"updated", 1},
                            {"deleted", trashed ? Json(5) : Json(nullptr)},
                            {"d", std::move(d)}});
}

// Keeps the order of the list, so the tests check sorting as well as membership. A record without
// a name still takes a place, as an empty text.
QStringList names(const std::vector<ItemRecord>& list)
{
    QStringList out;
    for (const ItemRecord& r : list)
        out << qs((*r)["d"].value("name", ""));
    return out;
}

// Puts the records through live_of first, so the rules are tested on its result and trashed
// records can be mixed into the input.
std::vector<ItemRecord> live(const std::vector<ItemRecord>& all) { return live_of(RecordList(all.begin(), all.end())); }

// QVERIFY returns from this helper only, so after a failure here the calling test still runs on.
void write_script(const QString& path, const QString& body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    // Closed before it is run: the text must be written out, and Linux refuses to start a file
    // that is still open for writing.
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

} // namespace

// Tests of plain functions, many of them driven by a table: the slot ending in _data fills the
// rows, and the slot of the same name runs once for each row. The last group goes further and
// starts real child processes, first the QR helper and then small shell scripts.
class TestPageRules : public QObject {
    Q_OBJECT
private slots:
    void gen_options_data()
    {
        QTest::addColumn<QString>("gen");
        QTest::addColumn<QString>("want");   // length,upper,lower,digits,symbols,avoid
        QTest::newRow("missing") << "null" << "20,1,1,1,1,1";
        QTest::newRow("empty") << "{}" << "20,1,1,1,1,1";
        // Stored settings may be any JSON. What is not an object is read as if nothing were
        // stored, without an error.
        QTest::newRow("not a record") << "[1,2]" << "20,1,1,1,1,1";
        QTest::newRow("avoid false") << R"({"avoid":false})" << "20,1,1,1,1,0";
        QTest::newRow("avoid_ambiguous is not read") << R"({"avoid_ambiguous":false})" << "20,1,1,1,1,1";
        // Reading does not clamp: 100 and, in the next row, 5 come out as stored, so code that
        // needs a range has to apply its own. Keys that are absent keep their defaults, here
        // lower, symbols and avoid.
        QTest::newRow("as stored, unclamped") << R"({"length":100,"upper":false,"digits":false})" << "100,0,1,0,1,1";
        QTest::newRow("short") << R"({"length":5})" << "5,1,1,1,1,1";
        // 1e300 does not fit an int; the length stops at 1000000000 instead of overflowing.
        QTest::newRow("huge length") << R"({"length":1e300})" << "1000000000,1,1,1,1,1";
        QTest::newRow("length as text") << R"({"length":"30"})" << "20,1,1,1,1,1";
    }
    void gen_options()
    {
        QFETCH(QString, gen);
        QFETCH(QString, want);
        const GeneratorOptions o = gen_options_of(Json::parse(u8(gen)));
        // All six options are joined into one text, so a failed row shows the whole result at
        // once.
        const QString got = QStringLiteral("%1,%2,%3,%4,%5,%6")
                                .arg(o.length)
                                .arg(int(o.upper))
                                .arg(int(o.lower))
                                .arg(int(o.digits))
                                .arg(int(o.symbols))
                                .arg(int(o.avoid_ambiguous));
        QCOMPARE(got, want);
    }

    void gen_record_is_whole_and_ordered()
    {
        GeneratorOptions o;
        o.length = 33;
        o.symbols = false;
        o.avoid_ambiguous = false;
        // Compared as text, which fixes the order of the keys too. Options left at their defaults
        // are written as well, and avoid_ambiguous is stored as "avoid", the key that
        // gen_options_of reads back.
        QCOMPARE(qs(gen_record(o).dump()),
                 QStringLiteral(R"({"length":33,"upper":true,"lower":true,"digits":true,"symbols":false,"avoid":false})"));
    }

    void gen_mode_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("mode");
        QTest::newRow("missing") << "{}" << "chars";
        QTest::newRow("null") << R"({"genMode":null})" << "chars";
        QTest::newRow("sentence") << R"({"genMode":"sentence"})" << "sentence";
        // Unknown words pass through unchanged and a number becomes its text. Only a missing or
        // null value falls back to "chars", so callers must cope with modes they don't know.
        QTest::newRow("other text") << R"({"genMode":"words"})" << "words";
        QTest::newRow("number") << R"({"genMode":3})" << "3";
    }
    void gen_mode()
    {
        QFETCH(QString, settings);
        QFETCH(QString, mode);
        QCOMPARE(gen_mode_of(Json::parse(u8(settings))), mode);
    }

    void sentence_estimate_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("hint");
        // The rows fit 3 bits a letter, about 3.3 an ASCII digit and 1 for anything else, rounded
        // down. Here 9 * 3 + 2 * 3.3 + 2 * 1 = 35.6, which gives 35.
        QTest::newRow("9 letters 2 digits 2 other") << "Mg3tjo7lf&G'b" << 35 << false;
        QTest::newRow("twenty digits") << "01234567890123456789" << 66 << false;
        // This row and the next sit on either side of the hint: 12 characters go without it, 11
        // get it.
        QTest::newRow("12 characters") << "abcdefghijkl" << 36 << false;
        QTest::newRow("11 characters") << "abcdefghijk" << 33 << true;
        QTest::newRow("accented letters") << QString::fromUtf8("\u00E9\u00E8\u00EA") << 9 << true;
        QTest::newRow("other digits count 1") << QString::fromUtf8("\u0663\u0664") << 2 << true;
        // QString holds such a character as two UTF-16 units. Counting units would give 2 bits
        // here instead of 1.
        QTest::newRow("outside the BMP is one character") << QString::fromUtf8("\U0001F600") << 1 << true;
        QTest::newRow("letter outside the BMP") << QString::fromUtf8("\U00010400") << 3 << true;
    }
    void sentence_estimate()
    {
        QFETCH(QString, password);
        QFETCH(int, bits);
        QFETCH(bool, hint);
        QCOMPARE(typed_sentence_bits(password), bits);
        const QString want = "~" + QString::number(bits) + " bits (estimate for a sentence you typed)"
            + (hint ? " - use a longer sentence (12+ words)" : "");
        // The caption must carry the same number as typed_sentence_bits, with the hint added only
        // for the rows that ask for it.
        QCOMPARE(typed_sentence_caption(password), want);
    }

    void generated_caption_data()
    {
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("chars");
        // The rows fit about 6.5 bits for a random character, rounded to the nearest whole: 45 /
        // 6.5 is 6.9 and shows as 7, where rounding down would show 6.
        QTest::newRow("58") << 58 << 9;
        QTest::newRow("39") << 39 << 6;
        QTest::newRow("45") << 45 << 7;
        QTest::newRow("52") << 52 << 8;
    }
    void generated_caption()
    {
        QFETCH(int, bits);
        QFETCH(int, chars);
        QCOMPARE(generated_sentence_caption(bits),
                 "About " + QString::number(bits) + " bits - like a random " + QString::number(chars)
                     + "-character password. Want stronger? Add your own words.");
    }

    void health_lists_of_a_vault()
    {
        Json card = new_item("card");
        card["name"] = "Visa";
        Json note = new_item("note");
        note["name"] = "Note";
        // No password, so it is missing from the logins and from the list without a second factor,
        // but its plain http address is still reported.
        Json http_nopw = login("Router", "", "", Json::array({"http://192.168.0.1"}));
        // A leading space and a scheme in capitals must not hide an http address. The password
        // differs from that of "Secure" in its last character only, so the two must not count as
        // reused.
        Json shouty = login("Shouty", "Zq8#vL2!pX9@wR4$", KEY, Json::array({" http://spaced", "HTTP://CAPS.example"}));
        Json secure = login("Secure", "Zq8#vL2!pX9@wR4&", KEY, Json::array({"https://a.example"}));
        const std::vector<ItemRecord> all = {
            rec(login("Mail", "hunter2")),
            rec(card),
            rec(login("Shop", "hunter2", "", Json::array({"http://shop.example", "http://shop.example/b"}))),
            rec(note),
            rec(login("Trashed", "hunter2"), true),
            rec(http_nopw),
            rec(shouty),
            rec(secure),
            rec(login("Case", "Hunter2")),
            rec(login("Space", "hunter2 ")),
            rec(login("", "hunter2")),
        };
        // The expected lists below follow vault order. The card, the note and the trashed login
        // appear in none of them, although the trashed one shares the reused password.
        const HealthLists h = health_lists(live(all));
        QCOMPARE(names(h.logins), QStringList({"Mail", "Shop", "Shouty", "Secure", "Case", "Space", ""}));
        // A trailing space lifts "hunter2 " to a fair score.
        QCOMPARE(names(h.weak), QStringList({"Mail", "Shop", "Case", ""}));
        // Passwords are compared exactly: "Hunter2" and "hunter2 " do not join the "hunter2"
        // group, and a password used once forms no group.
        QCOMPARE(h.reused.size(), size_t(1));
        QCOMPARE(names(h.reused[0]), QStringList({"Mail", "Shop", ""}));
        // "Shop" has two http addresses but is listed once.
        QCOMPARE(names(h.http), QStringList({"Shop", "Router", "Shouty"}));
        QCOMPARE(names(h.no2fa), QStringList({"Mail", "Shop", "Case", "Space", ""}));
    }

    void health_lists_tolerate_odd_records()
    {
        Json odd_login = Json{{"type", "login"}, {"name", "Bare"}};
        Json bad_uris = login("BadUris", "pw");
        // A number, a null and an object without an address: each is passed over, and the login
        // itself still counts.
        bad_uris["login"]["uris"] = Json::array({5, nullptr, Json::object()});
        Json no_type = Json{{"name", "NoType"}};
        // Passed in without live(), so health_lists itself meets these records. A login without
        // its "login" part, an entry without a type and null data are left out, and nothing is
        // thrown.
        const HealthLists h = health_lists({rec(odd_login), rec(bad_uris), rec(no_type), rec(Json(nullptr))});
        QCOMPARE(names(h.logins), QStringList({"BadUris"}));
        QCOMPARE(names(h.http), QStringList());
    }

    void code_order()
    {
        // b, A, c, a in vault order: A and a tie and keep their order.
        const std::vector<ItemRecord> all = {
            rec(login("b", "", KEY)),  rec(login("A", "", KEY)), rec(login("nokey")),
            rec(login("c", "", KEY)),  rec(login("a", "", KEY)), rec(login("gone", "", KEY), true),
            rec(login("", "", KEY)),   rec(Json{{"type", "card"}, {"name", "card"}, {"login", {{"totp", u8(KEY)}}}}),
            rec(login(QString::fromUtf8("\u00C9"), "", KEY)), rec(login("Z", "", KEY)),
        };
        // The order ignores case but follows no language: plain code order would put "Z" before
        // "a", and a dictionary would put the accented E near "e", not after "Z". The entry
        // without a key, the trashed one and the card holding a key are left out.
        QCOMPARE(names(code_entries(live(all))), QStringList({"", "A", "a", "b", "c", "Z", QString::fromUtf8("\u00C9")}));
    }

    void key_match_data()
    {
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("found");
        QTest::newRow("name equal in any case") << "Acme" << "" << "ACME";
        QTest::newRow("host substring") << "shop" << "" << "Store";
        QTest::newRow("short issuer, first host in order") << "ex" << "" << "Store";
        // "Acme Work" contains the word, but a name has to match as a whole; only hosts match by a
        // part.
        QTest::newRow("name must equal, not contain") << "Work" << "" << "";
        QTest::newRow("login with a key never matched") << "Keyed" << "" << "";
        QTest::newRow("trash, card and note never matched") << "Gone" << "" << "";
        QTest::newRow("account when no issuer") << "" << "bob@mail" << "bob@mail";
        QTest::newRow("account ignored with an issuer") << "Nobody" << "bob@mail" << "";
        QTest::newRow("nothing named") << "" << "" << "";
        // The address "BareHost.example/path" has no scheme, yet its host is still found, in any
        // case of letters.
        QTest::newRow("bare host text") << "bare" << "" << "Bare host";
    }
    void key_match()
    {
        QFETCH(QString, issuer);
        QFETCH(QString, account);
        QFETCH(QString, found);
        Json gone_card = new_item("card");
        gone_card["name"] = "Gone";
        Json gone_note = new_item("note");
        gone_note["name"] = "Gone";
        const std::vector<ItemRecord> all = {
            rec(login("Gone"), true),
            rec(gone_card),
            rec(gone_note),
            rec(login("Keyed", "", KEY)),
            rec(login("Acme Work")),
            rec(login("ACME")),
            rec(login("Store", "", "", Json::array({"mailto:x", "https://www.shop.example/login"}))),
            rec(login("Other", "", "", Json::array({"https://example.org"}))),
            rec(login("bob@mail")),
            rec(login("Bare host", "", "", Json::array({"BareHost.example/path"}))),
        };
        // key_search_word picks one word, the issuer if there is one and otherwise the account.
        // login_for_key sees only that word, so an unmatched issuer never falls back to the
        // account.
        const ItemRecord r = login_for_key(live(all), key_search_word(issuer, account));
        // No match gives a null record, which is tested before it is dereferenced.
        QCOMPARE(r ? qs((*r)["d"]["name"].get<std::string>()) : QString(), found);
    }

    void packed_rgb_drops_padding()
    {
        // Width 5: 15 bytes of pixels, lines padded to 16.
        QImage img(5, 3, QImage::Format_RGB888);
        QVERIFY(img.bytesPerLine() > 15);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                img.setPixel(x, y, qRgb(x * 10, y * 20, 7));
        const QByteArray packed = packed_rgb(img);
        // 5 * 3 pixels at 3 bytes each make 45; with the padding left in, it would be 48.
        QCOMPARE(packed.size(), 45);
        // The last pixel, x = 4 and y = 2, starts at byte (2 * 5 + 4) * 3 = 42. Its red is 4 * 10
        // and its green 2 * 20, so both are 40.
        QCOMPARE(uchar(packed[(2 * 5 + 4) * 3 + 0]), uchar(40));
        QCOMPARE(uchar(packed[(2 * 5 + 4) * 3 + 1]), uchar(40));
        const QImage back = image_from_rgb(5, 3, packed);
        // Both sides go to one format first, so the compare is about the pixels alone.
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), img.convertToFormat(QImage::Format_RGB32));

        // Four pixels take 12 bytes, already a multiple of 4, so these lines have no padding: 2 *
        // 12 = 24.
        QImage even(4, 2, QImage::Format_RGB888);
        even.fill(Qt::red);
        QCOMPARE(packed_rgb(even).size(), 24);
    }

    void rgb_image_checks_its_size()
    {
        // 2 * 2 pixels need 12 bytes, one more than given.
        QVERIFY_THROWS_EXCEPTION(ImageError, image_from_rgb(2, 2, QByteArray(11, 0)));
        QVERIFY_THROWS_EXCEPTION(ImageError, image_from_rgb(0, 2, QByteArray()));
        // -1 * -3 * 3 is 9, just the number of bytes given. Checking the product alone would let
        // this through, so the signs have to be checked too.
        QVERIFY_THROWS_EXCEPTION(ImageError, image_from_rgb(-1, -3, QByteArray(9, 0)));
    }

    // ---- the helper program and the abandonable job ----

    void qr_request_round_trip()
    {
        QImage grey(7, 3, QImage::Format_Grayscale8);
        grey.fill(200);
        // Marks the last pixel. A width of 7 is padded to 8 bytes a line, so padding left in the
        // request would shift this pixel and fail the compare.
        grey.setPixel(6, 2, qRgb(9, 9, 9));
        QImage back = qr_request_image(qr_request(grey));
        QCOMPARE(back.format(), QImage::Format_Grayscale8);
        QCOMPARE(back, grey);
        // Other formats travel as RGB; the alpha channel is dropped.
        QImage argb(5, 2, QImage::Format_ARGB32);
        argb.fill(qRgba(10, 20, 30, 40));
        back = qr_request_image(qr_request(argb));
        QCOMPARE(back.format(), QImage::Format_RGB888);
        QCOMPARE(back.pixel(4, 1), argb.convertToFormat(QImage::Format_RGB888).pixel(4, 1));
    }

    void qr_request_damaged_data()
    {
        QTest::addColumn<QByteArray>("request");
        // The pixels are never filled in: only the header and the total size matter here. Going by
        // the rows below, the request starts with four bytes of magic, then the two sizes at 4 and
        // 8 and the bytes per pixel at 12.
        const QByteArray ok = qr_request(QImage(2, 2, QImage::Format_Grayscale8));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << ok.left(ok.size() - 1);
        QTest::newRow("one byte more") << ok + "x";
        QTest::newRow("wrong magic") << QByteArray("XKQR") + ok.mid(4);
        QByteArray huge = ok;
        huge[4] = char(0xff);
        huge[5] = char(0xff);
        huge[8] = char(0xff);
        huge[9] = char(0xff);
        QTest::newRow("huge size") << huge;
        // Width times height past 2^63: once taken as a small picture.
        QByteArray wrap = ok;
        // Each size gets four equal bytes, so it reads as 0xF0F0F0F0 in either byte order.
        for (int i : {4, 5, 6, 7, 8, 9, 10, 11})
            wrap[i] = char(0xf0);
        QTest::newRow("sizes whose product overflows") << wrap + QByteArray(3, 'x');
        QByteArray bpp = ok;
        bpp[12] = 4;
        QTest::newRow("four bytes a pixel") << bpp;
    }
    void qr_request_damaged()
    {
        QFETCH(QByteArray, request);
        QVERIFY_THROWS_EXCEPTION(ImageError, qr_request_image(request));
    }

    void qr_answers()
    {
        const QStringList texts{"otpauth://totp/x?secret=JBSWY3DP", QString::fromUtf8("caf\u00E9"), ""};
        QCOMPARE(qr_answer_texts(qr_answer(texts)), texts);
        // No codes found is a valid answer and gives an empty list, which differs from a list
        // holding one empty text.
        QCOMPARE(qr_answer_texts(qr_answer({})), QStringList());
        try {
            // A failure travels through the same channel as the texts and is thrown again on the
            // reading side, with its wording intact.
            qr_answer_texts(qr_failure("The picture is too large to read."));
            QFAIL("no failure");
        } catch (const ImageError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("The picture is too large to read."));
        }
        QVERIFY_THROWS_EXCEPTION(ImageError, qr_answer_texts(QByteArray("0\xff\xff\xff\x7f")));
        // An empty reply throws as well, so a helper that wrote nothing is not taken for a picture
        // without codes.
        QVERIFY_THROWS_EXCEPTION(ImageError, qr_answer_texts(QByteArray()));
    }

    void helper_decodes_a_picture()
    {
        ChildJob job;
        const QString otp = "otpauth://totp/x?secret=JBSWY3DP";
        // The whole path at once: the picture is packed into a request, the helper program decodes
        // it in its own process, and its reply is unpacked here.
        const QByteArray answer = job.run(helper_program(QR_HELPER), qr_request(qr_encode(otp, 4)));
        QCOMPARE(qr_answer_texts(answer), QStringList{otp});
        ChildJob bad;
        QVERIFY_THROWS_EXCEPTION(ImageError, qr_answer_texts(bad.run(helper_program(QR_HELPER), "nonsense")));
    }

    void child_job_outcomes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("result");   // "=text": the answer; otherwise the failure
        QTest::newRow("answers its input") << "exec cat" << "=hello";
        // $$ is the shell's own process id, so the script kills itself with the signal.
        QTest::newRow("crashes") << "kill -SEGV $$" << "The picture couldn't be read.";
        QTest::newRow("exits with an error") << "exit 3" << "The picture couldn't be read.";
        // 5000 bytes against the limit of 1000 that the test passes to run().
        QTest::newRow("answers too much") << "head -c 5000 /dev/zero" << "The picture couldn't be read.";
        // An empty script means that no file is written, so the start itself fails, and with a
        // different message.
        QTest::newRow("no such program") << "" << "Couldn't start reading the picture.";
    }
    void child_job_outcomes()
    {
        QFETCH(QString, script);
        QFETCH(QString, result);
        QTemporaryDir dir;
        const QString path = dir.filePath("helper");
        if (!script.isEmpty())
            write_script(path, script);
        ChildJob job;
        try {
            const QByteArray got = job.run(path, "hello", 1000);
            // The "=" keeps answers apart from failures: if a script that should fail gives an
            // answer, the text starts with "=" and cannot equal the expected message.
            QCOMPARE("=" + QString::fromUtf8(got), result);
        } catch (const ChildJobError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), result);
        }
    }

    void child_job_cancel_ends_a_stuck_helper()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("stuck");
        // exec puts sleep in the shell's place, so ending the child ends the sleep too and leaves
        // no process behind.
        write_script(path, "exec sleep 600");
        auto job = std::make_shared<ChildJob>();
        // The thread only records how run() ended: 1 for a normal return, 2 for cancelled, 3 for
        // another failure. The check is made on the test's own thread.
        std::atomic<int> outcome{0};
        std::thread t([&] {
            try {
                job->run(path, "x");
                outcome = 1;
            } catch (const ChildJobError& e) {
                outcome = QString::fromUtf8(e.what()) == "Cancelled." ? 2 : 3;
            }
        });
        // Gives the thread time to start the helper, so that cancel() meets a run in progress.
        QTest::qWait(100);
        job->cancel();
        // Joined before any check: a failed check returns, and destroying a thread that is still
        // joinable ends the whole program. If cancel() did not work, this would wait for the full
        // sleep.
        t.join();
        QCOMPARE(outcome.load(), 2);
        // A cancelled job starts nothing more.
        QVERIFY_THROWS_EXCEPTION(ChildJobError, job->run(path, "x"));
    }
};

QTEST_MAIN(TestPageRules)
#include "test_pagerules.moc"
