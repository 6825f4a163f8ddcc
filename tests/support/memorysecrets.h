#pragma once

#include "platform/secretstorage.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <map>
#include <optional>

namespace pellix::test {

// A key store held in memory, counting reads and writes, and the reads made on the main thread
// (where a real keychain would hold up the window).
class MemorySecrets final : public platform::SecretStorage {
public:
    std::optional<QString> getKey(const QString &account) override {
        ++reads;
        if (onMainThread()) ++mainThreadReads;
        auto it = values.find(account);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    bool saveKey(const QString &value, const QString &account) override {
        ++writes;
        if (onMainThread()) ++mainThreadWrites;
        values[account] = value;
        return true;
    }
    void deleteKey(const QString &account) override { values.erase(account); }

    std::map<QString, QString> values;
    int reads = 0;
    int writes = 0;
    int mainThreadReads = 0;
    int mainThreadWrites = 0;

    static bool onMainThread() {
        return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
};

}  // namespace pellix::test
