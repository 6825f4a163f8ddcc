/*
 * Backs one chat's screen: it turns the thread's saved messages and the reply being streamed into
 * list rows, and ties the composer, header, search, picture, workflow and voice parts to the view
 * model. Changes arrive as the view model's signals and end in scheduleRows() or refreshRows(),
 * which update the row model and then tell the view through this class's own signals. The send
 * button and context meter getters work out their value on each read, so the view learns of a
 * change through the matching signal. Attachment import and the opening of voice mode hold the
 * screen by a QPointer and check it again after they have waited.
 */
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "Pellix_Mac/chatwindow/attachmentintake.h"
#include "Pellix_Mac/chatwindow/chatwindowformat.h"
#include "Pellix_Mac/chatwindow/chatwindowsupport.h"
#include "chat/requestmessages.h"
#include "chatviews/chatcontrols.h"
#include "chatviews/chatmarkdownblockcache.h"
#include "chatviews/chatmarkdownmessage.h"
#include "store/chatmessage.h"
#include "viewsupport/setifchanged.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThreadPool>

#include <algorithm>

namespace pellix::chatwindow {

// The thread and view model parameters are moved from here, so the later initialisers and the body
// use the members instead. The toolbar has to exist before the row actions, whose callbacks take a
// QPointer to it; members initialise in the order the class declares them, so that order matters.
// Where the services bring no markdown or picture cache, the screen makes one of its own.
MacChatView::MacChatView(std::shared_ptr<store::ChatThread> thread, store::ModelContext &context,
                         std::optional<QString> scrollToMessageId, std::shared_ptr<chat::ChatViewModel> viewModel,
                         ChatScreenServices screenServices, QObject *parent)
    : QObject(parent),
      m_thread(std::move(thread)),
      m_context(&context),
      m_scrollToMessageId(std::move(scrollToMessageId)),
      m_viewModel(std::move(viewModel)),
      m_messages(new ChatMessageListModel(this)),
      m_chatControls(new chatviews::ChatControls(m_viewModel, this)),
      m_modelPicker(new ChatModelPicker(m_thread, context, m_viewModel, screenServices, this)),
      m_toolbar(new MacChatToolbar(*this, m_thread, context, m_viewModel, screenServices, this)),
      m_rowActions(new MessageRowActions(m_thread, context, m_viewModel,
                                         {screenServices.onBranch,
                                          [t = QPointer(m_toolbar)] {
                                              if (t) t->refreshChatMemoryCount();
                                          },
                                          [t = QPointer(m_toolbar)](const QString &content) {
                                              if (t) t->openSavePrompt(content);
                                          }},
                                         this)),
      m_handlers(new ChatScreenHandlers(m_thread, m_viewModel, screenServices, this)),
      m_formulas(screenServices.formulas),
      m_markdownBlocks(screenServices.markdownBlocks ? screenServices.markdownBlocks
                                                     : std::make_shared<chatviews::ChatMarkdownBlockCache>()),
      m_markdownParsing(screenServices.markdownParsing ? screenServices.markdownParsing
                                                       : chatviews::MarkdownParsing::standard()),
      m_attachmentPictures(screenServices.attachmentPictures ? screenServices.attachmentPictures
                                                             : std::make_shared<MacImageDecodingCache>()) {
    m_viewModel->loadCustomProviders();
    m_makeVoiceScreen = screenServices.makeVoiceScreen;
    m_takeVoiceAutoStart = screenServices.takeVoiceAutoStart;
    m_makeImageViewer = screenServices.makeImageViewer;
    m_makeImageGenerator = screenServices.makeImageGenerator;
    // The factory parents its object to this screen; without a factory the member stays as the
    // class initialises it.
    if (screenServices.makeMCPExtras) m_mcpExtras = screenServices.makeMCPExtras(m_viewModel, this);
    if (screenServices.makeIncludedAI) {
        m_includedAI = screenServices.makeIncludedAI(m_viewModel, this);
        // Another provider picked: the decoration goes (or comes) at once.
        if (m_includedAI)
            connect(this, &MacChatView::threadChanged, m_includedAI, [this] { QMetaObject::invokeMethod(m_includedAI, "refresh"); });
    }
    // Dictation needs both a sound source and an engine, so with either one missing no button
    // model is made.
    if (screenServices.dictationSource && screenServices.dictationEngine) {
        VoiceInputButtonModel::Services dictation;
        dictation.makeSource = screenServices.dictationSource;
        dictation.makeEngine = screenServices.dictationEngine;
        // Both callbacks hold the view model weakly, so dictation does not keep it alive: once it
        // is gone, reading gives an empty text and writing does nothing.
        dictation.readText = [vm = std::weak_ptr(m_viewModel)] {
            auto model = vm.lock();
            return model ? model->inputText() : QString();
        };
        dictation.writeText = [vm = std::weak_ptr(m_viewModel)](const QString &text) {
            if (auto model = vm.lock()) model->setInputText(text);
        };
        m_dictation = new VoiceInputButtonModel(std::move(dictation), this);
    }
    using VM = chat::ChatViewModel;
    // The send button depends on whether there is text, hence the second signal. Passing this as
    // the context ends the connection with the screen, which matters because the view model is
    // shared and can outlive it.
    connect(m_viewModel.get(), &VM::inputTextChanged, this, [this] {
        Q_EMIT inputTextChanged();
        Q_EMIT composerChanged();
    });
    // Goes to refreshRows() directly, not through the frame timer, so the start and end of a reply
    // show without waiting for a frame.
    connect(m_viewModel.get(), &VM::isGeneratingChanged, this, [this] {
        Q_EMIT composerChanged();
        refreshRows();
    });
    connect(m_viewModel.get(), &VM::attachmentsChanged, this, &MacChatView::composerChanged);
    connect(m_viewModel.get(), &VM::threadTitleChanged, this, &MacChatView::threadChanged);
    connect(m_viewModel.get(), &VM::activeStreamingMessageChanged, this, &MacChatView::scheduleRows);
    // A switched version or a bookmark changes what the rows show.
    connect(m_rowActions, &MessageRowActions::rowsChanged, this, &MacChatView::refreshRows);
    // So do messages another context saved (a synced message, a rebuilt branch tree).
    connect(&context, &store::ModelContext::didMergeChanges, this, &MacChatView::scheduleRows);
    // The speed is drawn outside the rows, so the signal is passed on without rebuilding them.
    connect(m_viewModel.get(), &VM::tokensPerSecondChanged, this, &MacChatView::listChanged);
    connect(m_viewModel.get(), &VM::contextUsageChanged, this, [this] {
        Q_EMIT contextChanged();
        scheduleRows();
    });
    // One refresh per display frame is enough while a reply streams. With no screen, or a reported
    // rate below 1, 60 Hz is assumed: 1000 / 60 is cut to 16 ms, and a 120 Hz display gives 8 ms.
    // The rate is read once here, so a later change of display does not alter the interval.
    const QScreen *display = QGuiApplication::primaryScreen();
    const qreal hertz = display && display->refreshRate() >= 1 ? display->refreshRate() : 60.0;
    m_streamFrame.setSingleShot(true);
    m_streamFrame.setTimerType(Qt::PreciseTimer);
    m_streamFrame.setInterval(int(1000.0 / hertz));
    connect(&m_streamFrame, &QTimer::timeout, this, &MacChatView::refreshRows);
    connect(m_viewModel.get(), &VM::relatedContextChanged, this, &MacChatView::relatedChanged);
    // A new model changes the subtitle and the model's own context window.
    // The More menu's memory switch changes the chip's mark.
    connect(m_toolbar, &MacChatToolbar::stateChanged, m_modelPicker, &ChatModelPicker::selectionChanged);
    // The toolbar's stateChanged is forwarded to this signal just above, so this also runs for
    // every toolbar change and not just for a newly picked model.
    connect(m_modelPicker, &ChatModelPicker::selectionChanged, this, [this] {
        // A provider added in Settings while this screen was open can be the one just picked.
        m_viewModel->loadCustomProviders();
        Q_EMIT threadChanged();
        Q_EMIT contextChanged();
    });
    // The first fill bypasses refreshRows(), so it asks for no scrolling; listShown() does that
    // once the list is there. Remembering the id of a reply already under way keeps the next
    // refresh from taking it for a new one and scrolling to it.
    m_messages->setMessages(messagesForDisplay());
    m_messages->setStreaming(m_viewModel->activeStreamingMessage());
    if (const auto &s = m_viewModel->activeStreamingMessage()) m_streamingId = s->id;
    prefetchFirstRows();
    // The header's meter reads the estimate as the screen is made.
    m_viewModel->measureInBackground();
}

// Parses the markdown of the rows likely to be seen first on a pool thread, so that makeMarkdown()
// can find their blocks in the cache.
void MacChatView::prefetchFirstRows() {
    // The rows around where the chat opens: its target, else its end.
    constexpr int rows = 4;
    const int count = m_messages->storedCount();
    const int target = m_scrollToMessageId ? m_messages->rowOf(*m_scrollToMessageId) : -1;
    // With 10 messages and no target this gives row 6, so rows 6 to 9 are parsed. A target at row
    // 5 gives rows 3 to 6, and one at row 0 gives rows 0 to 3. A target that has no row counts as
    // no target.
    const int first = target >= 0 ? std::max(0, target - rows / 2) : std::max(0, count - rows);
    QStringList texts;
    // Runs from the last row upwards, so the lowest rows are parsed first. The min() trims the
    // range at the end of the chat: a target at row 9 of 10 leaves rows 7 to 9. Texts that are
    // empty or already in the cache are left out.
    for (int row = std::min(count, first + rows) - 1; row >= first; --row) {
        const QString &text = m_messages->rowAt(row).content;
        if (!text.isEmpty() && !m_markdownBlocks->blocks(text)) texts.append(text);
    }
    if (texts.isEmpty()) return;
    // The job holds its own copy of the texts and its own handle on the cache and parser and never
    // touches this, so it may finish after the screen is gone. It writes to the cache from a pool
    // thread while the screen may be reading it.
    QThreadPool::globalInstance()->start([texts, cache = m_markdownBlocks, parser = m_markdownParsing] {
        for (const QString &text : texts) cache->store(parser->parse(text, false), text);
    });
}

MacChatView::~MacChatView() = default;

store::MessageList MacChatView::messagesForDisplay() const { return chat::chronological(m_thread->messages()); }

QString MacChatView::title() const { return m_thread->title(); }

QVariantMap MacChatView::fitHeader(qreal room, qreal chipWidth, qreal chipMinimum, const QList<qreal> &optional,
                                   qreal spacing) {
    // The qualified name is needed: inside this class a plain fitHeader would find this method and
    // not the free function. The result is packed into a map for QML to read by key.
    const auto fit = chatwindow::fitHeader(room, chipWidth, chipMinimum, optional, spacing);
    return {{QStringLiteral("chipWidth"), fit.chipWidth}, {QStringLiteral("fitting"), fit.fitting}};
}

QString MacChatView::subtitle() const { return m_thread->selectedModel().value_or(QString()); }

// Picks between waiting for the next frame and refreshing now. Waiting is right just while the
// same reply grows: the streaming id is the one last shown and the number of saved messages still
// matches the rows. A new reply, a finished one or a change in the number of messages goes
// straight to refreshRows().
void MacChatView::scheduleRows() {
    const auto &streaming = m_viewModel->activeStreamingMessage();
    if (streaming && m_streamingId == streaming->id && m_thread->messages().size() == m_messages->storedCount()) {
        // A running timer is not restarted, since a steady flow of tokens would then push the
        // refresh back again and again. Five changes within one 16 ms interval thus lead to one
        // refresh.
        if (!m_streamFrame.isActive()) m_streamFrame.start();
        return;
    }
    refreshRows();
}

// Brings the row model in line with the thread and the streaming reply, then asks for scrolling
// where something new appeared.
void MacChatView::refreshRows() {
    // This refresh covers whatever the pending frame would have shown.
    m_streamFrame.stop();
    const int before = m_messages->storedCount();
    const auto &streaming = m_viewModel->activeStreamingMessage();
    // The finished reply replaces its streaming row: the row goes, then the saved message comes.
    if (!streaming) m_messages->setStreaming(std::nullopt);
    m_messages->setMessages(messagesForDisplay());
    if (streaming) m_messages->setStreaming(streaming);

    // Any change in the number of saved messages asks for the last row, a removal included: going
    // from 8 to 6 asks for row 5. An emptied chat has no row to ask for.
    const int after = m_messages->storedCount();
    if (after != before && after > 0) Q_EMIT scrollRequested(after - 1, ScrollAnchor::bottom, false);

    // A new streaming reply is scrolled to once, when its id first differs from the remembered
    // one. The id is stored before the signal goes out, so a refresh set off by a listener does
    // not ask again. When streaming ends the id is cleared and this branch asks for nothing.
    const std::optional<QString> id = streaming ? std::optional<QString>(streaming->id) : std::nullopt;
    if (id != m_streamingId) {
        m_streamingId = id;
        if (id) Q_EMIT scrollRequested(m_messages->rowOf(*id), ScrollAnchor::bottom, true);
    }
    // Both go out even if nothing changed, and during streaming up to once per frame, so what
    // listens to them should stay cheap.
    Q_EMIT threadChanged();
    Q_EMIT listChanged();
}

void MacChatView::setProcessingAttachments(bool processing) {
    if (viewsupport::setIfChanged(m_isProcessingAttachments, processing)) Q_EMIT composerChanged();
}

namespace {
// The one source for the four send button getters, so they cannot disagree. It rests on
// processing, generating, the text and the attachments; a change to any of these has to reach the
// view as composerChanged.
SendButtonState buttonOf(const MacChatView &view, const chat::ChatViewModel &vm) {
    return sendButtonState(view.isProcessingAttachments(), vm.isGenerating(), vm.inputText(),
                           !vm.attachments().isEmpty());
}
}  // namespace

bool MacChatView::sendEnabled() const { return buttonOf(*this, *m_viewModel).enabled; }
bool MacChatView::sendShowsProgress() const {
    return buttonOf(*this, *m_viewModel).kind == SendButtonState::Kind::progress;
}
QString MacChatView::sendSymbol() const { return buttonOf(*this, *m_viewModel).symbol; }
QString MacChatView::sendHelp() const { return buttonOf(*this, *m_viewModel).help; }

// A streaming row counts as content, so the welcome gives way even while no message is saved yet.
bool MacChatView::showWelcome() const { return m_messages->storedCount() == 0 && !m_messages->hasStreamingRow(); }

QString MacChatView::speedText() const {
    return m_messages->hasStreamingRow() ? speedPillText(m_viewModel->tokensPerSecond()) : QString();
}

QString MacChatView::contextMeterText() const {
    return formatTokenCount(m_viewModel->estimatedTokenCount()) + QStringLiteral(" / ") +
           chatviews::compactTokenCount(m_viewModel->effectiveContextWindow());
}

double MacChatView::contextFraction() const {
    return chatwindow::contextFraction(m_viewModel->estimatedTokenCount(), m_viewModel->effectiveContextWindow());
}

// The switch names each level and has no default, so a compiler can warn when a level is added.
// Red leaves the switch and shares the final return, which also gives the function a result on
// every path.
QString MacChatView::meterLevel() const {
    switch (chatwindow::meterLevel(contextFraction())) {
    case MeterLevel::green: return QStringLiteral("green");
    case MeterLevel::yellow: return QStringLiteral("yellow");
    case MeterLevel::orange: return QStringLiteral("orange");
    case MeterLevel::red: break;
    }
    return QStringLiteral("red");
}

bool MacChatView::meterTextIsDanger() const { return chatwindow::meterTextIsDanger(contextFraction()); }

QString MacChatView::contextWindowText() const { return chatviews::compactTokenCount(m_viewModel->effectiveContextWindow()); }

// A thread without a provider gets the choices for "openai". One row can be both default and
// current, and if the window in use is not among the choices, no row is marked as current.
QVariantList MacChatView::contextWindowMenu() const {
    const qint64 modelDefault = m_viewModel->defaultContextWindowForCurrentModel();
    const qint64 current = m_viewModel->effectiveContextWindow();
    QVariantList rows;
    for (const qint64 choice : contextWindowChoices(m_thread->selectedProviderId().value_or(QStringLiteral("openai")))) {
        QString label = chatviews::compactTokenCount(choice);
        if (choice == modelDefault) label += QStringLiteral(" (Model Default)");
        rows.append(QVariantMap{{QStringLiteral("label"), label},
                                {QStringLiteral("tokens"), choice},
                                {QStringLiteral("isDefault"), choice == modelDefault},
                                {QStringLiteral("isCurrent"), choice == current}});
    }
    return rows;
}

QString MacChatView::resetContextWindowText() const {
    return QStringLiteral("Reset to Model Default (") + chatviews::compactTokenCount(m_viewModel->defaultContextWindowForCurrentModel()) +
           QLatin1Char(')');
}

void MacChatView::setContextWindow(qint64 tokens, bool isModelDefault) {
    // Picking the model's default clears the override, just as resetContextWindow() does, and does
    // not store the number. The thread is then not tied to the figure of the model in use now.
    m_thread->setContextWindowOverride(isModelDefault ? std::nullopt : std::optional<qint64>(tokens));
    if (m_context) (void)m_context->save();  // a failed save keeps the choice in memory
    Q_EMIT contextChanged();
}

void MacChatView::resetContextWindow() {
    m_thread->setContextWindowOverride(std::nullopt);
    if (m_context) (void)m_context->save();
    Q_EMIT contextChanged();
}

bool MacChatView::showRelatedCard() const {
    return m_viewModel->isRelatedChatsCardVisible() && !m_viewModel->relatedMemories().empty();
}

QVariantList MacChatView::relatedRows() const {
    QVariantList rows;
    for (const auto &r : relatedCardRows(m_viewModel->relatedMemories()))
        rows.append(QVariantMap{{QStringLiteral("entryId"), r.entryId},
                                {QStringLiteral("content"), r.content},
                                {QStringLiteral("sourceLine"), r.sourceLine}});
    return rows;
}

void MacChatView::dismissRelatedCard() { m_viewModel->setRelatedChatsCardVisible(false); }

// Saves when the settings close, not on each edit within them. The guard means a repeated close
// neither saves nor signals again.
void MacChatView::setShowingChatSettings(bool showing) {
    if (!viewsupport::setIfChanged(m_showingChatSettings, showing)) return;
    if (!showing && m_context) (void)m_context->save();
    Q_EMIT showingChatSettingsChanged();
}

void MacChatView::setFileImportErrorMessage(const QString &message) {
    if (viewsupport::setIfChanged(m_fileImportErrorMessage, message)) Q_EMIT fileImportErrorChanged();
}

// URLs that are not local files are dropped without a message; if none is left, the empty list
// makes importAttachments() return at once.
void MacChatView::importAttachmentURLs(const QList<QUrl> &urls) {
    QStringList paths;
    for (const QUrl &url : urls)
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    importAttachments(paths);
}

// Reads the files in a coroutine and adds each one to the composer as it is ready. The processing
// flag is up from before the start until after the last file, and sendOrStop() does nothing
// meanwhile.
void MacChatView::importAttachments(const QStringList &paths) {
    if (paths.isEmpty()) return;
    setProcessingAttachments(true);
    QPointer<MacChatView> self(this);
    std::weak_ptr<chat::ChatViewModel> weak = m_viewModel;
    m_intake = async::spawnOnMain([self, paths, weak](std::stop_token) -> QCoro::Task<void> {
        // Holds the view model weakly, so an attachment that arrives after it is gone is dropped.
        // The list is fetched anew each time, which keeps attachments added or removed during the
        // import.
        std::function<void(store::ChatAttachment)> append = [weak](store::ChatAttachment a) {
            if (auto vm = weak.lock()) {
                auto list = vm->attachments();
                list.append(std::move(a));
                vm->setAttachments(list);
            }
        };
        auto importing = chatwindow::importAttachments(paths, std::move(append));
        const QStringList skipped = co_await std::move(importing);
        // The screen may have been destroyed during the wait, so nothing of it is touched before
        // this check.
        if (!self) co_return;
        if (!skipped.isEmpty()) self->setFileImportErrorMessage(skippedFilesMessage(skipped));
        self->setProcessingAttachments(false);
    });
}

void MacChatView::showImage(const QString &attachmentId, const QString &base64Data) {
    if (!m_makeImageViewer) return;
    // The key is made from the id and the data. On a miss the picture is decoded here on the
    // calling thread and not put in the cache; data that cannot be decoded opens nothing.
    auto image = m_attachmentPictures->lookup(MacImageDecodingCache::key(attachmentId, base64Data));
    if (!image) image = decodeAttachmentPicture(base64Data);
    if (!image) return;
    // The factory's pointer is released into one that carries the member's own deleter, so that
    // deleter is kept. The new viewer is made before the assignment disposes of the old one, so a
    // second picture simply replaces the first.
    m_imageViewer = {m_makeImageViewer(*image, [self = QPointer(this)] {
                         if (self) self->closeImageViewer();
                     }).release(),
                     m_imageViewer.get_deleter()};
    Q_EMIT imageScreensChanged();
}

void MacChatView::closeImageViewer() {
    if (!m_imageViewer) return;
    m_imageViewer.reset();
    Q_EMIT imageScreensChanged();
}

void MacChatView::openImageGenerator() {
    // Unlike the viewer, an open generator is kept and a second request ignored.
    if (!m_makeImageGenerator || m_imageGenerator) return;
    m_imageGenerator = {m_makeImageGenerator([self = QPointer(this)](const QByteArray &png) {
                            if (self) self->attachGeneratedImage(png);
                        }).release(),
                        m_imageGenerator.get_deleter()};
    Q_EMIT imageScreensChanged();
}

void MacChatView::closeImageGenerator() {
    if (!m_imageGenerator) return;
    m_imageGenerator.reset();
    Q_EMIT imageScreensChanged();
}

// Called back by the generator with its finished PNG. Base64 is plain ASCII, so fromLatin1 loses
// nothing. Every generated picture gets the same file name, so the name cannot tell two of them
// apart.
void MacChatView::attachGeneratedImage(const QByteArray &png) {
    auto list = m_viewModel->attachments();
    list.append(store::ChatAttachment::make(QStringLiteral("generated_image.png"), QStringLiteral("image/png"),
                                            QString::fromLatin1(png.toBase64())));
    m_viewModel->setAttachments(list);
    closeImageGenerator();
}

// Works on a copy of the list and sets it back whole. A position outside the list, such as one
// from a row already removed, does nothing.
void MacChatView::removeAttachment(int position) {
    auto list = m_viewModel->attachments();
    if (position < 0 || position >= list.size()) return;
    list.removeAt(position);
    m_viewModel->setAttachments(list);
}

void MacChatView::setIsNearBottom(bool near) {
    if (viewsupport::setIfChanged(m_isNearBottom, near)) Q_EMIT isNearBottomChanged();
}

// One button for two jobs: it interrupts a reply under way, otherwise it sends. While attachments
// are being read it does neither.
void MacChatView::sendOrStop() {
    if (!m_context || m_isProcessingAttachments) return;
    if (m_viewModel->isGenerating()) m_viewModel->interruptGeneration();
    else send();
}

// Goes straight to sending and, unlike sendOrStop(), does not interrupt a reply.
void MacChatView::submit() {
    if (m_context) send();
}

void MacChatView::send() {
    // The provider's address may have been edited in Settings since the screen opened.
    m_viewModel->loadCustomProviders();
    m_viewModel->sendMessage();
}

// Hiding the bar also drops the query and its results, so it opens empty the next time.
void MacChatView::setShowSearchBar(bool show) {
    if (!viewsupport::setIfChanged(m_showSearchBar, show)) return;
    if (!show) resetChatSearch();
    Q_EMIT searchChanged();
}

void MacChatView::setSearchQuery(const QString &query) {
    if (!viewsupport::setIfChanged(m_searchQuery, query)) return;
    runChatSearch();
    Q_EMIT searchChanged();
}

// Compares in lower case and keeps the ids of the matches, not their rows, because rows shift as
// messages come and go. The matches stand in display order and the first becomes the current one;
// an empty query matches nothing.
void MacChatView::runChatSearch() {
    m_searchResults.clear();
    m_currentSearchIndex = 0;
    if (!m_searchQuery.isEmpty()) {
        const QString needle = m_searchQuery.toLower();
        for (const auto &m : messagesForDisplay())
            if (m->content().toLower().contains(needle)) m_searchResults.append(m->id());
        if (!m_searchResults.isEmpty()) scrollToCurrentSearchResult();
    }
    Q_EMIT searchChanged();
}

void MacChatView::moveSearchSelection(bool forward) {
    const auto count = int(m_searchResults.size());
    if (count == 0) return;
    // Wraps at both ends: with 3 results, forward from 2 gives 3 % 3 = 0 and back from 0 gives 2 %
    // 3 = 2. Adding count - 1 avoids a negative left side, for which % would give a negative
    // index. The return above keeps count from being zero here.
    m_currentSearchIndex = forward ? (m_currentSearchIndex + 1) % count : (m_currentSearchIndex + count - 1) % count;
    scrollToCurrentSearchResult();
    Q_EMIT searchChanged();
}

void MacChatView::resetChatSearch() {
    m_searchQuery.clear();
    m_searchResults.clear();
    m_currentSearchIndex = 0;
    Q_EMIT searchChanged();
}

void MacChatView::scrollToCurrentSearchResult() {
    if (m_currentSearchIndex < 0 || m_currentSearchIndex >= m_searchResults.size()) return;
    // The id is looked up at this moment; a match that no longer has a row is passed over without
    // scrolling.
    const int row = m_messages->rowOf(m_searchResults[m_currentSearchIndex]);
    if (row >= 0) Q_EMIT scrollRequested(row, ScrollAnchor::center, true);
}

// A target decides the position alone: if its message has no row, the list is left where it is and
// does not jump to the end.
void MacChatView::listShown() {
    if (m_scrollToMessageId) {
        const int row = m_messages->rowOf(*m_scrollToMessageId);
        if (row >= 0) Q_EMIT scrollRequested(row, ScrollAnchor::center, false);
        return;
    }
    // Opened without a target, a chat shows its latest message.
    if (m_messages->storedCount() > 0)
        Q_EMIT scrollRequested(m_messages->storedCount() - 1, ScrollAnchor::bottom, false);
}

// The message gets the cache as a bare pointer with no share in its ownership, so the cache has to
// outlive the message. Without a formula presenter from the services, the shared source presenter
// steps in.
chatviews::ChatMarkdownMessage *MacChatView::makeMarkdown(const QString &content, bool isStreaming,
                                                          QObject *owner) const {
    // Parented to the row, so it goes with the row and the script engine never collects it.
    auto *message = new chatviews::ChatMarkdownMessage(
        content, isStreaming, m_markdownParsing, m_markdownBlocks.get(),
        m_formulas ? *m_formulas : chatviews::SourceFormulaPresenter::instance());
    message->setParent(owner);
    return message;
}

QString MacChatView::thoughtForText(const QString &text) const { return chatwindow::thoughtForText(text); }

bool MacChatView::canConfigureWorkflow() const { return WorkflowSetupViewModel::opensOn(*m_thread); }

// Gives no pills for a chat in another mode or when the stored configuration does not yield steps.
QVariantList MacChatView::workflowPills() const {
    if (m_thread->mode() != store::ThreadMode::workflow) return {};
    const auto steps = agents::WorkflowSteps::fromJSON(m_thread->discussionConfigJSON());
    return steps ? chatwindow::workflowPills(*steps) : QVariantList{};
}

// The caller gets a sheet owned by this screen, or null when the thread cannot be set up or the
// context is gone. The running check holds the view model weakly and answers false without it or
// without an orchestrator.
WorkflowSetupViewModel *MacChatView::makeWorkflowSetup() {
    if (!canConfigureWorkflow() || !m_context) return nullptr;
    WorkflowSetupServices s;
    s.context = m_context;
    s.isRunning = [vm = std::weak_ptr<chat::ChatViewModel>(m_viewModel)] {
        const auto live = vm.lock();
        return live && live->workflowOrchestrator() && live->workflowOrchestrator()->isRunning();
    };
    auto *sheet = new WorkflowSetupViewModel(m_thread, std::move(s), this);
    // The sheet is the sender of this signal, so it is deleted later and not while its own signal
    // is still being delivered. The workflow is reloaded before threadChanged, so listeners read
    // the new setup.
    connect(sheet, &WorkflowSetupViewModel::dismissed, this, [this, sheet] {
        sheet->deleteLater();
        m_viewModel->reloadWorkflow();
        Q_EMIT threadChanged();
    });
    return sheet;
}

}  // namespace pellix::chatwindow

namespace pellix::chatwindow {

QObject *MacChatView::voiceScreen() const { return m_voiceScreen.get(); }

// Does nothing without a factory, with a voice screen already open or while an earlier opening is
// still at work, so two quick calls lead to one screen.
void MacChatView::openVoiceMode(bool startImmediately) {
    if (!m_makeVoiceScreen || m_voiceScreen || (m_voiceOpening && !m_voiceOpening->isDone())) return;
    QPointer<MacChatView> self(this);
    m_voiceOpening = async::spawnOnMain([self, startImmediately](std::stop_token stop) -> QCoro::Task<void> {
        if (!self) co_return;
        // This local copy keeps the view model alive through the wait, even if the screen goes
        // away.
        auto viewModel = self->m_viewModel;
        auto tools = co_await viewModel->voiceTools(stop);
        // Much can happen during the wait: the screen may be gone, closeVoiceMode() may have
        // cancelled the opening, or a voice screen may exist by now. In each case the tools are
        // dropped.
        if (!self || stop.stop_requested() || self->m_voiceScreen) co_return;
        self->m_voiceScreen = self->m_makeVoiceScreen(self->m_thread, viewModel->voiceAgent(), std::move(tools), startImmediately);
        if (!self->m_voiceScreen) co_return;
        // Queued because closeVoiceMode() tears down the very model that sends this signal; the
        // signal has to return first.
        connect(self->m_voiceScreen.get(), &voiceviews::VoiceModeScreenModel::dismissRequested, self.data(),
                [view = self.data()] { QMetaObject::invokeMethod(view, &MacChatView::closeVoiceMode, Qt::QueuedConnection); });
        Q_EMIT self->voiceScreenChanged();
    });
}

// Cancels first, so an opening still waiting for its tools does not bring up a screen after the
// close. This has to come before the early return, as in that case there is no screen yet.
void MacChatView::closeVoiceMode() {
    if (m_voiceOpening) m_voiceOpening->cancel();
    if (!m_voiceScreen) return;
    // Emitted first so the view lets go of the model before it is destroyed.
    auto screen = std::move(m_voiceScreen);
    // The pointer was moved out above, so listeners that now read voiceScreen() get null while the
    // model itself still exists.
    Q_EMIT voiceScreenChanged();
    // The teardown runs at once, but the object goes through deleteLater(), so calls still on the
    // stack can return into it.
    screen->start().teardown();
    screen.release()->deleteLater();
}

// Without a callback or a thread the answer is false; otherwise the callback decides by the
// thread's id.
bool MacChatView::takeVoiceAutoStart() {
    return m_takeVoiceAutoStart && m_thread && m_takeVoiceAutoStart(m_thread->id());
}

}  // namespace pellix::chatwindow
