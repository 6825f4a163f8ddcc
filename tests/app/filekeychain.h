/*
 * Holds the items in a map and mirrors them to a JSON file, with the values in base64. The
 * constructor loads the file once; after that read answers from the map, while write and remove
 * change the map and then rewrite the whole file. Two live instances over one path therefore do
 * not see each other's changes.
 */
#pragma once

#include "platform/keychainbackend.h"
#include "text/json.h"

#include <QFile>
#include <QSaveFile>

#include <map>
#include <mutex>

// A test keychain kept in one file of a test's private folder, so that a root in a child
// process finds its items again after a restart. Never for real secrets.
namespace pellix::test {

class FileKeychainBackend final : public platform::KeychainBackend {
public:
    explicit FileKeychainBackend(QString path) : m_path(std::move(path)) {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly)) return;
        // Exceptions are turned off, so malformed text gives a discarded value. That is not an
        // object, and the keychain starts empty, as it does when the file cannot be opened.
        const auto json = text::Json::parse(f.readAll().toStdString(), nullptr, false);
        if (!json.is_object()) return;
        for (const auto &[key, value] : json.items())
            m_items[key] = QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>()));
    }
    platform::KeychainReadResult read(const QString &service, const QString &account) override {
        std::lock_guard lock(m_mutex);
        const auto it = m_items.find(key(service, account));
        if (it == m_items.end()) return {platform::KeychainStatus::itemNotFound, {}};
        return {platform::KeychainStatus::success, it->second};
    }
    // The accessibility argument has no effect here. An existing item under the same key is
    // replaced.
    platform::KeychainStatus write(const QString &service, const QString &account, const QByteArray &data,
                                   platform::KeychainAccessibility) override {
        std::lock_guard lock(m_mutex);
        m_items[key(service, account)] = data;
        return save();
    }
    platform::KeychainStatus remove(const QString &service, const QString &account) override {
        std::lock_guard lock(m_mutex);
        // Removing an absent item reports itemNotFound and leaves the file untouched.
        if (m_items.erase(key(service, account)) == 0) return platform::KeychainStatus::itemNotFound;
        return save();
    }

private:
    // The newline keeps pairs apart that would otherwise join to the same text: "ab" with "c" and
    // "a" with "bc".
    static std::string key(const QString &service, const QString &account) {
        return (service + QChar(u'\n') + account).toStdString();
    }
    // The caller must already hold m_mutex. Locking it again here would deadlock, as std::mutex is
    // not recursive.
    platform::KeychainStatus save() {
        text::Json json = text::Json::object();
        // Values are arbitrary bytes, which a JSON string cannot carry directly; base64 makes them
        // plain ASCII.
        for (const auto &[k, v] : m_items) json[k] = v.toBase64().toStdString();
        // QSaveFile replaces the target on commit, so a failed write leaves the previous contents
        // in place.
        QSaveFile f(m_path);
        if (!f.open(QIODevice::WriteOnly)) return platform::KeychainStatus::failed;
        f.write(QByteArray::fromStdString(json.dump()));
        return f.commit() ? platform::KeychainStatus::success : platform::KeychainStatus::failed;
    }

    QString m_path;
    std::mutex m_mutex;
    std::map<std::string, QByteArray> m_items;
};

}  // namespace pellix::test
