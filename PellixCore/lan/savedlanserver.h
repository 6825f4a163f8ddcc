#pragma once

#include "platform/defaults.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::lan {

// A model sharing server this device has paired with. The device token is a secret and is
// kept in the keychain under the server's id, never here.
struct SavedLANServer {
    QString id;                  // the provider id the server is chosen under
    QString name;                // shown to the user
    QString baseURL;             // "https://host:port"
    QString installId;           // the server's install id, named by its certificate
    QString spkiSHA256;          // pin: SHA-256 of the certificate's SubjectPublicKeyInfo, base64url
    bool trustsNetwork = false;  // a shared-range address counts as local for this server
    qint64 pairedAt = 0;         // ms since 1970

    // The provider id of the server with this install id, and whether an id has that form:
    // replies carry it long after the server may have been forgotten.
    static QString providerIdFor(const QString &installId);
    static bool isProviderId(const QString &id);

    friend bool operator==(const SavedLANServer &, const SavedLANServer &) = default;
};

// The saved servers, persisted as one JSON value under "lan.savedServers.v1".
// Safe to use from any thread.
class SavedLANServerStore {
public:
    static constexpr const char *defaultsKey = "lan.savedServers.v1";

    explicit SavedLANServerStore(std::shared_ptr<platform::Defaults> defaults);

    QList<SavedLANServer> all() const;
    std::optional<SavedLANServer> server(const QString &id) const;
    // Adds the server, or replaces the saved one with the same id in place.
    void save(const SavedLANServer &server);
    void remove(const QString &id);

private:
    void load();
    void persistLocked();

    std::shared_ptr<platform::Defaults> m_defaults;
    mutable std::mutex m_mutex;
    QList<SavedLANServer> m_servers;
};

}  // namespace pellix::lan
