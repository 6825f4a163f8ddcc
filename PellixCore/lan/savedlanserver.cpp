#include "lan/savedlanserver.h"

#include "lan/storeddocument.h"

#include <algorithm>

namespace pellix::lan {

using text::Json;

namespace {
constexpr int kFormatVersion = 1;

QString stringField(const Json &o, const char *key) { return text::stringMember(o, key).value_or(QString()); }
}  // namespace

QString SavedLANServer::providerIdFor(const QString &installId) { return QStringLiteral("lan-") + installId.toLower(); }

bool SavedLANServer::isProviderId(const QString &id) {
    return id.size() > 4 && id.startsWith(QLatin1String("lan-"), Qt::CaseInsensitive);
}

SavedLANServerStore::SavedLANServerStore(std::shared_ptr<platform::Defaults> defaults)
    : m_defaults(std::move(defaults)) {
    load();
}

void SavedLANServerStore::load() {
    const auto json = readStoredDocument(*m_defaults, defaultsKey, kFormatVersion, "saved network servers", "servers");
    if (!json) return;
    for (const auto &o : (*json)["servers"]) {
        if (!o.is_object()) continue;
        SavedLANServer s;
        s.id = stringField(o, "id");
        if (s.id.isEmpty()) continue;
        s.name = stringField(o, "name");
        s.baseURL = stringField(o, "baseURL");
        s.installId = stringField(o, "installId");
        s.spkiSHA256 = stringField(o, "spkiSHA256");
        if (auto it = o.find("trustsNetwork"); it != o.end() && it->is_boolean()) s.trustsNetwork = it->get<bool>();
        if (auto it = o.find("pairedAt"); it != o.end() && it->is_number_integer()) s.pairedAt = it->get<qint64>();
        m_servers.append(std::move(s));
    }
}

void SavedLANServerStore::persistLocked() {
    Json list = Json::array();
    for (const auto &s : m_servers) {
        list.push_back({{"id", s.id},
                        {"name", s.name},
                        {"baseURL", s.baseURL},
                        {"installId", s.installId},
                        {"spkiSHA256", s.spkiSHA256},
                        {"trustsNetwork", s.trustsNetwork},
                        {"pairedAt", s.pairedAt}});
    }
    Json doc = {{"version", kFormatVersion}, {"servers", std::move(list)}};
    writeStoredDocument(*m_defaults, defaultsKey, doc);
}

QList<SavedLANServer> SavedLANServerStore::all() const {
    std::lock_guard lock(m_mutex);
    return m_servers;
}

std::optional<SavedLANServer> SavedLANServerStore::server(const QString &id) const {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_servers.begin(), m_servers.end(), [&](const SavedLANServer &s) { return s.id == id; });
    if (it == m_servers.end()) return std::nullopt;
    return *it;
}

void SavedLANServerStore::save(const SavedLANServer &server) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_servers.begin(), m_servers.end(), [&](const SavedLANServer &s) { return s.id == server.id; });
    if (it != m_servers.end()) *it = server;
    else m_servers.append(server);
    persistLocked();
}

void SavedLANServerStore::remove(const QString &id) {
    std::lock_guard lock(m_mutex);
    const auto removed = m_servers.removeIf([&](const SavedLANServer &s) { return s.id == id; });
    if (removed > 0) persistLocked();
}

}  // namespace pellix::lan
