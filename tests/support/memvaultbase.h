#pragma once
// The storage every in-memory test vault shares: entries, folders and
// settings in memory behind the shared vault interface, with a fixed path,
// kind and vault key. The changing operations are the test vault's own.

#include <QByteArray>
#include <QString>
#include <mutex>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/core/records.h"
#include "vellkeep/core/vaultiface.h"

namespace vk::test {

class MemVaultBase : public VaultInterface {
public:
    RecordList items_, folders_;
    Json settings_ = Json::object();

    QString kind() const override { return kind_; }
    RecordList& items() override { return items_; }
    const RecordList& items() const override { return items_; }
    RecordList& folders() override { return folders_; }
    const RecordList& folders() const override { return folders_; }
    Json& settings() override { return settings_; }
    const Json& settings() const override { return settings_; }
    QString path() const override { return path_; }
    const Json& doc() const override { return doc_; }
    QByteArray vault_key() const override { return key_; }
    std::vector<ItemRecord> live() const override { return live_of(items_); }
    ItemRecord get(const QString& id) const override { return get_of(items_, id); }
    std::recursive_mutex& mutex() const override { return mutex_; }

protected:
    MemVaultBase(QString path, QString kind, QByteArray key)
        : path_(std::move(path)), kind_(std::move(kind)), key_(std::move(key))
    {
    }

    QString path_;
    QString kind_;
    QByteArray key_;
    Json doc_ = Json::object();
    mutable std::recursive_mutex mutex_;
};

} // namespace vk::test
