// The real program, started offscreen, ends cleanly when asked to close.

#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

// Runs the built program as a child process, so start, event loop and shutdown are checked
// together.
class TestBinary : public QObject {
    Q_OBJECT
private slots:
    void exits_cleanly_when_asked_to_close()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Starts from the real environment, so the program still finds its libraries, then points
        // the home folders at the temporary one to keep the user's own settings out of it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("APPDATA", home.filePath("appdata"));
        env.insert("USERPROFILE", home.filePath("profile"));
        env.insert("HOME", home.filePath("profile"));
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(VK_BINARY), {});
        QVERIFY(p.waitForStarted(10000));
        // The start window saves the preferences once it is built.
        const QString prefs = home.filePath("appdata/Vellicorde/Tessary/settings.json");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(prefs), 30000);
        QCOMPARE(p.state(), QProcess::Running);
        // This is a request, not a kill: SIGTERM on Unix, a close message on Windows. A process
        // ended by the signal itself would not report NormalExit.
        p.terminate();
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBinary)
#include "test_binary.moc"
