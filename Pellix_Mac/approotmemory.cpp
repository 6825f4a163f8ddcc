#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotmemory.h"

#include "embedding/embeddingservice.h"
#include "memory/vectormemoryservice.h"

namespace pellix::app {

MemoryServices makeMemoryServices(MemoryServices::Dependencies dependencies) {
    // One long-term memory over the main context; every chat, and later every feature that
    // remembers, shares it and its clear epoch.
    MemoryServices services;
    services.memory = std::make_shared<memory::VectorMemoryService>(memory::VectorMemoryService::Dependencies{
        std::move(dependencies.embedding), std::move(dependencies.defaults), std::move(dependencies.clock),
        dependencies.context});
    return services;
}

void AppRoot::installMemory() {
    m_memory = makeMemoryServices({m_embedding, m_defaults, m_clock, m_context.get()});
}

}  // namespace pellix::app
