/*
 * Builds the image generation services of the application into m_images and supplies the sweep for
 * orphaned images. The install step copies the root's shared transport, keys and address book into
 * a network description, caps libtorch's threads, then builds the model manager, the on-device
 * adapter over it, and last the registry and the generation service that both use that adapter.
 * The order matters because later objects are constructed from earlier ones. The sweep is handed
 * out as a function that receives the model container when it is called.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"

#include "async/taskhandle.h"
#include "imagegen/generatedimagestore.h"
#include "imagegen/generatedimagethumbnailcache.h"
#include "imagegen/imagegenerationservice.h"
#include "imagegen/imagegenproviderregistry.h"
#include "imagegen/localimagegenerationadapter.h"
#include "imagegen/localimagemodelmanager.h"
#include "local/devicecompatibility.h"
#include "local/localmodelcatalog.h"
#include "networks/diffusionpipelinesondemand.h"
#include "neural/networklibrary.h"
#include "neural/torchthreads.h"
#include "platform/defaults.h"
#include "platform/keychainmanager.h"
#include "providers/providerendpoints.h"
#include "store/modelcontainer.h"

namespace pellix::app {

// Needs m_defaults already set, as it is dereferenced at once. The image studio and image tool
// installs read m_images without a null check, so this step has to come before them.
void AppRoot::installImages() {
    // The providers share the root's transport, keys, model lists and address book.
    imagegen::ImageGenNetwork network;
    network.transport = m_transport;
    network.secrets = m_keychain;
    network.modelFetch = m_modelFetch;
    network.endpoints = providers::ProviderEndpoints::fromDefaults(*m_defaults);
    network.addressBook = m_addressBook;
    m_images = std::make_unique<ImageServices>();
    // Before any network runs: libtorch leaves a core to the rest of the app.
    m_images->networkThreads = neural::TorchThreads::forThisMachine(m_defaults->intValue(neural::TorchThreads::settingKey));
    neural::NetworkLibrary::capThreads(m_images->networkThreads);
    m_images->store = std::make_shared<imagegen::GeneratedImageStore>();
    m_images->thumbnails = std::make_shared<imagegen::GeneratedImageThumbnailCache>();
    // Diffusion models in the diffusers layout, run on libtorch; the memory check reads what this
    // process can still take.
    m_images->models = std::make_shared<imagegen::LocalImageModelManager>(
        imagegen::LocalImageModelManager::defaultModelsDirectory(), QList<imagegen::ImageModelEntry>{}, m_transport,
        m_defaults->stringValue(local::LocalModelCatalog::hubAddressKey, local::LocalModelCatalog::defaultHubAddress).trimmed());
    imagegen::LocalImageGenerationAdapter::Dependencies onDevice;
    // A raw pointer gives the adapter no share in the manager's lifetime; m_images->models is what
    // keeps it alive.
    onDevice.models = m_images->models.get();
    onDevice.pipelines = std::make_shared<networks::DiffusionPipelinesOnDemand>();
    onDevice.device = std::make_shared<local::LinuxDeviceProbe>();
    m_images->onDevice = std::make_shared<imagegen::LocalImageGenerationAdapter>(std::move(onDevice));
    // The description is moved away here and must not be read afterwards. Registry and generation
    // service get the same adapter, so both go through one set of on-demand pipelines.
    m_images->providers = std::make_shared<imagegen::ImageGenProviderRegistry>(std::move(network), m_images->onDevice);
    m_images->generation = std::make_shared<imagegen::ImageGenerationService>(m_images->onDevice);
}

std::function<void(const std::shared_ptr<store::ModelContainer> &)> AppRoot::imageOrphanSweep() {
    // Once per process, on a later turn, in the default folder.
    return [](const std::shared_ptr<store::ModelContainer> &container) {
        async::spawnOnMain([container](std::stop_token) -> QCoro::Task<void> {
            // The store is a local of the coroutine, so it stays in the frame until the awaited
            // sweep has finished.
            const imagegen::GeneratedImageStore images;
            auto sweeping = images.sweepOrphansLazily(container, std::nullopt, true,
                                                      std::make_shared<imagegen::SystemGeneratedImageFileSystem>());
            co_await std::move(sweeping);
        });
    };
}

}  // namespace pellix::app
