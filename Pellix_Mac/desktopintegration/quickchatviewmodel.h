#pragma once

#include "chat/chatservices.h"
#include "platform/defaults.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::desktop {

// The quick chat of the tray window and the ask panel: one column asking the default agent,
// each exchange kept in the single-chat thread titled "Quick Chat". Main thread only.
class QuickChatViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tray and the ask panel")
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    Q_PROPERTY(bool isSending READ isSending NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(bool hasThread READ hasThread NOTIFY changed)
    Q_PROPERTY(QVariantList messages READ messages NOTIFY changed)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(QVariantList knowledgeBaseChoices READ knowledgeBaseChoices NOTIFY changed)
    Q_PROPERTY(QString groundingKBId READ groundingKBId WRITE setGroundingKBId NOTIFY changed)
    Q_PROPERTY(bool hasUpdates READ hasUpdates CONSTANT)

public:
    static inline const QString threadTitle = QStringLiteral("Quick Chat");
    static inline const QString groundingKey = QStringLiteral("quickask.knowledgeBaseId");
    static inline const QString emptyText = QStringLiteral("No conversations yet \u2014 open Pellix to start one.");

    struct Agent {
        QString providerId;
        QString model;
        QString systemPrompt;
    };
    // A reply and, when it was grounded in a knowledge base, the sources it drew on.
    struct Answer {
        QString text;
        QList<chat::KnowledgeCitation> citations;
    };
    // The model side: the default agent and one question to it, grounded in a knowledge base
    // when one is given. Unset: every question fails with a sentence.
    struct Asker {
        std::function<Agent()> resolveDefaultAgent;
        std::function<QCoro::Task<std::expected<Answer, QString>>(QString question, Agent agent,
                                                                  std::optional<QString> knowledgeBaseId)>
            ask;
    };
    struct Hooks {
        std::function<void()> onNewChat, onOpenPellix, onCheckForUpdates, onQuit;
        // Escape in the ask panel.
        std::function<void()> onDismiss;
    };

    QuickChatViewModel(store::ModelContext *context, std::shared_ptr<platform::Defaults> defaults, Asker asker,
                       Hooks hooks, QObject *parent = nullptr);

    QString draft() const { return m_draft; }
    void setDraft(const QString &draft);
    bool isSending() const { return m_isSending; }
    QString errorMessage() const { return m_errorMessage; }
    bool hasThread() const { return quickChatThread() != nullptr; }
    // {id, role, content, isUser}, oldest first.
    QVariantList messages() const { return m_messages; }
    QString placeholder() const;
    bool canSend() const;
    // "General" (empty id) first, then each knowledge base; empty when there is none.
    QVariantList knowledgeBaseChoices() const;
    QString groundingKBId() const { return m_defaults->stringValue(groundingKey); }
    void setGroundingKBId(const QString &id);

    // The newest single-chat thread titled "Quick Chat".
    std::shared_ptr<store::ChatThread> quickChatThread() const;
    // The sources of the last answer (none when it was not grounded or failed).
    const QList<chat::KnowledgeCitation> &lastCitations() const { return m_lastCitations; }
    // The chosen knowledge base, while it still exists: (id, name).
    std::optional<std::pair<QString, QString>> selectedKnowledgeBase() const;

    Q_INVOKABLE void send();
    Q_INVOKABLE void newChat() { if (m_hooks.onNewChat) m_hooks.onNewChat(); }
    Q_INVOKABLE void openPellix() { if (m_hooks.onOpenPellix) m_hooks.onOpenPellix(); }
    Q_INVOKABLE void checkForUpdates() { if (m_hooks.onCheckForUpdates) m_hooks.onCheckForUpdates(); }
    Q_INVOKABLE void quit() { if (m_hooks.onQuit) m_hooks.onQuit(); }
    Q_INVOKABLE void dismiss() { if (m_hooks.onDismiss) m_hooks.onDismiss(); }
    // This build has no update checker unless one is given: the button is then not shown.
    bool hasUpdates() const { return bool(m_hooks.onCheckForUpdates); }

Q_SIGNALS:
    void changed();

private:
    void reload();
    static QCoro::Task<void> answer(QPointer<QuickChatViewModel> self, QPointer<store::ModelContext> context,
                                    Asker asker, QString threadId, QString question, Agent agent,
                                    std::optional<QString> knowledgeBaseId);

    QPointer<store::ModelContext> m_context;
    std::shared_ptr<platform::Defaults> m_defaults;
    Asker m_asker;
    Hooks m_hooks;
    QString m_draft;
    bool m_isSending = false;
    QString m_errorMessage;
    QVariantList m_messages;
    QList<chat::KnowledgeCitation> m_lastCitations;
};

}  // namespace pellix::desktop
