/*
 * Declares the model the strip binds to. Every property announces itself through the one signal
 * changed, so a new getter needs no signal of its own, but each change of state must raise it.
 * What it keeps is small: the server ids, the prompt waiting for arguments with its values, and
 * two counters; the rest is worked out from m_model and the chat when asked. The private
 * coroutines do the waiting, and the invokable methods start them or change the state directly.
 */
#pragma once

#include "mcpconnectors/mcpchatextrasmodel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>

namespace pellix::chat {
class ChatViewModel;
}
namespace pellix::store {
class ModelContext;
}

namespace pellix::mcpviews {

// The strip above a chat's composer: the prompts and resources of the user's remote servers in a
// menu and as slash suggestions, the argument sheet, and the attached resources as chips.
class MCPChatExtrasBarModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY changed)
    Q_PROPERTY(QString noMatchText READ noMatchText NOTIFY changed)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(QString menuEmptyText READ menuEmptyText NOTIFY changed)
    Q_PROPERTY(QVariantList menuPrompts READ menuPrompts NOTIFY changed)
    Q_PROPERTY(QVariantList menuResources READ menuResources NOTIFY changed)
    Q_PROPERTY(bool argumentsOpen READ argumentsOpen NOTIFY changed)
    Q_PROPERTY(QString argumentsTitle READ argumentsTitle NOTIFY changed)
    Q_PROPERTY(QVariantList arguments READ arguments NOTIFY changed)
    Q_PROPERTY(bool insertEnabled READ insertEnabled NOTIFY changed)

public:
    static inline const QString notTextMessage = QStringLiteral("That item is not text, so it cannot be attached.");
    static inline const QString lateMessage =
        QStringLiteral("The prompt arrived after the message was changed, so it was not inserted.");
    // Limits the rows shown, not the matching, so noMatchText still judges by all prompts.
    static constexpr int maxSuggestions = 5;
    static constexpr int maxMenuResources = 40;

    // The context is a borrowed pointer, also handed to m_model for each load, prompt and
    // attachment, so it must outlive that work.
    MCPChatExtrasBarModel(std::shared_ptr<chat::ChatViewModel> chat, store::ModelContext *context,
                          mcpconnectors::MCPChatExtrasModel::ConnectionLookup lookup, QObject *parent = nullptr);

    // Depends on the servers and not on what they offer: the strip stays while they load or offer
    // nothing.
    bool shown() const { return !m_remoteIds.isEmpty(); }
    QString error() const;
    QVariantList suggestions() const;
    QString noMatchText() const;
    QVariantList chips() const;
    QString menuEmptyText() const;
    QVariantList menuPrompts() const;
    QVariantList menuResources() const;
    bool argumentsOpen() const { return m_argumentPrompt.has_value(); }
    QString argumentsTitle() const;
    QVariantList arguments() const;
    bool insertEnabled() const;

    // The composer's slash query: up to the first whitespace, lowercased; none without a leading
    // "/" or with a line feed.
    static std::optional<QString> slashQuery(const QString &typed);
    const QStringList &remoteServerIds() const { return m_remoteIds; }
    // Changes made through this reference still reach the view, as m_model's signals are connected
    // to changed.
    mcpconnectors::MCPChatExtrasModel &model() { return m_model; }
    bool isIdle() const { return m_running == 0; }

    Q_INVOKABLE void choosePrompt(const QString &entryId);
    Q_INVOKABLE void attachResource(const QString &entryId);
    Q_INVOKABLE void removeChip(const QString &attachmentId);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void setArgumentValue(const QString &name, const QString &value);
    Q_INVOKABLE void insertArguments();
    Q_INVOKABLE void cancelArguments();
    // Reads the server list again; also after every save of the context.
    Q_INVOKABLE void reloadServers();

Q_SIGNALS:
    void changed();

private:
    // A chosen prompt on its way to the composer. The answer is inserted only if the composer
    // still holds typedWhenChosen.
    struct Pending {
        mcpconnectors::MCPChatExtrasModel::PromptEntry entry;
        QString typedWhenChosen;
    };
    // Raise m_loads before starting this; it lowers the counter when the load is done.
    QCoro::Task<void> loading(bool force);
    void startPrompt(Pending pending, QHash<QString, QString> values);
    QCoro::Task<void> running(Pending pending, QHash<QString, QString> values);
    QCoro::Task<void> attaching(mcpconnectors::MCPChatExtrasModel::ResourceEntry entry);
    QList<mcpconnectors::MCPChatExtrasModel::PromptEntry> matches() const;
    QString inputText() const;

    std::shared_ptr<chat::ChatViewModel> m_chat;
    store::ModelContext *m_context;
    mcpconnectors::MCPChatExtrasModel m_model;
    QStringList m_remoteIds;
    std::optional<Pending> m_argumentPrompt;
    // Keyed by argument name, and read only while m_argumentPrompt is set.
    QHash<QString, QString> m_argumentValues;
    int m_running = 0;
    // Loads asked for and not yet finished. Two quick refreshes make it 2, and the first to finish
    // leaves 1, so the menu goes on saying that it loads.
    int m_loads = 0;
};

}  // namespace pellix::mcpviews
