#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/shell/windowshiddenwatch.h"

#include "embedding/embeddingservice.h"
#include "platform/keychainmanager.h"
#include "platform/memorypressure.h"

namespace pellix::app {

void AppRoot::installEmbedding() {
    // Embeddings for memory and knowledge: the API keys, the consent and background switch read
    // at every call, where custom providers live now, and the installed GGUF embedding model,
    // kept loaded for five minutes after its last use and let go when memory runs short or the
    // application goes out of sight.
    embedding::EmbeddingService::Dependencies d;
    d.defaults = m_defaults;
    d.session = m_transport;
    d.secrets = m_keychain;
    d.policyProvider = embedding::EmbeddingService::currentPolicy(m_consent, m_backgroundPolicy);
    d.addressBook = m_addressBook;
    d.contextual.modelFile = embedding::ContextualEmbedder::installedModel(m_localModels);
    auto memoryPressure = std::make_shared<platform::MemoryPressureMonitor>();
    async::ReleaseTrigger onPressure = [memoryPressure](std::function<void()> release) {
        return memoryPressure->subscribe(std::move(release));
    };
    auto hidden = std::make_shared<shell::WindowsHiddenWatch>();
    async::ReleaseTrigger onHidden = [hidden](std::function<void()> release) { return hidden->subscribe(std::move(release)); };
    d.contextual.models =
        embedding::ContextualEmbedder::makeCache(std::chrono::minutes(5), {std::move(onPressure), std::move(onHidden)});
    m_embedding = std::make_shared<embedding::EmbeddingService>(std::move(d));
}

}  // namespace pellix::app
