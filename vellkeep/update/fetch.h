#pragma once
// The updater's HTTPS GET on the program's HTTPS client: certificate
// verified, no cookies kept, redirects followed to https only (at most 5),
// the body streamed in pieces of at most 65536 bytes with any content
// encoding undone. Blocks its caller.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace vk::updater::detail {

// A transport failure: no connection, a time-out, a certificate or TLS
// failure, a redirect refused, a broken or badly encoded transfer.
// kind() is the client's short name of it ("read timed out", ...).
class FetchError : public std::runtime_error {
public:
    explicit FetchError(const QString& kind) : std::runtime_error(kind.toStdString()), kind_(kind) {}
    const QString& kind() const { return kind_; }

private:
    QString kind_;
};

struct Get {
    QString url;
    QByteArray user_agent;   // empty: the client's own default
    int timeout = 20;        // seconds for connecting and for each wait for data
};

// Sends the request. on_status(status) runs once with the final answer's
// status before its body; returning false skips the body. on_piece then gets
// the body in order; returning false stops the transfer at once (that is not
// a failure). Returns the status. Throws FetchError.
int get(const Get& req, const std::function<bool(int status)>& on_status,
        const std::function<bool(const char* data, std::size_t n)>& on_piece);

} // namespace vk::updater::detail
