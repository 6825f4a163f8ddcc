#pragma once

#include "Pellix_Mac/chatlibrary/prompteditorviewmodel.h"
#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "Pellix_Mac/discussionscreens/discussionreportviewmodel.h"
#include "Pellix_Mac/shell/discussionrebuild.h"
#include "chatviews/chatmarkdownmessage.h"
#include "discussion/consensustracker.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/modelcontext.h"
#include "store/storevalue.h"

#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::chatviews {
class ChatMarkdownBlockCache;
}

namespace pellix::discussionscreens {

// A value copy of one stored message; equal when id and text are.
struct GroupMessageSnapshot {
    QString id;
    store::MessageRole role = store::MessageRole::assistant;
    QString content;
    store::Date createdAt{};
    std::optional<QString> providerType;
    std::optional<QString> providerModel;
    std::optional<QString> agentName;

    static GroupMessageSnapshot of(const store::ChatMessage &m);
    friend bool operator==(const GroupMessageSnapshot &a, const GroupMessageSnapshot &b) {
        return a.id == b.id && a.content == b.content;
    }
};

// Snapshots of the messages, oldest first; equal times keep their stored order.
QList<GroupMessageSnapshot> snapshotsInTimeOrder(store::MessageList messages);

// How a row is drawn: the user's turn, an orchestrator note, or an agent's reply.
QString rowLayout(const GroupMessageSnapshot &m);

// The speaker's look for a row: the first agent of that exact name, else the persona's fallback.
struct SpeakerLook {
    bool hasProfile = false;
    bool isOrchestratorPersona = false;
    QString avatarSystemImage;  // the fallback symbol when there is no profile
    QString themeColorHex;      // empty: no profile
    QString characterId;
    QColor speakerColor;  // the profile's colour, else the system purple
};
SpeakerLook speakerLook(const std::optional<QString> &agentName, const QList<std::shared_ptr<store::AgentProfile>> &agents);

// The rows of a live discussion: snapshots, oldest first, with what each row draws.
class GroupMessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role {
        messageIdRole = Qt::UserRole + 1, layoutRole, contentRole, agentNameRole, providerModelRole, hasProfileRole,
        personaRole, avatarRole, colorRole, characterRole, currentMatchRole, speakerColorRole
    };
    explicit GroupMessageListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<GroupMessageSnapshot> &rows() const { return m_rows; }
    // Replaces the rows, telling views only what changed: appended, dropped or edited rows.
    void setRows(QList<GroupMessageSnapshot> rows);
    void setAgents(QList<std::shared_ptr<store::AgentProfile>> agents);
    void setCurrentMatch(const QString &id);
    int rowOf(const QString &id) const;

private:
    QList<GroupMessageSnapshot> m_rows;
    QList<std::shared_ptr<store::AgentProfile>> m_agents;
    QString m_currentMatch;
};

struct LiveDiscussionServices {
    store::ModelContext *context = nullptr;
    // What a branch's new discussion runs with.
    std::function<discussion::GroupChatServices()> groupChatServices;
    // The branch replaces the discussion on screen.
    std::function<void(shell::SelectedDiscussion)> onBranch;
    // Saves the context; tests put a failing one in.
    std::function<std::expected<void, store::StoreError>()> saveStore;
    std::chrono::milliseconds pollInterval{3000};
    // The report sheet of the discussion (none: no report button).
    std::function<DiscussionReportViewModel *(ReportSheetInputs inputs)> makeReport;
    // Replies read aloud and the roundtable; without a switch the two buttons are hidden.
    chatwindow::ReadAloudOutput readAloud;
};

// The screen of a discussion that may be running: its rows, the reply streaming now, the panel
// and badge for its state, the controls, search, the consensus panel, branching, and the read
// position kept while the user is away. Leaving pauses a running discussion; returning resumes it.
class LiveDiscussionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the discussion screens")
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QObject *messages READ messagesObject CONSTANT)
    Q_PROPERTY(bool hasStreaming READ hasStreaming NOTIFY streamingChanged)
    Q_PROPERTY(QString streamingId READ streamingId NOTIFY streamingChanged)
    Q_PROPERTY(QString streamingContent READ streamingContent NOTIFY streamingChanged)
    Q_PROPERTY(QString streamingAgentName READ streamingAgentName NOTIFY streamingChanged)
    Q_PROPERTY(QString streamingModel READ streamingModel NOTIFY streamingChanged)
    // {hasProfile, isOrchestratorPersona, avatarSystemImage, themeColorHex, characterId}
    Q_PROPERTY(QVariantMap streamingLook READ streamingLook NOTIFY streamingChanged)
    Q_PROPERTY(QString currentSpeaker READ currentSpeaker NOTIFY stateChanged)
    Q_PROPERTY(QString userTurnPrompt READ userTurnPrompt NOTIFY stateChanged)
    // "composer", "running", "paused" or "complete"
    Q_PROPERTY(QString panel READ panel NOTIFY stateChanged)
    // "live", "paused", "done" or "" (not started)
    Q_PROPERTY(QString badge READ badge NOTIFY stateChanged)
    Q_PROPERTY(QString playbookIcon READ playbookIcon CONSTANT)
    Q_PROPERTY(bool hasGroundingDocument READ hasGroundingDocument CONSTANT)
    Q_PROPERTY(bool canShowReport READ canShowReport CONSTANT)
    Q_PROPERTY(bool nearBottom READ nearBottom WRITE setNearBottom NOTIFY nearBottomChanged)
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY stateChanged)
    // The search bar's contract with the chat screen's bar.
    Q_PROPERTY(bool showSearchBar READ showSearchBar WRITE setShowSearchBar NOTIFY searchChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchChanged)
    Q_PROPERTY(QStringList searchResults READ searchResults NOTIFY searchChanged)
    Q_PROPERTY(int currentSearchIndex READ currentSearchIndex NOTIFY searchChanged)
    Q_PROPERTY(bool showsSearchCounter READ showsSearchCounter NOTIFY searchChanged)
    Q_PROPERTY(QString searchCounterText READ searchCounterText NOTIFY searchChanged)
    Q_PROPERTY(bool canMoveSearchSelection READ canMoveSearchSelection NOTIFY searchChanged)
    Q_PROPERTY(bool showsConsensus READ showsConsensus NOTIFY consensusChanged)
    Q_PROPERTY(bool consensusExpanded READ consensusExpanded NOTIFY consensusChanged)
    Q_PROPERTY(QString consensusCountText READ consensusCountText NOTIFY consensusChanged)
    // {id, claim, percentText, dotTone, textTone}
    Q_PROPERTY(QVariantList consensusItems READ consensusItems NOTIFY consensusChanged)
    Q_PROPERTY(bool offersSpeech READ offersSpeech CONSTANT)
    Q_PROPERTY(bool voiceModeEnabled READ voiceModeEnabled NOTIFY speechChanged)
    Q_PROPERTY(bool roundtableEnabled READ roundtableEnabled NOTIFY speechChanged)
    // The saved-prompt editor of "Save as Prompt" while it is open.
    Q_PROPERTY(pellix::chatlibrary::PromptEditorViewModel *savePromptSheet READ savePromptSheet NOTIFY savePromptSheetChanged)

public:
    LiveDiscussionViewModel(shell::SelectedDiscussion discussion, LiveDiscussionServices services, QObject *parent = nullptr);
    ~LiveDiscussionViewModel() override;

    const shell::SelectedDiscussion &discussion() const { return m_discussion; }
    QString title() const;
    GroupMessageListModel *messagesModel() const { return m_messages; }
    QObject *messagesObject() const { return m_messages; }
    bool hasStreaming() const;
    QString streamingId() const;
    QString streamingContent() const;
    QString streamingAgentName() const;
    QString streamingModel() const;
    QVariantMap streamingLook() const;
    QString currentSpeaker() const;
    QString userTurnPrompt() const;
    QString panel() const;
    QString badge() const;
    QString playbookIcon() const;
    bool hasGroundingDocument() const;
    bool canShowReport() const { return bool(m_services.makeReport); }
    bool nearBottom() const { return m_nearBottom; }
    void setNearBottom(bool v);
    QString errorLine() const { return m_errorLine; }
    int lastKnownMessageCount() const { return m_lastKnownCount; }

    bool showSearchBar() const { return m_showSearch; }
    void setShowSearchBar(bool v);
    QString searchQuery() const { return m_query; }
    void setSearchQuery(const QString &v);
    QStringList searchResults() const { return m_results; }
    int currentSearchIndex() const { return m_searchIndex; }
    bool showsSearchCounter() const { return !m_query.isEmpty(); }
    QString searchCounterText() const;
    bool canMoveSearchSelection() const { return !m_results.isEmpty(); }
    bool isCurrentSearchMatch(const QString &id) const;

    bool showsConsensus() const;
    bool consensusExpanded() const { return m_consensusExpanded; }
    QString consensusCountText() const;
    QVariantList consensusItems() const;
    // The dot's and the number's tones of a claim's agreement: 75 and 50, both inclusive.
    static QString consensusDotTone(double percentage);
    static QString consensusTextTone(double percentage);
    static QString consensusPercentText(double percentage);

    bool offersSpeech() const { return bool(m_services.readAloud.setVoiceModeEnabled); }
    bool voiceModeEnabled() const { return m_voiceMode; }
    bool roundtableEnabled() const { return m_roundtable; }
    chatlibrary::PromptEditorViewModel *savePromptSheet() const { return m_savePrompt; }

    // Sorted snapshots of the thread's messages, only while the thread is live.
    Q_INVOKABLE void reloadMessages();
    void refreshMessages();
    void pollForNewMessages();
    // The screen came on screen / went away. `anchorRow` is the row in the middle of what was
    // in view when leaving (-1: none).
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared(int anchorRow);

    Q_INVOKABLE void sendUserTurn(const QString &text);
    Q_INVOKABLE void skipTurn();
    Q_INVOKABLE bool interrupt(const QString &text);
    Q_INVOKABLE void pause();
    Q_INVOKABLE void end();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void toggleConsensusExpanded();
    // Voice mode is the stored setting: off stops what is being spoken.
    Q_INVOKABLE void toggleVoiceMode();
    // On turns voice mode off (here and stored); off stops the speech and leaves voice mode off.
    Q_INVOKABLE void toggleRoundtable();
    // A user turn's text in a new saved prompt's editor; one editor at a time.
    Q_INVOKABLE void offerSavePrompt(const QString &content);
    Q_INVOKABLE void moveSearchSelection(bool forward);
    Q_INVOKABLE void branchFrom(const QString &messageId);
    Q_INVOKABLE void copyText(const QString &text) const;
    // "Share" on Linux: the message as a text file the user names.
    Q_INVOKABLE bool saveTextAs(const QUrl &file, const QString &text) const;
    Q_INVOKABLE void dismissError();
    // The report sheet's view model, owned until the sheet closes.
    Q_INVOKABLE pellix::discussionscreens::DiscussionReportViewModel *makeReportSheet();
    Q_INVOKABLE pellix::chatviews::ChatMarkdownMessage *makeMarkdown(const QString &content, bool isStreaming,
                                                                   QObject *owner) const;

Q_SIGNALS:
    void stateChanged();
    void streamingChanged();
    void nearBottomChanged();
    void searchChanged();
    void consensusChanged();
    void speechChanged();
    void savePromptSheetChanged();
    // The view brings a row into view: "center" or "bottom".
    void scrollRequested(int row, const QString &anchor, bool animated);
    // The user's turn began: the composer takes the focus.
    void focusComposer();

private:
    bool isLive() const;
    void performSearch();
    void scrollToCurrentMatch(bool animated);
    void watchOrchestrator();
    void watchTracker();
    std::expected<void, store::StoreError> saveStore();

    shell::SelectedDiscussion m_discussion;
    LiveDiscussionServices m_services;
    GroupMessageListModel *m_messages;
    QTimer m_poll;
    int m_lastKnownCount = 0;
    std::chrono::steady_clock::time_point m_lastGenerationEnd{};
    bool m_nearBottom = true;
    bool m_shown = false;
    bool m_wasStreaming = false;
    bool m_wasWaiting = false;
    bool m_wasRunning = false;
    QString m_errorLine;
    bool m_showSearch = false;
    QString m_query;
    QStringList m_results;
    int m_searchIndex = 0;
    bool m_consensusExpanded = false;
    bool m_voiceMode = false;
    bool m_roundtable = false;
    chatlibrary::PromptEditorViewModel *m_savePrompt = nullptr;
    QPointer<discussion::ConsensusTracker> m_tracker;
    QMetaObject::Connection m_trackerConnection;
    std::shared_ptr<chatviews::ChatMarkdownBlockCache> m_markdownBlocks;
    std::shared_ptr<const chatviews::MarkdownParsing> m_markdownParsing;
};

}  // namespace pellix::discussionscreens
