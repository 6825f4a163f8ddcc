#include "lan/providerlocality.h"

#include "lan/provideraddressbook.h"
#include "lan/savedlanserver.h"

#include <QUrl>

namespace pellix::lan {

ProviderLocality::ProviderLocality(KeyLookup keyLookup, std::shared_ptr<const ProviderAddressBook> addressBook,
                                   std::shared_ptr<const SavedLANServerStore> savedServers)
    : m_keyLookup(std::move(keyLookup)), m_addressBook(std::move(addressBook)), m_savedServers(std::move(savedServers)) {}

std::optional<QString> ProviderLocality::urlHost(const QString &url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return std::nullopt;
    QString host = parsed.host(QUrl::FullyEncoded);
    if (host.isEmpty()) return std::nullopt;
    return host;
}

std::optional<QString> ProviderLocality::ollamaHost(const QString &typedAddress) {
    QString address = typedAddress.trimmed();
    if (address.isEmpty()) return QString();
    if (!address.contains(QStringLiteral("://"))) address.prepend(QStringLiteral("http://"));
    while (address.endsWith(u'/')) address.chop(1);
    return urlHost(address);
}

bool ProviderLocality::allows(const QString &providerId, const QString &host) const {
    switch (NetworkLocalityClassifier::classify(host)) {
    case NetworkLocality::localNetwork: return true;
    case NetworkLocality::sharedRange: {
        if (!m_savedServers) return false;
        const auto server = m_savedServers->server(providerId);
        return server && server->trustsNetwork;
    }
    case NetworkLocality::publicInternet: return false;
    }
    return false;
}

bool ProviderLocality::isLocalNetwork(const QString &providerId) const {
    if (providerId == u"ollama") {
        // No entry and an empty entry both mean the default server on this machine.
        const QString typed = m_keyLookup ? m_keyLookup(providerId).value_or(QString()) : QString();
        const auto host = ollamaHost(typed);
        if (!host) return false;
        if (host->isEmpty()) return true;
        return allows(providerId, *host);
    }
    if (!m_addressBook) return false;
    const auto url = m_addressBook->baseURL(providerId);
    if (!url) return false;
    const auto host = urlHost(*url);
    if (!host) return false;
    return allows(providerId, *host);
}

}  // namespace pellix::lan
