/*
 * Decides whether a chat takes part in long-term memory, from the thread's optional useMemory
 * flag. One thread is judged in place, while the list of excluded threads comes from a query that
 * search uses to filter its rows. Both have to read the flag alike, or a chat could count as off
 * in one place and on in the other.
 */
#include "memory/memorypolicy.h"

#include "store/chatthread.h"
#include "store/modelcontext.h"

namespace pellix::memory::MemoryPolicy {

bool isOn(const store::ChatThread &thread) { return thread.useMemory().value_or(true); }

// The caller's wish comes first and the thread can only veto it. An exchange that is not appended
// to a thread has no flag to respect, so the request alone decides.
bool mayRememberExchange(bool requested, const store::ChatThread *appendedTo) {
    if (!requested) return false;
    return !appendedTo || isOn(*appendedTo);
}

std::expected<QSet<QString>, store::StoreError> memoryOffThreadIds(store::ModelContext &context) {
    store::FetchSpec spec;
    // Matches a stored 0, the explicit false; this is the counterpart of isOn, which takes an
    // unset flag as on.
    spec.predicate = store::Predicate::equal(QStringLiteral("useMemory"), qint64(0));
    auto rows = context.fetchColumns(store::ChatThread::description(), spec, {store::ChatThread::fId});
    if (!rows) return std::unexpected(rows.error());
    QSet<QString> ids;
    for (const auto &row : *rows) ids.insert(store::StoreCodec<QString>::decode(row.at(0)));
    return ids;
}

const QString offSwitchFooter = QStringLiteral(
    "Turn memory off to keep this discussion out of memory: nothing from your other chats or memories is used in it, "
    "nothing from it is saved to memory, and it stays out of your weekly digest. Branches of the discussion keep the "
    "setting. You can change it later in the chat's menu (Don't use memory).");

const QString offSwitchHelp = QStringLiteral(
    "Keeping a discussion out of memory:\n"
    "When you create a Group Discussion you can switch off Enable Memory. For that discussion nothing is pulled in "
    "from your other chats or memories, nothing from it is saved to memory (no extracted facts, no summary, no "
    "decision records, no Remember This), and it is left out of your weekly digest. A branch of it keeps the setting, "
    "and a Shortcut that adds an exchange to such a discussion does not also save that exchange to memory. A knowledge "
    "base you attach yourself still works. Any chat, not only a discussion, can be kept out of memory: open its menu "
    "and turn on Don't use memory. Remember This on such a chat asks first (Allow once saves just that answer), and "
    "Delete this chat's memories removes what was already saved from it. Auto-store in the Memory section turns off "
    "automatic saving for every chat.");

}  // namespace pellix::memory::MemoryPolicy
