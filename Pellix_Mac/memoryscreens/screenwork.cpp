/*
 * Runs a memory search for a screen that may be destroyed before the hits arrive, and keeps at
 * most one add-memory sheet per slot.
 */
#include "Pellix_Mac/memoryscreens/screenwork.h"

#include "async/taskhandle.h"
#include "memory/vectormemoryservice.h"

#include <QPointer>

namespace pellix::memoryscreens {

void startMemorySearch(QObject *owner, std::shared_ptr<memory::VectorMemoryService> memory, QString text, int topK,
                       std::function<void(std::optional<MemoryHits>)> done) {
    chat::MemorySearchQuery query;
    query.query = std::move(text);
    query.topK = topK;
    // Turns null when the owner is destroyed, so the check after the await can skip `done`.
    QPointer<QObject> self(owner);
    async::spawnOnMain([self, memory = std::move(memory), query, done = std::move(done)](std::stop_token) -> QCoro::Task<void> {
        std::optional<MemoryHits> hits;
        try {
            auto searching = memory->search(query, {});
            const auto found = co_await std::move(searching);
            // Engaged before filling, so a search without matches gives an empty list, distinct
            // from the nullopt of a failure.
            hits.emplace();
            for (const auto &h : found) hits->emplace_back(h.entryId, h.similarity);
        } catch (...) {
            hits.reset();
        }
        if (self) done(std::move(hits));
    });
}

bool AddMemorySlot::open(const std::function<std::unique_ptr<AddMemoryViewModel>()> &make, QObject *owner,
                         std::function<void()> closed) {
    if (m_sheet || !make) return false;
    m_sheet = make();
    // Queued, so a callback that calls close() does not delete the sheet while it is still
    // emitting.
    QObject::connect(m_sheet.get(), &AddMemoryViewModel::dismissed, owner, std::move(closed), Qt::QueuedConnection);
    return true;
}

bool AddMemorySlot::close() {
    if (!m_sheet) return false;
    m_sheet.reset();
    return true;
}

}  // namespace pellix::memoryscreens
