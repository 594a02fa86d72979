#pragma once
// The HTTPS client under the web vault service and the updater: libcurl,
// one easy handle per request at a time. A Session keeps its idle handles
// (and with them open connections and TLS sessions for reuse) and,
// optionally, one cookie jar for all its requests, behind a lock, so one
// Session may serve several threads at once.
//
// Certificate verification is always on. Only http and https are spoken,
// also when following redirects. Time-outs limit the connection (TLS
// handshake included) and each wait for data, never the whole transfer.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vk::https {

// Once per process, before the first request (main() calls it; Session
// calls it too, so tests need not).
void global_init();

// Test-only: the one certificate authority file that verification trusts
// instead of the system's store. Empty restores the system's store.
void set_ca_file(const QString& path);
QString ca_file();

// Why a request failed before a complete answer arrived.
enum class Failure {
    Tls,            // certificate verification or handshake
    HostNotFound,
    Refused,
    Unreachable,
    ConnectTimeout,
    ReadTimeout,
    Send,
    Reset,
    EmptyAnswer,    // the server closed the connection without answering
    CutShort,       // the answer ended before its announced length
    NotHttp,
    BadEncoding,
    BadAddress,
    Scheme,         // anything but http and https
    TooManyRedirects,
    TooLarge,       // the answer exceeded the request's size limit
    Proxy,
    Other,
};

// A transport failure. name() is a short name of the kind of failure
// ("connection refused", "read timed out", ...); what() is the client's
// full description ("SSL certificate problem: unable to get local issuer
// certificate", "Failed to connect to 127.0.0.1 port 9: Connection refused").
class TransportError : public std::runtime_error {
public:
    TransportError(Failure kind, std::string name, const std::string& description);
    Failure kind() const { return kind_; }
    bool tls() const { return kind_ == Failure::Tls; }
    bool timed_out() const { return kind_ == Failure::ConnectTimeout || kind_ == Failure::ReadTimeout; }
    const std::string& name() const { return name_; }

private:
    Failure kind_;
    std::string name_;
};

struct Request {
    std::string method = "GET";
    std::string url;
    // "Name: value" lines; "Name:" sends the header with an empty value.
    std::vector<std::string> headers;
    QByteArray body;   // sent when not empty, or always for POST and PUT
    double connect_timeout = 30;  // seconds, TLS handshake included
    double idle_timeout = 30;     // seconds without any data arriving
    bool follow_redirects = false;
    long max_redirects = 10;
    // Speak https only, also when following redirects (a redirect to http
    // fails with Failure::Scheme).
    bool https_only = false;
    bool decode_content = false;  // accept and undo gzip/deflate encodings
    // Never write the request a second time. libcurl sends a request again
    // on a fresh connection when a reused one closed without answering,
    // although the server may have acted on the first copy; with this set
    // that case fails with Failure::EmptyAnswer instead. A connection found
    // dead before the request is written is still replaced quietly.
    bool send_once = false;
    // Largest body collected into Response::body; more is TooLarge.
    qint64 max_body = qint64(64) << 20;
    // When set, the body is handed over piece by piece (at most 64 KiB
    // each) instead of collected, together with the answer's status. An
    // exception thrown here ends the request and comes out of send().
    std::function<void(int status, const char* data, size_t n)> on_data;
};

struct Response {
    int status = 0;
    QByteArray body;
    std::string url;  // the address that answered (after redirects)
};

class Session {
public:
    // keep_cookies: store the cookies answers set and send them back on
    // later requests of this session.
    explicit Session(bool keep_cookies);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Blocks until the answer is complete. Any status is an answer; only
    // transport failures throw TransportError.
    Response send(const Request& req);

    // The cookies held, in Netscape cookie-file lines (for tests).
    std::vector<std::string> cookies() const;
    // Drops every cookie held.
    void clear_cookies();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Percent-encodes a query value.
std::string query_escape(const QString& value);

} // namespace vk::https
