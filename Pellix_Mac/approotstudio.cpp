#include "Pellix_Mac/approot.h"

#include "local/devicecompatibility.h"
#include "local/localmodelcatalog.h"
#include "local/localmodelmanager.h"
#include "providers/llmclientfactory.h"
#include "studio/translator.h"

namespace pellix::app {

void AppRoot::installStudio() {
    // The translator runs on a downloaded chat model through the in-process "local" client: no
    // network, key or consent. The smallest model this machine's memory holds is used.
    studio::ModelTranslator::Dependencies d;
    d.model = [models = m_localModels]() -> std::optional<studio::ModelTranslator::Model> {
        if (!models) return std::nullopt;
        const auto best = models->smallestDownloadedModel(local::LinuxDeviceProbe().physicalRAMBytes());
        if (!best) return std::nullopt;
        return studio::ModelTranslator::Model{best->id, qint64(models->catalog()->usableContextSize(*best))};
    };
    d.client = [factory = m_clientFactory]() -> std::shared_ptr<llm::LLMClient> {
        return factory ? factory->make(QStringLiteral("local")) : nullptr;
    };
    m_translator = std::make_shared<studio::ModelTranslator>(std::move(d));
}

}  // namespace pellix::app
