#include "lan/provideraddressbook.h"

#include "lan/storeddocument.h"

#include <QStringList>

#include <algorithm>

namespace pellix::lan {

using text::Json;

namespace {
constexpr int kFormatVersion = 1;
}  // namespace

ProviderAddressBook::ProviderAddressBook(std::shared_ptr<platform::Defaults> defaults)
    : m_defaults(std::move(defaults)) {
    load();
}

void ProviderAddressBook::load() {
    const auto json = readStoredDocument(*m_defaults, defaultsKey, kFormatVersion, "provider address book");
    if (!json) return;
    if (auto it = json->find("entries"); it != json->end() && it->is_array()) {
        for (const auto &e : *it) {
            if (!e.is_object() || !e.contains("id") || !e["id"].is_string() || !e.contains("baseURL") ||
                !e["baseURL"].is_string())
                continue;
            m_entries.append({e["id"].get<QString>(), e["baseURL"].get<QString>()});
        }
    }
    if (auto it = json->find("turnedOff"); it != json->end() && it->is_array()) {
        for (const auto &id : *it)
            if (id.is_string()) m_turnedOff.insert(id.get<QString>());
    }
}

void ProviderAddressBook::replaceAll(const QList<ProviderAddress> &entries, const QSet<QString> &turnedOff) {
    Json doc = Json::object();
    doc["version"] = kFormatVersion;
    Json list = Json::array();
    for (const auto &e : entries) list.push_back({{"id", e.providerId}, {"baseURL", e.baseURL}});
    doc["entries"] = std::move(list);
    // Sorted, so the same book is always stored as the same text.
    QStringList off(turnedOff.begin(), turnedOff.end());
    off.sort();
    Json offList = Json::array();
    for (const auto &id : off) offList.push_back(id);
    doc["turnedOff"] = std::move(offList);

    std::lock_guard lock(m_mutex);
    m_entries = entries;
    m_turnedOff = turnedOff;
    writeStoredDocument(*m_defaults, defaultsKey, doc);
}

std::optional<QString> ProviderAddressBook::baseURL(const QString &providerId) const {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const ProviderAddress &e) { return e.providerId == providerId; });
    if (it == m_entries.end()) return std::nullopt;
    return it->baseURL;
}

bool ProviderAddressBook::isTurnedOff(const QString &providerId) const {
    std::lock_guard lock(m_mutex);
    return m_turnedOff.contains(providerId);
}

QList<ProviderAddress> ProviderAddressBook::entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

QSet<QString> ProviderAddressBook::turnedOff() const {
    std::lock_guard lock(m_mutex);
    return m_turnedOff;
}

}  // namespace pellix::lan
