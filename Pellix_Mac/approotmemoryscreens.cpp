#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/memoryscreens/memoryscreens.h"
#include "platform/keychainlane.h"
#include "platform/keychainmanager.h"
#include "providers/modelfetchservice.h"
#include "store/modelcontext.h"

namespace pellix::app {

namespace {

// A coroutine of its own, holding its services. The key is read off the UI thread: a slow
// Secret Service must not freeze the window.
QCoro::Task<QStringList> fetchModelList(std::shared_ptr<platform::KeychainManager> keychain,
                                        std::shared_ptr<providers::ModelFetchService> models, QString providerId,
                                        std::optional<QString> baseURL) {
    auto reading = platform::readKeyOffThread(keychain, providerId);
    const auto stored = co_await std::move(reading);
    const QString key = stored.value_or(QString());
    auto fetching = models->fetchModels(providerId, key, baseURL);
    co_return co_await std::move(fetching);
}

}  // namespace

void AppRoot::installMemoryScreens() {
    // The memory section's sheets and screens read and write the main context through the one
    // memory service.
    memoryscreens::MemoryScreenServices services{m_memory.memory, m_embedding, m_memory.extraction, m_memory.digest,
                                                 m_knowledge, m_context.get(), m_knowledgeIndex.get()};
    services.fetchModels = [keychain = m_keychain, models = m_modelFetch](QString providerId, std::optional<QString> baseURL) {
        return fetchModelList(keychain, models, std::move(providerId), std::move(baseURL));
    };
    m_memoryScreens = std::make_unique<memoryscreens::MemoryScreens>(std::move(services));
}

}  // namespace pellix::app
