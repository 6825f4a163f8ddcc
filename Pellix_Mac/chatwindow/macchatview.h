#pragma once

#include "Pellix_Mac/chatwindow/chatmessagelistmodel.h"
#include "Pellix_Mac/chatwindow/workflowsetupviewmodel.h"
#include "Pellix_Mac/chatwindow/chatmodelpicker.h"
#include "Pellix_Mac/chatwindow/chatscreenhandlers.h"
#include "Pellix_Mac/chatwindow/chatscreenservices.h"
#include "Pellix_Mac/chatwindow/voiceinputbutton.h"
#include "voiceviews/voicemodescreenmodel.h"
#include "Pellix_Mac/chatwindow/chatwindowformat.h"
#include "Pellix_Mac/chatwindow/macimagedecodingcache.h"
#include "Pellix_Mac/chatwindow/macchattoolbar.h"
#include "Pellix_Mac/chatwindow/messagerowactions.h"
#include "chat/chatviewmodel.h"
#include "chatviews/chatcontrols.h"
#include "chatviews/chatmarkdownmessage.h"
#include "async/taskhandle.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace pellix::chatwindow {

// The screen of one chat thread: its presentation state (search, scroll place, composer
// button), the rows it lists and the scroll rules. The chat itself is the thread's live
// ChatViewModel, obtained once when the screen is made.
class MacChatView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window for the selected chat")
    Q_PROPERTY(QString title READ title NOTIFY threadChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY threadChanged)
    Q_PROPERTY(bool canConfigureWorkflow READ canConfigureWorkflow NOTIFY threadChanged)
    // The workflow's steps as the progress strip shows them; empty on other threads.
    Q_PROPERTY(QVariantList workflowPills READ workflowPills NOTIFY threadChanged)
    Q_PROPERTY(pellix::chatwindow::ChatMessageListModel *messages READ messages CONSTANT)
    Q_PROPERTY(QObject *viewModel READ viewModelObject CONSTANT)
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY composerChanged)
    Q_PROPERTY(bool isProcessingAttachments READ isProcessingAttachments NOTIFY composerChanged)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY composerChanged)
    Q_PROPERTY(bool sendShowsProgress READ sendShowsProgress NOTIFY composerChanged)
    Q_PROPERTY(QString sendSymbol READ sendSymbol NOTIFY composerChanged)
    Q_PROPERTY(QString sendHelp READ sendHelp NOTIFY composerChanged)
    Q_PROPERTY(bool showWelcome READ showWelcome NOTIFY listChanged)
    Q_PROPERTY(QString speedText READ speedText NOTIFY listChanged)
    Q_PROPERTY(QString contextMeterText READ contextMeterText NOTIFY contextChanged)
    Q_PROPERTY(double contextFraction READ contextFraction NOTIFY contextChanged)
    Q_PROPERTY(QString fileImportErrorMessage READ fileImportErrorMessage WRITE setFileImportErrorMessage NOTIFY
                   fileImportErrorChanged)
    Q_PROPERTY(int attachmentCount READ attachmentCount NOTIFY composerChanged)
    Q_PROPERTY(QString meterLevel READ meterLevel NOTIFY contextChanged)
    Q_PROPERTY(bool meterTextIsDanger READ meterTextIsDanger NOTIFY contextChanged)
    Q_PROPERTY(bool isContextOverridden READ isContextOverridden NOTIFY contextChanged)
    Q_PROPERTY(QString contextWindowText READ contextWindowText NOTIFY contextChanged)
    Q_PROPERTY(QVariantList contextWindowMenu READ contextWindowMenu NOTIFY contextChanged)
    Q_PROPERTY(QString resetContextWindowText READ resetContextWindowText NOTIFY contextChanged)
    Q_PROPERTY(bool showingChatSettings READ showingChatSettings WRITE setShowingChatSettings NOTIFY
                   showingChatSettingsChanged)
    Q_PROPERTY(pellix::chatviews::ChatControls *chatControls READ chatControls CONSTANT)
    Q_PROPERTY(pellix::chatwindow::ChatModelPicker *modelPicker READ modelPicker CONSTANT)
    Q_PROPERTY(pellix::chatwindow::ChatScreenHandlers *handlers READ handlers CONSTANT)
    Q_PROPERTY(pellix::chatwindow::VoiceInputButtonModel *dictation READ dictation CONSTANT)
    Q_PROPERTY(bool hasVoiceMode READ hasVoiceMode CONSTANT)
    Q_PROPERTY(QObject *voiceScreen READ voiceScreen NOTIFY voiceScreenChanged)
    Q_PROPERTY(bool showRelatedCard READ showRelatedCard NOTIFY relatedChanged)
    Q_PROPERTY(QVariantList relatedRows READ relatedRows NOTIFY relatedChanged)
    Q_PROPERTY(bool isNearBottom READ isNearBottom WRITE setIsNearBottom NOTIFY isNearBottomChanged)
    Q_PROPERTY(bool showSearchBar READ showSearchBar WRITE setShowSearchBar NOTIFY searchChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchChanged)
    Q_PROPERTY(int searchResultCount READ searchResultCount NOTIFY searchChanged)
    Q_PROPERTY(int currentSearchIndex READ currentSearchIndex NOTIFY searchChanged)
    Q_PROPERTY(bool showsSearchCounter READ showsSearchCounter NOTIFY searchChanged)
    Q_PROPERTY(QString searchCounterText READ searchCounterText NOTIFY searchChanged)
    Q_PROPERTY(bool canMoveSearchSelection READ canMoveSearchSelection NOTIFY searchChanged)
    Q_PROPERTY(pellix::chatwindow::MacChatToolbar *toolbar READ toolbar CONSTANT)
    Q_PROPERTY(pellix::chatwindow::MessageRowActions *rowActions READ rowActions CONSTANT)
    Q_PROPERTY(pellix::chatwindow::MacImageDecodingCache *attachmentPictures READ attachmentPictures CONSTANT)
    Q_PROPERTY(QObject *imageViewer READ imageViewer NOTIFY imageScreensChanged)
    Q_PROPERTY(QObject *imageGenerator READ imageGenerator NOTIFY imageScreensChanged)
    Q_PROPERTY(bool canViewImages READ canViewImages CONSTANT)
    Q_PROPERTY(bool canGenerateImages READ canGenerateImages CONSTANT)
    Q_PROPERTY(QObject *mcpExtras READ mcpExtras CONSTANT)
    Q_PROPERTY(QObject *includedAI READ includedAI CONSTANT)

public:
    enum class ScrollAnchor { bottom, center };
    Q_ENUM(ScrollAnchor)

    // viewModel is the thread's live one (the root's registry gives it); never null.
    MacChatView(std::shared_ptr<store::ChatThread> thread, store::ModelContext &context,
                std::optional<QString> scrollToMessageId, std::shared_ptr<chat::ChatViewModel> viewModel,
                ChatScreenServices services = {},
                QObject *parent = nullptr);
    ~MacChatView() override;

    const std::shared_ptr<store::ChatThread> &thread() const { return m_thread; }
    chat::ChatViewModel &chatViewModel() const { return *m_viewModel; }
    QObject *viewModelObject() const { return m_viewModel.get(); }
    ChatMessageListModel *messages() const { return m_messages; }
    MacChatToolbar *toolbar() const { return m_toolbar; }
    MessageRowActions *rowActions() const { return m_rowActions; }
    MacImageDecodingCache *attachmentPictures() const { return m_attachmentPictures.get(); }
    // The thread's visible messages by creation time, as the list shows them.
    store::MessageList messagesForDisplay() const;

    QString title() const;
    QString subtitle() const;
    QString inputText() const { return m_viewModel->inputText(); }
    VoiceInputButtonModel *dictation() const { return m_dictation; }
    bool hasVoiceMode() const { return bool(m_makeVoiceScreen); }
    QObject *voiceScreen() const;
    // Opens the voice screen with the thread's agent and tools; one at a time.
    // The header's chip width and how many optional items fit ({chipWidth, fitting}; see fitHeader).
    Q_INVOKABLE static QVariantMap fitHeader(qreal room, qreal chipWidth, qreal chipMinimum, const QList<qreal> &optional,
                                             qreal spacing);
    Q_INVOKABLE void openVoiceMode(bool startImmediately);
    // The screen goes: its conversation stops first.
    Q_INVOKABLE void closeVoiceMode();
    // Once when the screen appears: the launcher's mark for this thread.
    Q_INVOKABLE bool takeVoiceAutoStart();
    // A picture of the conversation full size: the viewer of its decoded image, until dismissed.
    QObject *imageViewer() const { return m_imageViewer.get(); }
    QObject *mcpExtras() const { return m_mcpExtras; }
    QObject *includedAI() const { return m_includedAI; }
    bool canViewImages() const { return bool(m_makeImageViewer); }
    Q_INVOKABLE void showImage(const QString &attachmentId, const QString &base64Data);
    Q_INVOKABLE void closeImageViewer();
    // The "Generate Image" sheet: a generated picture joins the pending attachments and closes it.
    QObject *imageGenerator() const { return m_imageGenerator.get(); }
    bool canGenerateImages() const { return bool(m_makeImageGenerator); }
    Q_INVOKABLE void openImageGenerator();
    Q_INVOKABLE void closeImageGenerator();
    void attachGeneratedImage(const QByteArray &png);
    void setInputText(const QString &text) { m_viewModel->setInputText(text); }
    bool isGenerating() const { return m_viewModel->isGenerating(); }
    bool isProcessingAttachments() const { return m_isProcessingAttachments; }
    void setProcessingAttachments(bool processing);
    bool sendEnabled() const;
    bool sendShowsProgress() const;
    QString sendSymbol() const;
    QString sendHelp() const;
    bool showWelcome() const;
    QString speedText() const;
    QString contextMeterText() const;
    double contextFraction() const;
    QString fileImportErrorMessage() const { return m_fileImportErrorMessage; }
    void setFileImportErrorMessage(const QString &message);
    int attachmentCount() const { return int(m_viewModel->attachments().size()); }
    QString meterLevel() const;
    bool meterTextIsDanger() const;
    bool isContextOverridden() const { return m_thread->contextWindowOverride().has_value(); }
    QString contextWindowText() const;
    // One row per choice: label (with " (Model Default)"), tokens, isDefault, isCurrent.
    QVariantList contextWindowMenu() const;
    QString resetContextWindowText() const;
    Q_INVOKABLE void setContextWindow(qint64 tokens, bool isModelDefault);
    Q_INVOKABLE void resetContextWindow();
    bool showingChatSettings() const { return m_showingChatSettings; }
    // Closing the sheet saves what its controls changed.
    void setShowingChatSettings(bool showing);
    chatviews::ChatControls *chatControls() const { return m_chatControls; }
    ChatModelPicker *modelPicker() const { return m_modelPicker; }
    ChatScreenHandlers *handlers() const { return m_handlers; }
    // Shown while the engine offers related notes and there is at least one.
    bool showRelatedCard() const;
    QVariantList relatedRows() const;
    Q_INVOKABLE void dismissRelatedCard();
    bool isNearBottom() const { return m_isNearBottom; }
    void setIsNearBottom(bool near);

    bool showSearchBar() const { return m_showSearchBar; }
    void setShowSearchBar(bool show);
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &query);
    int searchResultCount() const { return int(m_searchResults.size()); }
    int currentSearchIndex() const { return m_currentSearchIndex; }
    const QStringList &searchResults() const { return m_searchResults; }
    // The find bar's counter and arrows, from the query and the matches.
    bool showsSearchCounter() const { return searchBar().showsCounter; }
    QString searchCounterText() const { return searchBar().counter; }
    bool canMoveSearchSelection() const { return searchBar().canNavigate; }

    // The composer's send button (and Command-Return): stop while a reply runs, else send.
    Q_INVOKABLE void sendOrStop();
    // Return in the message field: the engine ignores it while generating or with nothing to send.
    Q_INVOKABLE void submit();
    // Files chosen in the open panel become attachments of the pending message, one by one.
    Q_INVOKABLE void importAttachments(const QStringList &paths);
    Q_INVOKABLE void importAttachmentURLs(const QList<QUrl> &urls);
    Q_INVOKABLE void removeAttachment(int position);
    const std::optional<async::TaskHandle> &intakeTask() const { return m_intake; }
    void runChatSearch();
    Q_INVOKABLE void moveSearchSelection(bool forward);
    void resetChatSearch();
    // The list came on screen: the target message, when one was given, is centred.
    Q_INVOKABLE void listShown();
    // A row's Markdown, owned by the delegate that asked for it.
    Q_INVOKABLE pellix::chatviews::ChatMarkdownMessage *makeMarkdown(const QString &content, bool isStreaming,
                                                                        QObject *owner) const;
    Q_INVOKABLE QString thoughtForText(const QString &text) const;
    bool canConfigureWorkflow() const;
    QVariantList workflowPills() const;
    // The workflow setup sheet, owned until it closes; closing reloads the pipeline. None on a
    // group discussion.
    Q_INVOKABLE pellix::chatwindow::WorkflowSetupViewModel *makeWorkflowSetup();

Q_SIGNALS:
    void voiceScreenChanged();
    void imageScreensChanged();
    void threadChanged();
    void inputTextChanged();
    void composerChanged();
    void listChanged();
    void contextChanged();
    void isNearBottomChanged();
    void fileImportErrorChanged();
    void showingChatSettingsChanged();
    void relatedChanged();
    void searchChanged();
    // The list should bring this row into view.
    void scrollRequested(int row, pellix::chatwindow::MacChatView::ScrollAnchor anchor, bool animated);

private:
    // Parses, off the main thread, the texts of the rows the list shows first into the blocks
    // cache, while the screen's QML is being made.
    void prefetchFirstRows();
    void send();
    void refreshRows();
    // Text streaming into the same reply is shown once per frame; anything else at once.
    void scheduleRows();
    void scrollToCurrentSearchResult();
    SearchBarState searchBar() const { return searchBarState(m_searchQuery, searchResultCount(), m_currentSearchIndex); }

    std::shared_ptr<store::ChatThread> m_thread;
    QPointer<store::ModelContext> m_context;
    std::optional<QString> m_scrollToMessageId;
    std::shared_ptr<chat::ChatViewModel> m_viewModel;
    ChatMessageListModel *m_messages;
    std::optional<QString> m_streamingId;
    QTimer m_streamFrame;
    bool m_isProcessingAttachments = false;
    QString m_fileImportErrorMessage;
    bool m_showingChatSettings = false;
    chatviews::ChatControls *m_chatControls;
    ChatModelPicker *m_modelPicker;
    std::optional<async::TaskHandle> m_intake;
    bool m_isNearBottom = true;
    bool m_showSearchBar = false;
    QString m_searchQuery;
    QStringList m_searchResults;
    int m_currentSearchIndex = 0;
    MacChatToolbar *m_toolbar;
    MessageRowActions *m_rowActions;
    VoiceInputButtonModel *m_dictation = nullptr;
    decltype(ChatScreenServices::makeVoiceScreen) m_makeVoiceScreen;
    decltype(ChatScreenServices::takeVoiceAutoStart) m_takeVoiceAutoStart;
    std::unique_ptr<voiceviews::VoiceModeScreenModel> m_voiceScreen;
    std::optional<async::TaskHandle> m_voiceOpening;
    ChatScreenHandlers *m_handlers;
    const chatviews::FormulaPresenter *m_formulas;
    std::shared_ptr<chatviews::ChatMarkdownBlockCache> m_markdownBlocks;
    std::shared_ptr<const chatviews::MarkdownParsing> m_markdownParsing;
    std::shared_ptr<MacImageDecodingCache> m_attachmentPictures;
    decltype(ChatScreenServices::makeImageViewer) m_makeImageViewer;
    decltype(ChatScreenServices::makeImageGenerator) m_makeImageGenerator;
    QObject *m_mcpExtras = nullptr;  // a child of this screen
    QObject *m_includedAI = nullptr;  // a child of this screen
    // Let go with deleteLater: QML may still hold them during the change signal.
    std::unique_ptr<QObject, void (*)(QObject *)> m_imageViewer{nullptr, [](QObject *o) { o->deleteLater(); }};
    std::unique_ptr<QObject, void (*)(QObject *)> m_imageGenerator{nullptr, [](QObject *o) { o->deleteLater(); }};
};

}  // namespace pellix::chatwindow
