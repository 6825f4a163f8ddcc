/*
 * Carries out what a person does with one chat's memories: save an answer, switch memory on or
 * off, count the rows and delete them. Counting and deleting share the ofThread filter, so both
 * select by the same source thread. Changes go through the context and take effect in the store
 * with its save, which is why deletion has to undo its marks when that save is refused.
 */
#include "memory/memorychatactions.h"

#include "chat/memoryservices.h"
#include "store/chatthread.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "text/textutil.h"

#include <stdexcept>

namespace pellix::memory::MemoryChatActions {

namespace {
constexpr qsizetype summaryLength = 80;

store::FetchSpec ofThread(const QString &threadId) {
    store::FetchSpec spec;
    spec.predicate = store::Predicate::equal(QStringLiteral("sourceThreadId"), threadId);
    return spec;
}
}  // namespace

// Only 1 takes the singular; 0 reads "0 memories saved from this chat".
QString Copy::deleteSubtitle(qint64 count) {
    return count == 1 ? QStringLiteral("1 memory saved from this chat")
                      : QString::number(count) + QStringLiteral(" memories saved from this chat");
}

QString Copy::deleteMenuTitle(qint64 count) {
    return count == 1 ? QStringLiteral("Delete this chat's memory…")
                      : QStringLiteral("Delete this chat's ") + QString::number(count) + QStringLiteral(" memories…");
}

QString Copy::deleteFailed(const QString &reason) { return QStringLiteral("This chat's memories couldn't be deleted: ") + reason; }

QString Copy::deleteConfirmTitle(qint64 count) {
    return count == 1 ? QStringLiteral("Delete 1 memory?") : QStringLiteral("Delete ") + QString::number(count) +
                                                                 QStringLiteral(" memories?");
}

QCoro::Task<RememberOutcome> rememberThis(std::shared_ptr<chat::LongTermMemory> memory, QString text,
                                          QString threadId, bool memoryOn, bool allowOnce, QString agentName,
                                          QPointer<store::ModelContext> context) {
    // Tested before the service itself, so a chat with memory off gets blockedMemoryOff even when
    // there is no service, and not an exception.
    if (!memoryOn && !allowOnce) co_return RememberOutcome::blockedMemoryOff;
    if (!memory) throw std::runtime_error("Long-term memory is not available.");
    chat::MemoryStoreRequest request;
    request.text = text;
    request.threadId = threadId;
    request.agentName = agentName;
    request.tags = QStringList{QStringLiteral("pinned"), QStringLiteral("user_saved")};
    request.category = QStringLiteral("user");
    request.importance = 0.9;
    request.isPinned = true;
    request.isUserCreated = true;
    // Only the summary is shortened, to 80 graphemes; the request's text stays whole.
    request.summary = text::graphemePrefix(text, summaryLength);
    // A default stop token never reports a stop, so this save cannot be cancelled through it.
    auto storing = memory->storeWithDedup(std::move(request), context, std::stop_token{});
    co_await std::move(storing);
    co_return RememberOutcome::saved;
}

void setMemory(bool on, store::ChatThread &thread, store::ModelContext &context) {
    thread.setUseMemory(on ? std::nullopt : std::optional<bool>(false));
    (void)context.save();
}

qint64 memoryCount(const QString &threadId, store::ModelContext &context) {
    return context.fetchCount(store::MemoryEntry::description(), ofThread(threadId)).value_or(0);
}

std::expected<qint64, store::StoreError> deleteMemories(const QString &threadId, store::ModelContext &context) {
    auto rows = context.fetch(store::MemoryEntry::description(), ofThread(threadId));
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return 0;
    // rows keeps hold of the entries after their removal, which lets the failure branch below
    // restore exactly the ones removed here.
    for (const auto &entry : *rows) context.remove(entry);
    // A refused deletion is taken back: the next unrelated save must not commit what the
    // screen reported as not done.
    if (auto saved = context.save(); !saved) {
        for (const auto &entry : *rows) context.restore(entry);
        return std::unexpected(saved.error());
    }
    return qint64(rows->size());
}

// The notice is added only when a save was asked for and did not happen. With no save requested
// the response is returned unchanged, whatever saved says.
QString shortcutDialog(const QString &response, bool saveRequested, bool saved) {
    if (saveRequested && !saved) return response + QStringLiteral("\n\n") + Copy::shortcutNotSaved;
    return response;
}

}  // namespace pellix::memory::MemoryChatActions
