#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"

#include "async/taskhandle.h"
#include "imagegen/generatedimagestore.h"
#include "imagegen/generatedimagethumbnailcache.h"
#include "imagegen/imagegenerationservice.h"
#include "imagegen/imagegenproviderregistry.h"
#include "platform/keychainmanager.h"
#include "providers/providerendpoints.h"
#include "store/modelcontainer.h"

namespace pellix::app {

void AppRoot::installImages() {
    // The providers share the root's transport, keys, model lists and address book. No on-device
    // diffusion runner is built yet: the local provider offers the procedural picture only.
    imagegen::ImageGenNetwork network;
    network.transport = m_transport;
    network.secrets = m_keychain;
    network.modelFetch = m_modelFetch;
    network.endpoints = providers::ProviderEndpoints::fromDefaults(*m_defaults);
    network.addressBook = m_addressBook;
    m_images = std::make_unique<ImageServices>();
    m_images->store = std::make_shared<imagegen::GeneratedImageStore>();
    m_images->thumbnails = std::make_shared<imagegen::GeneratedImageThumbnailCache>();
    m_images->providers = std::make_shared<imagegen::ImageGenProviderRegistry>(std::move(network), nullptr);
    m_images->generation = std::make_shared<imagegen::ImageGenerationService>();
}

std::function<void(const std::shared_ptr<store::ModelContainer> &)> AppRoot::imageOrphanSweep() {
    // Once per process, on a later turn, in the default folder.
    return [](const std::shared_ptr<store::ModelContainer> &container) {
        async::spawnOnMain([container](std::stop_token) -> QCoro::Task<void> {
            const imagegen::GeneratedImageStore images;
            auto sweeping = images.sweepOrphansLazily(container, std::nullopt, true,
                                                      std::make_shared<imagegen::SystemGeneratedImageFileSystem>());
            co_await std::move(sweeping);
        });
    };
}

}  // namespace pellix::app
