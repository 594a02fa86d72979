/*
 * Turns a typed server address into a base URL and sends service actions to it, giving back
 * decoded JSON or throwing CloudError. Api's constructor runs normalize_server, which splits the
 * text with parse_address; call() then builds a request from that base and the current CSRF token,
 * sends it through the session and leaves the verdict on status and body to read_answer. The mutex
 * here covers the token, while the cookies live in the session. TwoStepInfo carries the Api and
 * the wrap key from the first sign-in step to the second, so both steps use one session.
 */
#include "vellkeep/cloud/api.h"

#include <openssl/crypto.h>

#include "vellkeep/cloud/https.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/jsonget.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"

#ifndef VK_MOVED_FROM
// The build can set both host names; these values apply only when it doesn't define them.
#define VK_MOVED_FROM "vault.vellicorde.com"
#endif
#ifndef VK_MOVED_TO
#define VK_MOVED_TO "keystead.vellicorde.com"
#endif

namespace vk {

namespace {

const char* const NO_ADDRESS = "Enter the Keystead server address.";
const char* const NEEDS_HTTPS = "The server address must start with https://";
const char* const BAD_PORT = "The server address has a port that isn't a number from 0 to 65535.";
const char* const BAD_KDF = "The Keystead server asked for key-derivation settings this app doesn't accept.";
const char* const SIGN_IN_PAGE =
    "The server sent a sign-in page instead of answering (its Pocket ID gate is blocking the app). "
    "Allow app access for /api.php on the server - see tessary-sso-v2.sh --app-access.";

// The longest refusal text of the service that is shown; a longer one is
// cut (a hostile answer must not fill a message box with megabytes).
constexpr qsizetype MAX_ERROR_TEXT = 1000;

// Removes every trailing slash, so url_of can append "/api.php" without doubling one. Text made
// only of slashes ends up empty, which normalize_server reports as a missing address.
QString rstrip_slashes(QString s)
{
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// Compares plain ASCII ranges because QChar's own letter test also accepts letters of other
// alphabets, which no URL scheme may contain.
bool scheme_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' || u == '-'
        || u == '.';
}

// The pieces of an address, split as the usual URL parser splits them.
struct Address {
    QString scheme;    // lower case
    QString netloc;    // as written
    QString path;      // as written, without parameters
    QString hostname;  // lower case; empty when there is none
    QString port;      // as written; empty when there is none
};

Address parse_address(const QString& text)
{
    Address a;
    QString rest = text;
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    // A scheme needs at least one character before the colon and an ASCII letter first. Otherwise
    // the colon is left in the text as part of the rest.
    if (colon > 0 && rest[0].unicode() < 128 && rest[0].isLetter()) {
        bool ok = true;
        for (qsizetype i = 0; i < colon && ok; ++i)
            ok = scheme_char(rest[i]);
        if (ok) {
            a.scheme = rest.left(colon).toLower();
            rest = rest.mid(colon + 1);
        }
    }
    if (rest.startsWith(QLatin1String("//"))) {
        qsizetype end = rest.size();
        for (qsizetype i = 2; i < rest.size(); ++i) {
            const QChar c = rest[i];
            if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#')) {
                end = i;
                break;
            }
        }
        a.netloc = rest.mid(2, end - 2);
        rest = rest.mid(end);
    }
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        rest.truncate(hash);
    const qsizetype query = rest.indexOf(QLatin1Char('?'));
    if (query >= 0)
        rest.truncate(query);
    // Parameters of the last path segment (";..."), dropped with the query.
    const qsizetype last_slash = rest.lastIndexOf(QLatin1Char('/'));
    // The search starts at the last slash, so a semicolon in an earlier segment survives:
    // "/a;x/b;y" becomes "/a;x/b".
    const qsizetype semi = rest.indexOf(QLatin1Char(';'), last_slash < 0 ? 0 : last_slash);
    if (semi >= 0)
        rest.truncate(semi);
    a.path = rest;

    // User info ends at the last "@". Without one, lastIndexOf gives -1 and the whole netloc is
    // the host part.
    QString host = a.netloc.mid(a.netloc.lastIndexOf(QLatin1Char('@')) + 1);
    // A bracketed IPv6 host contains colons itself, so a port is looked for only after the closing
    // bracket: "[::1]:8443" gives "::1" and "8443".
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        const QString after = close < 0 ? QString() : host.mid(close + 1);
        a.hostname = close < 0 ? host.mid(1) : host.mid(1, close - 1);
        if (after.startsWith(QLatin1Char(':')))
            a.port = after.mid(1);
    } else {
        const qsizetype c = host.indexOf(QLatin1Char(':'));
        a.hostname = c < 0 ? host : host.left(c);
        if (c >= 0)
            a.port = host.mid(c + 1);
    }
    a.hostname = a.hostname.toLower();
    return a;
}

// Relies on server having no trailing slash, as normalize_server leaves it. Escaping keeps a
// special character in the action from starting another query parameter.
std::string url_of(const QString& server, const QString& action)
{
    return u8(server) + "/api.php?action=" + https::query_escape(action);
}

// The service's refusal text: its `error` member when that is set, else
// "HTTP <status>".
QString refusal_text(const Json& answer, int status)
{
    // A text is shown as it is, another set value as one line of JSON. A missing or empty error
    // falls through to the status, for example "HTTP 503".
    const Json& err = member(answer, "error");
    QString text;
    if (err.is_string())
        text = qs(err.get<std::string>());
    else if (is_set(err))
        text = qs(dump_json(err, JSON_LINE));
    if (text.isEmpty())
        return QStringLiteral("HTTP ") + QString::number(status);
    if (text.size() > MAX_ERROR_TEXT)
        text = cp_left(text, MAX_ERROR_TEXT) + QStringLiteral("…");
    return text;
}

// Writes to out only on success, and out may be null when just the range matters.
bool integer_in(const Json& kdf, const char* key, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    const Json& v = member(kdf, key);
    if (!v.is_number_integer())
        return false;
    // Tested before the signed read, where 2^63 would come out as a negative number.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
        return false;
    const std::int64_t n = v.get<std::int64_t>();
    if (n < lo || n > hi)
        return false;
    if (out)
        *out = n;
    return true;
}

} // namespace

CloudError::CloudError(const QString& message, int status, Json body)
    : std::runtime_error(message.toStdString()), status(status), body(std::move(body))
{
}

// ---- two-step record ------------------------------------------------------

std::shared_ptr<TwoStepInfo> TwoStepInfo::make(std::shared_ptr<Api> api, QByteArray wrap, QString email,
                                               const Json& two_factor)
{
    auto info = std::make_shared<TwoStepInfo>();
    info->api = std::move(api);
    info->wrap = std::move(wrap);
    info->email = std::move(email);
    // The service's offers never stand in for the session, the wrap key or
    // the e-mail address of the first step.
    if (two_factor.is_object())
        info->offers = two_factor;
    // A twoFactor value that isn't an object leaves offers as the empty object it starts as, so
    // neither kind of second step is offered.
    return info;
}

const Json& TwoStepInfo::webauthn() const { return member(offers, "webauthn"); }

bool TwoStepInfo::totp() const { return is_set(offers, "totp"); }

TwoStepInfo::~TwoStepInfo()
{
    // Runs when the last holder of the record lets go, so the wrap key outlives a mistyped code
    // and the step can be tried again.
    if (!wrap.isEmpty())
        OPENSSL_cleanse(wrap.data(), size_t(wrap.size()));
}

// ---- addresses ------------------------------------------------------------

const std::map<QString, QString>& MOVED()
{
    // Keys are lower case because normalize_server looks them up by the lower-case hostname.
    static const std::map<QString, QString> moved = {
        {QString::fromUtf8(VK_MOVED_FROM).toLower(), QString::fromUtf8(VK_MOVED_TO)},
    };
    return moved;
}

QString normalize_server(const QString& url)
{
    QString t = rstrip_slashes(strip(url));
    if (t.isEmpty())
        throw CloudError(NO_ADDRESS);
    // Must come before parsing: in "box:8443/kv" the parser would otherwise take "box" for the
    // scheme.
    if (!t.contains(QLatin1String("://")))
        t = QStringLiteral("https://") + t;
    const Address a = parse_address(t);
    const bool loopback = a.hostname == QLatin1String("localhost") || a.hostname == QLatin1String("127.0.0.1");
    // The two loopback names skip the https test, so a local server can be reached over plain
    // http.
    if (a.scheme != QLatin1String("https") && !loopback)
        throw CloudError(NEEDS_HTTPS);
    QString netloc = a.netloc;
    // Matched by hostname alone. The whole netloc is then replaced, which drops any user info, and
    // a port is put back after checking; the path stays as typed.
    const auto moved = MOVED().find(a.hostname);
    if (moved != MOVED().end()) {
        netloc = moved->second;
        if (!a.port.isEmpty()) {
            bool ok = false;
            const uint port = a.port.toUInt(&ok, 10);
            // Accepts ASCII digits only, whatever else toUInt takes. The port is written back from
            // the number, so "08443" becomes "8443".
            bool digits = true;
            for (QChar c : a.port)
                digits = digits && c.unicode() >= '0' && c.unicode() <= '9';
            if (!ok || !digits || port > 65535)
                throw CloudError(BAD_PORT);
            netloc += QLatin1Char(':') + QString::number(port);
        }
    }
    return rstrip_slashes(a.scheme + QStringLiteral("://") + netloc + a.path);
}

void check_service_kdf(const Json& kdf)
{
    const QString type = json_text(member(kdf, "type"));
    if (type == QLatin1String("argon2id")) {
        std::int64_t lanes = 0, memory = 0;
        // Memory counts KiB, so 1 << 20 is 1 GiB. Argon2 needs 8 KiB for each lane: with 16 lanes,
        // 64 lies within the plain range but is refused because 128 is the minimum. The comparison
        // comes last, once lanes and memory are filled in.
        if (!integer_in(kdf, "iterations", 1, 10, nullptr) || !integer_in(kdf, "parallelism", 1, 16, &lanes)
            || !integer_in(kdf, "memory", 8, std::int64_t(1) << 20, &memory) || memory < 8 * lanes)
            throw CloudError(BAD_KDF);
    } else if (type == QLatin1String("pbkdf2")) {
        if (!integer_in(kdf, "iterations", 1, 10'000'000, nullptr))
            throw CloudError(BAD_KDF);
    }
}

// ---- Api ------------------------------------------------------------------

Api::Api(const QString& server_address)
    : server(normalize_server(server_address)), s_(std::make_unique<https::Session>(true))
{
}

Api::~Api() = default;

// The security-key sign-ins hand this to get_assertion; a WebAuthn origin has no path.
QString Api::origin() const
{
    const Address a = parse_address(server);
    return a.scheme + QStringLiteral("://") + a.netloc;
}

QString Api::csrf() const
{
    std::lock_guard<std::mutex> g(mu_);
    return csrf_;
}

void Api::forget()
{
    set_csrf(QString());
    s_->clear_cookies();
}

void Api::set_csrf(const QString& token)
{
    std::lock_guard<std::mutex> g(mu_);
    csrf_ = token;
}

std::vector<std::string> Api::cookies() const { return s_->cookies(); }

Json Api::call(const QString& action, const Json& body, double timeout)
{
    https::Request req;
    req.method = "POST";
    req.url = url_of(server, action);
    req.headers = {
        std::string("User-Agent: ") + USER_AGENT,
        "Content-Type: application/json",
        "X-CSRF: " + u8(csrf()),
    };
    const bool empty = body.is_null() || (body.is_object() && body.empty());
    req.body = empty ? QByteArray("{}") : dump_json_bytes(body, JSON_LINE);
    req.connect_timeout = timeout;
    req.idle_timeout = timeout;
    // With redirects followed, the sign-in page itself would come back; unfollowed, its status
    // reaches read_answer, which explains it.
    req.follow_redirects = false;
    req.max_body = MAX_ANSWER;
    // An action that may have reached the service is never sent twice.
    req.send_once = true;

    https::Response r;
    try {
        r = s_->send(req);
    } catch (const https::TransportError& e) {
        if (e.tls())
            throw CloudError(QStringLiteral("The server's HTTPS certificate isn't valid: ") + QString::fromUtf8(e.what()));
        throw CloudError(QStringLiteral("Can't reach ") + server + QStringLiteral(": ") + QString::fromStdString(e.name()));
    }

    return read_answer(r.status, r.body);
}

Json Api::read_answer(int status, const QByteArray& body)
{
    // Redirects are sorted out before parsing, since their body is no JSON answer and would give
    // the less helpful "Check the address" message.
    switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        throw CloudError(SIGN_IN_PAGE);
    default:
        break;
    }
    Json answer;
    try {
        // Parsing comes before the status check because a refusal carries its reason in the JSON.
        // An error page that isn't JSON is reported with its status number.
        answer = parse_json(body, MAX_ANSWER_VALUES);
    } catch (const JsonError&) {
        throw CloudError(QStringLiteral("The server didn't answer like a Keystead server (HTTP ")
                         + QString::number(status) + QStringLiteral("). Check the address."));
    }
    if (status >= 400)
        throw CloudError(refusal_text(answer, status), status, answer.is_object() ? answer : Json::object());
    return answer;
}

} // namespace vk
