#pragma once

#include "Pellix_Mac/chatlibrary/promptlibraryviewmodel.h"
#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "shareviews/shareflow.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::chat {
class ChatViewModel;
}

namespace pellix::chatwindow {

class MacChatView;

// The chat's More menu with its Tools, Knowledge Base and Export submenus. Each menu is built
// afresh when it opens, from the thread and the store as they are then: one entry a map with
// kind ("action", "toggle", "submenu", "divider", "item", "caption"), label, symbol, enabled,
// checked (toggles and checkmarked choices), action and arg (what trigger() is given).
class MacChatToolbar : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")
    Q_PROPERTY(bool chartsAllowed READ chartsAllowed NOTIFY stateChanged)
    Q_PROPERTY(bool voiceModeEnabled READ voiceModeEnabled NOTIFY stateChanged)
    Q_PROPERTY(int chatMemoryCount READ chatMemoryCount NOTIFY stateChanged)
    Q_PROPERTY(bool confirmDeleteChatMemories READ confirmDeleteChatMemories WRITE setConfirmDeleteChatMemories
                   NOTIFY stateChanged)
    Q_PROPERTY(QString deleteConfirmTitle READ deleteConfirmTitle NOTIFY stateChanged)
    Q_PROPERTY(QString deleteConfirmMessage READ deleteConfirmMessage CONSTANT)
    // Why the last deletion of this chat's memories did not happen; empty when it did.
    Q_PROPERTY(QString deleteMemoriesError READ deleteMemoriesError NOTIFY stateChanged)
    // The prompt library sheet and the save-as-prompt sheet, each while it is open.
    Q_PROPERTY(pellix::chatlibrary::PromptLibraryViewModel *promptLibrary READ promptLibrary NOTIFY promptSheetsChanged)
    Q_PROPERTY(pellix::chatlibrary::PromptEditorViewModel *savePromptSheet READ savePromptSheet NOTIFY promptSheetsChanged)
    // Where the save dialog of an export opens: the user's documents.

public:
    MacChatToolbar(MacChatView &screen, std::shared_ptr<store::ChatThread> thread, store::ModelContext &context,
                   std::shared_ptr<chat::ChatViewModel> viewModel, ChatScreenServices services,
                   QObject *parent = nullptr);

    bool chartsAllowed() const { return m_chartsAllowed; }
    bool voiceModeEnabled() const { return m_voiceModeEnabled; }
    int chatMemoryCount() const { return int(m_chatMemoryCount); }
    bool confirmDeleteChatMemories() const { return m_confirmDeleteChatMemories; }
    void setConfirmDeleteChatMemories(bool confirm);
    QString deleteConfirmTitle() const;
    QString deleteConfirmMessage() const;
    QString deleteMemoriesError() const { return m_deleteMemoriesError; }
    Q_INVOKABLE void dismissDeleteMemoriesError();

    Q_INVOKABLE QVariantList moreMenu() const;
    Q_INVOKABLE QVariantList toolsMenu() const;
    Q_INVOKABLE QVariantList knowledgeBaseMenu() const;
    Q_INVOKABLE QVariantList exportMenu() const;
    Q_INVOKABLE void trigger(const QString &action, const QVariant &arg);

    void toggleSearchBar();
    void setUseTools(bool on);
    void setChartsAllowed(bool allowed);
    void setMCPServerEnabled(const QString &serverId, bool on);
    void boostLastAnswer();
    // Attaches a knowledge base to the chat, or detaches with an empty id.
    void selectKnowledgeBase(const QString &knowledgeBaseId);
    std::optional<QString> selectedKnowledgeBaseId() const;
    void toggleReadAloud();
    void setMemoryOff(bool off);
    Q_INVOKABLE void deleteChatMemories();
    // Export: the transcript in a format ("markdown", "text", "json" or "pdf") is written to
    // the private export folder first; the answer is the file name to propose in the save
    // dialog, empty when nothing could be made (then there is nothing to save).
    Q_INVOKABLE QString prepareExport(const QString &format);
    // Copies the prepared file over the chosen one (written whole beside it, then renamed over
    // it) and removes the prepared one. False when there was nothing prepared or the copy failed.
    Q_INVOKABLE bool finishExport(const QUrl &destination);
    Q_INVOKABLE void cancelExport();
    // The count of memories saved from this chat, while its thread is live in the store.
    Q_INVOKABLE void refreshChatMemoryCount();

    chatlibrary::PromptLibraryViewModel *promptLibrary() const { return m_promptLibrary; }
    chatlibrary::PromptEditorViewModel *savePromptSheet() const { return m_savePrompt; }
    void openPromptLibrary();
    // A new prompt holding `content`, or the composer's text when there is none.
    void openSavePrompt(const std::optional<QString> &content = std::nullopt);
    // Replaces a text field's whole text as one edit, so one undo brings the old text back
    // (assigning the text would clear the field's undo history).
    Q_INVOKABLE void replaceAllAsOneEdit(QObject *quickTextDocument, const QString &text);

Q_SIGNALS:
    void stateChanged();
    void promptSheetsChanged();
    // A prompt was picked in the library: the composer takes its content.
    void promptChosen(const QString &content);

private:
    // The Export menu's "Share link…": the live branch of this chat, for the share flow.
    shareviews::ShareMenuButton shareButton() const;

    MacChatView &m_screen;
    std::shared_ptr<store::ChatThread> m_thread;
    QPointer<store::ModelContext> m_context;
    std::shared_ptr<chat::ChatViewModel> m_viewModel;
    ChatScreenServices m_services;
    bool m_chartsAllowed = true;
    bool m_voiceModeEnabled = false;
    qint64 m_chatMemoryCount = 0;
    bool m_confirmDeleteChatMemories = false;
    QString m_deleteMemoriesError;
    std::optional<QString> m_pendingExport;
    chatlibrary::PromptLibraryViewModel *m_promptLibrary = nullptr;
    chatlibrary::PromptEditorViewModel *m_savePrompt = nullptr;
};

}  // namespace pellix::chatwindow
