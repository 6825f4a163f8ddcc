#pragma once

#include "store/chatthread.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace pellix::context {

// The one chronological order of messages: by createdAt, then by id within the same instant, so
// every list of a thread (a request, a plan, the view) puts two messages of one instant alike.
bool chronologicalLess(const std::shared_ptr<store::ChatMessage> &a, const std::shared_ptr<store::ChatMessage> &b);

// A copy in that order; the input list is left as it is.
store::MessageList chronological(store::MessageList messages);

// Variants and branches of a thread, kept in three fields of each message (variantSetId,
// variantOrdinal, archivedBranchId). Stateless; nothing here saves the store.
namespace ChatBranching {

using store::ChatMessage;
using store::ChatThread;
using store::MessageList;

// Where a message stands among its set's members.
struct VariantInfo {
    QString setId;
    qint64 index = 0;  // 1-based
    qint64 count = 0;  // archived members included

    bool canGoBack() const { return index > 1; }
    bool canGoForward() const { return index < count; }
    QString label() const { return QString::number(index) + QLatin1Char('/') + QString::number(count); }
    bool operator==(const VariantInfo &) const = default;
};

// What one edit changed, so that it can be completed or undone.
struct EditTicket {
    QString setId;
    QString rootId;            // the edited message, the variant being replaced
    QStringList archivedIds;   // visible order, the edited message first
    bool createdSet = false;
    qint64 newOrdinal = 0;

    bool operator==(const EditTicket &) const = default;
};

struct PendingEdit {
    QString messageId;
    QString text;  // exactly as typed

    bool operator==(const PendingEdit &) const = default;
};

// The live messages by createdAt, ties by id.
MessageList visible(const ChatThread &thread);
// Every message of the set, live or archived, by ordinal (unset = 0), ties by createdAt.
MessageList members(const ChatThread &thread, const QString &setId);

std::optional<VariantInfo> variantInfo(const ChatMessage &message, const ChatThread &thread);

// Archives the edited user message and everything after it on the visible path.
std::optional<EditTicket> beginEdit(ChatMessage &message, const ChatThread &thread);
void commit(const EditTicket &ticket, ChatMessage &newMessage);
// Undoes a beginEdit that was not committed.
void rollback(const EditTicket &ticket, const ChatThread &thread);

// Shows target (and what followed it when it was archived) in place of the live variant.
bool activate(const ChatMessage &target, const ChatMessage &replacing, const ChatThread &thread);

// Steps from the live variant's position by delta.
bool switchVariant(const ChatThread &thread, const QString &setId, qint64 delta);
// Shows the member at a 1-based position.
struct ToIndex {
    qint64 value = 0;
};
bool switchVariant(const ChatThread &thread, const QString &setId, ToIndex toIndex);

}  // namespace ChatBranching

}  // namespace pellix::context
