#pragma once

#include "context/chatbranching.h"
#include "store/chatattachment.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"

#include <QList>
#include <QString>

#include <optional>

namespace pellix::context {

// Editing and resending a user message, and switching between a set's variants. The chat view
// model owns one and does the sending itself: an edit is checked and kept pending here, the
// composer is filled with it and sent, and the send takes the edit's ticket, which archives the
// old branch only once the new message is there. UI thread only.
class VariantEditor {
public:
    // What goes into the composer to send an edit.
    struct Resend {
        QString text;
        QList<store::ChatAttachment> attachments;  // the edited message's own
    };

    // Keeps the edit pending; none (and nothing pending changed) when the id names no user
    // message of the thread, or the text is blank and the message has no attachments.
    std::optional<Resend> beginEdit(const store::ChatThread &thread, const QString &messageId, const QString &newText);
    // The pending edit, taken: a ticket only while the composer still holds exactly its text.
    std::optional<ChatBranching::EditTicket> takeTicket(const store::ChatThread &thread, const QString &inputText);

    const std::optional<ChatBranching::PendingEdit> &pendingEdit() const { return m_pendingEdit; }
    void setPendingEdit(const std::optional<ChatBranching::PendingEdit> &edit) { m_pendingEdit = edit; }

    // Shows the variant delta steps away and saves; false (nothing changed) when there is none.
    static bool switchVariant(store::ChatThread &thread, const QString &setId, qint64 delta,
                              store::ModelContext &context);

private:
    std::optional<ChatBranching::PendingEdit> m_pendingEdit;
};

}  // namespace pellix::context
