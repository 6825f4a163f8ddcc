/*
 * Builds the fixed list of built-in providers once, and makes providers for the user's own servers
 * on request. Both kinds use the same network services; only the built-in list is kept and
 * searched by id.
 */
#include "imagegen/imagegenproviderregistry.h"

#include "imagegen/customimagegenprovider.h"
#include "imagegen/geminiimagegenprovider.h"
#include "imagegen/localimagegenprovider.h"
#include "imagegen/ollamaimagegenprovider.h"
#include "imagegen/openaiimagegenprovider.h"
#include "store/customprovider.h"

namespace pellix::imagegen {

ImageGenProviderRegistry::ImageGenProviderRegistry(ImageGenNetwork network, std::shared_ptr<LocalImageGenerating> local)
    : m_network(network) {
    // The order of these calls is the order allProviders() returns.
    m_providers.push_back(std::make_shared<LocalImageGenProvider>(std::move(local)));
    m_providers.push_back(std::make_shared<GeminiImageGenProvider>(network));
    m_providers.push_back(std::make_shared<OpenAIImageGenProvider>(network));
    m_providers.push_back(std::make_shared<OllamaImageGenProvider>(network));
}

// Null and disabled servers are skipped. Each call makes new objects from the server's present id,
// address and name, so call again after a server changes.
std::vector<std::shared_ptr<CustomImageGenProvider>>
ImageGenProviderRegistry::customProviders(const std::vector<std::shared_ptr<store::CustomProvider>> &servers) const {
    std::vector<std::shared_ptr<CustomImageGenProvider>> out;
    for (const auto &server : servers)
        if (server && server->isEnabled())
            out.push_back(std::make_shared<CustomImageGenProvider>(m_network, server->id(), server->baseURL(), server->name()));
    return out;
}

// Searches the built-in list only; an unknown id gives null, which the caller must check.
std::shared_ptr<ImageGenProvider> ImageGenProviderRegistry::provider(const QString &id) const {
    for (const auto &p : m_providers)
        if (p->id() == id) return p;
    return nullptr;
}

}  // namespace pellix::imagegen
