// The chat view model's message actions around the turn: budget raise, context meter,
// regenerate, bookmarks, boost, related context, thread summary and the voice hand-off.
#include "chat/chatviewmodel.h"

#include "budget/aiconsentmanager.h"
#include "budget/budgetblockstate.h"
#include "chat/chatlog.h"
#include "chat/contextwindow.h"
#include "chat/memoryservices.h"
#include "chat/relatedcontextsearch.h"
#include "chat/relatedinjection.h"
#include "chat/threadsummary.h"
#include "chat/voiceagent.h"
#include "store/agentprofile.h"
#include "text/textutil.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace pellix::chat {

namespace {

// Only the three named roles are excluded, so a message whose raw role is anything else, even an
// unfamiliar one, can serve as the question in regenerateMessage and boostLastAnswer.
bool isUserLike(const QString &role) {
    return role != QLatin1String("system") && role != QLatin1String("assistant") && role != QLatin1String("tool");
}

}  // namespace

// ---- Budget block and raise.

void ChatViewModel::raiseBudgetCapAndSend() {
    // One batch spans both the raise and the send it may lead to.
    async::NotifyBatch batch(m_notify);
    // The block state gets the first go at repeating what was refused. Only when it returns false
    // is the current input sent, so one tap does not send twice.
    if (!m_budgetBlock->raiseBudgetCapAndRetry()) sendMessage();
}

void ChatViewModel::restoreBudgetCap() {
    m_budgetBlock->restoreBudgetCap();
}

void ChatViewModel::dismissBudgetBlock() {
    m_budgetBlock->dismissBudgetBlock();
}

bool ChatViewModel::isBudgetCapRaised() const {
    // Without a budget service no cap can be raised, so the answer is false and both banner texts
    // below are empty.
    return m_services->budget && m_services->budget->raiseSteps() > 0;
}

QString ChatViewModel::budgetRaisedBannerText() const {
    // The flag chooses the wording: false here for the text on screen, true below for the spoken
    // form.
    return m_services->budget ? m_services->budget->raisedBannerText(false) : QString();
}

QString ChatViewModel::budgetRaisedBannerSpokenText() const {
    return m_services->budget ? m_services->budget->raisedBannerText(true) : QString();
}

// ---- Context window.

qint64 ChatViewModel::effectiveContextWindow() const {
    // The thread's own override wins over the default of the current model. This is the divisor of
    // the usage ratio.
    return chat::effectiveContextWindow(m_thread->contextWindowOverride(), defaultContextWindowForCurrentModel());
}

// The worker measures unless the estimate is asked for before it starts: then it is measured
// where it is asked, as without the worker.
struct ChatViewModel::BackgroundMeasures {
    std::vector<context::ContextItem> items;
    context::TokenEstimateCache estimates;
    std::mutex lock;
    std::condition_variable finished;
    // Set under the lock by whichever side comes first, the worker or estimatedTokenCount. It
    // decides who measures, so the work is not done twice.
    bool claimed = false;
    // Set under the lock once the estimates are filled. Until then only the worker touches them.
    bool done = false;
};

// Starts at most one job at a time, and only while the cache is empty. Once there are estimates,
// measuring everything again would gain nothing.
void ChatViewModel::measureInBackground() {
    if (m_backgroundMeasures || m_fitter.estimates().size() > 0) return;
    auto job = std::make_shared<BackgroundMeasures>();
    // The items are built here on the calling thread, so the worker is handed finished items and
    // does not walk the thread's message list.
    job->items = chat::estimatedItems(m_thread->allMessages());
    m_backgroundMeasures = job;
    // The closure shares ownership of the job and holds no view model, so the worker can finish
    // after the chat is closed.
    QThreadPool::globalInstance()->start([job] {
        {
            std::lock_guard locked(job->lock);
            // The estimate was asked for before the pool got to this job, and the caller is
            // measuring for itself.
            if (job->claimed) return;
            job->claimed = true;
        }
        // Runs outside the lock, so a caller can see the claim and wait. The returned total is
        // dropped: the filled cache is what this pass is for.
        context::ContextPlanner::usage(job->items, &job->estimates);
        {
            std::lock_guard locked(job->lock);
            job->done = true;
        }
        job->finished.notify_all();
    });
}

qint64 ChatViewModel::estimatedTokenCount() {
    // Taking the job out of the member means a wait happens at most once for each job. Later calls
    // go straight to the cache.
    if (auto job = std::exchange(m_backgroundMeasures, nullptr)) {
        std::unique_lock locked(job->lock);
        if (job->claimed) {
            // The predicate also covers a worker that finished before this point: done is already
            // true, and the wait returns at once.
            job->finished.wait(locked, [&] { return job->done; });
            // The worker's estimates are adopted only into an empty cache, so entries made in the
            // meantime are not overwritten.
            if (m_fitter.estimates().size() == 0) m_fitter.estimates() = std::move(job->estimates);
        } else {
            // Claiming the job makes the worker return as soon as it starts. The count below then
            // fills the cache on this thread.
            job->claimed = true;
        }
    }
    return chat::estimatedTokenCount(m_thread->allMessages(), m_thread->systemPrompt(), streamingContent(),
                                     &m_fitter.estimates());
}

double ChatViewModel::contextUsageRatio() { return contextUsageRatio(estimatedTokenCount()); }

double ChatViewModel::contextUsageRatio(qint64 tokens) const {
    return chat::contextUsageRatio(tokens, effectiveContextWindow());
}

void ChatViewModel::noteContextUsage(bool force) {
    const qint64 now = nowMs();
    // Unforced notices are held to one a second. After a notice at 5000 ms, a call at 5999 is
    // dropped and one at 6000 goes through.
    if (!force && m_usageNotifiedAtMs && now - *m_usageNotifiedAtMs < 1000) return;
    // Forced notices move the mark too, so an ordinary one straight after them is held back.
    m_usageNotifiedAtMs = now;
    changed(kUsage, &ChatViewModel::contextUsageChanged);
}

// ---- Variants and branches.

void ChatViewModel::editAndResend(const QString &messageId, const QString &newText) {
    if (!m_storeContext) return;
    // The edit is prepared before anything is interrupted, so a refused edit leaves a running
    // reply alone.
    const auto resend = m_variants.beginEdit(*m_thread, messageId, newText);
    if (!resend) return;
    if (m_isGenerating) interruptGeneration();
    // The edited text and its attachments replace the current input and then take the ordinary
    // send path.
    setInputText(resend->text);
    setAttachments(resend->attachments);
    sendMessage();
}

void ChatViewModel::switchVariant(const QString &setId, int delta) {
    if (!m_storeContext) return;
    // The reply is stopped before the switch, so it is not still streaming while the branches
    // change places.
    if (m_isGenerating) interruptGeneration();
    // Suggestions belong to the reply that was showing, so they are cleared only when the switch
    // reports a change.
    if (context::VariantEditor::switchVariant(*m_thread, setId, delta, *m_storeContext)) setSuggestedReplies({});
}

// ---- Regenerating and bookmarks.

void ChatViewModel::regenerateMessage(const QString &messageId) {
    if (!m_storeContext) return;
    async::NotifyBatch batch(m_notify);
    // A search by id rather than a kept index, because the list is read twice and positions may
    // differ after the interruption.
    const auto positionOf = [&](const store::MessageList &list) -> qsizetype {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (list[i]->id() == messageId) return i;
        return -1;
    };
    store::MessageList sorted = chat::chronological(m_thread->messages());
    qsizetype position = positionOf(sorted);
    // Only an assistant message of the live thread can be regenerated. An unknown id gives -1 and
    // ends here.
    if (position < 0 || sorted[position]->role() != store::MessageRole::assistant) return;

    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    // The retry holds the id and a weak pointer, so it does not keep a closed chat alive and
    // repeats all the checks when it runs.
    const auto retry = [weak, messageId] {
        if (auto self = weak.lock()) self->regenerateMessage(messageId);
    };
    // The gates come before the interruption, so a refusal here leaves the running reply
    // untouched.
    if (!passesRequestGates(retry, true)) return;

    interruptGeneration();

    // Interrupting can change the thread's messages, so both the list and the position are taken
    // afresh.
    sorted = chat::chronological(m_thread->messages());
    position = positionOf(sorted);
    if (position < 0) return;
    std::shared_ptr<store::ChatMessage> question;
    // Walks back to the nearest user message. For user, assistant, tool, assistant with the last
    // one chosen, it goes from index 2 down to 0.
    for (qsizetype i = position - 1; i >= 0; --i)
        if (isUserLike(sorted[i]->roleRaw())) {
            question = sorted[i];
            break;
        }
    if (!question) return;
    const QList<store::ChatAttachment> attachments = question->attachments();
    if (question->content().trimmed().isEmpty() && attachments.isEmpty()) return;

    // Sent as a new variant of the question: the old question and what followed it stay as an
    // archived branch, so a send that a gate refuses later cuts nothing.
    setPendingEdit(context::ChatBranching::PendingEdit{question->id(), question->content()});
    // The pending edit has to be in place before sendMessage runs, or the question would go out as
    // a new message instead of a variant.
    setInputText(question->content());
    setAttachments(attachments);
    sendMessage();
}

void ChatViewModel::toggleBookmark(const QString &messageId) {
    if (!m_storeContext) return;
    const store::MessageList live = m_thread->messages();
    const auto it = std::find_if(live.begin(), live.end(), [&](const auto &m) { return m->id() == messageId; });
    if (it == live.end()) return;
    (*it)->setIsBookmarked(!(*it)->isBookmarked());
    // The flag is already changed in memory, so a failed save does not undo it on screen.
    if (auto saved = m_storeContext->save(); !saved)
        qCDebug(lcChat) << "saving a bookmark failed; a later save retries";
}

// ---- Answer boost.

void ChatViewModel::boostLastAnswer() {
    if (!m_storeContext) return;
    async::NotifyBatch batch(m_notify);
    // A boost needs a finished answer and runs one at a time.
    if (m_isGenerating || m_isBoosting) return;
    const store::MessageList sorted = chat::chronological(m_thread->messages());
    std::shared_ptr<store::ChatMessage> answer;
    for (auto it = sorted.crbegin(); it != sorted.crend(); ++it)
        if ((*it)->roleRaw() == QLatin1String("assistant")) {
            answer = *it;
            break;
        }
    if (!answer || answer->content().trimmed().isEmpty()) return;
    QString question;
    // The question stays empty when the thread has no user message, and the boost still runs on
    // the draft alone.
    for (auto it = sorted.crbegin(); it != sorted.crend(); ++it)
        if (isUserLike((*it)->roleRaw())) {
            question = (*it)->content();
            break;
        }
    // Provider and model are fixed here, so changing the selection while the boost runs does not
    // affect it.
    const QString provider = providerId();
    const QString model = m_thread->resolvedModel();
    std::weak_ptr<ChatViewModel> weak = weak_from_this();
    // Becomes null if the store context is destroyed, which runBoost checks before it saves.
    const QPointer<store::ModelContext> contextRef = m_storeContext;
    const auto retry = [weak] {
        if (auto self = weak.lock()) self->boostLastAnswer();
    };
    // A boost makes two paid requests: it passes the monthly cap like a send.
    if (!passesRequestGates(retry, true)) return;
    // Set before the task is spawned, so a second call is turned away by the check at the top.
    setIsBoosting(true);
    if (m_background->boost) m_background->boost->cancel();
    const QString draft = answer->content();
    m_background->boost = async::spawnOnMain([weak, question, draft, provider, model, contextRef](std::stop_token stop) {
        return runBoost(weak, question, draft, provider, model, contextRef, stop);
    });
}

// Everything is passed by value because the coroutine outlives its caller. The view model is held
// only weakly while the request runs.
QCoro::Task<void> ChatViewModel::runBoost(std::weak_ptr<ChatViewModel> weak, QString question, QString draft,
                                          QString providerId, QString model, QPointer<store::ModelContext> context,
                                          std::stop_token stop) {
    context::RunCompletion completion;
    // The completion is copied out in one short hold of the model. If the chat is already gone it
    // stays empty.
    if (auto self = weak.lock()) completion = self->m_services->boostCompletion;
    auto boosting = context::BoostService::boost(question, draft, providerId, model, completion, stop);
    const std::optional<QString> improved = co_await std::move(boosting);
    auto self = weak.lock();
    if (!self) co_return;
    async::NotifyBatch batch(self->m_notify);
    // The improved text is added only if nobody stopped the boost and both the store context and
    // the thread in it still exist.
    if (improved && !stop.stop_requested() && context && self->isThreadLive(*context)) {
        auto message = store::ChatMessage::make(
            text::makeUUIDString(), store::MessageRole::assistant, *improved,
            store::fromMicroseconds(self->nowMs() * 1000), providerId, model, std::nullopt, QStringLiteral("Boosted"));
        self->m_thread->appendMessage(message);
        if (auto saved = context->save(); !saved) qCDebug(lcChat) << "saving the boosted answer failed";
        self->noteContextUsage(true);
    }
    // Reached with or without an improved answer, so the chat can boost again.
    self->setIsBoosting(false);
}

// ---- Related context.

void ChatViewModel::injectRelatedContext() {
    if (!m_storeContext) return;
    async::NotifyBatch batch(m_notify);
    const std::vector<MemorySearchResult> results = m_related->relatedMemories();
    if (results.empty()) return;
    // With memory off for this thread, results found earlier are discarded rather than injected.
    if (m_thread->useMemory() == false) {
        m_related->clearResults();
        return;
    }
    auto message = injectedContextMessage(results, store::fromMicroseconds(nowMs() * 1000));
    m_thread->appendMessage(message);
    // Cleared once they are in the thread, so a second call does not inject the same memories
    // again.
    m_related->clearResults();
    if (auto saved = m_storeContext->save(); !saved) qCDebug(lcChat) << "saving the injected context failed";
    noteContextUsage(true);
}

// ---- Thread summary.

// These await work that owns what it uses, so the view model is free to go meanwhile.
QCoro::Task<void> ChatViewModel::summarizeAndStoreThread(std::stop_token stop) {
    auto summarising = chat::summarizeAndStoreThread(m_thread, m_anchor, m_services->memory, m_services->extraction,
                                                     m_storeContext, stop);
    co_await std::move(summarising);
}

QCoro::Task<void> ChatViewModel::summarizeAndStoreThread(std::shared_ptr<store::ChatThread> thread,
                                                         std::stop_token stop) {
    // The anchor is taken from the thread before the next statement moves the pointer away. This
    // overload serves a thread other than the model's own.
    const store::ThreadAnchor anchor(*thread);
    auto summarising = chat::summarizeAndStoreThread(std::move(thread), anchor, m_services->memory,
                                                     m_services->extraction, m_storeContext, stop);
    co_await std::move(summarising);
}

// ---- Voice.

std::shared_ptr<store::AgentProfile> ChatViewModel::voiceAgent() const {
    std::shared_ptr<store::AgentProfile> fallback = m_services->resolveDefaultAgent && m_storeContext
                                                        ? m_services->resolveDefaultAgent(*m_storeContext)
                                                        : nullptr;
    // Without a resolver, a store context or a default agent, a fresh profile stands in, so the
    // dereference below has an object.
    if (!fallback) fallback = store::AgentProfile::make();
    return chat::voiceAgent(*m_thread, *fallback);
}

QCoro::Task<std::vector<llm::LLMTool>> ChatViewModel::voiceTools(std::stop_token stop) {
    auto listing = chat::voiceTools(m_services->tools, m_storeContext, voiceToolQuery(*m_thread), stop);
    std::vector<llm::LLMTool> tools = co_await std::move(listing);
    co_return tools;
}

}  // namespace pellix::chat
