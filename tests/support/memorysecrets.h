#pragma once

#include "platform/secretstorage.h"

#include <QString>

#include <map>
#include <optional>

namespace pellix::test {

// A key store held in memory, counting reads and writes.
class MemorySecrets final : public platform::SecretStorage {
public:
    std::optional<QString> getKey(const QString &account) override {
        ++reads;
        auto it = values.find(account);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool saveKey(const QString &value, const QString &account) override {
        ++writes;
        values[account] = value;
        return true;
    }
    void deleteKey(const QString &account) override { values.erase(account); }

    std::map<QString, QString> values;
    int reads = 0;
    int writes = 0;
};

}  // namespace pellix::test
