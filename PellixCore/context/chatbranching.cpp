#include "context/chatbranching.h"

#include "text/textutil.h"

#include <algorithm>

namespace pellix::context {

bool chronologicalLess(const std::shared_ptr<store::ChatMessage> &a, const std::shared_ptr<store::ChatMessage> &b) {
    const auto ta = a->createdAt(), tb = b->createdAt();
    if (ta != tb) return ta < tb;
    return a->id() < b->id();
}

store::MessageList chronological(store::MessageList messages) {
    std::stable_sort(messages.begin(), messages.end(), chronologicalLess);
    return messages;
}

}  // namespace pellix::context

namespace pellix::context::ChatBranching {

namespace {

qsizetype indexById(const MessageList &list, const QString &id) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i]->id() == id) return i;
    return -1;
}

void archiveFrom(const MessageList &path, qsizetype from, const QString &headId, QStringList *ids = nullptr) {
    for (qsizetype i = from; i < path.size(); ++i) {
        path[i]->setArchivedBranchId(headId);
        if (ids) ids->append(path[i]->id());
    }
}

}  // namespace

MessageList visible(const ChatThread &thread) {
    return chronological(thread.messages());
}

MessageList members(const ChatThread &thread, const QString &setId) {
    MessageList out;
    for (const auto &m : thread.allMessages())
        if (m->variantSetId() == setId) out.append(m);
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
        const qint64 oa = a->variantOrdinal().value_or(0), ob = b->variantOrdinal().value_or(0);
        if (oa != ob) return oa < ob;
        return a->createdAt() < b->createdAt();
    });
    return out;
}

std::optional<VariantInfo> variantInfo(const ChatMessage &message, const ChatThread &thread) {
    const auto setId = message.variantSetId();
    if (!setId || message.isArchived()) return std::nullopt;
    const MessageList set = members(thread, *setId);
    if (set.size() < 2) return std::nullopt;
    for (qsizetype i = 0; i < set.size(); ++i)
        if (set[i].get() == &message || set[i]->id() == message.id())
            return VariantInfo{*setId, qint64(i + 1), qint64(set.size())};
    return std::nullopt;
}

std::optional<EditTicket> beginEdit(ChatMessage &message, const ChatThread &thread) {
    if (message.role() != store::MessageRole::user || message.isArchived()) return std::nullopt;
    const MessageList path = visible(thread);
    const qsizetype at = indexById(path, message.id());
    if (at < 0) return std::nullopt;
    // The path holds the thread's own object; change that one.
    ChatMessage &edited = *path[at];

    EditTicket ticket;
    ticket.rootId = edited.id();
    if (auto existing = edited.variantSetId()) {
        ticket.setId = *existing;
    } else {
        ticket.setId = text::makeUUIDString();
        edited.setVariantSetId(ticket.setId);
        edited.setVariantOrdinal(1);
        ticket.createdSet = true;
    }
    std::optional<qint64> highest;
    for (const auto &m : members(thread, ticket.setId))
        if (auto o = m->variantOrdinal()) highest = std::max(highest.value_or(*o), *o);
    ticket.newOrdinal = highest.value_or(1) + 1;

    archiveFrom(path, at, ticket.rootId, &ticket.archivedIds);
    return ticket;
}

void commit(const EditTicket &ticket, ChatMessage &newMessage) {
    newMessage.setVariantSetId(ticket.setId);
    newMessage.setVariantOrdinal(ticket.newOrdinal);
}

void rollback(const EditTicket &ticket, const ChatThread &thread) {
    const MessageList all = thread.allMessages();
    for (const auto &m : all)
        if (ticket.archivedIds.contains(m->id()) && m->archivedBranchId() == ticket.rootId)
            m->setArchivedBranchId(std::nullopt);
    if (!ticket.createdSet) return;
    for (const auto &m : all) {
        if (m->id() != ticket.rootId) continue;
        m->setVariantSetId(std::nullopt);
        m->setVariantOrdinal(std::nullopt);
        break;
    }
}

bool activate(const ChatMessage &target, const ChatMessage &replacing, const ChatThread &thread) {
    const MessageList path = visible(thread);
    const qsizetype at = indexById(path, replacing.id());
    if (at < 0) return false;
    const QString liveId = replacing.id(), targetId = target.id();
    archiveFrom(path, at, liveId);
    for (const auto &m : thread.allMessages())
        if (m->archivedBranchId() == targetId) m->setArchivedBranchId(std::nullopt);
    return true;
}

namespace {
qsizetype firstLive(const MessageList &set) {
    for (qsizetype i = 0; i < set.size(); ++i)
        if (!set[i]->isArchived()) return i;
    return -1;
}
}  // namespace

bool switchVariant(const ChatThread &thread, const QString &setId, qint64 delta) {
    const MessageList set = members(thread, setId);
    if (set.size() < 2) return false;
    const qsizetype live = firstLive(set);
    if (live < 0 || delta == 0) return false;
    const qint64 target = qint64(live) + delta;
    if (target < 0 || target >= set.size()) return false;
    return activate(*set[target], *set[live], thread);
}

bool switchVariant(const ChatThread &thread, const QString &setId, ToIndex toIndex) {
    const MessageList set = members(thread, setId);
    const qint64 target = toIndex.value - 1;
    if (target < 0 || target >= set.size()) return false;
    const qsizetype live = firstLive(set);
    if (live < 0 || live == target) return false;
    return activate(*set[target], *set[live], thread);
}

}  // namespace pellix::context::ChatBranching
