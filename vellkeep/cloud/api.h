#pragma once
// The web vault service client: one Api per sign-in sends each service
// action as one HTTPS POST to "<server>/api.php?action=<name>" with a JSON
// body, keeps the service's cookies and the CSRF token, and turns every
// failure into a CloudError with the sentence for the user.
//
// An Api may be in several calls at once (a reload on a worker and a
// change on the GUI thread): its session and its token are locked.

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "vellkeep/core/json.h"

namespace vk {

namespace https {
class Session;
}

// A failure of the cloud client; what() is the sentence for the user.
// status and body are set only when the service answered with HTTP 400 or
// more (body is then the decoded answer; an empty object otherwise).
class CloudError : public std::runtime_error {
public:
    explicit CloudError(const char* message) : std::runtime_error(message) {}
    explicit CloudError(const std::string& message) : std::runtime_error(message) {}
    explicit CloudError(const QString& message) : std::runtime_error(message.toStdString()) {}
    CloudError(const QString& message, int status, Json body);

    std::optional<int> status;
    Json body = Json::object();
};

class Api;

// A pending sign-in that waits for its second step: the session of the
// first step (holding the service's cookie of the pending login), the wrap
// key of the first step, the e-mail address and every member of the
// service's "twoFactor" record as sent.
struct TwoStepInfo {
    std::shared_ptr<Api> api;
    QByteArray wrap;
    QString email;
    Json offers = Json::object();
    // Work that waits for the second step to succeed (a vault file's link
    // writes its link record then); empty for none.
    std::function<void()> on_success;

    // Builds the record from the "twoFactor" answer, kept whole in offers.
    static std::shared_ptr<TwoStepInfo> make(std::shared_ptr<Api> api, QByteArray wrap, QString email,
                                             const Json& two_factor);
    // The WebAuthn request options when a security key may answer (null
    // otherwise); totp() is true when authenticator codes are accepted.
    const Json& webauthn() const;
    bool totp() const;

    TwoStepInfo() = default;
    ~TwoStepInfo();
    TwoStepInfo(const TwoStepInfo&) = delete;
    TwoStepInfo& operator=(const TwoStepInfo&) = delete;
};

// A password sign-in needs its second step. Not a kind of CloudError.
class NeedsTwoStep : public std::runtime_error {
public:
    explicit NeedsTwoStep(std::shared_ptr<TwoStepInfo> info)
        : std::runtime_error("two-step login needed"), info(std::move(info)) {}
    std::shared_ptr<TwoStepInfo> info;
};

// The pseudo folder of the entries shared singly with the account.
inline const QString SHARED_SINGLE = QStringLiteral("share:single");

// Former host names of the service (lower case) and the host that replaced
// each; a setting of the deployment (VK_MOVED_FROM / VK_MOVED_TO).
const std::map<QString, QString>& MOVED();

// The base address for the address the user typed. Throws CloudError
// "Enter the Keystead server address." or "The server address must start
// with https://".
QString normalize_server(const QString& url);

// Checks a key-derivation record that came from the service before any
// derivation runs: Argon2id at most 1 GiB of memory, 10 passes and 16
// lanes, PBKDF2 at most 10,000,000 iterations, and the minimums the
// derivation itself needs. Throws CloudError for a record out of range;
// an unknown type is left to master_bits, which names it.
void check_service_kdf(const Json& kdf);

class Api {
public:
    // Normalises the address (which may throw CloudError) and starts a
    // fresh session without cookies and with an empty CSRF token.
    explicit Api(const QString& server);
    ~Api();
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    const QString server;

    // Scheme, "://" and host with port of the server, without the path.
    QString origin() const;

    QString csrf() const;
    void set_csrf(const QString& token);
    // Forgets the CSRF token and every cookie of the session (sign-out).
    void forget();

    // Sends one action and returns the decoded answer. `body` null or an
    // empty object sends "{}"; `timeout` (seconds) limits the connection
    // and each wait for data.
    Json call(const QString& action, const Json& body = Json(), double timeout = 30);
    // What call() makes of an answer with this status and body: the decoded
    // JSON, or the CloudError of a redirect, of a body that isn't JSON or of
    // a refusal (status 400 or more).
    static Json read_answer(int status, const QByteArray& body);

    // The cookies the session holds (for tests).
    std::vector<std::string> cookies() const;

    static constexpr const char* USER_AGENT = "Vellicorde Tessary desktop";
    // The largest answer read; a larger one fails as a transport failure.
    static constexpr qint64 MAX_ANSWER = qint64(256) << 20;
    // At most this many JSON values in one answer: a 100,000-entry account
    // answers with about a million; beyond this a hostile answer of tiny
    // values would make a tree of gigabytes out of MAX_ANSWER bytes.
    static constexpr std::size_t MAX_ANSWER_VALUES = 8'000'000;

private:
    std::unique_ptr<https::Session> s_;
    mutable std::mutex mu_;
    QString csrf_;
};

} // namespace vk
