/*
 * Drives one reply from the fitted context to the stored message. run fits the history, checks the
 * cap and hands over to runPasses, which gathers memories, knowledge and tools and then loops over
 * model passes, feeding tool results into the next request. completeReply stores the answer,
 * titles a new chat and remembers the exchange; an exception goes back to run, which decides
 * whether failTurn shows it. The chat is held weakly across awaits, and a turn number keeps an
 * outdated turn from writing to it.
 */
#include "chat/generationturn.h"

#include "async/exceptions.h"
#include "budget/budgetgate.h"
#include "budget/cacheusageledger.h"
#include "budget/requestturn.h"
#include "chat/chatcopy.h"
#include "chat/chatextras.h"
#include "chat/chatsystemprompt.h"
#include "chat/chattoolapprovalbridge.h"
#include "chat/chatservices.h"
#include "chat/exchangememory.h"
#include "chat/memoryservices.h"
#include "context/contexterrors.h"
#include "providerdefaults/promptcachepreference.h"
#include "providerdefaults/providerids.h"
#include "store/knowledgebase.h"
#include "store/providernames.h"
#include "text/textutil.h"
#include "toolsafety/promptguard.h"
#include "toolsafety/secretredactor.h"

#include <QSet>

namespace pellix::chat {

namespace {

const QString &includedProviderId = providers::ProviderIds::included;
constexpr int memoryTopK = 3;
constexpr int knowledgeTopK = 5;
// The same floor is used for the prompt text and the citations, so the sources shown match what
// the model was given.
constexpr float knowledgeFloor = 0.2f;

// The chat's error text: what the error says, with anything that looks like a secret (the
// turn's key above all) replaced.
QString errorDescription(const std::exception_ptr &error, const QString &apiKey) {
    QString description = context::describeError(error);
    QStringList known;
    if (!apiKey.isEmpty()) known.append(apiKey);
    return SecretRedactor::redact(description, known);
}

// Providers outside this list go on with an empty key, and only these four are stopped before the
// request.
bool requiresAPIKey(const QString &providerId) {
    static const QStringList keyed{QStringLiteral("openai"), QStringLiteral("anthropic"), QStringLiteral("gemini"),
                                   QStringLiteral("openrouter")};
    return keyed.contains(providerId);
}

// Runs one tool call and keeps the image it made for the call that asked.
QCoro::Task<QString> executeKeepingImage(std::shared_ptr<ChatToolServices> tools,
                                         std::shared_ptr<std::optional<store::ChatAttachment>> image, QString name,
                                         QString arguments, std::stop_token stop) {
    // Missing tools give an error result instead of an exception, so the model can read it and the
    // turn continues.
    if (!tools) co_return ChatToolApprovalBridge::errorResult(ChatCopy::noToolsAvailable());
    auto run = tools->executeToolCall(std::move(name), std::move(arguments), stop);
    ToolExecution execution = co_await std::move(run);
    *image = std::move(execution.generatedImage);
    co_return std::move(execution.result);
}

}  // namespace


// The streaming loop's window on the chat; writes only while its turn is current.
class GenerationTurn::StreamWindow final : public ReplyStreamTarget {
public:
    StreamWindow(GenerationTurnTarget &target, quint64 turn) : m_target(target), m_turn(turn) {}
    const std::optional<StreamingMessage> &streamingMessage() const override {
        // The function returns a reference, so an outdated turn needs an empty value that outlives
        // the call.
        static const std::optional<StreamingMessage> none;
        return current() ? m_target.streamingMessage() : none;
    }
    void setStreamingMessage(const StreamingMessage &message) override {
        if (current()) m_target.setStreamingMessage(message);
    }
    StreamingMessage *editableStreamingMessage() override {
        // Null once the turn is outdated, so callers have to check before editing.
        return current() ? m_target.editableStreamingMessage() : nullptr;
    }
    void streamingMessageChanged() override {
        if (current()) m_target.streamingMessageChanged();
    }
    void setTokensPerSecond(double speed) override {
        if (current()) m_target.setTokensPerSecond(speed);
    }
    void setStreamTokenCount(qint64 count) override {
        if (current()) m_target.setStreamTokenCount(count);
    }
    // These two reads are passed through without the turn check, since they change nothing in the
    // chat.
    qint64 streamTokenCount() const override { return m_target.streamTokenCount(); }
    std::optional<qint64> streamStartTimeMs() const override { return m_target.streamStartTimeMs(); }

private:
    bool current() const { return m_target.isCurrentTurn(m_turn); }

    // A plain reference, so the window may be used only while runPasses holds the chat's shared
    // pointer.
    GenerationTurnTarget &m_target;
    quint64 m_turn;
};

GenerationTurn::GenerationTurn(std::weak_ptr<GenerationTurnTarget> target, std::shared_ptr<const ChatServices> services,
                               std::shared_ptr<const platform::Clock> clock, TurnInputs inputs)
    : m_target(std::move(target)), m_services(std::move(services)), m_clock(std::move(clock)),
      m_inputs(std::move(inputs)) {}

// Builds the message kept when a reply is stopped midway. The stream state is preferred where
// there is one; otherwise the text on screen is used.
std::shared_ptr<store::ChatMessage> GenerationTurn::partialReply(const StreamingMessage &shown,
                                                                 const ReplyStreamState *stream,
                                                                 const platform::Clock &clock) {
    // Joins the text already settled into the reply with what the current pass has made visible so
    // far.
    const QString content = stream ? stream->replyText() + stream->visibleSoFar() : shown.content;
    QList<store::ChatAttachment> images = shown.inlineImages;
    if (stream) images.append(stream->pendingImages());
    // Pictures alone are a reply too: a stop must not throw away what the model drew.
    if (content.isEmpty() && images.isEmpty()) return nullptr;
    auto message = store::ChatMessage::make(
        text::makeUUIDString(), store::MessageRole::assistant, content, store::fromMicroseconds(clock.nowMs() * 1000),
        shown.providerType, shown.providerModel, std::nullopt, std::nullopt, shown.promptTokens,
        shown.completionTokens, shown.totalTokens, images);
    const QString thinking = stream ? stream->thinkingText() : shown.thinkingContent;
    // Thinking is cut at 5000 characters, the same limit completeReply applies to a finished
    // reply.
    if (!thinking.isEmpty()) message->setThinkingContent(text::graphemePrefix(thinking, 5000));
    return message;
}

// The turn is passed by shared pointer and lives in this coroutine's frame, so m_inputs and the
// runPasses call on it stay valid through the awaits.
QCoro::Task<void> GenerationTurn::run(std::shared_ptr<GenerationTurn> turn, std::stop_token stop) {
    const TurnInputs &inputs = turn->m_inputs;
    // The chat is held only between awaits: a chat closed meanwhile ends the turn there.
    auto target = turn->m_target.lock();
    if (!target) co_return;
    auto fitting = target->fitTurnToContext(inputs, stop);
    target.reset();
    FitResult fit = co_await std::move(fitting);
    target = turn->m_target.lock();
    if (!target) co_return;
    // Fitting can take a while, so the stop request, the store context and the thread are checked
    // again before anything is sent.
    if (stop.stop_requested() || !inputs.context || !target->isThreadLive(*inputs.context)) {
        // An outdated turn must not finish the generation that replaced it.
        if (target->isCurrentTurn(inputs.turn)) target->finishGeneration();
        co_return;
    }
    // Checked after fitting and before the first pass. When it returns true the turn ends without
    // a message from here.
    if (target->refusedAtCap(inputs)) co_return;
    std::exception_ptr failure;
    try {
        auto passes = turn->runPasses(std::move(fit), stop);
        // Dropped before the await, so a long reply does not keep a closed chat alive.
        target.reset();
        co_await std::move(passes);
    } catch (...) {
        failure = std::current_exception();
    }
    // Success needs nothing more, as completeReply has already settled the turn.
    if (!failure) co_return;
    target = turn->m_target.lock();
    if (!target) co_return;
    // A stopped or outdated turn leaves no error message in the chat.
    if (stop.stop_requested() || !target->isCurrentTurn(inputs.turn)) co_return;
    if (!inputs.context || !target->isThreadLive(*inputs.context)) {
        target->finishGeneration();
        co_return;
    }
    // A refusal by the cap is told apart from other errors first, because it leads to the budget
    // block and may leave no message at all.
    if (const auto refused = async::exceptionAs<budget::BudgetGate::BudgetExceededError>(failure)) {
        const auto &shown = target->streamingMessage();
        // Refused before anything came: the chat stays as it was.
        if (!shown || (shown->content.isEmpty() && shown->inlineImages.isEmpty() && !shown->promptTokens &&
                       !shown->completionTokens && !shown->totalTokens)) {
            target->stopAtCap(inputs, refused->reason(), refused->spoken(), true);
            co_return;
        }
        // A later pass refused: the reply keeps what came before it, with its tokens.
        turn->failTurn(*target, failure);
        // Comes after failTurn, so the partial reply is in the chat before the block is raised.
        // The last argument says whether the refusal came before any output.
        target->stopAtCap(inputs, refused->reason(), refused->spoken(), false);
        co_return;
    }
    turn->failTurn(*target, failure);
}

void GenerationTurn::failTurn(GenerationTurnTarget &target, const std::exception_ptr &error) {
    async::NotifyBatch batch(target.notifyBatcher());
    target.showIncludedAIProblem(error);
    const auto &shown = target.streamingMessage();
    // The text and the counts are copied out before endStreaming, because `shown` refers to the
    // message being streamed.
    const QString partial = shown ? shown->content : QString();
    // What the provider reported using before the failure still counts.
    const auto prompt = shown ? shown->promptTokens : std::nullopt;
    const auto completion = shown ? shown->completionTokens : std::nullopt;
    const auto total = shown ? shown->totalTokens : std::nullopt;
    target.endStreaming();
    const QString description = errorDescription(error, m_inputs.apiKey);
    const QString text = ChatCopy::withErrorNote(partial, description);
    auto message = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, text,
                                            store::fromMicroseconds(nowMs() * 1000), m_inputs.providerId,
                                            m_inputs.modelId, std::nullopt, std::nullopt, prompt, completion, total);
    // Queued before settling lets the reply's turn go, so the next paid request reads its counts.
    if (m_inputs.context) target.saveLater(*m_inputs.context);
    // False marks a reply that did not complete; completeReply passes true.
    target.settleTurn(message, false);
}

QCoro::Task<void> GenerationTurn::runPasses(FitResult fit, std::stop_token stop) {
    // Held only between awaits (dropped before each, taken again after it), so closing the chat
    // ends the turn at its next step; the chat is touched only while `target` is held.
    std::shared_ptr<GenerationTurnTarget> target = m_target.lock();
    if (!target) co_return;
    const TurnInputs &inputs = m_inputs;
    const quint64 turnId = inputs.turn;

    // One guard with its own boundary serves the whole turn: the system prompt and every tool
    // result use the same one.
    PromptGuard guardRail{PromptGuard::makeBoundary(), 60000};

    QList<AttachedResource> resources;
    for (const auto &r : inputs.resources)
        resources.append(AttachedResource{r.serverName + QStringLiteral(": ") + r.name, r.text});

    QString memoryText;
    if (inputs.useMemory && m_services->memory) {
        MemorySearchQuery query;
        // Only the first 200 characters of the user's text form the query, and at most three hits
        // are asked for.
        query.query = text::graphemePrefix(inputs.userText, 200);
        query.filterByThreadId = inputs.threadId;
        query.topK = memoryTopK;
        std::vector<MemorySearchResult> hits;
        target.reset();
        try {
            auto searching = m_services->memory->search(query, stop);
            hits = co_await std::move(searching);
        } catch (...) {
            // A failed search counts as no hits, so the reply goes on without memories.
            hits.clear();
        }
        target = m_target.lock();
        if (!target) co_return;
        QStringList lines;
        for (const auto &hit : hits) lines.append(QStringLiteral("- ") + text::graphemePrefix(hit.content, 300));
        memoryText = lines.join(QLatin1Char('\n'));
    }

    QString knowledgeText;
    // Cleared even when no search follows, so the sources of an earlier turn do not stand beside
    // this reply.
    if (target->isCurrentTurn(turnId)) target->clearKnowledgeSources();
    if (m_services->knowledge && inputs.context) {
        if (const auto baseId = m_services->knowledge->selectedKnowledgeBaseId(inputs.threadId)) {
            // The row is fetched to learn which provider made the base's embeddings, since the
            // query is searched with that provider. If the row is gone, the search is skipped.
            auto rows = inputs.context->fetch(store::FetchDescriptor<store::KnowledgeBase>(
                store::Predicate::equal(QStringLiteral("id"), *baseId)));
            if (rows && !rows->empty()) {
                const QString provider = rows->front()->embeddingProvider();
                auto searching = m_services->knowledge->search(text::graphemePrefix(inputs.userText, 300), *baseId,
                                                               provider, knowledgeTopK, inputs.context, stop);
                target.reset();
                const std::vector<KnowledgeSearchResult> results = co_await std::move(searching);
                target = m_target.lock();
                if (!target) co_return;
                knowledgeText = KnowledgeServices::contextBlock(results, knowledgeFloor);
                // Checked again because another turn may have started during the search. The
                // knowledge text is still kept for this turn's own prompt.
                if (target->isCurrentTurn(turnId))
                    target->setKnowledgeSources(KnowledgeServices::citations(results, knowledgeFloor));
            }
        }
    }

    std::vector<llm::LLMTool> tools;
    const bool serversEnabled = inputs.enabledMCPServers && !inputs.enabledMCPServers->isEmpty();
    // The included provider is not offered tools. For the others, enabled servers are reason
    // enough to ask for a list even when useTools is off; both settings are passed on.
    if (inputs.providerId != includedProviderId && (inputs.useTools || serversEnabled) && m_services->tools) {
        auto listing =
            m_services->tools->getAvailableTools(inputs.context, inputs.enabledMCPServers, inputs.useTools, stop);
        target.reset();
        tools = co_await std::move(listing);
        target = m_target.lock();
        if (!target) co_return;
    }
    // What the turn may still send: one pass, or one for each tool stage.
    if (inputs.paidTurn) inputs.paidTurn->expect(tools.empty() ? 1 : maxModelPasses);
    // Given to the bridge with each call, so a name the model made up can be told from a tool it
    // was offered.
    QSet<QString> offeredToolNames;
    for (const auto &t : tools) offeredToolNames.insert(t.function.name);

    const std::optional<QString> widget = m_services->widgetInstruction
                                              ? m_services->widgetInstruction(inputs.threadId, inputs.providerId)
                                              : std::nullopt;
    // The summary from the fit goes into the system prompt, while the fitted messages go into the
    // request below.
    const CachedSystemPrompt prompt =
        ChatSystemPrompt::assembleCached(inputs.systemPrompt, memoryText, knowledgeText, !tools.empty(), guardRail,
                                         widget, resources, fit.summary);

    llm::LLMRequest request;
    request.systemPrompt = prompt.complete;
    request.messages = std::move(fit.messages);
    request.model = inputs.modelId;
    request.stream = true;
    if (!tools.empty()) request.tools = tools;
    request.generation = target->generationParams(inputs.providerId, inputs.modelId);
    // Caching is for this one provider. With no stored preferences to ask, it counts as on.
    const bool caching = inputs.providerId == QLatin1String("anthropic") &&
                         (!m_services->promptCacheDefaults ||
                          providers::PromptCachePreference::isEnabled(*m_services->promptCacheDefaults));
    if (caching) request.promptCache = prompt.cache;

    // Kept as a member because completeReply still needs the thinking text, the cache totals and
    // the interruption flag after the loop.
    m_stream = std::make_shared<ReplyStreamState>(m_clock, m_services->maxReplyLength);
    ReplyStreamState &state = *m_stream;
    // The chat shares the same state object, and an outdated turn must not replace the one of the
    // turn that followed.
    if (target->isCurrentTurn(turnId)) target->setCurrentStream(m_stream);
    StreamWindow window(*target, turnId);
    // Counts finished tool stages, so during the first pass it is 0.
    int stages = 0;

    // Tool calls of this turn: a bridge of its own whose executor hands each call's image back
    // with that call.
    auto image = std::make_shared<std::optional<store::ChatAttachment>>();
    ChatToolApprovalBridge bridge(ChatToolApprovalBridge::Dependencies{
        m_services->toolPolicy, inputs.toolApprovalSession,
        [tools = m_services->tools, image](QString name, QString arguments, std::stop_token s) {
            return executeKeepingImage(tools, image, std::move(name), std::move(arguments), std::move(s));
        },
        m_services->toolSummary, m_services->readsPrivateData});

    // From here on, stopping and setup errors are thrown rather than returned, and run sorts them
    // in one place.
    if (stop.stop_requested()) throw context::CancellationError();
    if (!inputs.client) throw std::runtime_error("No model client is available for this provider.");
    // The built-in cloud providers refuse a request without a key: say so before sending one.
    if (inputs.apiKey.isEmpty() && requiresAPIKey(inputs.providerId))
        throw std::runtime_error(ChatCopy::missingAPIKey(store::providerDisplayName(inputs.providerId)).toStdString());
    // Each round is one request to the model. The loop ends when a pass asks for no tools or the
    // pass limit is reached.
    for (;;) {
        state.beginPass();
        std::exception_ptr streamError;
        bool cutOff = false;
        {
            // Leaving this block drops the stream, which closes its connection.
            auto stream = inputs.client->stream(request, inputs.apiKey);
            try {
                for (;;) {
                    auto next = stream.next(stop);
                    // The chat is let go for each wait on the network and taken again before the
                    // event is handled, so closing it ends the turn at the next event.
                    target.reset();
                    std::optional<llm::LLMEvent> event = co_await std::move(next);
                    target = m_target.lock();
                    if (!target) co_return;
                    // Thrown inside the try, so it lands in streamError and is sorted out after
                    // the stream has been dropped.
                    if (stop.stop_requested()) throw context::CancellationError();
                    if (!event) break;
                    async::NotifyBatch batch(target->notifyBatcher());
                    // The state turns the event into text, images or counts and writes them
                    // through the window, which ignores them once the turn is outdated.
                    const ReplyStreamState::Step step = state.handle(*event, window);
                    if (step == ReplyStreamState::Step::cutOff) cutOff = true;
                    if (step != ReplyStreamState::Step::next) break;
                }
            } catch (...) {
                streamError = std::current_exception();
            }
        }
        // A stream that ended with an error did so while the chat was let go.
        if (!target) target = m_target.lock();
        if (!target) co_return;
        if (cutOff) {
            async::NotifyBatch batch(target->notifyBatcher());
            state.cutOffPass(window);
        }
        // The order of these checks matters: stopping, cancellation and the cap end the whole
        // turn, and only the errors left over are treated as the failure of this pass.
        if (streamError) {
            // Stopped: whatever the stream ended with, the turn ends here.
            if (stop.stop_requested()) throw context::CancellationError();
            // A cancellation nobody asked for fails the whole turn, not only this pass.
            if (async::holds<context::CancellationError>(streamError)) throw context::CancellationError();
            // The cap refused this pass before it was sent: the turn ends with what came before.
            if (async::holds<budget::BudgetGate::BudgetExceededError>(streamError)) std::rethrow_exception(streamError);
            async::NotifyBatch batch(target->notifyBatcher());
            // A lost connection is recorded apart from other failures, which lets completeReply
            // skip the memory step for that reply.
            if (async::holds<llm::StreamInterrupted>(streamError)) {
                state.interruptedPass(window);
            } else {
                if (target->isCurrentTurn(turnId)) target->showIncludedAIProblem(streamError);
                // The error text passes through errorDescription, so the key is replaced before
                // the message reaches the chat.
                state.failPass(errorDescription(streamError, inputs.apiKey), window);
            }
        }
        {
            async::NotifyBatch batch(target->notifyBatcher());
            // Runs after failed passes too, and before the calls are read, so each pass is closed
            // in the same way.
            state.endPass(window);
        }
        if (stop.stop_requested()) throw context::CancellationError();

        const std::vector<llm::LLMToolCall> calls = state.executableCalls();
        // No tool calls means the text so far is the final answer.
        if (calls.empty()) break;
        // With a limit of 5, for example, a stage count of 4 means the fifth pass has just ended:
        // 4 + 1 reaches the limit and its calls are not run.
        if (stages + 1 >= maxModelPasses) {
            // The last pass: its tools would have no pass left to read their results.
            async::NotifyBatch batch(target->notifyBatcher());
            // The text of this pass is moved into the reply before the notice, so the notice
            // stands at the end.
            state.replyText() += state.passText();
            state.clearPassText();
            state.replyText() += ChatCopy::passLimitNotice();
            // The window gives a read-only view, so a copy is changed and set back. With the turn
            // outdated there is nothing to copy.
            if (auto current = window.streamingMessage()) {
                current->content = state.replyText();
                window.setStreamingMessage(*current);
            }
            break;
        }

        // The tool stage.
        // The model's own words of this pass go back to it without the markers.
        const QString passText = state.passText();
        // Cleared once copied, so the same words are not counted in both the pass and the reply.
        state.clearPassText();
        {
            async::NotifyBatch batch(target->notifyBatcher());
            // The reply gets the words plus a note for each tool. The notes are for the reader and
            // do not go into the next request.
            state.replyText() += passText;
            for (const auto &call : calls)
                state.replyText() += ChatCopy::toolCallNote(call.name);
            if (auto current = window.streamingMessage()) {
                current->content = state.replyText();
                window.setStreamingMessage(*current);
            }
        }
        // The next request grows in a copy and replaces the old one only when every call has its
        // result.
        llm::LLMRequest extended = request;
        extended.stream = true;
        // The assistant message that lists the calls has to come before the tool messages that
        // answer them.
        extended.messages.push_back(
            llm::LLMMessage{QStringLiteral("assistant"), passText, std::nullopt, std::nullopt, calls, std::nullopt});
        // Calls run one after another because they share the single image slot.
        for (const auto &call : calls) {
            if (stop.stop_requested()) throw context::CancellationError();
            // Emptied before each call, so an image can only come from the call that is about to
            // run.
            image->reset();
            auto running = bridge.runToolCall(call.name, call.arguments, offeredToolNames, guardRail, stop);
            target.reset();
            const QString result = co_await std::move(running);
            target = m_target.lock();
            if (!target) co_return;
            // The call's id ties this result to its request, which matters when one tool is called
            // twice in a pass.
            extended.messages.push_back(
                llm::LLMMessage{QStringLiteral("tool"), result, call.id, call.name, std::nullopt, std::nullopt});
            async::NotifyBatch batch(target->notifyBatcher());
            state.replyText() += ChatCopy::toolResultNote();
            if (auto current = window.streamingMessage()) {
                // The image is attached to the streaming message, from which completeReply later
                // takes it for the stored one.
                if (*image) current->inlineImages.append(**image);
                current->content = state.replyText();
                window.setStreamingMessage(*current);
            }
            image->reset();
        }
        ++stages;
        if (stop.stop_requested()) throw context::CancellationError();
        // The next pass sees the whole exchange so far, including the results of earlier stages.
        request = std::move(extended);
    }

    if (stop.stop_requested()) throw context::CancellationError();
    auto completing = completeReply(stop);
    target.reset();
    co_await std::move(completing);
}

QCoro::Task<void> GenerationTurn::completeReply(std::stop_token stop) {
    // Held until the title request; nothing after that touches the chat.
    auto target = m_target.lock();
    if (!target) co_return;
    const TurnInputs &inputs = m_inputs;
    // An outdated turn adds no message, title or memory.
    if (!target->isCurrentTurn(inputs.turn)) co_return;

    // A copy, because endStreaming below ends the message it is taken from.
    const std::optional<StreamingMessage> streaming = target->streamingMessage();
    const QString reply = streaming ? streaming->content : QString();
    const QString thinking = m_stream->thinkingText().trimmed();
    const std::optional<QString> savedThinking =
        thinking.isEmpty() ? std::nullopt : std::optional<QString>(text::graphemePrefix(thinking, 5000));

    // With the thread gone or a stop requested, the generation is closed without storing a
    // message.
    if (!inputs.context || !target->isThreadLive(*inputs.context) || stop.stop_requested()) {
        target->finishGeneration();
        co_return;
    }

    {
        async::NotifyBatch batch(target->notifyBatcher());
        target->endStreaming();
        auto message = store::ChatMessage::make(
            text::makeUUIDString(), store::MessageRole::assistant, reply, store::fromMicroseconds(nowMs() * 1000),
            inputs.providerId, inputs.modelId, std::nullopt, std::nullopt,
            streaming ? streaming->promptTokens : std::nullopt, streaming ? streaming->completionTokens : std::nullopt,
            streaming ? streaming->totalTokens : std::nullopt,
            streaming ? streaming->inlineImages : QList<store::ChatAttachment>{});
        message->setThinkingContent(savedThinking);
        // Filed under the new message's id, so the cache figures can be matched to this reply.
        if (m_services->cacheLedger) m_services->cacheLedger->record(m_stream->cacheTotals(), message->id(), nowMs());
        // The rest of this task (title, memories) runs after the chat is at rest.
        target->settleTurn(message, true);
    }
    // Speaking waits until the reply is settled in the chat.
    if (m_services->speakIfEnabled) m_services->speakIfEnabled(reply);

    if (inputs.providerId != includedProviderId) target->generateSuggestedReplies();
    // Read once before a title is set, because both title branches below depend on it.
    const bool untitled = target->threadTitle() == QLatin1String("New Chat");
    if (untitled && inputs.providerId == includedProviderId) {
        // The included provider's chats take their title from the user's first six words, without
        // another model request. Empty text leaves the default title.
        const QString title = firstSixWords(inputs.userText);
        if (!title.isEmpty()) target->setThreadTitle(title);
    }
    // Saved now, before the slow steps below, so a quit meanwhile loses nothing shown.
    target->saveNow(*inputs.context);

    if (untitled && inputs.providerId != includedProviderId) {
        auto titling = target->generateTitle(inputs.userText, reply, inputs.context, stop);
        target.reset();
        co_await std::move(titling);
        // If the chat was closed while the title was being made, the memory step is skipped as
        // well.
        if (m_target.expired()) co_return;
    }
    // Remembering needs only the inputs, the services and the store context, so it does not keep
    // the chat alive.
    target.reset();

    // A reply cut off by the connection is no finished answer to remember.
    if (m_stream->wasInterrupted()) co_return;
    // The memory setting and the clear epoch come from the turn's inputs, so changing them during
    // the reply does not alter this exchange.
    ExchangeToRemember exchange{inputs.userText, reply, inputs.threadId, inputs.useMemory, inputs.clearEpoch};
    auto remembering =
        rememberExchange(std::move(exchange), m_services->memory, m_services->extraction, inputs.context, stop);
    co_await std::move(remembering);
}

}  // namespace pellix::chat
