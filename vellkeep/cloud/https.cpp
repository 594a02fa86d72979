#include "vellkeep/cloud/https.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>

namespace vk::https {

namespace {

std::mutex ca_mu;
QString ca_path;

constexpr size_t PIECE = 65536;

using Clock = std::chrono::steady_clock;

struct Transfer {
    const Request* req = nullptr;
    CURL* easy = nullptr;
    QByteArray body;
    bool too_large = false;
    std::exception_ptr failure;
    // The wait-for-data watchdog: the time anything last moved.
    Clock::time_point last_move = Clock::now();
    curl_off_t last_down = -1, last_up = -1;
    bool idle_expired = false;
    // The redirect count at which a connection last stood ready for the
    // request (made or reused, TLS included); -1 before the first.
    long ready_at = -1;
    // libcurl tried to write a send_once request a second time.
    bool resend_refused = false;
};

// Called by libcurl when a connection stands ready for the request, just
// before the request is written: once per attempt. A second call without a
// redirect in between is libcurl's quiet resend after a reused connection
// died, and the first copy may have reached the server.
int on_ready(void* user, char*, char*, int, int)
{
    auto* t = static_cast<Transfer*>(user);
    long redirects = 0;
    curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_COUNT, &redirects);
    if (t->req->send_once && t->ready_at == redirects) {
        t->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t->ready_at = redirects;
    return CURL_PREREQFUNC_OK;
}

// Whether the connection of the request's current hop stood when it failed.
bool was_ready(CURL* easy, const Transfer& t)
{
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    return t.ready_at >= 0 && t.ready_at == redirects;
}

// Called by libcurl often while data moves and about once a second while
// nothing does; ends the transfer when nothing moved for idle_timeout.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto* t = static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (down != t->last_down || up != t->last_up) {
        t->last_down = down;
        t->last_up = up;
        t->last_move = now;
        return 0;
    }
    if (std::chrono::duration<double>(now - t->last_move).count() > t->req->idle_timeout) {
        t->idle_expired = true;
        return 1;
    }
    return 0;
}

size_t on_write(char* data, size_t size, size_t n, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    if (t->req->on_data) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        try {
            for (size_t at = 0; at < len; at += PIECE)
                t->req->on_data(int(status), data + at, std::min(PIECE, len - at));
        } catch (...) {
            t->failure = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return len;
    }
    if (qint64(t->body.size()) + qint64(len) > t->req->max_body) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.append(data, qsizetype(len));
    return len;
}

std::string lower_first(std::string s)
{
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z')
        s[0] = char(s[0] - 'A' + 'a');
    return s;
}

bool tls_code(CURLcode rc)
{
    switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void fail(CURL* easy, const Transfer& t, CURLcode rc, const char* errbuf)
{
    const std::string desc = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (tls_code(rc))
        throw TransportError(Failure::Tls, "TLS failure", desc);
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        throw TransportError(Failure::HostNotFound, "host not found", desc);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        throw TransportError(Failure::Proxy, "proxy failure", desc);
    case CURLE_COULDNT_CONNECT: {
        long os = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os);
        if (os == ENETUNREACH || os == EHOSTUNREACH)
            throw TransportError(Failure::Unreachable, "network unreachable", desc);
        if (os == ETIMEDOUT)
            throw TransportError(Failure::ConnectTimeout, "connect timed out", desc);
        throw TransportError(Failure::Refused, "connection refused", desc);
    }
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
        // Timed out before the connection (and its handshake) stood, or
        // while waiting for the answer's data. A reused connection reports
        // no connect time at all, so what counts is whether the request
        // was about to go out.
        if (!was_ready(easy, t))
            throw TransportError(Failure::ConnectTimeout, "connect timed out", desc);
        throw TransportError(Failure::ReadTimeout, "read timed out", desc);
    case CURLE_SEND_ERROR:
        throw TransportError(Failure::Send, "connection lost while sending", desc);
    case CURLE_RECV_ERROR:
        throw TransportError(Failure::Reset, "connection reset", desc);
    case CURLE_GOT_NOTHING:
        throw TransportError(Failure::EmptyAnswer, "connection closed without an answer", desc);
    case CURLE_PARTIAL_FILE:
        throw TransportError(Failure::CutShort, "answer cut short", desc);
    case CURLE_WEIRD_SERVER_REPLY:
        throw TransportError(Failure::NotHttp, "not an HTTP answer", desc);
    case CURLE_BAD_CONTENT_ENCODING:
        throw TransportError(Failure::BadEncoding, "badly encoded answer", desc);
    case CURLE_URL_MALFORMAT:
        throw TransportError(Failure::BadAddress, "invalid address", desc);
    case CURLE_UNSUPPORTED_PROTOCOL:
        throw TransportError(Failure::Scheme, "unsupported scheme", desc);
    case CURLE_TOO_MANY_REDIRECTS:
        throw TransportError(Failure::TooManyRedirects, "too many redirects", desc);
    default:
        throw TransportError(Failure::Other, lower_first(curl_easy_strerror(rc)), desc);
    }
}

// One easy handle with the sockets of the connections it holds open (its
// connection cache), so that a connection the server has closed or written
// to while it sat idle is found before a request would be written on it.
struct Handle {
    CURL* easy = nullptr;
    std::vector<curl_socket_t> sockets;

    Handle() : easy(curl_easy_init()) {}
    ~Handle()
    {
        if (easy)
            curl_easy_cleanup(easy);  // closes the connections, through on_close
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // An idle HTTP connection has nothing to read: data, an end of stream
    // or an error on one means the server closed it or is closing it
    // (libcurl itself takes a TLS close alert in the buffer for a live
    // connection, writes the next request on it and then quietly sends it
    // again on a fresh one).
    bool stale() const
    {
        std::vector<pollfd> fds;
        for (curl_socket_t s : sockets)
            fds.push_back(pollfd{s, POLLIN | POLLPRI | POLLRDHUP, 0});
        if (fds.empty())
            return false;
        return ::poll(fds.data(), nfds_t(fds.size()), 0) != 0;
    }
};

curl_socket_t on_open(void* user, curlsocktype, curl_sockaddr* a)
{
    auto* h = static_cast<Handle*>(user);
    const curl_socket_t s = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (s != CURL_SOCKET_BAD)
        h->sockets.push_back(s);
    return s;
}

int on_close(void* user, curl_socket_t s)
{
    auto* h = static_cast<Handle*>(user);
    std::erase(h->sockets, s);
    return ::close(s);
}

struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_ca_file(const QString& path)
{
    std::lock_guard<std::mutex> g(ca_mu);
    ca_path = path;
}

QString ca_file()
{
    std::lock_guard<std::mutex> g(ca_mu);
    return ca_path;
}

TransportError::TransportError(Failure kind, std::string name, const std::string& description)
    : std::runtime_error(description), kind_(kind), name_(std::move(name))
{
}

// libcurl does not support sharing connections (nor, in newer releases,
// cookies) between easy handles used on several threads at once. So each
// Session keeps its own idle easy handles, each with its own connections,
// TLS sessions and DNS cache, and one cookie jar of its own: every request
// takes an idle handle (or makes one), loads the jar into it and, after the
// answer, merges what the answer changed back into the jar.
struct Session::Impl {
    bool cookies = false;
    std::mutex mu;
    std::vector<std::unique_ptr<Handle>> idle;
    // Netscape cookie lines keyed by domain, path and name.
    std::map<std::string, std::string> jar;

    static std::string cookie_key(const std::string& line)
    {
        std::string l = line.rfind("#HttpOnly_", 0) == 0 ? line.substr(10) : line;
        std::vector<std::string> f;
        size_t at = 0;
        for (int i = 0; i < 7; ++i) {
            const size_t tab = l.find('\t', at);
            f.push_back(l.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos)
                break;
            at = tab + 1;
        }
        if (f.size() < 6)
            return l;
        return f[0] + '\t' + f[2] + '\t' + f[5];
    }

    static std::map<std::string, std::string> cookies_of(CURL* e)
    {
        std::map<std::string, std::string> out;
        curl_slist* list = nullptr;
        if (curl_easy_getinfo(e, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
            for (curl_slist* l = list; l; l = l->next)
                out[cookie_key(l->data)] = l->data;
            curl_slist_free_all(list);
        }
        return out;
    }

    // An idle handle whose connections are all fit for a request, or a new
    // one. A handle with a stale connection goes, and its connections with
    // it.
    std::unique_ptr<Handle> take()
    {
        std::vector<std::unique_ptr<Handle>> stale;
        std::unique_ptr<Handle> h;
        {
            std::lock_guard<std::mutex> g(mu);
            while (!idle.empty() && !h) {
                h = std::move(idle.back());
                idle.pop_back();
                if (h->stale())
                    stale.push_back(std::move(h));
            }
        }
        if (!h)
            h = std::make_unique<Handle>();
        return h;
    }

    void give_back(std::unique_ptr<Handle> h)
    {
        std::lock_guard<std::mutex> g(mu);
        idle.push_back(std::move(h));
    }

    // Loads the jar into the handle; returns what was loaded.
    std::map<std::string, std::string> load_jar(CURL* e)
    {
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(e, CURLOPT_COOKIELIST, "ALL");
        std::lock_guard<std::mutex> g(mu);
        for (const auto& [key, line] : jar)
            curl_easy_setopt(e, CURLOPT_COOKIELIST, line.c_str());
        return jar;
    }

    // Merges into the jar what this answer set, changed or removed.
    void merge_jar(CURL* e, const std::map<std::string, std::string>& before)
    {
        const auto after = cookies_of(e);
        std::lock_guard<std::mutex> g(mu);
        for (const auto& [key, line] : after) {
            const auto was = before.find(key);
            if (was == before.end() || was->second != line)
                jar[key] = line;
        }
        for (const auto& [key, line] : before)
            if (!after.count(key))
                jar.erase(key);
    }
};

Session::Session(bool keep_cookies) : d(std::make_unique<Impl>())
{
    global_init();
    d->cookies = keep_cookies;
}

void Session::clear_cookies()
{
    std::lock_guard<std::mutex> g(d->mu);
    d->jar.clear();
}

Session::~Session() = default;

Response Session::send(const Request& req)
{
    std::unique_ptr<Handle> h = d->take();
    if (!h->easy)
        throw std::runtime_error("The HTTPS client could not start.");
    CURL* const e = h->easy;
    // The handle goes back to the idle ones however the request ends.
    struct GiveBack {
        Impl* d;
        std::unique_ptr<Handle>& h;
        ~GiveBack()
        {
            curl_easy_reset(h->easy);
            d->give_back(std::move(h));
        }
    } give_back{d.get(), h};
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';

    Transfer t;
    t.req = &req;
    t.easy = e;

    curl_slist* raw_headers = nullptr;
    // No "Expect: 100-continue" round trip before a body.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    for (const std::string& h : req.headers) {
        const auto colon = h.find(':');
        std::string line = h;
        // libcurl drops a header whose value is empty unless it is written
        // "Name;".
        if (colon != std::string::npos && h.find_first_not_of(" \t", colon + 1) == std::string::npos)
            line = h.substr(0, colon) + ";";
        raw_headers = curl_slist_append(raw_headers, line.c_str());
    }
    std::unique_ptr<curl_slist, ListFree> headers(raw_headers);

    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    const char* schemes = req.https_only ? "https" : "http,https";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray ca = ca_file().toLocal8Bit();
    if (!ca.isEmpty())
        curl_easy_setopt(e, CURLOPT_CAINFO, ca.constData());
    // The computer's own loopback addresses are never reached via a proxy.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, long(req.connect_timeout * 1000)));
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &on_open);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, h.get());
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &on_close);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, h.get());
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_ready);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, req.max_redirects);
    if (req.decode_content)
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    std::map<std::string, std::string> jar_before;
    if (d->cookies)
        jar_before = d->load_jar(e);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    if (req.method == "GET")
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    else if (req.method == "HEAD")
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else if (req.method != "POST")
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // A body makes the request a POST unless another method was named.
    if (!req.body.isEmpty() || req.method == "POST" || req.method == "PUT") {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.constData());
    }

    const CURLcode rc = curl_easy_perform(e);
    // Cookies set by an answer count also when the request failed later.
    if (d->cookies)
        d->merge_jar(e, jar_before);
    if (t.failure)
        std::rethrow_exception(t.failure);
    if (t.too_large)
        throw TransportError(Failure::TooLarge, "answer too large",
                             "The answer is larger than " + std::to_string(req.max_body) + " bytes.");
    if (t.resend_refused)
        throw TransportError(Failure::EmptyAnswer, "connection closed without an answer",
                             "The connection closed without an answer; the request was not sent again.");
    if (rc == CURLE_ABORTED_BY_CALLBACK && !t.idle_expired)
        throw TransportError(Failure::Other, "aborted", "The transfer was aborted.");
    if (rc != CURLE_OK)
        fail(e, t, rc, t.idle_expired ? "No data arrived within the time-out." : errbuf);

    Response r;
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    r.status = int(status);
    char* url = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        r.url = url;
    r.body = std::move(t.body);
    return r;
}

std::vector<std::string> Session::cookies() const
{
    std::lock_guard<std::mutex> g(d->mu);
    std::vector<std::string> out;
    for (const auto& [key, line] : d->jar)
        out.push_back(line);
    return out;
}

std::string query_escape(const QString& value)
{
    return QByteArray(value.toUtf8().toPercentEncoding()).toStdString();
}

} // namespace vk::https
