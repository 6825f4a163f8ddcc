#pragma once

#include <QPointer>

#include <memory>

namespace pellix::chat {
class FactExtracting;
}
namespace pellix::embedding {
class EmbeddingService;
}
namespace pellix::memory {
class VectorMemoryService;
}
namespace pellix::platform {
class Clock;
class Defaults;
}  // namespace pellix::platform
namespace pellix::store {
class ModelContext;
}

namespace pellix::app {

// Long-term memory as the application builds it, once.
struct MemoryServices {
    struct Dependencies {
        std::shared_ptr<embedding::EmbeddingService> embedding;
        std::shared_ptr<platform::Defaults> defaults;
        std::shared_ptr<platform::Clock> clock;
        QPointer<store::ModelContext> context;
    };
    std::shared_ptr<memory::VectorMemoryService> memory;
    // None until a model for background work is wired: a chat then stores whole exchanges.
    std::shared_ptr<chat::FactExtracting> extraction;
};

MemoryServices makeMemoryServices(MemoryServices::Dependencies dependencies);

}  // namespace pellix::app
