/*
 * Builds the image editing tools with the networks, weight files and recipes they run on, all kept
 * in m_imageTools. One cache of loaded networks and one model manager are created first and passed
 * together to the network tools, so the tools share loaded networks and downloads. The recipe
 * runner comes last because it takes the finished tool list.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/approotimagetools.h"

#include "imagetools/backgroundremoval.h"
#include "imagetools/companioncharactermanager.h"
#include "imagetools/imagerecipes.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/networktools.h"
#include "imagetools/removeobject.h"
#include "imagetools/restorefaces.h"
#include "imagegen/localimagegenerationadapter.h"
#include "imagegen/localimagemodelmanager.h"
#include "local/localmodelcatalog.h"
#include "neural/serialnetworkthread.h"
#include "platform/defaults.h"

namespace pellix::app {

// Reads m_images for the thread count and the on-device models, so installImages has to run first.
void AppRoot::installImageTools(const Environment &environment) {
    m_imageTools = std::make_unique<ImageToolServices>();
    m_imageTools->cache =
        imagetools::LoadedToolModelCache::make(std::make_shared<neural::SerialNetworkThread>(m_images->networkThreads));
    imagetools::LocalToolModelManager::Options options;
    options.transport = m_transport;
    // The same hub as the language models' downloads.
    options.hubBaseURL =
        m_defaults->stringValue(local::LocalModelCatalog::hubAddressKey, local::LocalModelCatalog::defaultHubAddress).trimmed();
    // The manager gets the very cache the tools use, so both work on the same loaded networks
    // instead of separate copies.
    options.cache = m_imageTools->cache;
    m_imageTools->models = std::make_shared<imagetools::LocalToolModelManager>(std::move(options));
    imagetools::CompanionCharacterManager::Options characters;
    characters.transport = m_transport;
    characters.characters = environment.companionCharacters;
    m_imageTools->characters = std::make_shared<imagetools::CompanionCharacterManager>(std::move(characters));
    // Pairs the weight files with the loaded networks; each tool constructed with it below gets
    // the same pair.
    const imagetools::ToolNetworks networks{m_imageTools->models, m_imageTools->cache};
    // The prompt-guided fill draws with the on-device image models built just before.
    const imagetools::PromptFillModels promptFill{m_images->models.get(), m_images->onDevice};
    // Background removal is the one tool built without the shared networks. Remove Object also
    // takes the prompt fill models, the manager as a raw pointer that m_images keeps alive.
    m_imageTools->tools = {std::make_shared<imagetools::BackgroundRemovalToolProvider>(),
                           std::make_shared<imagetools::ColorizeToolProvider>(networks),
                           std::make_shared<imagetools::DeblurToolProvider>(networks),
                           std::make_shared<imagetools::RemoveObjectToolProvider>(networks, promptFill),
                           std::make_shared<imagetools::UpscaleToolProvider>(networks),
                           std::make_shared<imagetools::RestoreFacesToolProvider>(networks)};
    // The list has to be complete by now, since the runner is constructed from it as it stands. A
    // tool that recipes need belongs in the list above.
    m_imageTools->recipes = std::make_shared<imagetools::ImageRecipeRunner>(m_imageTools->tools, m_imageTools->models);
}

}  // namespace pellix::app
