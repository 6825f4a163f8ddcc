#pragma once

#include "async/taskhandle.h"
#include "chatviews/editmessagesheet.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::chat {
class ChatViewModel;
}

namespace pellix::chatwindow {

// The action bar's Copy: "Copied" for 1.5 seconds after each copy. Every copy schedules its
// own reset, so the first reset already ends the confirmation of a second quick copy.
class CopyFeedback : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool showCopied READ showCopied NOTIFY showCopiedChanged)
    Q_PROPERTY(QString label READ label NOTIFY showCopiedChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY showCopiedChanged)

public:
    static constexpr int confirmationMs = 1500;
    using QObject::QObject;

    bool showCopied() const { return m_showCopied; }
    QString label() const { return m_showCopied ? QStringLiteral("Copied") : QStringLiteral("Copy"); }
    QString symbol() const { return m_showCopied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"); }
    // Replaces the clipboard with the text as plain text.
    Q_INVOKABLE void copy(const QString &text);

Q_SIGNALS:
    void showCopiedChanged();

private:
    void setShowCopied(bool show);
    bool m_showCopied = false;
};

// What the chat screen does for one saved message: the row's contents beside its text (origin
// badge, agent, time, pictures, bookmark) and the actions of its context menu and action bar.
class MessageRowActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")
    Q_PROPERTY(int revision READ revision NOTIFY rowsChanged)
    Q_PROPERTY(QString rememberBlockedMessageId READ rememberBlockedMessageId NOTIFY rememberBlockedChanged)
    Q_PROPERTY(pellix::chatviews::EditMessageSheet *editSheet READ editSheet NOTIFY editingChanged)

public:
    struct Hooks {
        // Opens a new branch (the main window selects it).
        std::function<void(std::shared_ptr<store::ChatThread>)> onBranch;
        // After a memory was stored from this chat.
        std::function<void()> onMemorySaved;
        // Opens the save-as-prompt sheet on a user message's text; none: no such entry.
        std::function<void(const QString &content)> onSavePrompt;
    };

    MessageRowActions(std::shared_ptr<store::ChatThread> thread, store::ModelContext &context,
                      std::shared_ptr<chat::ChatViewModel> viewModel, Hooks hooks, QObject *parent = nullptr);
    ~MessageRowActions() override;

    int revision() const { return m_revision; }
    QString rememberBlockedMessageId() const { return m_rememberBlockedMessageId.value_or(QString()); }
    chatviews::EditMessageSheet *editSheet() const { return m_editSheet; }

    // The row beside its text: isUser, badgeLabel/badgeSymbol (empty without a badge),
    // modelName, agentName, agentInitial, timeText, isBookmarked, images ({id, base64Data}
    // of the image attachments), variantIndex and variantCount (0 without versions) and menu
    // ({action, label, symbol} in menu order).
    Q_INVOKABLE QVariantMap row(const QString &messageId) const;
    // One menu entry's action ("bookmark", "copy", "branch", "edit", "savePrompt", "regenerate",
    // "remember").
    Q_INVOKABLE void trigger(const QString &action, const QString &messageId);

    void toggleBookmark(const QString &messageId);
    // Shows the previous (-1) or next (+1) version of the message's variant set.
    Q_INVOKABLE void switchVariant(const QString &messageId, int delta);
    // The context menu's Copy: the content as plain text, with no confirmation.
    void copy(const QString &messageId);
    // A new chat with copies of the messages up to and including this one; nothing when the
    // message is not in the thread.
    std::shared_ptr<store::ChatThread> branchFromHere(const QString &messageId);
    void regenerate(const QString &messageId);
    void edit(const QString &messageId);
    // Remember This: stored at once while memory is on, else the screen asks first.
    void remember(const QString &messageId);
    // The screen's remember action, used directly and by the ask-first choices.
    Q_INVOKABLE void rememberMessage(const QString &messageId, bool allowOnce);
    Q_INVOKABLE void turnMemoryOnAndRemember(const QString &messageId);
    Q_INVOKABLE void clearRememberBlocked();
    const std::optional<async::TaskHandle> &rememberTask() const { return m_rememberTask; }

Q_SIGNALS:
    void rowsChanged();
    void rememberBlockedChanged();
    void editingChanged();

private:
    std::shared_ptr<store::ChatMessage> find(const QString &messageId) const;
    std::optional<QString> badgeProviderType(const std::optional<QString> &providerType) const;
    QVariantList imagesOf(const store::ChatMessage &message) const;
    void setRememberBlocked(std::optional<QString> id);
    void closeEditSheet();

    std::shared_ptr<store::ChatThread> m_thread;
    QPointer<store::ModelContext> m_context;
    std::shared_ptr<chat::ChatViewModel> m_viewModel;
    Hooks m_hooks;
    int m_revision = 0;
    std::optional<QString> m_rememberBlockedMessageId;
    chatviews::EditMessageSheet *m_editSheet = nullptr;
    std::optional<async::TaskHandle> m_rememberTask;
    // Per message: its attachment list text and the pictures decoded from it.
    mutable QHash<QString, std::pair<QString, QVariantList>> m_images;
};

}  // namespace pellix::chatwindow
