#pragma once
// What a changing operation of a Vault needs to put the vault back exactly
// as it was when its save fails. Internal to the vault core.

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vellkeep/core/json.h"
#include "vellkeep/core/secret.h"
#include "vellkeep/core/vault.h"

namespace vk {

struct Vault::Memento {
    Memento() = default;
    Memento(Memento&&) = default;
    Memento& operator=(Memento&&) = default;
    // The copies hold every password and the cloud link in clear.
    ~Memento()
    {
        for (auto& [rec, value] : items)
            wipe_json(value);
        for (auto& [rec, value] : folders)
            wipe_json(value);
        wipe_json(settings);
    }

    // Each record handle with a copy of its content: restoring assigns the
    // content back into the same object, so handles callers hold stay valid.
    std::vector<std::pair<std::shared_ptr<Json>, Json>> items;
    std::vector<std::pair<std::shared_ptr<Json>, Json>> folders;
    Json settings;
    Json doc;
    QByteArray master;
    Json master_salt;
    Json master_kdf;
    std::map<QString, QString> saved_pw;
    std::map<QString, std::string> snap;
    std::map<QString, QString> fsnap;
    std::vector<QString> snap_order;
    std::vector<QString> fsnap_order;
    Json rev;
};

} // namespace vk
