#pragma once
// The stand-in web service for tests (tests/service/standin.py), started on
// 127.0.0.1 with port 0 over real TLS with a certificate authority made
// fresh for this test run, and stopped when the object goes.
//
//     vk::test::StandIn svc;                  // HTTPS, trusted through the test CA
//     vk::Api api(svc.base());                // "https://127.0.0.1:<port>"
//     svc.seed({{"accounts", Json::array({...})}});
//     svc.fault({{"action", "sync"}, {"kind", "drop"}});
//     Json log = svc.log();                   // every request the service saw
//
// Constructing a StandIn points the HTTPS client's CA-file setting at the
// test CA (the only change of trust; verification stays on).

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "vellkeep/core/json.h"

namespace vk::test {

// A certificate authority and a leaf certificate made with OpenSSL, kept in
// a temporary folder for the life of the test program (never committed).
class TestCa {
public:
    // The test run's CA, with a leaf for 127.0.0.1 and localhost.
    static const TestCa& shared();
    // Another CA that the client does not trust, with the same leaf names.
    static const TestCa& unknown();
    // The test run's CA, with a leaf for another host name only.
    static const TestCa& wrong_name();

    QString ca_file() const { return ca_; }
    QString cert_file() const { return cert_; }
    QString key_file() const { return key_; }

private:
    TestCa(const QString& tag, const QStringList& dns, const QStringList& ips, const TestCa* issuer);
    struct Keys;
    std::shared_ptr<Keys> keys_;
    QString ca_, cert_, key_;
};

class StandIn {
public:
    enum class Mode {
        Tls,        // certificate of the test CA for 127.0.0.1 and localhost
        Plain,      // plain http
        UnknownCa,  // certificate of a CA the client does not trust
        WrongName,  // certificate of the test CA for another host name
    };
    explicit StandIn(Mode mode = Mode::Tls);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" (or "http://..." in plain mode).
    QString base() const;

    // The test-only routes.
    void reset();
    void seed(const Json& data);
    void fault(const Json& spec);
    void set_clock(qint64 now);
    void config(const Json& values);
    Json log();                        // the list of logged requests
    Json log_of(const QString& action); // only those of one action
    void clear_log();
    Json state();

    // POST or GET of a test route, answered as JSON.
    Json post(const QString& path, const Json& body = Json::object());
    Json get(const QString& path);

    // The folder holding the stand-in's scripts.
    static QString service_dir();

private:
    Mode mode_;
    QProcess proc_;
    int port_ = 0;
};

} // namespace vk::test
