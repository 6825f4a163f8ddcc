/*
 * Handles the memories tied to one chat thread: its on/off setting, counting and deleting what
 * came from it, and saving a text on request. Counting and deleting share one query on the source
 * thread id, so both select by the same rule, while saving goes through the long-term memory
 * service.
 */
#include "Pellix_Mac/chatwindow/memorychatactions.h"

#include "chat/memoryservices.h"
#include "store/memoryentry.h"

#include <stdexcept>

namespace pellix::chatwindow {

// A thread that never set this counts as on; only a stored false turns it off.
bool memoryIsOn(const store::ChatThread &thread) { return thread.useMemory().value_or(true); }

namespace MemoryChatActions {

QString Copy::deleteConfirmTitle(qint64 count) {
    return count == 1 ? QStringLiteral("Delete 1 memory saved from this chat?")
                      : QStringLiteral("Delete %1 memories saved from this chat?").arg(count);
}

void setMemory(bool on, store::ChatThread &thread, store::ModelContext &context) {
    thread.setUseMemory(on);
    (void)context.save();
}

namespace {
store::FetchDescriptor<store::MemoryEntry> ofThread(const QString &threadId) {
    return store::FetchDescriptor<store::MemoryEntry>(store::Predicate::equal(QStringLiteral("sourceThreadId"), threadId));
}
}  // namespace

// A failed fetch also answers 0, just like a thread without memories.
qint64 memoryCount(const QString &threadId, store::ModelContext &context) {
    const auto rows = context.fetch(ofThread(threadId));
    return rows ? qint64(rows->size()) : 0;
}

// Zero covers a failed fetch, nothing to delete and a failed save, so a positive result means the
// removals were saved.
qint64 deleteMemories(const QString &threadId, store::ModelContext &context) {
    const auto rows = context.fetch(ofThread(threadId));
    if (!rows || rows->empty()) return 0;
    for (const auto &entry : *rows) context.remove(entry);
    if (!context.save()) return 0;
    return qint64(rows->size());
}

QCoro::Task<RememberOutcome> rememberThis(std::shared_ptr<chat::LongTermMemory> memory, QString text,
                                          QString threadId, bool memoryOn, bool allowOnce, QString agentName,
                                          QPointer<store::ModelContext> context) {
    // The one-time permission lets this call through without changing the thread's setting. This
    // check comes first, so a blocked call reports its outcome even when there is no memory
    // service.
    if (!memoryOn && !allowOnce) co_return RememberOutcome::blockedMemoryOff;
    if (!memory) throw std::runtime_error("Long-term memory is not available.");
    chat::MemoryStoreRequest request;
    request.text = text;
    request.threadId = threadId;
    request.agentName = agentName;
    request.tags = QStringList{QStringLiteral("remembered")};
    request.category = QStringLiteral("chat");
    request.isUserCreated = true;
    // Reads the tags and category back from the request, so they must be filled in before this.
    request.importance = memory->computeImportance(text, request.tags, request.category, true);
    request.unlessClearedSince = memory->clearEpoch();
    auto storing = memory->storeWithDedup(std::move(request), context, std::stop_token{});
    co_await std::move(storing);
    co_return RememberOutcome::saved;
}

}  // namespace MemoryChatActions

}  // namespace pellix::chatwindow
