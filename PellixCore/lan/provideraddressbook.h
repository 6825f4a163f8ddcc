#pragma once

#include "platform/defaults.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace pellix::lan {

// One provider's base URL as the user configured it.
struct ProviderAddress {
    QString providerId;
    QString baseURL;
    friend bool operator==(const ProviderAddress &, const ProviderAddress &) = default;
};

// The base URL of every custom provider, read by the client factory and the locality test.
// Safe to use from any thread.
class ProviderAddressBook {
public:
    static constexpr const char *defaultsKey = "providerAddressBook.v1";

    explicit ProviderAddressBook(std::shared_ptr<platform::Defaults> defaults);

    // Replaces the whole book, keeping the order given, and persists it.
    void replaceAll(const QList<ProviderAddress> &entries, const QSet<QString> &turnedOff);

    // The first base URL given for the id, or nothing.
    std::optional<QString> baseURL(const QString &providerId) const;
    bool isTurnedOff(const QString &providerId) const;
    QList<ProviderAddress> entries() const;
    QSet<QString> turnedOff() const;

private:
    void load();

    std::shared_ptr<platform::Defaults> m_defaults;
    mutable std::mutex m_mutex;
    QList<ProviderAddress> m_entries;
    QSet<QString> m_turnedOff;
};

}  // namespace pellix::lan
