#pragma once

#include "lan/networklocality.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::lan {

class ProviderAddressBook;
class SavedLANServerStore;

// Decides whether a provider's server lies on the user's own network, so that it needs no
// cloud consent and no budget check. Asked from any thread; never fails.
class ProviderLocality {
public:
    // Reads a keychain entry by account; the "ollama" entry holds the typed Ollama address.
    // Called on the asking thread, so it must be thread-safe.
    using KeyLookup = std::function<std::optional<QString>(const QString &account)>;

    ProviderLocality(KeyLookup keyLookup, std::shared_ptr<const ProviderAddressBook> addressBook,
                     std::shared_ptr<const SavedLANServerStore> savedServers);

    bool isLocalNetwork(const QString &providerId) const;

    // The host of a typed Ollama address (no scheme means "http://"); empty text for the
    // default server on this machine; nothing when the address has no host.
    static std::optional<QString> ollamaHost(const QString &typedAddress);
    // The host of a base URL, without brackets; nothing when it has none.
    static std::optional<QString> urlHost(const QString &url);

private:
    bool allows(const QString &providerId, const QString &host) const;

    KeyLookup m_keyLookup;
    std::shared_ptr<const ProviderAddressBook> m_addressBook;
    std::shared_ptr<const SavedLANServerStore> m_savedServers;
};

}  // namespace pellix::lan
