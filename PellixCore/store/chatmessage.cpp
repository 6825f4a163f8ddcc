#include "store/chatmessage.h"

#include "store/rawnames.h"

#include "store/chatthread.h"
#include "text/textutil.h"

#include <algorithm>
#include <cstring>

namespace pellix::store {

namespace {
constexpr RawName<MessageRole> messageRoleNames[] = {
    {MessageRole::system, "system"},
    {MessageRole::user, "user"},
    {MessageRole::assistant, "assistant"},
    {MessageRole::tool, "tool"},
};
}  // namespace

QString rawValue(MessageRole role) { return rawNameOf(messageRoleNames, role, MessageRole::user); }

std::optional<MessageRole> messageRoleFromRaw(const QString &raw) { return fromRawName(messageRoleNames, raw); }

const EntityDescription &ChatMessage::description() {
    static EntityDescription d = describeEntity<ChatMessage>(QStringLiteral("ChatMessage"), {
        {QStringLiteral("id"), FieldKind::String},
        {QStringLiteral("roleRaw"), FieldKind::String},
        {QStringLiteral("content"), FieldKind::String, false, true},
        {QStringLiteral("createdAt"), FieldKind::DateTime},
        {QStringLiteral("providerType"), FieldKind::OptString},
        {QStringLiteral("providerModel"), FieldKind::OptString},
        {QStringLiteral("providerRequestId"), FieldKind::OptString},
        {QStringLiteral("agentName"), FieldKind::OptString},
        {QStringLiteral("promptTokens"), FieldKind::OptInt},
        {QStringLiteral("completionTokens"), FieldKind::OptInt},
        {QStringLiteral("totalTokens"), FieldKind::OptInt},
        {QStringLiteral("attachmentsJSON"), FieldKind::OptString, true},
        {QStringLiteral("isBookmarked"), FieldKind::Bool},
        {QStringLiteral("branchId"), FieldKind::OptString},
        {QStringLiteral("branchIndex"), FieldKind::OptInt},
        {QStringLiteral("thinkingContent"), FieldKind::OptString},
        {QStringLiteral("variantSetId"), FieldKind::OptString},
        {QStringLiteral("variantOrdinal"), FieldKind::OptInt},
        {QStringLiteral("archivedBranchId"), FieldKind::OptString},
        {QStringLiteral("compactionJSON"), FieldKind::OptString},
        {QStringLiteral("thread"), FieldKind::ToOne},
        {QStringLiteral("threadOrder"), FieldKind::Int},
    });
    return d;
}

PELLIX_ENTITY_CONSTRUCTORS(ChatMessage)

void ChatMessage::setDefaults() {
    set(fId, text::makeUUIDString());
    set(fRoleRaw, QStringLiteral("user"));
    set(fContent, QString());
    set(fCreatedAt, currentDate());
    set(fIsBookmarked, false);
    set(fThreadOrder, qint64(0));
}

ChatMessage::ChatMessage(const QString &id, MessageRole role, const QString &content, Date createdAt,
                         const std::optional<QString> &providerType, const std::optional<QString> &providerModel,
                         const std::optional<QString> &providerRequestId, const std::optional<QString> &agentName,
                         std::optional<qint64> promptTokens, std::optional<qint64> completionTokens,
                         std::optional<qint64> totalTokens, const QList<ChatAttachment> &attachments)
    : PersistentModel(description()) {
    setDefaults();
    setId(id);
    setRoleRaw(store::rawValue(role));
    setContent(content);
    setCreatedAt(createdAt);
    setProviderType(providerType);
    setProviderModel(providerModel);
    setProviderRequestId(providerRequestId);
    setAgentName(agentName);
    setPromptTokens(promptTokens);
    setCompletionTokens(completionTokens);
    setTotalTokens(totalTokens);
    if (!attachments.isEmpty()) setAttachmentsJSON(encodeAttachmentList(attachments));
}

std::shared_ptr<ChatThread> ChatMessage::thread() const {
    return std::static_pointer_cast<ChatThread>(parentObject());
}

void ChatMessage::setThread(const std::shared_ptr<ChatThread> &thread) {
    auto current = this->thread();
    if (current.get() == thread.get()) return;
    auto self = std::static_pointer_cast<ChatMessage>(shared_from_this());
    if (thread) {
        thread->appendMessage(self);  // also takes it out of the current thread
    } else if (current) {
        MessageList list = current->storage();
        list.removeIf([&](const auto &m) { return m.get() == this; });
        current->assignStorage(list);
    }
}

void ChatMessage::didChangeField(int field) {
    // The thread's count of archived messages no longer holds; it is counted again when needed.
    if (field == fArchivedBranchId)
        if (const auto *t = static_cast<const ChatThread *>(loadedParent())) t->m_archivedCount = -1;
}

MessageRole ChatMessage::role() const { return messageRoleFromRaw(roleRaw()).value_or(MessageRole::user); }

QList<ChatAttachment> ChatMessage::attachments() const { return decodeAttachmentList(attachmentsJSON()); }

void ChatMessage::setAttachments(const QList<ChatAttachment> &list) {
    if (list.isEmpty()) {
        setAttachmentsJSON(std::nullopt);
        return;
    }
    setAttachmentsJSON(encodeAttachmentList(list));
}

int countImageAttachments(const QByteArray &utf8) {
    static constexpr char plain[] = "\"mimeType\":\"image/";
    static constexpr char escaped[] = "\"mimeType\":\"image\\/";
    auto count = [&](const char *needle, size_t len) {
        int n = 0;
        const char *data = utf8.constData();
        size_t size = size_t(utf8.size());
        size_t i = 0;
        while (i + len <= size) {
            if (std::memcmp(data + i, needle, len) == 0) {
                ++n;
                i += len;
            } else {
                ++i;
            }
        }
        return n;
    };
    return count(plain, sizeof(plain) - 1) + count(escaped, sizeof(escaped) - 1);
}

int ChatMessage::imageAttachmentCount() const {
    auto json = attachmentsJSON();
    if (!json || json->isEmpty()) return 0;
    return countImageAttachments(json->toUtf8());
}

namespace BranchSlice {

std::optional<QList<std::shared_ptr<ChatMessage>>> messages(const QString &upTo,
                                                            const QList<std::shared_ptr<ChatMessage>> &in) {
    QList<std::shared_ptr<ChatMessage>> sorted = in;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a->createdAt() < b->createdAt(); });
    for (qsizetype i = 0; i < sorted.size(); ++i)
        if (sorted[i]->id() == upTo) return sorted.mid(0, i + 1);
    return std::nullopt;
}

}  // namespace BranchSlice

}  // namespace pellix::store
