#pragma once

#include "async/idlereleasingcache.h"
#include "local/embeddingmodel.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::local {
class LocalModelManager;
}

namespace pellix::embedding {

// Loaded embedding models by model file (path, size and modification time, so a replaced file
// loads anew): one multilingual model serves every language and loads once.
using ContextualModelCache = async::IdleReleasingCache<std::shared_ptr<local::EmbeddingModel>>;

// The GGUF embedding model of the "contextual" provider, run in this process. It never fails:
// no model installed, a file that is missing, cut short or not GGUF, a failed load or a text the
// model gives no vector for all give nothing, and the service embeds with the local embedder.
class ContextualEmbedder {
public:
    struct Options {
        // The installed embedding model's file; nothing when none is installed. Asked per call.
        std::function<std::optional<QString>()> modelFile;
        local::EmbeddingModelLoader loader;  // none: llama.cpp in process
        local::EmbeddingLoadConfiguration load;
        std::shared_ptr<ContextualModelCache> models;  // none: one of five minutes' idle time
    };

    explicit ContextualEmbedder(Options options);

    // A cache that unloads after `idle` without use and whenever a trigger asks.
    static std::shared_ptr<ContextualModelCache> makeCache(std::chrono::milliseconds idle,
                                                           std::vector<async::ReleaseTrigger> releaseOn = {},
                                                           async::SleepFunction sleep = {});

    // Whether a model is installed (its file exists); the pickers offer "contextual" only then.
    bool isAvailable() const;

    // One entry per text; nothing at all when no model could be had.
    QCoro::Task<std::optional<std::vector<std::optional<std::vector<float>>>>> embedBatch(QStringList texts);

    // The downloaded model of the manager whose file declares itself an embedding model.
    static std::function<std::optional<QString>()> installedModel(std::shared_ptr<local::LocalModelManager> manager);

private:
    Options m_options;
};

}  // namespace pellix::embedding
