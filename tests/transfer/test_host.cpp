#include <QtTest>

#include "vellkeep/transfer/host.h"

using namespace vk;

class TestHost : public QObject {
    Q_OBJECT
private slots:
    void host_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("host");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("bare domain with path") << "Example.COM/login?x=1" << "example.com";
        QTest::newRow("full address") << "https://www.Example.org/a#b" << "www.example.org";
        QTest::newRow("other scheme kept") << "ftp://Files.example.net/pub" << "files.example.net";
        QTest::newRow("user info and port") << "https://bob:secret@Mail.example.com:8443/in" << "mail.example.com";
        QTest::newRow("last @ wins") << "https://a@b@host.example" << "host.example";
        QTest::newRow("ipv6 literal") << "http://[2001:DB8::1]:8080/" << "2001:db8::1";
        QTest::newRow("ipv6 with zone keeps zone case") << "http://[FE80::1%Eth0]/" << "fe80::1%Eth0";
        QTest::newRow("ipv6 with ipv4 tail") << "http://[::ffff:192.0.2.1]/" << "::ffff:192.0.2.1";
        QTest::newRow("ipvfuture") << "http://[v1.Fe]/" << "v1.fe";
        QTest::newRow("open bracket only") << "http://[::1/" << "";
        QTest::newRow("close bracket only") << "http://::1]/" << "";
        QTest::newRow("ipv4 in brackets") << "http://[192.0.2.1]/" << "";
        QTest::newRow("not an address in brackets") << "http://[example]/" << "";
        QTest::newRow("two double colons") << "http://[1::2::3]/" << "";
        QTest::newRow("ipv4 tail with leading zero") << "http://[::ffff:192.0.2.01]/" << "";
        QTest::newRow("bad ipvfuture") << "http://[v.x]/" << "";
        QTest::newRow("mail link") << "mailto:someone" << "mailto";
        QTest::newRow("mail link with address") << "mailto:me@example.com" << "example.com";
        QTest::newRow("no authority") << "urn://" << "";
        QTest::newRow("scheme must start with a letter") << "1http://example.com" << "";
        QTest::newRow("no scheme before ://") << "://example.com" << "";
        QTest::newRow("bad scheme char") << "ht_tp://example.com" << "";
        QTest::newRow("leading spaces and controls") << " \x01 https://Example.com" << "example.com";
        QTest::newRow("tab cr lf removed") << "https://exa\tm\r\nple.com/" << "example.com";
        QTest::newRow("empty host with port") << "https://:80/" << "";
        QTest::newRow("only user info") << "https://user@/" << "";
        QTest::newRow("query ends authority") << "https://example.com?q" << "example.com";
        QTest::newRow("unicode host lowered") << QString::fromUtf8("https://B\xC3\x9C" "CHER.de/") << QString::fromUtf8("b\xC3\xBC" "cher.de");
        QTest::newRow("fullwidth solidus splits after nfkc") << QString::fromUtf8("https://evil.com\xEF\xBC\x8F" "bank.com/") << "";
        QTest::newRow("fullwidth letters pass") << QString::fromUtf8("https://\xEF\xBD\x81" "b.com/") << QString::fromUtf8("\xEF\xBD\x81" "b.com");
    }
    void host()
    {
        QFETCH(QString, in);
        QFETCH(QString, host);
        QCOMPARE(_host(in), host);
    }
};

QTEST_GUILESS_MAIN(TestHost)
#include "test_host.moc"
