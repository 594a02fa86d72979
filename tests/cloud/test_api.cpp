// The service client against the stand-in service over real TLS: the
// address rules, the request form, cookies and the CSRF header, every
// failure row with its sentence, and two threads on one Api.

#include <QtTest>
// (No backslash-quote inside raw strings here: moc misreads them.)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "tests/support/standin.h"
#include "vellkeep/cloud/api.h"
#include "vellkeep/cloud/https.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"

using namespace vk;
using vk::test::StandIn;

namespace {

// The five redirect rows of failures_data share this text. One of them carries a JSON error in its
// body and still expects this sentence, so a redirect status wins over whatever the answer
// contains.
const QString SIGN_IN_PAGE = QStringLiteral(
    "The server sent a sign-in page instead of answering (its Pocket ID gate is blocking the app). "
    "Allow app access for /api.php on the server - see tessary-sso-v2.sh --app-access.");

// The sentence of a failed call, or "" when it succeeded.
QString failure_of(Api& api, const QString& action, const Json& body = Json(), double timeout = 30,
                   std::optional<int>* status = nullptr, Json* answer = nullptr)
{
    // Only a CloudError becomes a returned sentence; another exception type passes through and
    // fails the test. The two out parameters are written on failure alone, so after a successful
    // call they keep what the caller had in them.
    try {
        api.call(action, body, timeout);
    } catch (const CloudError& e) {
        // This copies the whole optional, so a failure without an HTTP status clears a value left
        // by an earlier call. A test can therefore reuse one variable for several calls.
        if (status)
            *status = e.status;
        if (answer)
            *answer = e.body;
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// A port on 127.0.0.1 on which nothing listens.
int closed_port()
{
    // The socket is bound but never put into listening state, and it is closed before the number
    // is returned. A connect to that port is then refused at once instead of waiting for a
    // time-out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to choose a free port. getsockname then writes the chosen number back
    // into the same struct.
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// An absent header comes back as null, which differs from a header sent with no content. Before
// sign-in the tests rely on this: x-csrf must equal "" while cookie must be null. Names are looked
// up in lower case.
Json header_of(const Json& entry, const char* name)
{
    const Json& h = entry["headers"];
    return h.contains(name) ? h[name] : Json();
}

// An account with a plain password check, signed in through "login".
const Json ACCOUNT = {
    {"email", "ada@example.org"},
    {"kdf", {{"type", "pbkdf2"}, {"iterations", 1000}}},
    {"salt", "c2FsdHNhbHRzYWx0c2FsdA=="},
    {"authHash", "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE="},
    {"protectedKey", "1.AAAAAAAAAAAAAAAA.AAAAAAAAAAAAAAAAAAAAAA=="},
};

// The authHash sent is the very string seeded for the account, so no key derivation runs here. The
// CSRF token arrives in the body of the answer and has to be handed to the Api by set_csrf; the
// session cookie needs no such step.
void sign_in(Api& api)
{
    const Json r = api.call("login", {{"email", ACCOUNT["email"]}, {"authHash", ACCOUNT["authHash"]}});
    api.set_csrf(qs(r["csrf"].get<std::string>()));
}

} // namespace

class TestApi : public QObject {
    Q_OBJECT

    std::unique_ptr<StandIn> svc;

private slots:
    void initTestCase() { svc = std::make_unique<StandIn>(); }
    void init()
    {
        // The reset has to come before the seed, so that the account is put into a fresh service.
        // It also ends faults that would otherwise go on, such as the "times":-1 one of the
        // dropped connection row, and empties the log that request_form counts from zero.
        svc->reset();
        svc->seed({{"accounts", Json::array({ACCOUNT})}});
    }
    void cleanupTestCase() { svc.reset(); }

    // ---- addresses ----

    void normalize_data()
    {
        // Each row fills either base or error and leaves the other empty; normalize() depends on
        // that to tell an accepted address from a refused one.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("error");
        const QString empty = QStringLiteral("Enter the Keystead server address.");
        const QString https_only = QStringLiteral("The server address must start with https://");
        // The moved-host rows are built from the first entry of MOVED(), so they follow the table
        // when it changes, but they need it to have at least one entry.
        const QString from = MOVED().begin()->first, to = MOVED().begin()->second;
        QTest::newRow("absent") << QString() << QString() << empty;
        QTest::newRow("blank") << "  \t " << QString() << empty;
        QTest::newRow("slash alone") << " / " << QString() << empty;
        QTest::newRow("bare host") << "  vault.example.org//  " << "https://vault.example.org" << QString();
        QTest::newRow("http refused") << "http://vault.example.org" << QString() << https_only;
        QTest::newRow("ftp refused") << "ftp://vault.example.org" << QString() << https_only;
        QTest::newRow("http localhost") << "http://localhost:8080/" << "http://localhost:8080" << QString();
        QTest::newRow("http loopback") << "http://127.0.0.1:8443" << "http://127.0.0.1:8443" << QString();
        // On loopback the address check lets other schemes through. They fail later, when a call
        // is made, as other_schemes_are_not_spoken shows.
        QTest::newRow("any scheme on loopback") << "ftp://127.0.0.1/" << "ftp://127.0.0.1" << QString();
        // The scheme is put in lower case, but the host keeps the capitals as typed. Code that
        // compares hosts can't assume a lower-case name in Api::server.
        QTest::newRow("capital scheme") << "HTTPS://Vault.Example.org" << "https://Vault.Example.org" << QString();
        QTest::newRow("capital loopback name") << "http://LOCALHOST:1" << "http://LOCALHOST:1" << QString();
        QTest::newRow("path kept") << "https://h.example/vault/" << "https://h.example/vault" << QString();
        QTest::newRow("query and fragment dropped")
            << "https://h.example/vault/?x=1#top" << "https://h.example/vault" << QString();
        QTest::newRow("parameters dropped") << "https://h.example/v;p=1" << "https://h.example/v" << QString();
        QTest::newRow("moved host") << from << "https://" + to << QString();
        // A moved host is recognised in any case and replaced, and the port and path survive. The
        // user name and password are dropped here, whereas the last row shows that they stay for a
        // host that hasn't moved.
        QTest::newRow("moved host, case, port, path, user")
            << "https://me:pw@" + from.toUpper() + ":8443/web/" << "https://" + to + ":8443/web" << QString();
        QTest::newRow("moved host, bad port") << "https://" + from + ":x1" << QString()
                                              << "The server address has a port that isn't a number from 0 to 65535.";
        QTest::newRow("user info kept elsewhere") << "https://me@h.example" << "https://me@h.example" << QString();
    }
    void normalize()
    {
        QFETCH(QString, typed);
        QFETCH(QString, base);
        QFETCH(QString, error);
        try {
            // A row that expects a refusal has an empty base, so this comparison alone would
            // accept an empty return value; the QVERIFY2 after it catches that. In the other
            // direction, an unexpected refusal fails in the handler, where its text is compared
            // with an empty error.
            QCOMPARE(normalize_server(typed), base);
            QVERIFY2(error.isEmpty(), "expected a refusal");
        } catch (const CloudError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
            // A refused address never led to a request, so there is no HTTP status to report.
            QVERIFY(!e.status);
        }
    }

    void api_fields()
    {
        Api api(" https://Host.example:8443/web/ ");
        QCOMPARE(api.server, QStringLiteral("https://Host.example:8443/web"));
        // The origin is scheme, host and port without the path, while server keeps /web and loses
        // only the blanks and the closing slash.
        QCOMPARE(api.origin(), QStringLiteral("https://Host.example:8443"));
        QCOMPARE(api.csrf(), QString());
        QVERIFY_THROWS_EXCEPTION(CloudError, Api("http://example.org"));
    }

    // ---- the request ----

    void request_form()
    {
        Api api(svc->base());
        api.call("ping");
        api.call("ping", Json::object());
        api.call("prelogin", {{"email", "ada@example.org"}});
        const Json log = svc->log();
        // The size is checked first because the lines below index entries 0 to 2. The size_t is
        // there because QCOMPARE wants the same type on both sides.
        QCOMPARE(log.size(), size_t(3));
        for (const Json& e : log) {
            QCOMPARE(e["method"], Json("POST"));
            QCOMPARE(e["path"], Json("/api.php"));
            QCOMPARE(header_of(e, "user-agent"), Json("Vellicorde Tessary desktop"));
            QCOMPARE(header_of(e, "content-type"), Json("application/json"));
            // Before sign-in the token goes out empty, but it goes out.
            QCOMPARE(header_of(e, "x-csrf"), Json(""));
            QVERIFY(header_of(e, "cookie").is_null());
        }
        // A call without a body sends {} just like one with an empty object, so the service gets a
        // JSON object either way.
        QCOMPARE(log[0]["body"], Json("{}"));
        QCOMPARE(log[1]["body"], Json("{}"));
        QCOMPARE(log[2]["json"], Json({{"email", "ada@example.org"}}));
        QCOMPARE(log[2]["action"], Json("prelogin"));
    }

    void action_name_is_encoded()
    {
        // Sent raw, the & would end the name and start a second action parameter with the value
        // ping. The log must show the whole text as one action, and the service must refuse it as
        // unknown.
        Api api(svc->base());
        QCOMPARE(failure_of(api, "no such&action=ping"), QStringLiteral("Unknown action."));
        QCOMPARE(svc->log()[0]["action"], Json("no such&action=ping"));
    }

    void cookies_and_token_travel()
    {
        Api api(svc->base());
        // Without a session the service refuses, with its own text.
        std::optional<int> status;
        QVERIFY(failure_of(api, "sync", Json(), 30, &status).contains("Signed out"));
        QCOMPARE(status, std::optional<int>(401));

        sign_in(api);
        QVERIFY(!api.csrf().isEmpty());
        QVERIFY(!api.cookies().empty());
        const Json sync = api.call("sync");
        QCOMPARE(sync["user"]["email"], ACCOUNT["email"]);
        const Json last = svc->log().back();
        QCOMPARE(header_of(last, "x-csrf"), Json(u8(api.csrf())));
        QVERIFY(header_of(last, "cookie").get<std::string>().find("keystead_session=") != std::string::npos);

        // The right cookie with a wrong token is refused too.
        const QString token = api.csrf();
        // Only the token is wrong now, and the status tells the two checks apart: 401 for a
        // missing session, 403 for a bad token. The sync after the token is restored shows that
        // the refusal didn't end the session.
        api.set_csrf("forged");
        QCOMPARE(failure_of(api, "sync", Json(), 30, &status), QStringLiteral("The request's CSRF token is wrong."));
        QCOMPARE(status, std::optional<int>(403));
        api.set_csrf(token);
        api.call("sync");

        // A second Api has no cookie of the first.
        Api other(svc->base());
        // The second Api gets a token that is valid for the first one's session, so the missing
        // cookie is the only reason left for the refusal.
        other.set_csrf(token);
        QVERIFY(failure_of(other, "sync").contains("Signed out"));

        // After logout the cookie is gone and the session ended.
        api.call("logout");
        QVERIFY(failure_of(api, "sync").contains("Signed out"));
        // The answer that removed the cookie removed it from the jar.
        for (const std::string& line : api.cookies())
            QVERIFY(line.find("keystead_session") == std::string::npos);
        // The last log entry is the sync sent after the logout. It must carry no cookie header at
        // all, not one with an empty value.
        QVERIFY(header_of(svc->log().back(), "cookie").is_null());
    }

    // ---- failures ----

    void failures_data()
    {
        QTest::addColumn<QString>("fault");   // JSON of the fault, action "ping"
        QTest::addColumn<QString>("message"); // "%1" stands for the server address
        QTest::addColumn<int>("status");      // 0: no status
        QTest::addColumn<QString>("body");    // JSON of CloudError.body
        QTest::newRow("301") << R"({"kind":"redirect","status":301})" << SIGN_IN_PAGE << 0 << "{}";
        QTest::newRow("302 with JSON") << R"({"kind":"raw","status":302,"body":"{\u0022error\u0022:\u0022x\u0022}"})" << SIGN_IN_PAGE
                                       << 0 << "{}";
        QTest::newRow("303") << R"({"kind":"redirect","status":303})" << SIGN_IN_PAGE << 0 << "{}";
        QTest::newRow("307") << R"({"kind":"redirect","status":307})" << SIGN_IN_PAGE << 0 << "{}";
        QTest::newRow("308") << R"({"kind":"redirect","status":308})" << SIGN_IN_PAGE << 0 << "{}";
        QTest::newRow("304 without body")
            << R"({"kind":"raw","status":304})"
            << "The server didn't answer like a Keystead server (HTTP 304). Check the address." << 0 << "{}";
        QTest::newRow("200 HTML")
            << R"({"kind":"raw","status":200,"body":"<html>hi</html>"})"
            << "The server didn't answer like a Keystead server (HTTP 200). Check the address." << 0 << "{}";
        QTest::newRow("404 HTML")
            << R"({"kind":"raw","status":404,"body":"<html>gone</html>"})"
            << "The server didn't answer like a Keystead server (HTTP 404). Check the address." << 0 << "{}";
        QTest::newRow("200 empty")
            << R"({"kind":"raw","status":200,"body":""})"
            << "The server didn't answer like a Keystead server (HTTP 200). Check the address." << 0 << "{}";
        QTest::newRow("500 HTML with error word")
            << R"({"kind":"raw","status":500,"body":"error"})"
            << "The server didn't answer like a Keystead server (HTTP 500). Check the address." << 0 << "{}";
        // When the answer is JSON, its error text becomes the message, and the status and the
        // whole object are passed on, extra members such as n included. The rows above, whose
        // answers can't be read, give no status and an empty object.
        QTest::newRow("400 with error") << R"({"kind":"status","status":400,"json":{"error":"Nope.","n":1}})"
                                        << "Nope." << 400 << R"({"error":"Nope.","n":1})";
        QTest::newRow("403 with error") << R"({"kind":"status","status":403,"json":{"error":"Signed out"}})"
                                        << "Signed out" << 403 << R"({"error":"Signed out"})";
        // An error that is absent, empty or null can't serve as a message, so this row and the
        // next two expect "HTTP" and the number instead.
        QTest::newRow("500 empty object") << R"({"kind":"status","status":500,"json":{}})" << "HTTP 500" << 500
                                          << "{}";
        QTest::newRow("500 empty error") << R"({"kind":"status","status":500,"json":{"error":""}})" << "HTTP 500"
                                         << 500 << R"({"error":""})";
        QTest::newRow("502 null error") << R"({"kind":"status","status":502,"json":{"error":null}})" << "HTTP 502"
                                        << 502 << R"({"error":null})";
        // A list is readable JSON, so the status is kept, but it isn't an object, so the body of
        // the failure is {} and not the list.
        QTest::newRow("409 list answer") << R"({"kind":"status","status":409,"json":[1,2]})" << "HTTP 409" << 409
                                         << "{}";
        // Nesting far deeper than the reader takes, as a hostile service might.
        QTest::newRow("deeply nested 200")
            << QString(R"({"kind":"raw","status":200,"body":"%1%2"})").arg(QString(100000, '['), QString(100000, ']'))
            << "The server didn't answer like a Keystead server (HTTP 200). Check the address." << 0 << "{}";
        // The nesting sits inside an error member, yet the answer counts as unreadable as a whole:
        // the row expects the sentence about the address and no status, not "HTTP 400".
        QTest::newRow("deeply nested 400")
            << QString(R"({"kind":"raw","status":400,"body":"{\u0022error\u0022:%1%2}"})")
                   .arg(QString(100000, '['), QString(100000, ']'))
            << "The server didn't answer like a Keystead server (HTTP 400). Check the address." << 0 << "{}";
        // With times at -1 the fault isn't used up by one request, so failures() skips its closing
        // ping for this row.
        QTest::newRow("dropped connection")
            << R"({"kind":"drop","times":-1})" << "Can't reach %1: connection closed without an answer" << 0 << "{}";
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(int, status);
        QFETCH(QString, body);
        Json spec = parse_json(fault.toStdString());
        spec["action"] = "ping";
        svc->fault(spec);
        Api api(svc->base());
        std::optional<int> got_status;
        Json got_body;
        // The call runs inside this comparison and fills got_status and got_body, so the two
        // checks below must stay after it. The address is put in only where the message has a %1.
        QCOMPARE(failure_of(api, "ping", Json(), 30, &got_status, &got_body),
                 message.contains("%1") ? message.arg(api.server) : message);
        QCOMPARE(got_status.value_or(0), status);
        QCOMPARE(got_body, parse_json(body.toStdString()));
        // The call after a one-off fault is answered normally again.
        if (!spec.contains("times"))
            QCOMPARE(api.call("ping")["version"], Json("1.4.11"));
    }

    void error_answer_of_200_is_returned()
    {
        // With status 200 an error member is ordinary data: the call returns the object and
        // doesn't throw.
        svc->fault({{"action", "ping"}, {"kind", "status"}, {"status", 200}, {"json", {{"error", "ignored"}}}});
        Api api(svc->base());
        QCOMPARE(api.call("ping"), Json({{"error", "ignored"}}));
    }

    // An answer of millions of tiny values would build a tree many times its
    // size: past the value budget it is refused like any unreadable answer,
    // and exactly the budget still reads.
    void answer_of_too_many_values_is_refused()
    {
        // Builds a JSON list of that many zeros: body(3) adds "0," twice and then "0]", which
        // gives [0,0,0] in 7 bytes. The argument must be at least 1, since body(0) also yields
        // [0].
        const auto body = [](std::size_t values) {
            QByteArray b;
            b.reserve(qsizetype(2 * values + 2));
            b += '[';
            for (std::size_t i = 1; i < values; ++i)
                b += "0,";
            b += "0]";
            return b;
        };
        const QByteArray over = body(Api::MAX_ANSWER_VALUES); // the array counts one more
        try {
            Api::read_answer(200, over);
            QFAIL("read");
        } catch (const CloudError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("The server didn't answer like a Keystead server (HTTP 200). Check the address."));
        }
        // The list itself takes one value of the budget, so MAX_ANSWER_VALUES - 1 zeros use it up
        // exactly. size() counts the elements alone.
        QCOMPARE(Api::read_answer(200, body(Api::MAX_ANSWER_VALUES - 1)).size(), Api::MAX_ANSWER_VALUES - 1);
    }

    void long_refusal_is_cut()
    {
        const std::string text(5000, 'x');
        svc->fault({{"action", "ping"}, {"kind", "status"}, {"status", 400}, {"json", {{"error", text}}}});
        Api api(svc->base());
        const QString msg = failure_of(api, "ping");
        // 1000 characters of the text are kept and the ellipsis adds one, as a QString counts it
        // as a single unit.
        QCOMPARE(msg.size(), 1001);
        QVERIFY(msg.endsWith(QStringLiteral("…")));
    }

    // A trickle slower than the time-out, and a service that answers late:
    // each wait for data is limited, and the reason says "timed out".
    void time_outs_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("reused");  // the connection already served a call
        const QString trickle = R"({"kind":"trickle","delay":2.5,"body":"{\u0022version\u0022:\u00221\u0022}"})";
        const QString late = R"({"kind":"stall","delay":3})";
        QTest::newRow("trickle") << trickle << false;
        QTest::newRow("late answer") << late << false;
        // A reused connection has no connect time of its own.
        QTest::newRow("trickle, reused connection") << trickle << true;
        QTest::newRow("late answer, reused connection") << late << true;
    }
    void time_outs()
    {
        QFETCH(QString, fault);
        QFETCH(bool, reused);
        Api api(svc->base());
        if (reused)
            api.call("ping");
        // The fault is set after the warm-up ping, which would otherwise run into it and leave no
        // reused connection to test.
        Json spec = parse_json(fault.toStdString());
        spec["action"] = "ping";
        svc->fault(spec);
        // The limit of 1 second lies well below the 2.5 and 3 second delays of the rows, so a slow
        // machine doesn't change the outcome.
        const QString msg = failure_of(api, "ping", Json(), 1);
        QCOMPARE(msg, "Can't reach " + api.server + ": read timed out");
    }

    // An action whose answer is lost may have taken effect: it is never
    // written a second time, on a fresh connection or a reused one, and the
    // failure reads as on a fresh connection. A connection that the server
    // closed while it sat idle is replaced before the request goes out.
    void sent_once_data()
    {
        QTest::addColumn<bool>("reused");   // an earlier call left the connection open
        QTest::addColumn<QString>("fault"); // fault kind on the call under test
        QTest::addColumn<QString>("error"); // "" when the call succeeds
        const QString lost = QStringLiteral("Can't reach %1: connection closed without an answer");
        QTest::newRow("answer lost, fresh connection") << false << "lost" << lost;
        QTest::newRow("answer lost, reused connection") << true << "lost" << lost;
        QTest::newRow("dropped unanswered, reused connection") << true << "drop" << lost;
        QTest::newRow("reused connection") << true << "" << "";
    }
    void sent_once()
    {
        QFETCH(bool, reused);
        QFETCH(QString, fault);
        QFETCH(QString, error);
        Api api(svc->base());
        if (reused)
            api.call("ping");
        if (!fault.isEmpty())
            svc->fault({{"action", "ping"}, {"kind", u8(fault)}});
        // The warm-up ping is wiped from the log, so the count below covers the call under test
        // alone. A count of 2 would mean that the request was written again after its answer was
        // lost.
        svc->clear_log();
        QCOMPARE(failure_of(api, "ping"), error.contains("%1") ? error.arg(api.server) : error);
        QCOMPARE(svc->log_of("ping").size(), size_t(1));
        // The next call goes through on a new connection.
        QCOMPARE(api.call("ping")["version"], Json("1.4.11"));
    }

    // The server ends a kept-alive connection after its answer; the next
    // call finds it closed before writing and takes a new one, once.
    void closed_idle_connection_is_replaced()
    {
        Api api(svc->base());
        svc->fault({{"action", "ping"}, {"kind", "close"}});
        api.call("ping");
        // This waits until the service reports the connection closed. Without it, the next call
        // could start while the connection is still open, and the test wouldn't reach the case it
        // is about.
        QTRY_COMPARE(svc->get("/_test/log")["closed"], Json(1));
        svc->clear_log();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(api.call("ping")["version"], Json("1.4.11"));
        // The first of the three calls meets the closed connection and the others follow on its
        // replacement. Three entries for three calls show that none was sent twice.
        QCOMPARE(svc->log_of("ping").size(), size_t(3));
    }

    // A server that takes the connection but never finishes the TLS
    // handshake: the connection never stood, so it is the connect that
    // timed out.
    void handshake_time_out()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // Nothing ever calls accept(). The kernel still completes the TCP connection from the
        // backlog, so the client gets as far as its TLS greeting and then waits for a reply that
        // never comes.
        QCOMPARE(::listen(fd, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        Api api("https://127.0.0.1:" + QString::number(ntohs(a.sin_port)));
        // The message is stored first so that the socket is closed before the comparison, which
        // leaves the function on a mismatch.
        const QString msg = failure_of(api, "ping", Json(), 1);
        ::close(fd);
        QCOMPARE(msg, "Can't reach " + api.server + ": connect timed out");
    }

    void refused_connection()
    {
        Api api("https://127.0.0.1:" + QString::number(closed_port()));
        QCOMPARE(failure_of(api, "ping"), "Can't reach " + api.server + ": connection refused");
    }

    void other_schemes_are_not_spoken()
    {
        // The port belongs to the running service, so a connection would succeed; the scheme alone
        // is what fails the call.
        Api api("ftp://127.0.0.1:" + QString::number(svc->port()));
        QCOMPARE(failure_of(api, "ping"), "Can't reach " + api.server + ": unsupported scheme");
        Api file_api("file://localhost/etc");
        QCOMPARE(failure_of(file_api, "ping"), "Can't reach " + file_api.server + ": unsupported scheme");
    }

    void certificates_are_checked_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("unknown CA") << int(StandIn::Mode::UnknownCa);
        QTest::newRow("other host name") << int(StandIn::Mode::WrongName);
    }
    void certificates_are_checked()
    {
        QFETCH(int, mode);
        // The braces matter: with round brackets this line would declare a function that takes a
        // Mode parameter named mode, and no service would start.
        StandIn other{StandIn::Mode(mode)};
        Api api(other.base());
        const QString msg = failure_of(api, "ping");
        QVERIFY2(msg.startsWith("The server's HTTPS certificate isn't valid: "), qPrintable(msg));
        // The fixed opening is 44 characters long, so more than 50 means that at least 7
        // characters of an actual reason follow it.
        QVERIFY(msg.size() > 50);
        // The trusted service still answers: trust was not switched off.
        QCOMPARE(Api(svc->base()).call("ping")["version"], Json("1.4.11"));
    }

    void plain_http_on_loopback()
    {
        StandIn plain(StandIn::Mode::Plain);
        // init() seeds only the shared service, so this separate one needs the account before
        // sign_in can work.
        plain.seed({{"accounts", Json::array({ACCOUNT})}});
        Api api(plain.base());
        QVERIFY(api.server.startsWith("http://127.0.0.1:"));
        sign_in(api);
        QCOMPARE(api.call("sync")["user"]["email"], ACCOUNT["email"]);
    }

    // One Api in calls on two threads at once, its token changed meanwhile.
    void two_threads_on_one_api()
    {
        Api api(svc->base());
        sign_in(api);
        const QString token = api.csrf();
        std::atomic<int> ok{0};
        std::atomic<int> failed{0};
        auto work = [&] {
            for (int i = 0; i < 40; ++i) {
                // An exception that leaves a thread's function ends the whole program, so failures
                // are counted here and compared on the main thread after both joins.
                try {
                    api.call("sync");
                    ++ok;
                } catch (const std::exception&) {
                    ++failed;
                }
                // The token written is the one already in use, so the calls stay valid whatever
                // the timing, and a failure points to the sharing itself. Two threads with 40
                // calls each give the 80 expected below.
                api.set_csrf(token);
            }
        };
        std::thread a(work), b(work);
        a.join();
        b.join();
        QCOMPARE(failed.load(), 0);
        QCOMPARE(ok.load(), 80);
    }

    // ---- key-derivation settings from the service ----

    void service_kdf_data()
    {
        QTest::addColumn<QString>("kdf");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("default") << R"({"type":"argon2id","iterations":3,"memory":65536,"parallelism":4})" << true;
        QTest::newRow("1 GiB, 10 passes, 16 lanes")
            << R"({"type":"argon2id","iterations":10,"memory":1048576,"parallelism":16})" << true;
        // Memory is counted in KiB: 1048576 of them are 1 GiB, which the row before still has
        // accepted, and this row is one over.
        QTest::newRow("memory over 1 GiB")
            << R"({"type":"argon2id","iterations":3,"memory":1048577,"parallelism":4})" << false;
        QTest::newRow("11 passes") << R"({"type":"argon2id","iterations":11,"memory":65536,"parallelism":4})"
                                   << false;
        QTest::newRow("17 lanes") << R"({"type":"argon2id","iterations":3,"memory":65536,"parallelism":17})" << false;
        QTest::newRow("0 passes") << R"({"type":"argon2id","iterations":0,"memory":65536,"parallelism":4})" << false;
        // Four lanes need at least 4 * 8 = 32, so 31 is the nearest value that must be refused.
        QTest::newRow("memory under 8 per lane")
            << R"({"type":"argon2id","iterations":1,"memory":31,"parallelism":4})" << false;
        QTest::newRow("memory as text") << R"({"type":"argon2id","iterations":3,"memory":"65536","parallelism":4})"
                                        << false;
        // This is the largest unsigned 64-bit number. Read into a signed type it would turn into
        // -1 and slip under the upper limit.
        QTest::newRow("huge number")
            << R"({"type":"argon2id","iterations":3,"memory":18446744073709551615,"parallelism":4})" << false;
        QTest::newRow("pbkdf2 600000") << R"({"type":"pbkdf2","iterations":600000})" << true;
        QTest::newRow("pbkdf2 10 million") << R"({"type":"pbkdf2","iterations":10000000})" << true;
        QTest::newRow("pbkdf2 over 10 million") << R"({"type":"pbkdf2","iterations":10000001})" << false;
        QTest::newRow("pbkdf2 0") << R"({"type":"pbkdf2","iterations":0})" << false;
        QTest::newRow("pbkdf2 fraction") << R"({"type":"pbkdf2","iterations":1.5})" << false;
        // The check sets limits for the types it knows and lets an unknown one pass, so code that
        // relies on it must still handle a type it can't derive with.
        QTest::newRow("unknown type left to the derivation") << R"({"type":"scrypt"})" << true;
    }
    void service_kdf()
    {
        QFETCH(QString, kdf);
        QFETCH(bool, accepted);
        bool ok = true;
        try {
            check_service_kdf(parse_json(kdf.toStdString()));
        } catch (const CloudError& e) {
            ok = false;
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("The Keystead server asked for key-derivation settings this app doesn't accept."));
        }
        QCOMPARE(ok, accepted);
    }
};

// The guiless main creates a QCoreApplication, so these tests need no display. The moc include
// below is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestApi)
#include "test_api.moc"
