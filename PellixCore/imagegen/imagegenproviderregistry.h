#pragma once

#include "imagegen/imagegennetwork.h"
#include "imagegen/imagegenprovider.h"
#include "imagegen/localimagegenerating.h"

#include <memory>
#include <vector>

namespace pellix::store {
class CustomProvider;
}

namespace pellix::imagegen {

class CustomImageGenProvider;

// The built-in image providers in the order the image studio offers them: on-device, Gemini,
// OpenAI, Ollama. The user's own servers are never among them.
class ImageGenProviderRegistry {
public:
    ImageGenProviderRegistry(ImageGenNetwork network, std::shared_ptr<LocalImageGenerating> local);

    const std::vector<std::shared_ptr<ImageGenProvider>> &allProviders() const { return m_providers; }
    // One provider for each enabled custom server, in the given order.
    std::vector<std::shared_ptr<CustomImageGenProvider>>
    customProviders(const std::vector<std::shared_ptr<store::CustomProvider>> &servers) const;
    std::shared_ptr<ImageGenProvider> provider(const QString &id) const;

private:
    ImageGenNetwork m_network;
    std::vector<std::shared_ptr<ImageGenProvider>> m_providers;
};

}  // namespace pellix::imagegen
