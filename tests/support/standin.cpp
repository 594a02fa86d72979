/*
 * Creates short-lived certificates and runs the Python service that tests talk to. TestCa writes a
 * CA and a leaf as PEM files, and the StandIn constructor points the HTTPS client at the shared
 * CA, starts the script with the files its mode calls for and blocks until the script prints its
 * port. From then on the control calls go through post() and get() to test_route(), which throws
 * on any status but 200. The destructor kills the process.
 */
#include "tests/support/standin.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <stdexcept>

#include "vellkeep/cloud/https.h"
#include "vellkeep/core/jsontext.h"
#include "vellkeep/core/text.h"

#ifndef VK_TEST_SERVICE_DIR
#error VK_TEST_SERVICE_DIR must name tests/service
#endif

namespace vk::test {

namespace {

[[noreturn]] void ssl_failed(const char* what) { throw std::runtime_error(std::string("test CA: ") + what); }

QTemporaryDir& ca_dir()
{
    // Created at first use and deleted with its files at program exit. Every TestCa writes here,
    // so their tags must differ or they overwrite each other's files.
    static QTemporaryDir dir;
    if (!dir.isValid())
        ssl_failed("no temporary folder");
    return dir;
}

void add_ext(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    X509_EXTENSION* ex = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (!ex || X509_add_ext(cert, ex, -1) != 1)
        ssl_failed("extension");
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ex);
}

// Without an issuer the certificate is self-signed: its own name and key stand in for the
// issuer's. The caller owns the result.
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca, const QString& san)
{
    X509* x = X509_new();
    if (!x)
        ssl_failed("X509_new");
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    std::uint64_t serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // The shift clears the top bit, leaving up to 63 random bits, so the serial fits eight bytes
    // as a positive integer.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial >> 1);
    // Valid from an hour ago, so a small clock difference doesn't make the certificate "not yet
    // valid".
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 14L * 24 * 3600);
    X509_set_pubkey(x, key);
    // This points into the certificate itself, so the entries added below need no set call. They
    // must come before the issuer name, which is copied from here when self-signed.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Keystead tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Gives the extension code the issuer and subject: "hash" is derived from the subject's public
    // key, set above, and "keyid" from the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    if (ca) {
        add_ext(x, &ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(x, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(x, &ctx, NID_subject_key_identifier, "hash");
    } else {
        add_ext(x, &ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(x, &ctx, NID_key_usage, "critical,digitalSignature");
        add_ext(x, &ctx, NID_ext_key_usage, "serverAuth");
        add_ext(x, &ctx, NID_subject_key_identifier, "hash");
        add_ext(x, &ctx, NID_authority_key_identifier, "keyid");
        add_ext(x, &ctx, NID_subject_alt_name, san.toLatin1().constData());
    }
    // Signing comes last because the signature covers the names, dates and extensions set before
    // it.
    if (X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) == 0)
        ssl_failed("X509_sign");
    return x;
}

// Writes the certificate if there is one, otherwise the private key. The key is stored without a
// passphrase, so the service can load it unattended.
void write_pem(const QString& path, X509* cert, EVP_PKEY* key)
{
    BIO* bio = BIO_new_file(QFile::encodeName(path).constData(), "w");
    if (!bio)
        ssl_failed("write");
    const bool ok = cert ? PEM_write_bio_X509(bio, cert) == 1
                         : PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BIO_free(bio);
    if (!ok)
        ssl_failed("PEM");
}

} // namespace

// Shared between a TestCa and those issued from it; the OpenSSL objects are freed when the last of
// them goes.
struct TestCa::Keys {
    EVP_PKEY* ca_key = nullptr;
    X509* ca_cert = nullptr;
    ~Keys()
    {
        X509_free(ca_cert);
        EVP_PKEY_free(ca_key);
    }
};

TestCa::TestCa(const QString& tag, const QStringList& dns, const QStringList& ips, const TestCa* issuer)
{
    const QString dir = ca_dir().path();
    // With an issuer, the CA key, certificate and file are reused and just the leaf is new.
    if (issuer) {
        keys_ = issuer->keys_;
        ca_ = issuer->ca_;
    } else {
        keys_ = std::make_shared<Keys>();
        keys_->ca_key = EVP_EC_gen("P-256");
        if (!keys_->ca_key)
            ssl_failed("key");
        const QByteArray cn = ("Keystead test CA " + tag).toLatin1();
        keys_->ca_cert = make_cert(keys_->ca_key, cn.constData(), nullptr, nullptr, true, QString());
        ca_ = dir + "/" + tag + "-ca.pem";
        write_pem(ca_, keys_->ca_cert, nullptr);
    }
    EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
    if (!leaf_key)
        ssl_failed("key");
    QStringList san;
    for (const QString& d : dns)
        san << "DNS:" + d;
    for (const QString& ip : ips)
        san << "IP:" + ip;
    // The common name is the first DNS name, or else the first address; value(0) gives an empty
    // string if both lists are empty.
    const QByteArray cn = (dns.isEmpty() ? ips.value(0) : dns.first()).toLatin1();
    X509* leaf = make_cert(leaf_key, cn.constData(), keys_->ca_cert, keys_->ca_key, false, san.join(","));
    cert_ = dir + "/" + tag + "-leaf.pem";
    key_ = dir + "/" + tag + "-leaf.key";
    write_pem(cert_, leaf, nullptr);
    write_pem(key_, nullptr, leaf_key);
    X509_free(leaf);
    EVP_PKEY_free(leaf_key);
}

const TestCa& TestCa::shared()
{
    static const TestCa ca("run", {"localhost"}, {"127.0.0.1"}, nullptr);
    return ca;
}

const TestCa& TestCa::unknown()
{
    static const TestCa ca("unknown", {"localhost"}, {"127.0.0.1"}, nullptr);
    return ca;
}

const TestCa& TestCa::wrong_name()
{
    // Calling shared() here makes sure the issuing CA exists first. The chain verifies against the
    // CA file the client uses, which leaves the host name as the mismatch.
    static const TestCa ca("wrongname", {"service.example"}, {}, &shared());
    return ca;
}

// ---- the service process ----------------------------------------------------

QString StandIn::service_dir() { return QStringLiteral(VK_TEST_SERVICE_DIR); }

StandIn::StandIn(Mode mode) : mode_(mode)
{
    // The shared CA is set in every mode, not the CA of the certificate served; that is what makes
    // UnknownCa fail verification.
    https::set_ca_file(TestCa::shared().ca_file());
    QStringList args{service_dir() + "/standin.py"};
    const TestCa* cert = nullptr;
    switch (mode) {
    case Mode::Tls: cert = &TestCa::shared(); break;
    case Mode::UnknownCa: cert = &TestCa::unknown(); break;
    case Mode::WrongName: cert = &TestCa::wrong_name(); break;
    case Mode::Plain: args << "--plain"; break;
    }
    if (cert)
        args << "--cert" << cert->cert_file() << "--key" << cert->key_file();
    QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        throw std::runtime_error("python3 is needed for the stand-in service");
    // The script's errors show up in the test output, while its standard output stays reserved for
    // the port line.
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(python, args);
    if (!proc_.waitForStarted(10000))
        throw std::runtime_error("the stand-in service did not start");
    // Data may arrive in pieces, so wait until a whole line is there. The 20 seconds apply to each
    // wait, not to the loop.
    while (!proc_.canReadLine()) {
        if (!proc_.waitForReadyRead(20000))
            throw std::runtime_error("the stand-in service did not report its port");
    }
    const QByteArray line = proc_.readLine().trimmed();
    if (!line.startsWith("PORT "))
        throw std::runtime_error("the stand-in service said: " + line.toStdString());
    // "PORT 54321" leaves "54321" after the first five characters.
    port_ = line.mid(5).toInt();
}

StandIn::~StandIn()
{
    proc_.kill();
    // Waiting reaps the process before proc_ is destroyed.
    proc_.waitForFinished(5000);
}

QString StandIn::base() const
{
    return QString(mode_ == Mode::Plain ? "http" : "https") + "://127.0.0.1:" + QString::number(port_);
}

namespace {

Json test_route(const QString& url, const char* method, const Json& body)
{
    // One session serves the test routes of all StandIn objects, whatever their port.
    static https::Session session(false);
    https::Request req;
    req.method = method;
    req.url = u8(url);
    req.headers = {"Content-Type: application/json"};
    // A GET sends no body; the argument is ignored.
    if (std::string(method) == "POST")
        req.body = dump_json_bytes(body, JSON_COMPACT);
    req.connect_timeout = 20;
    req.idle_timeout = 20;
    // 512 MiB, so that large logs or states still fit.
    req.max_body = qint64(512) << 20;
    const https::Response r = session.send(req);
    // Throwing here means that void calls such as seed() or fault() can't fail unnoticed; the
    // message carries the service's answer.
    if (r.status != 200)
        throw std::runtime_error("stand-in test route " + req.url + " answered " + std::to_string(r.status) + ": "
                                 + r.body.toStdString());
    return parse_json(r.body);
}

} // namespace

// The path is appended to the base as it is, so it must begin with a slash.
Json StandIn::post(const QString& path, const Json& body) { return test_route(base() + path, "POST", body); }

Json StandIn::get(const QString& path) { return test_route(base() + path, "GET", Json()); }

void StandIn::reset() { post("/_test/reset"); }
void StandIn::seed(const Json& data) { post("/_test/seed", data); }
void StandIn::fault(const Json& spec) { post("/_test/fault", spec); }
void StandIn::set_clock(qint64 now) { post("/_test/clock", Json{{"now", now}}); }
void StandIn::config(const Json& values) { post("/_test/config", values); }
void StandIn::clear_log() { post("/_test/log/clear"); }
Json StandIn::state() { return get("/_test/state"); }

Json StandIn::log() { return get("/_test/log")["log"]; }

// Fetches the whole log again at each call and filters it here, keeping its order. Entries whose
// action isn't a string are passed over, and no match gives an empty array, not null.
Json StandIn::log_of(const QString& action)
{
    Json out = Json::array();
    for (const Json& e : log())
        if (e["action"].is_string() && qs(e["action"].get<std::string>()) == action)
            out.push_back(e);
    return out;
}

} // namespace vk::test
