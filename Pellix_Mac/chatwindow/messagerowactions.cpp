/*
 * Builds what the chat screen shows beside one saved message and carries out the actions of that
 * row. Data flows out through row(), which looks the message up by id in the shared thread and
 * packs its state and menu into a map. Control comes back in through trigger(), which routes a
 * menu entry's action name to a method. A change made here to a bookmark or variant raises a
 * revision counter, so that bound rows are read again. Storing a memory runs as a task on the main
 * thread and may outlive the row object, so it reaches back only through a guarded pointer.
 */
#include "Pellix_Mac/chatwindow/messagerowactions.h"

#include "Pellix_Mac/chatwindow/chatwindowsupport.h"
#include "async/exceptions.h"
#include "chat/chatviewmodel.h"
#include "chat/requestmessages.h"
#include "context/chatbranching.h"
#include "memory/memorychatactions.h"
#include "memory/memorypolicy.h"
#include "store/agentnames.h"
#include "store/chatmessage.h"
#include "store/customprovider.h"
#include "text/textutil.h"
#include "viewsupport/setifchanged.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace pellix::chatwindow {

namespace {
// Both Copy paths end here: the action bar's, which then shows a confirmation, and the context
// menu's, which does not.
void putOnClipboard(const QString &text) {
    if (auto *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

// The three keys are the ones the menu reads for each entry. The arguments are taken as Latin-1,
// so a label with characters beyond that, such as an ellipsis, would come out garbled.
QVariantMap entry(const char *action, const char *label, const char *symbol) {
    return {{QStringLiteral("action"), QLatin1String(action)},
            {QStringLiteral("label"), QLatin1String(label)},
            {QStringLiteral("symbol"), QLatin1String(symbol)}};
}
}  // namespace

void CopyFeedback::copy(const QString &text) {
    putOnClipboard(text);
    setShowCopied(true);
    // Passing this as the timer's context drops the pending reset when the object is destroyed
    // first.
    QTimer::singleShot(confirmationMs, this, [this] { setShowCopied(false); });
}

// label and symbol are derived from the flag and share its signal, so one emission refreshes all
// three. A second copy while "Copied" is showing changes nothing and emits nothing.
void CopyFeedback::setShowCopied(bool show) {
    if (viewsupport::setIfChanged(m_showCopied, show)) Q_EMIT showCopiedChanged();
}

// The context arrives as a reference but is held in a QPointer, so it can turn null during this
// object's life. Methods that need it check it first. The thread and view model are shared and
// stay alive with this object.
MessageRowActions::MessageRowActions(std::shared_ptr<store::ChatThread> thread, store::ModelContext &context,
                                     std::shared_ptr<chat::ChatViewModel> viewModel, Hooks hooks, QObject *parent)
    : QObject(parent),
      m_thread(std::move(thread)),
      m_context(&context),
      m_viewModel(std::move(viewModel)),
      m_hooks(std::move(hooks)) {}

MessageRowActions::~MessageRowActions() {
    // The task is only asked to stop. If it still completes, its QPointer to this object is null
    // by then and the hook is not called.
    if (m_rememberTask) m_rememberTask->cancel();
}

// A linear search that is repeated for each call, so callers keep ids rather than messages. An id
// that is not in the thread gives null, which callers must test.
std::shared_ptr<store::ChatMessage> MessageRowActions::find(const QString &messageId) const {
    for (const auto &m : m_thread->messages())
        if (m->id() == messageId) return m;
    return nullptr;
}

// A reply from one of the user's own OpenAI-compatible servers carries that server's id, not a
// provider name: it was answered on the user's server, not in a cloud.
std::optional<QString> MessageRowActions::badgeProviderType(const std::optional<QString> &providerType) const {
    if (!providerType || providerType->isEmpty() || !m_context) return providerType;
    // The ids are fetched anew on each call, so an added or removed server shows at the next read
    // of the row. When the fetch fails, the type is returned unchanged.
    if (auto servers = m_context->fetch(store::FetchDescriptor<store::CustomProvider>{}))
        for (const auto &server : *servers)
            if (server->id() == *providerType) return QStringLiteral("custom");
    return providerType;
}

QVariantList MessageRowActions::imagesOf(const store::ChatMessage &message) const {
    if (message.imageAttachmentCount() == 0) return {};
    // The list text is decoded once per text, not on every look at the row.
    const QString json = message.attachmentsJSON().value_or(QString());
    // The reference creates the entry if it is missing, and it is filled below. Nothing may insert
    // into m_images while it is held, since a rehash would leave it dangling.
    auto &memo = m_images[message.id()];
    // An empty list text never counts as a hit, because a freshly created entry also holds an
    // empty string and would pass for a decoded one.
    if (memo.first == json && !json.isEmpty()) return memo.second;
    QVariantList images;
    for (const auto &a : message.attachments())
        if (a.isImage())
            images.append(pictureEntry(a));
    memo = {json, images};
    return images;
}

QVariantMap MessageRowActions::row(const QString &messageId) const {
    const auto message = find(messageId);
    // An unknown id gives an empty map, so the reader must cope with every key being absent.
    if (!message) return {};
    const auto role = message->role();
    const bool isUser = role == store::MessageRole::user;
    const bool isAssistant = role == store::MessageRole::assistant;

    const QVariantList images = imagesOf(*message);

    // The order of the appends is the order on screen. Each action name here must have a branch in
    // trigger(), which ignores names it does not know.
    QVariantList menu;
    menu.append(message->isBookmarked() ? entry("bookmark", "Remove Bookmark", "bookmark.fill")
                                        : entry("bookmark", "Bookmark", "bookmark"));
    menu.append(entry("copy", "Copy", "doc.on.doc"));
    menu.append(entry("branch", "Branch from Here", "arrow.triangle.branch"));
    if (isUser) menu.append(entry("edit", "Edit and Resend", "pencil"));
    if (isUser && m_hooks.onSavePrompt) menu.append(entry("savePrompt", "Save as Prompt", "bookmark.square"));
    if (isAssistant) {
        menu.append(entry("regenerate", "Regenerate", "arrow.clockwise"));
        menu.append(entry("remember", "Remember This", "brain.fill"));
    }

    const auto variant = context::ChatBranching::variantInfo(*message, *m_thread);
    // User messages get no badge at all. For replies the stored type is first mapped, so that an
    // id of the user's own server becomes "custom" before the badge is chosen.
    const auto badge = isUser ? std::nullopt : replyOriginBadge(badgeProviderType(message->providerType()));
    const QString agent = store::shownAgentName(message->agentName().value_or(QString()));
    // The store counts in microseconds and Qt in milliseconds: 1,500,000 becomes 1500.
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(store::toMicroseconds(message->createdAt()) / 1000);
    return {
        {QStringLiteral("isUser"), isUser},
        {QStringLiteral("badgeLabel"), badge ? badge->label : QString()},
        {QStringLiteral("badgeSymbol"), badge ? badge->systemImage : QString()},
        {QStringLiteral("modelName"), message->providerModel().value_or(QString())},
        {QStringLiteral("agentName"), agent},
        {QStringLiteral("agentInitial"), agent.left(1)},
        {QStringLiteral("timeText"), QLocale().toString(created.time(), QLocale::ShortFormat)},
        {QStringLiteral("isBookmarked"), message->isBookmarked()},
        {QStringLiteral("images"), images},
        {QStringLiteral("variantIndex"), variant ? variant->index : 0},
        {QStringLiteral("variantCount"), variant ? variant->count : 0},
        {QStringLiteral("menu"), menu},
    };
}

void MessageRowActions::trigger(const QString &action, const QString &messageId) {
    if (action == QLatin1String("bookmark")) toggleBookmark(messageId);
    else if (action == QLatin1String("copy")) copy(messageId);
    else if (action == QLatin1String("branch")) branchFromHere(messageId);
    else if (action == QLatin1String("edit")) edit(messageId);
    else if (action == QLatin1String("savePrompt")) {
        const auto message = find(messageId);
        // Role and hook are tested again although the menu already hides the entry, because
        // trigger() can be invoked with any action and id.
        if (message && message->role() == store::MessageRole::user && m_hooks.onSavePrompt) m_hooks.onSavePrompt(message->content());
    }
    else if (action == QLatin1String("regenerate")) regenerate(messageId);
    else if (action == QLatin1String("remember")) remember(messageId);
}

void MessageRowActions::toggleBookmark(const QString &messageId) {
    const auto message = find(messageId);
    if (!message || !m_context) return;
    m_viewModel->toggleBookmark(message->id());
    // row() is a plain call whose inputs a QML binding cannot track. A binding that also reads
    // revision is evaluated again when rowsChanged fires.
    ++m_revision;
    Q_EMIT rowsChanged();
}

void MessageRowActions::switchVariant(const QString &messageId, int delta) {
    const auto message = find(messageId);
    if (!message || !m_context) return;
    const auto variant = context::ChatBranching::variantInfo(*message, *m_thread);
    // A message without alternative versions has no set to step through, so the call ends without
    // a signal.
    if (!variant) return;
    m_viewModel->switchVariant(variant->setId, delta);
    ++m_revision;
    Q_EMIT rowsChanged();
}

void MessageRowActions::copy(const QString &messageId) {
    if (const auto message = find(messageId)) putOnClipboard(message->content());
}

std::shared_ptr<store::ChatThread> MessageRowActions::branchFromHere(const QString &messageId) {
    // Position is counted in time order, not in the order the thread holds its messages. With A,
    // B, C and D in time order, branching from C copies A, B and C.
    const store::MessageList sorted = chat::chronological(m_thread->messages());
    qsizetype position = -1;
    for (qsizetype i = 0; i < sorted.size(); ++i)
        if (sorted[i]->id() == messageId) position = i;
    if (position < 0 || !m_context) return nullptr;

    auto branch = m_thread->makeBranchShell();
    store::MessageList copies;
    for (qsizetype i = 0; i <= position; ++i) {
        const auto &source = sorted[i];
        // Each copy gets an id of its own, while the original creation time is kept so that
        // sorting the branch by time gives the same order.
        auto copy = store::ChatMessage::make(text::makeUUIDString(), source->role(), source->content(),
                                             source->createdAt(), source->providerType(), source->providerModel(),
                                             std::nullopt, source->agentName(), std::nullopt, std::nullopt,
                                             std::nullopt, source->attachments());
        // Thinking content is not among the arguments of make, so it has to be carried over
        // separately.
        copy->setThinkingContent(source->thinkingContent());
        copies.append(copy);
    }
    branch->setMessages(copies);
    m_context->insert(branch);
    (void)m_context->save();  // a failed save keeps the branch pending for the next one
    // The hook runs last, when the branch already has its messages and is in the context.
    if (m_hooks.onBranch) m_hooks.onBranch(branch);
    return branch;
}

void MessageRowActions::regenerate(const QString &messageId) {
    m_viewModel->regenerateMessage(messageId);
}

void MessageRowActions::edit(const QString &messageId) {
    const auto message = find(messageId);
    if (!message || message->role() != store::MessageRole::user) return;
    // At most one sheet exists at a time. An open one is dropped first, which makes editingChanged
    // fire once for the closing and once more for the new sheet.
    closeEditSheet();
    m_editSheet = new chatviews::EditMessageSheet(message->content(), this);
    // The id is captured rather than the message, so the sheet holds no share in the message while
    // it is open.
    connect(m_editSheet, &chatviews::EditMessageSheet::sent, this, [this, messageId](const QString &text) {
        m_viewModel->editAndResend(messageId, text);
    });
    connect(m_editSheet, &chatviews::EditMessageSheet::closeRequested, this, &MessageRowActions::closeEditSheet);
    Q_EMIT editingChanged();
}

void MessageRowActions::closeEditSheet() {
    if (!m_editSheet) return;
    // This can run from the sheet's own closeRequested signal, so deletion waits for the event
    // loop instead of destroying the sender while it is emitting.
    m_editSheet->deleteLater();
    m_editSheet = nullptr;
    Q_EMIT editingChanged();
}

// With memory off nothing is stored yet: the id is published as rememberBlockedMessageId. The
// screen can then answer with rememberMessage and allowOnce, with turnMemoryOnAndRemember, or with
// clearRememberBlocked.
void MessageRowActions::remember(const QString &messageId) {
    const auto message = find(messageId);
    if (!message || message->role() != store::MessageRole::assistant) return;
    if (memory::MemoryPolicy::isOn(*m_thread)) rememberMessage(messageId, false);
    else setRememberBlocked(messageId);
}

void MessageRowActions::rememberMessage(const QString &messageId, bool allowOnce) {
    const auto message = find(messageId);
    if (!message) return;
    const QString text = message->content();
    const QString agent = message->agentName().value_or(QStringLiteral("Assistant"));
    // Everything the task needs is read now and copied into it. Switching memory on or off later
    // does not affect a task that is already under way.
    const bool memoryOn = memory::MemoryPolicy::isOn(*m_thread);
    const QString threadId = m_viewModel->threadId();
    auto memory = m_viewModel->services().memory;
    QPointer<MessageRowActions> self(this);
    QPointer<store::ModelContext> context = m_context;
    m_rememberTask = async::spawnOnMain([=](std::stop_token) -> QCoro::Task<void> {
        std::exception_ptr failure;
        // Starts as blocked, so the saved hook can only run after rememberThis has really answered
        // saved.
        auto outcome = memory::MemoryChatActions::RememberOutcome::blockedMemoryOff;
        try {
            auto storing = memory::MemoryChatActions::rememberThis(memory, text, threadId, memoryOn, allowOnce, agent, context);
            outcome = co_await std::move(storing);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure is logged to standard output and ends here; the saved hook is not called.
        if (failure) {
            const auto what = async::exceptionMessage(failure);
            const QString description = what ? QString::fromStdString(*what) : QStringLiteral("unknown error");
            std::printf("[Pellix-Mac] Memory store error: %s\n", description.toUtf8().constData());
            std::fflush(stdout);
            co_return;
        }
        if (outcome == memory::MemoryChatActions::RememberOutcome::saved && self && self->m_hooks.onMemorySaved)
            self->m_hooks.onMemorySaved();
    });
}

void MessageRowActions::turnMemoryOnAndRemember(const QString &messageId) {
    // The thread must be switched on before the next call, which reads the setting afresh. That is
    // why no one-time permission is passed.
    if (m_context) memory::MemoryChatActions::setMemory(true, *m_thread, *m_context);
    rememberMessage(messageId, false);
}

void MessageRowActions::clearRememberBlocked() { setRememberBlocked(std::nullopt); }

void MessageRowActions::setRememberBlocked(std::optional<QString> id) {
    if (viewsupport::setIfChanged(m_rememberBlockedMessageId, std::move(id))) Q_EMIT rememberBlockedChanged();
}

}  // namespace pellix::chatwindow
