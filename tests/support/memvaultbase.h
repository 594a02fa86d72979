#pragma once
// The storage every in-memory test vault shares: entries, folders and
// settings in memory behind the shared vault interface, with a fixed path,
// kind and vault key. The changing operations are the test vault's own.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/core/records.h"
#include "vellkeep/core/vaultiface.h"

namespace vk::test {

class MemVaultBase : public VaultStorage {
public:
    // Tests reach the lists and settings directly.
    using VaultStorage::folders_;
    using VaultStorage::items_;
    using VaultStorage::settings_;

    QString kind() const override { return kind_; }
    QByteArray vault_key() const override { return key_; }
    std::vector<ItemRecord> live() const override { return live_of(items_); }
    ItemRecord get(const QString& id) const override { return get_of(items_, id); }

    // Puts entries, folders and settings back when `change` throws: the same
    // record objects, their content as before, in the order as before.
    void change_atomically(const std::function<void()>& change) override
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        const ChangeNote note(*this);
        using Saved = std::vector<std::pair<std::shared_ptr<Json>, Json>>;
        auto keep = [](const RecordList& l) {
            Saved out;
            for (const auto& r : l)
                out.emplace_back(r, *r);
            return out;
        };
        auto put_back = [](RecordList& l, Saved& saved) {
            l.clear();
            for (auto& [r, content] : saved) {
                *r = std::move(content);
                l.push_back(r);
            }
        };
        Saved items = keep(items_), folders = keep(folders_);
        Json settings = settings_;
        try {
            change();
        } catch (...) {
            put_back(items_, items);
            put_back(folders_, folders);
            settings_ = std::move(settings);
            throw;
        }
    }

protected:
    MemVaultBase(QString path, QString kind, QByteArray key)
        : VaultStorage(std::move(path), Json::object()), kind_(std::move(kind)), key_(std::move(key))
    {
    }

    QString kind_;
    QByteArray key_;
};

} // namespace vk::test
