#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/memoryscreens/memoryscreens.h"
#include "store/modelcontext.h"

namespace pellix::app {

void AppRoot::installMemoryScreens() {
    // The memory section's sheets and screens read and write the main context through the one
    // memory service.
    m_memoryScreens = std::make_unique<memoryscreens::MemoryScreens>(
        memoryscreens::MemoryScreenServices{m_memory.memory, m_embedding, m_memory.extraction, m_memory.digest,
                                            m_context.get()});
}

}  // namespace pellix::app
