#pragma once

#include "store/chatmessage.h"
#include "store/persistentmodel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace pellix::store {

enum class ThreadMode { singleChat, agentGroup, workflow, modelComparison };
QString rawValue(ThreadMode mode);
std::optional<ThreadMode> threadModeFromRaw(const QString &raw);

enum class DiscussionState { notStarted, running, paused, completed };
QString rawValue(DiscussionState state);
std::optional<DiscussionState> discussionStateFromRaw(const QString &raw);

using MessageList = QList<std::shared_ptr<ChatMessage>>;

// A persisted conversation; it owns its messages (deleting it deletes them).
class ChatThread final : public PersistentModel {
public:
    enum Field {
        fId, fTitle, fCreatedAt, fModeRaw, fSelectedProviderId, fSelectedModel, fDiscussionStateRaw,
        fCurrentTurnNumber, fDiscussionConfigJSON, fUseMemory, fHasBeenSummarized, fUseTools, fEnabledMCPServers,
        fSystemPrompt, fPersonaId, fIsPinned, fFolder, fContextWindowOverride, fLastReadMessageId,
        fGenerationSettingsJSON, fConsensusDataJSON, fGroundingDocumentText, fGroundingDocumentTitle,
        fReportDataJSON,
        fieldCount
    };

    static const RelationshipDescription &messagesRelationship();
    PELLIX_ENTITY(ChatThread)
    ChatThread(const QString &id, const QString &title, Date createdAt, ThreadMode mode,
               const std::optional<QString> &systemPrompt);

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString title() const { return get<QString>(fTitle); }
    void setTitle(const QString &v) { set(fTitle, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
    QString modeRaw() const { return get<QString>(fModeRaw); }
    void setModeRaw(const QString &v) { set(fModeRaw, v); }
    std::optional<QString> selectedProviderId() const { return get<std::optional<QString>>(fSelectedProviderId); }
    void setSelectedProviderId(const std::optional<QString> &v) { set(fSelectedProviderId, v); }
    std::optional<QString> selectedModel() const { return get<std::optional<QString>>(fSelectedModel); }
    void setSelectedModel(const std::optional<QString> &v) { set(fSelectedModel, v); }
    std::optional<QString> discussionStateRaw() const { return get<std::optional<QString>>(fDiscussionStateRaw); }
    void setDiscussionStateRaw(const std::optional<QString> &v) { set(fDiscussionStateRaw, v); }
    std::optional<qint64> currentTurnNumber() const { return get<std::optional<qint64>>(fCurrentTurnNumber); }
    void setCurrentTurnNumber(std::optional<qint64> v) { set(fCurrentTurnNumber, v); }
    std::optional<QString> discussionConfigJSON() const { return get<std::optional<QString>>(fDiscussionConfigJSON); }
    void setDiscussionConfigJSON(const std::optional<QString> &v) { set(fDiscussionConfigJSON, v); }
    std::optional<bool> useMemory() const { return get<std::optional<bool>>(fUseMemory); }
    void setUseMemory(std::optional<bool> v) { set(fUseMemory, v); }
    std::optional<bool> hasBeenSummarized() const { return get<std::optional<bool>>(fHasBeenSummarized); }
    void setHasBeenSummarized(std::optional<bool> v) { set(fHasBeenSummarized, v); }
    std::optional<bool> useTools() const { return get<std::optional<bool>>(fUseTools); }
    void setUseTools(std::optional<bool> v) { set(fUseTools, v); }
    std::optional<QStringList> enabledMCPServers() const { return get<std::optional<QStringList>>(fEnabledMCPServers); }
    void setEnabledMCPServers(const std::optional<QStringList> &v) { set(fEnabledMCPServers, v); }
    std::optional<QString> systemPrompt() const { return get<std::optional<QString>>(fSystemPrompt); }
    void setSystemPrompt(const std::optional<QString> &v) { set(fSystemPrompt, v); }
    std::optional<QString> personaId() const { return get<std::optional<QString>>(fPersonaId); }
    void setPersonaId(const std::optional<QString> &v) { set(fPersonaId, v); }
    bool isPinned() const { return get<bool>(fIsPinned); }
    void setIsPinned(bool v) { set(fIsPinned, v); }
    std::optional<QString> folder() const { return get<std::optional<QString>>(fFolder); }
    void setFolder(const std::optional<QString> &v) { set(fFolder, v); }
    std::optional<qint64> contextWindowOverride() const { return get<std::optional<qint64>>(fContextWindowOverride); }
    void setContextWindowOverride(std::optional<qint64> v) { set(fContextWindowOverride, v); }
    std::optional<QString> lastReadMessageId() const { return get<std::optional<QString>>(fLastReadMessageId); }
    void setLastReadMessageId(const std::optional<QString> &v) { set(fLastReadMessageId, v); }
    std::optional<QString> generationSettingsJSON() const { return get<std::optional<QString>>(fGenerationSettingsJSON); }
    void setGenerationSettingsJSON(const std::optional<QString> &v) { set(fGenerationSettingsJSON, v); }
    std::optional<QString> consensusDataJSON() const { return get<std::optional<QString>>(fConsensusDataJSON); }
    void setConsensusDataJSON(const std::optional<QString> &v) { set(fConsensusDataJSON, v); }
    std::optional<QString> groundingDocumentText() const { return get<std::optional<QString>>(fGroundingDocumentText); }
    void setGroundingDocumentText(const std::optional<QString> &v) { set(fGroundingDocumentText, v); }
    std::optional<QString> groundingDocumentTitle() const { return get<std::optional<QString>>(fGroundingDocumentTitle); }
    void setGroundingDocumentTitle(const std::optional<QString> &v) { set(fGroundingDocumentTitle, v); }
    std::optional<QString> reportDataJSON() const { return get<std::optional<QString>>(fReportDataJSON); }
    void setReportDataJSON(const std::optional<QString> &v) { set(fReportDataJSON, v); }

    ThreadMode mode() const;
    void setMode(ThreadMode m) { setModeRaw(store::rawValue(m)); }
    DiscussionState discussionState() const;
    void setDiscussionState(DiscussionState s) { setDiscussionStateRaw(store::rawValue(s)); }

    // The live branch: messages without an archived-branch id, in stored order. When none is
    // archived this is the stored list itself (shared, not copied).
    MessageList messages() const;
    // Replaces the live branch; archived messages stay, after the new ones. A live message
    // left out of the new list is deleted from the thread's context, so no row without a
    // thread keeps its content.
    void setMessages(const MessageList &list);
    // Appends to the live branch, touching only the end of the list: the message goes after
    // the last live one (archived messages stay after it) and leaves any other thread. One
    // already in this thread stays where it is. Costs the same at any length of thread.
    void appendMessage(const std::shared_ptr<ChatMessage> &message);
    // Every message, live and archived, in stored order.
    MessageList allMessages() const;
    // Whether the relationship holds a list at all (nil for a new thread never given one).
    bool hasMessagesStorage() const;
    // Why the messages could not be read from the store (a damaged file, a failed read), or
    // nothing when they could. While it is set the lists above read empty, the setters
    // change nothing and the context's next save reports this error; each look reads again.
    std::optional<StoreError> messagesReadError() const;

    QString resolvedProviderId() const;
    QString resolvedModel() const;
    void select(const QString &providerId, const std::optional<QString> &model);

    // A new, empty thread for a branch of this one; not inserted anywhere.
    std::shared_ptr<ChatThread> makeBranchShell() const;

private:
    friend class ChatMessage;
    friend struct ThreadRelationshipHooks;
    const MessageList &storage() const;
    // The list is in memory, or the read that should bring it failed (and is noted).
    bool listAvailable() const;
    void assignStorage(const MessageList &list);
    qsizetype archivedCount() const;
    // Takes message out of this thread's list (it moves to another).
    void forget(const ChatMessage &message);
    // Raises stored positions from index from on where they are out of order.
    static void keepOrderFrom(const MessageList &list, qsizetype from);

    mutable std::optional<MessageList> m_storage;
    mutable std::optional<StoreError> m_readError;
    mutable qsizetype m_archivedCount = -1;  // of m_storage; -1 until counted
};

}  // namespace pellix::store
