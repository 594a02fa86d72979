/*
 * Runs one blocking HTTPS GET and passes the answer on through two callbacks, the status first and
 * then the body pieces. A callback that returns false ends the transfer by a private exception,
 * which is caught here and turned into a normal return, while transport errors leave as
 * FetchError.
 */
#include "vellkeep/update/fetch.h"

#include "vellkeep/cloud/https.h"

namespace vk::updater::detail {

namespace {

// Thrown from the body callback to end the transfer on our own decision.
struct Stop {};

} // namespace

int get(const Get& req, const std::function<bool(int)>& on_status,
        const std::function<bool(const char*, std::size_t)>& on_piece)
{
    https::Request r;
    r.method = "GET";
    r.url = req.url.toStdString();
    if (!req.user_agent.isEmpty())
        r.headers.push_back("User-Agent: " + req.user_agent.toStdString());
    r.connect_timeout = req.timeout;
    r.idle_timeout = req.timeout;
    r.follow_redirects = true;
    r.max_redirects = 5;
    r.https_only = true;
    r.decode_content = true;
    int status = 0;
    bool started = false;
    r.on_data = [&](int s, const char* data, std::size_t n) {
        if (!started) {
            started = true;
            status = s;
            if (!on_status(s))
                throw Stop{};
        }
        if (!on_piece(data, n))
            throw Stop{};
    };
    try {
        https::Session session(false);
        const https::Response answer = session.send(r);
        if (!started) {
            // An answer without a body.
            status = answer.status;
            // The data callback never ran, so the status is reported here. The result is ignored
            // because there is no body to skip.
            on_status(status);
        }
        return status;
    } catch (const Stop&) {
        // The status was stored before either callback could stop the transfer, so the caller
        // still gets it, for example 404.
        return status;
    } catch (const https::TransportError& e) {
        throw FetchError(QString::fromStdString(e.name()));
    }
}

} // namespace vk::updater::detail
