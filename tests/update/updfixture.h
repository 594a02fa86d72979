#pragma once
// Shared pieces of the update tests: a temporary home with its own
// temporary folder, a feed key for this run, a launcher that records what
// it was asked to start, and installers written to disk.

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>

#include "tests/support/feedkey.h"
#include "tests/support/temphome.h"
#include "vellkeep/platform/installer.h"
#include "vellkeep/update/updater.h"

namespace vk::test {

// What fn threw: "" when nothing, the UpdateError's sentence, or "other: "
// and the text of any other exception.
inline QString update_error(const std::function<void()>& fn)
{
    try {
        fn();
        return QString();
    } catch (const UpdateError& e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

// Runs a timer's work now instead of waiting for it; the timer must be due.
inline bool fire(QTimer* t)
{
    if (!t || !t->isActive())
        return false;
    t->stop();
    return QMetaObject::invokeMethod(t, "timeout");
}

struct Launch {
    QString path;
    QString args;
};

class UpdateEnv {
public:
    // `with_key`: the build carries a feed key (this run's test key).
    explicit UpdateEnv(bool with_key, const QString& host = QStringLiteral("updates.example.test"))
        : tmp_(home.path(QStringLiteral("tmp"))), saved_tmp_(qgetenv("TMPDIR"))
    {
        QDir().mkpath(tmp_);
        qputenv("TMPDIR", tmp_.toUtf8());
        updater::set_feed_settings({host, with_key ? key.public_b64url() : QString()});
        set_installer_launcher([this](const QString& path, const QString& args) {
            std::lock_guard<std::mutex> l(mutex_);
            if (!launch_error.isEmpty())
                throw std::runtime_error(launch_error.toStdString());
            launches_.push_back({path, args});
        });
    }
    ~UpdateEnv()
    {
        set_installer_launcher({});
        updater::set_feed_settings({});
        qputenv("TMPDIR", saved_tmp_);
    }

    std::vector<Launch> launches()
    {
        std::lock_guard<std::mutex> l(mutex_);
        return launches_;
    }

    // Writes an installer of `version` into the download folder and gives
    // its signed record and path.
    std::pair<Json, QString> installer(const QString& version, const QByteArray& content = QByteArray())
    {
        const QByteArray bytes = content.isEmpty() ? ("installer of " + version).toUtf8() : content;
        const QString dir = updater::download_folder();
        const QString path = dir + QStringLiteral("/Vellkeep-Setup-") + version + QStringLiteral(".exe");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        f.close();
        return {key.signed_record(feed_record(updater::URL_PREFIX(), version, bytes)), path};
    }

    TempHome home;
    FeedKey key;
    QString launch_error;   // set: the launcher refuses with this text

private:
    QString tmp_;
    QByteArray saved_tmp_;
    std::mutex mutex_;
    std::vector<Launch> launches_;
};

} // namespace vk::test
