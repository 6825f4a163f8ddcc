#pragma once

#include "store/chatattachment.h"
#include "store/persistentmodel.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace pellix::store {

class ChatThread;

enum class MessageRole { system, user, assistant, tool };

QString rawValue(MessageRole role);
// Exactly one of the four raw values (case-sensitive), else nothing.
std::optional<MessageRole> messageRoleFromRaw(const QString &raw);

// One message of a conversation.
class ChatMessage final : public PersistentModel {
public:
    enum Field {
        fId, fRoleRaw, fContent, fCreatedAt, fProviderType, fProviderModel, fProviderRequestId, fAgentName,
        fPromptTokens, fCompletionTokens, fTotalTokens, fAttachmentsJSON, fIsBookmarked, fBranchId, fBranchIndex,
        fThinkingContent, fVariantSetId, fVariantOrdinal, fArchivedBranchId, fCompactionJSON,
        fThread, fThreadOrder,  // the relationship to ChatThread and the message's place in it
        fieldCount
    };

    PELLIX_ENTITY(ChatMessage)
    ChatMessage(const QString &id, MessageRole role, const QString &content, Date createdAt,
                const std::optional<QString> &providerType = std::nullopt,
                const std::optional<QString> &providerModel = std::nullopt,
                const std::optional<QString> &providerRequestId = std::nullopt,
                const std::optional<QString> &agentName = std::nullopt,
                std::optional<qint64> promptTokens = std::nullopt, std::optional<qint64> completionTokens = std::nullopt,
                std::optional<qint64> totalTokens = std::nullopt, const QList<ChatAttachment> &attachments = {});

public:
    QString id() const { return get<QString>(fId); }
    void setId(const QString &v) { set(fId, v); }
    QString roleRaw() const { return get<QString>(fRoleRaw); }
    void setRoleRaw(const QString &v) { set(fRoleRaw, v); }
    QString content() const { return get<QString>(fContent); }
    void setContent(const QString &v) { set(fContent, v); }
    Date createdAt() const { return get<Date>(fCreatedAt); }
    void setCreatedAt(Date v) { set(fCreatedAt, v); }
    std::optional<QString> providerType() const { return get<std::optional<QString>>(fProviderType); }
    void setProviderType(const std::optional<QString> &v) { set(fProviderType, v); }
    std::optional<QString> providerModel() const { return get<std::optional<QString>>(fProviderModel); }
    void setProviderModel(const std::optional<QString> &v) { set(fProviderModel, v); }
    std::optional<QString> providerRequestId() const { return get<std::optional<QString>>(fProviderRequestId); }
    void setProviderRequestId(const std::optional<QString> &v) { set(fProviderRequestId, v); }
    std::optional<QString> agentName() const { return get<std::optional<QString>>(fAgentName); }
    void setAgentName(const std::optional<QString> &v) { set(fAgentName, v); }
    std::optional<qint64> promptTokens() const { return get<std::optional<qint64>>(fPromptTokens); }
    void setPromptTokens(std::optional<qint64> v) { set(fPromptTokens, v); }
    std::optional<qint64> completionTokens() const { return get<std::optional<qint64>>(fCompletionTokens); }
    void setCompletionTokens(std::optional<qint64> v) { set(fCompletionTokens, v); }
    std::optional<qint64> totalTokens() const { return get<std::optional<qint64>>(fTotalTokens); }
    void setTotalTokens(std::optional<qint64> v) { set(fTotalTokens, v); }
    // Read from the file only when first read.
    std::optional<QString> attachmentsJSON() const { return get<std::optional<QString>>(fAttachmentsJSON); }
    void setAttachmentsJSON(const std::optional<QString> &v) { set(fAttachmentsJSON, v); }
    bool isBookmarked() const { return get<bool>(fIsBookmarked); }
    void setIsBookmarked(bool v) { set(fIsBookmarked, v); }
    std::optional<QString> branchId() const { return get<std::optional<QString>>(fBranchId); }
    void setBranchId(const std::optional<QString> &v) { set(fBranchId, v); }
    std::optional<qint64> branchIndex() const { return get<std::optional<qint64>>(fBranchIndex); }
    void setBranchIndex(std::optional<qint64> v) { set(fBranchIndex, v); }
    std::optional<QString> thinkingContent() const { return get<std::optional<QString>>(fThinkingContent); }
    void setThinkingContent(const std::optional<QString> &v) { set(fThinkingContent, v); }
    std::optional<QString> variantSetId() const { return get<std::optional<QString>>(fVariantSetId); }
    void setVariantSetId(const std::optional<QString> &v) { set(fVariantSetId, v); }
    std::optional<qint64> variantOrdinal() const { return get<std::optional<qint64>>(fVariantOrdinal); }
    void setVariantOrdinal(std::optional<qint64> v) { set(fVariantOrdinal, v); }
    std::optional<QString> archivedBranchId() const { return get<std::optional<QString>>(fArchivedBranchId); }
    void setArchivedBranchId(const std::optional<QString> &v) { set(fArchivedBranchId, v); }
    std::optional<QString> compactionJSON() const { return get<std::optional<QString>>(fCompactionJSON); }
    void setCompactionJSON(const std::optional<QString> &v) { set(fCompactionJSON, v); }

    // The conversation the message belongs to. Setting it adds the message at the end of
    // that thread's list (and takes it out of its previous thread's list).
    std::shared_ptr<ChatThread> thread() const;
    void setThread(const std::shared_ptr<ChatThread> &thread);

    MessageRole role() const;
    void setRole(MessageRole role) { setRoleRaw(store::rawValue(role)); }
    QList<ChatAttachment> attachments() const;
    void setAttachments(const QList<ChatAttachment> &list);
    // Image attachments counted over the stored text, without decoding it.
    int imageAttachmentCount() const;
    bool isCompactionMarker() const { return compactionJSON().has_value(); }
    // Whether archivedBranchId is set, without copying it.
    bool isArchived() const { return !isNull(rawValue(fArchivedBranchId)); }

private:
    friend class ChatThread;
    void didChangeField(int field) override;
};

// Counts "mimeType":"image/ and "mimeType":"image\/ in attachment list text.
int countImageAttachments(const QByteArray &utf8);

namespace BranchSlice {
// The messages in creation order (stable) up to and including the one with messageId;
// nothing when no message has that id.
std::optional<QList<std::shared_ptr<ChatMessage>>> messages(const QString &upTo,
                                                            const QList<std::shared_ptr<ChatMessage>> &in);
}  // namespace BranchSlice

}  // namespace pellix::store
