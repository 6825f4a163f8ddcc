#include "store/chatthread.h"

#include "store/rawnames.h"

#include "providerdefaults/modeldefaults.h"
#include "text/textutil.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace pellix::store {

namespace {
constexpr RawName<ThreadMode> threadModeNames[] = {
    {ThreadMode::singleChat, "single_chat"},
    {ThreadMode::agentGroup, "agent_group"},
    {ThreadMode::workflow, "workflow"},
    {ThreadMode::modelComparison, "model_comparison"},
};
}  // namespace

QString rawValue(ThreadMode mode) { return rawNameOf(threadModeNames, mode, ThreadMode::singleChat); }

std::optional<ThreadMode> threadModeFromRaw(const QString &raw) { return fromRawName(threadModeNames, raw); }

namespace {
constexpr RawName<DiscussionState> discussionStateNames[] = {
    {DiscussionState::notStarted, "not_started"},
    {DiscussionState::running, "running"},
    {DiscussionState::paused, "paused"},
    {DiscussionState::completed, "completed"},
};
}  // namespace

QString rawValue(DiscussionState state) {
    return rawNameOf(discussionStateNames, state, DiscussionState::notStarted);
}

std::optional<DiscussionState> discussionStateFromRaw(const QString &raw) {
    return fromRawName(discussionStateNames, raw);
}

// The typed list behind the generic relationship machinery.
struct ThreadRelationshipHooks {
    static const ChatThread &thread(const PersistentModel &p) { return static_cast<const ChatThread &>(p); }
    static ChatThread &thread(PersistentModel &p) { return static_cast<ChatThread &>(p); }

    static bool isLoaded(const PersistentModel &p) {
        const auto &t = thread(p);
        return t.m_storage.has_value() || t.persistentId() == 0 || !t.modelContext();
    }
    static std::vector<std::shared_ptr<PersistentModel>> loadedChildren(const PersistentModel &p) {
        const auto &t = thread(p);
        std::vector<std::shared_ptr<PersistentModel>> out;
        if (t.m_storage)
            for (const auto &m : *t.m_storage) out.push_back(m);
        return out;
    }
    static void adoptLoaded(PersistentModel &p, std::vector<std::shared_ptr<PersistentModel>> children) {
        MessageList list;
        list.reserve(qsizetype(children.size()));
        for (auto &c : children) list.append(std::static_pointer_cast<ChatMessage>(std::move(c)));
        thread(p).m_storage = std::move(list);
        thread(p).m_archivedCount = -1;
    }
    static void unload(PersistentModel &p) {
        thread(p).m_storage.reset();
        thread(p).m_archivedCount = -1;
    }
    static void removeChild(PersistentModel &p, const PersistentModel &child) {
        auto &t = thread(p);
        if (t.m_storage && t.m_storage->removeIf([&](const auto &m) { return m.get() == &child; }))
            t.m_archivedCount = -1;
    }
};

const RelationshipDescription &ChatThread::messagesRelationship() {
    static RelationshipDescription r{
        QStringLiteral("messages"),  // the stored name of `messagesStorage`
        &ChatThread::description(),
        &ChatMessage::description(),
        ChatMessage::fThread,
        ChatMessage::fThreadOrder,
        &ThreadRelationshipHooks::isLoaded,
        &ThreadRelationshipHooks::loadedChildren,
        &ThreadRelationshipHooks::adoptLoaded,
        &ThreadRelationshipHooks::unload,
        &ThreadRelationshipHooks::removeChild,
    };
    return r;
}

const EntityDescription &ChatThread::description() {
    static EntityDescription d = describeEntity<ChatThread>(QStringLiteral("ChatThread"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("title"), FieldKind::String, false, true},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
        {QStringLiteral("modeRaw"), FieldKind::String},
        {QStringLiteral("selectedProviderId"), FieldKind::OptString},
        {QStringLiteral("selectedModel"), FieldKind::OptString},
        {QStringLiteral("discussionStateRaw"), FieldKind::OptString},
        {QStringLiteral("currentTurnNumber"), FieldKind::OptInt},
        {QStringLiteral("discussionConfigJSON"), FieldKind::OptString},
        {QStringLiteral("useMemory"), FieldKind::OptBool},
        {QStringLiteral("hasBeenSummarized"), FieldKind::OptBool},
        {QStringLiteral("useTools"), FieldKind::OptBool},
        {QStringLiteral("enabledMCPServers"), FieldKind::OptStringList},
        {QStringLiteral("systemPrompt"), FieldKind::OptString},
        {QStringLiteral("personaId"), FieldKind::OptString},
        {QStringLiteral("isPinned"), FieldKind::Bool},
        {QStringLiteral("folder"), FieldKind::OptString},
        {QStringLiteral("contextWindowOverride"), FieldKind::OptInt},
        {QStringLiteral("lastReadMessageId"), FieldKind::OptString},
        {QStringLiteral("generationSettingsJSON"), FieldKind::OptString},
        {QStringLiteral("consensusDataJSON"), FieldKind::OptString},
        {QStringLiteral("groundingDocumentText"), FieldKind::OptString},
        {QStringLiteral("groundingDocumentTitle"), FieldKind::OptString},
        {QStringLiteral("reportDataJSON"), FieldKind::OptString},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(ChatThread)

void ChatThread::setDefaults() {
    set(fId, text::makeUUIDString());
    set(fTitle, QStringLiteral("New Chat"));
    set(fCreatedAt, currentDate());
    set(fModeRaw, QStringLiteral("single_chat"));
    set(fIsPinned, false);
}

ChatThread::ChatThread(const QString &id, const QString &title, Date createdAt, ThreadMode mode,
                       const std::optional<QString> &systemPrompt)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setTitle(title);
    setCreatedAt(createdAt);
    setModeRaw(store::rawValue(mode));
    setSystemPrompt(systemPrompt);
    setSelectedProviderId(QStringLiteral("openai"));
    setSelectedModel(providers::ModelDefaults::standard(QStringLiteral("openai")));
}

ThreadMode ChatThread::mode() const { return threadModeFromRaw(modeRaw()).value_or(ThreadMode::singleChat); }

DiscussionState ChatThread::discussionState() const {
    return discussionStateFromRaw(discussionStateRaw().value_or(QString())).value_or(DiscussionState::notStarted);
}

const MessageList &ChatThread::storage() const {
    static const MessageList empty;
    if (!m_storage && modelContext() && persistentId() > 0) {
        auto loaded = const_cast<ChatThread *>(this)->loadRelationship(messagesRelationship());
        if (loaded) m_readError.reset();
        else m_readError = loaded.error();
    }
    return m_storage ? *m_storage : empty;
}

bool ChatThread::listAvailable() const {
    storage();
    if (m_storage || !m_readError) return true;
    const_cast<ChatThread *>(this)->refuseChangeInOwnContext(*m_readError);
    return false;
}

std::optional<StoreError> ChatThread::messagesReadError() const {
    storage();
    return m_storage ? std::nullopt : m_readError;
}

bool ChatThread::hasMessagesStorage() const {
    storage();
    return m_storage.has_value();
}

void ChatThread::assignStorage(const MessageList &list) {
    if (!listAvailable()) return;
    const MessageList old = storage();
    // Most assignments keep the front of the list (an append, a trimmed tail): only the part
    // after the common prefix needs looking at, so an append costs no hashing of the thread.
    qsizetype prefix = 0;
    while (prefix < old.size() && prefix < list.size() && old[prefix] == list[prefix] && list[prefix]) ++prefix;
    std::unordered_set<const ChatMessage *> oldTail;
    for (qsizetype i = prefix; i < old.size(); ++i) oldTail.insert(old[i].get());

    // A message of this thread that is not in the old tail sits in the prefix already.
    std::unordered_set<const ChatMessage *> seen;
    auto keep = [&](const std::shared_ptr<ChatMessage> &m) {
        if (!m || !seen.insert(m.get()).second) return false;
        return !(m->loadedParent() == this && !oldTail.count(m.get()));
    };
    MessageList result = list;
    for (qsizetype i = prefix; i < list.size(); ++i) {
        if (keep(list[i])) continue;
        // Nulls or repeats: rebuild the tail without them.
        seen.clear();
        result = list.mid(0, prefix);
        for (qsizetype j = prefix; j < list.size(); ++j)
            if (keep(list[j])) result.append(list[j]);
        break;
    }

    // Read through a const view: indexing the list itself would copy it while it is shared.
    const MessageList &view = result;
    auto self = std::static_pointer_cast<ChatThread>(shared_from_this());
    std::unordered_set<const ChatMessage *> newTail;
    for (qsizetype i = prefix; i < view.size(); ++i) newTail.insert(view[i].get());
    for (qsizetype i = prefix; i < old.size(); ++i) {
        const auto &m = old[i];
        if (!newTail.count(m.get()) && m->thread().get() == this) m->setParentObject(nullptr);
    }
    for (qsizetype i = prefix; i < view.size(); ++i) {
        const auto &m = view[i];
        auto current = m->thread();
        if (current.get() == this) continue;
        if (current) current->forget(*m);
        m->setParentObject(self);
        insertIntoOwnContext(m);
    }
    keepOrderFrom(view, prefix);
    m_storage = std::move(result);
    m_archivedCount = -1;
}

void ChatThread::forget(const ChatMessage &message) {
    if (m_storage && m_storage->removeIf([&](const auto &x) { return x.get() == &message; })) m_archivedCount = -1;
}

void ChatThread::keepOrderFrom(const MessageList &list, qsizetype from) {
    // Keep stored positions where they are already in order, so an append writes one row.
    for (qsizetype i = std::max<qsizetype>(from, 1); i < list.size(); ++i) {
        qint64 previous = list[i - 1]->get<qint64>(ChatMessage::fThreadOrder);
        if (list[i]->get<qint64>(ChatMessage::fThreadOrder) <= previous)
            list[i]->set(ChatMessage::fThreadOrder, previous + 1);
    }
}

qsizetype ChatThread::archivedCount() const {
    const MessageList &all = storage();
    if (m_archivedCount < 0)
        m_archivedCount = std::count_if(all.begin(), all.end(), [](const auto &m) { return m->isArchived(); });
    return m_archivedCount;
}

void ChatThread::appendMessage(const std::shared_ptr<ChatMessage> &message) {
    if (!message || !listAvailable()) return;
    auto current = message->thread();
    if (current.get() == this) return;
    if (current) current->forget(*message);
    if (!m_storage) m_storage.emplace();
    const qsizetype archived = archivedCount();
    MessageList &list = *m_storage;
    qsizetype at = list.size();
    for (qsizetype seen = 0; seen < archived && at > 0 && std::as_const(list)[at - 1]->isArchived(); ++seen) --at;
    message->setParentObject(std::static_pointer_cast<ChatThread>(shared_from_this()));
    insertIntoOwnContext(message);
    list.insert(at, message);
    if (message->isArchived()) ++m_archivedCount;
    keepOrderFrom(list, at);
}

MessageList ChatThread::messages() const {
    const MessageList &all = storage();
    if (archivedCount() == 0) return all;
    MessageList live;
    live.reserve(all.size() - m_archivedCount);
    for (const auto &m : all)
        if (!m->isArchived()) live.append(m);
    return live;
}

void ChatThread::setMessages(const MessageList &list) {
    if (!listAvailable()) return;
    const MessageList old = storage();
    qsizetype prefix = 0;
    while (prefix < old.size() && prefix < list.size() && old[prefix] == list[prefix]) ++prefix;
    // Old messages past the common prefix are either in the new tail, archived, or gone.
    std::unordered_set<const ChatMessage *> tail;
    for (qsizetype i = prefix; i < list.size(); ++i) tail.insert(list[i].get());
    MessageList result = list;
    MessageList removed;
    for (qsizetype i = prefix; i < old.size(); ++i) {
        const auto &m = old[i];
        if (tail.count(m.get())) continue;
        if (m->isArchived()) {
            result.append(m);
            tail.insert(m.get());
        } else {
            removed.append(m);
        }
    }
    assignStorage(result);
    for (const auto &m : removed) deleteFromOwnContext(m);
}

MessageList ChatThread::allMessages() const { return storage(); }

QString ChatThread::resolvedProviderId() const { return selectedProviderId().value_or(QStringLiteral("openai")); }

QString ChatThread::resolvedModel() const {
    if (auto m = selectedModel()) return *m;
    return providers::ModelDefaults::standard(selectedProviderId().value_or(QStringLiteral("openai")));
}

void ChatThread::select(const QString &providerId, const std::optional<QString> &model) {
    setSelectedProviderId(providerId);
    setSelectedModel(model);
}

std::shared_ptr<ChatThread> ChatThread::makeBranchShell() const {
    auto shell = ChatThread::make(text::makeUUIDString(), QStringLiteral("Branch: ") + title(), currentDate(),
                                              mode(), systemPrompt());
    shell->setSelectedProviderId(selectedProviderId());
    shell->setSelectedModel(selectedModel());
    shell->setFolder(folder());
    shell->setUseMemory(useMemory());
    return shell;
}

}  // namespace pellix::store
