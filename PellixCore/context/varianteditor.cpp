#include "context/varianteditor.h"

#include "context/contextlog.h"

#include <utility>

namespace pellix::context {

namespace {
std::shared_ptr<store::ChatMessage> messageWithId(const store::ChatThread &thread, const QString &id) {
    for (const auto &m : thread.messages())
        if (m->id() == id) return m;
    return nullptr;
}
}  // namespace

std::optional<VariantEditor::Resend> VariantEditor::beginEdit(const store::ChatThread &thread,
                                                              const QString &messageId, const QString &newText) {
    const auto message = messageWithId(thread, messageId);
    if (!message || message->role() != store::MessageRole::user) return std::nullopt;
    Resend resend{newText, message->attachments()};
    if (newText.trimmed().isEmpty() && resend.attachments.isEmpty()) return std::nullopt;
    m_pendingEdit = ChatBranching::PendingEdit{messageId, newText};
    return resend;
}

std::optional<ChatBranching::EditTicket> VariantEditor::takeTicket(const store::ChatThread &thread,
                                                                   const QString &inputText) {
    if (!m_pendingEdit) return std::nullopt;
    const ChatBranching::PendingEdit edit = *std::exchange(m_pendingEdit, std::nullopt);
    if (edit.text != inputText) return std::nullopt;
    const auto message = messageWithId(thread, edit.messageId);
    if (!message) return std::nullopt;
    return ChatBranching::beginEdit(*message, thread);
}

bool VariantEditor::switchVariant(store::ChatThread &thread, const QString &setId, qint64 delta,
                                  store::ModelContext &context) {
    if (!ChatBranching::switchVariant(thread, setId, delta)) return false;
    thread.setLastReadMessageId(std::nullopt);
    if (auto saved = context.save(); !saved) qCWarning(lcContext) << "saving the switched variant failed";
    return true;
}

}  // namespace pellix::context
