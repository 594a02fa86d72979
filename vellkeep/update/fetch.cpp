#include "vellkeep/update/fetch.h"

#include <curl/curl.h>

#include <QMutex>

#include <memory>
#include <string>

namespace vk::updater::detail {

namespace {

QMutex ca_mutex;
QString ca_file;

QString current_ca()
{
    QMutexLocker l(&ca_mutex);
    return ca_file;
}

struct Transfer {
    CURL* h = nullptr;
    const std::function<bool(int)>* on_status = nullptr;
    const std::function<bool(const char*, std::size_t)>* on_piece = nullptr;
    bool status_seen = false;
    bool want_body = true;
    bool stopped = false;     // our own decision to end the transfer
    int status = 0;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (!t->status_seen) {
        long code = 0;
        curl_easy_getinfo(t->h, CURLINFO_RESPONSE_CODE, &code);
        t->status = int(code);
        t->status_seen = true;
        try {
            t->want_body = (*t->on_status)(t->status);
        } catch (...) {
            t->want_body = false;
        }
        if (!t->want_body) {
            t->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    // libcurl hands at most CURLOPT_BUFFERSIZE bytes at once; cut anyway so
    // the promise of the header holds whatever the library does.
    for (std::size_t off = 0; off < n; off += PIECE) {
        const std::size_t len = std::min(PIECE, n - off);
        bool go = false;
        try {
            go = (*t->on_piece)(data + off, len);
        } catch (...) {
            go = false;
        }
        if (!go) {
            t->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return n;
}

QString kind_of(CURLcode rc)
{
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("host not found");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("no connection");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("timeout");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("certificate");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("TLS");
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("too many redirects");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("redirect not to https");
    case CURLE_BAD_CONTENT_ENCODING:
        return QStringLiteral("bad encoding");
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("bad address");
    default:
        return QStringLiteral("connection lost");
    }
}

} // namespace

void set_ca_file(const QString& path)
{
    QMutexLocker l(&ca_mutex);
    ca_file = path;
}

int get(const Get& req, const std::function<bool(int)>& on_status,
        const std::function<bool(const char*, std::size_t)>& on_piece)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
    if (!h)
        throw FetchError(QStringLiteral("no HTTPS client"));
    Transfer t;
    t.h = h.get();
    t.on_status = &on_status;
    t.on_piece = &on_piece;

    const std::string url = req.url.toStdString();
    const std::string agent = req.user_agent.toStdString();
    const std::string ca = current_ca().toStdString();
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(req.timeout));
    // No byte for `timeout` seconds ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(req.timeout));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(PIECE));
    if (!agent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    if (t.stopped)
        return t.status;
    if (rc != CURLE_OK)
        throw FetchError(kind_of(rc));
    if (!t.status_seen) {
        // An answer without a body: its status is known now.
        long code = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
        t.status = int(code);
        on_status(t.status);
    }
    return t.status;
}

} // namespace vk::updater::detail
