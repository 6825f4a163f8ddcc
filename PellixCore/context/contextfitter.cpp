#include "context/contextfitter.h"

#include "context/chatbranching.h"
#include "context/contexterrors.h"
#include "context/contextlog.h"
#include "context/contextplanner.h"
#include "context/conversationcompactor.h"
#include "llm/streamedtext.h"
#include "text/textutil.h"

#include <QSet>

#include <algorithm>
#include <utility>

namespace pellix::context {

namespace {

// One streamed request to the chat's own client.
class ClientSummariser final : public ConversationSummarising {
public:
    ClientSummariser(std::shared_ptr<llm::LLMClient> client, QString model, QString apiKey,
                     std::optional<llm::GenerationParams> generation, std::stop_token stop)
        : m_client(std::move(client)), m_model(std::move(model)), m_apiKey(std::move(apiKey)),
          m_generation(generation), m_stop(std::move(stop)) {}

    QCoro::Task<QString> summarise(QString system, QString user) override {
        if (!m_client) throw std::runtime_error("No model client is available for this provider.");
        llm::LLMRequest request;
        request.systemPrompt = system;
        request.messages.push_back(llm::LLMMessage{QStringLiteral("user"), user, {}, {}, {}, {}});
        request.model = m_model;
        request.stream = true;
        request.generation = m_generation;
        // A failure the client wrote as reply text is never a summary.
        llm::StreamedTextOptions options;
        options.keepFailureNoticesApart = true;
        auto reading = llm::readStreamedText(m_client->stream(request, m_apiKey), m_stop, options);
        llm::StreamedText read = co_await std::move(reading);
        if (read.stopped) throw CancellationError();
        if (read.sawFailureNotice) {
            QString description = read.failureNotice.trimmed();
            if (description.isEmpty()) description = QStringLiteral("The provider reported an error.");
            throw SummaryFailureReply(text::graphemePrefix(description, 500));
        }
        co_return std::move(read.text);
    }

private:
    std::shared_ptr<llm::LLMClient> m_client;
    QString m_model;
    QString m_apiKey;
    std::optional<llm::GenerationParams> m_generation;
    std::stop_token m_stop;
};

std::vector<ContextItem> itemsOf(const store::MessageList &sorted) {
    std::vector<ContextItem> items;
    items.reserve(size_t(sorted.size()));
    for (const auto &m : sorted) items.push_back(contextItem(*m));
    return items;
}

bool threadIsGone(const store::ThreadAnchor &anchor, store::ModelContext *context) {
    if (!anchor.wasPersisted) return false;
    if (!context) return true;
    return store::liveThread(*context, anchor.id) == nullptr;
}

std::vector<llm::LLMMessage> sendable(const FitRequest &request, const store::MessageList &sorted,
                                      const QStringList &sendIds) {
    const QSet<QString> wanted(sendIds.begin(), sendIds.end());
    store::MessageList chosen;
    for (const auto &m : sorted)
        if (wanted.contains(m->id()) && !m->isCompactionMarker()) chosen.append(m);
    return request.requestMessages(chosen);
}

void showNotice(const std::weak_ptr<CompactionTarget> &target, const std::optional<QString> &notice) {
    if (auto t = target.lock()) t->setCompactionNotice(notice);
}

void showState(const std::weak_ptr<CompactionTarget> &target, const CompactionState &state) {
    if (auto t = target.lock()) t->setCompactionState(state);
}

// The most one summary request holds of the older messages.
qint64 chunkTokensOf(const ContextBudget &budget) {
    const qint64 raw = budget.rawInputBudget();
    return raw > 4000 ? raw / 2 : 2000;
}

// The older messages a plan summarises, in order.
std::vector<ContextItem> summarisedItems(const ContextPlan &plan, const store::MessageList &sorted,
                                         const std::vector<ContextItem> &items) {
    const QSet<QString> summarise(plan.summariseIds.begin(), plan.summariseIds.end());
    std::vector<ContextItem> chosen;
    for (qsizetype i = 0; i < sorted.size(); ++i)
        if (summarise.contains(sorted[i]->id())) chosen.push_back(items[size_t(i)]);
    return chosen;
}

// The summary and the marker, after planning; touches no fitter, which may be gone by then.
QCoro::Task<FitResult> compact(FitRequest request, std::weak_ptr<CompactionTarget> target, store::MessageList sorted,
                               std::vector<ContextItem> items, ContextPlan plan, ContextBudget budget,
                               std::stop_token stop) {
    const QSet<QString> summarise(plan.summariseIds.begin(), plan.summariseIds.end());
    std::vector<ContextItem> chosen = summarisedItems(plan, sorted, items);
    std::shared_ptr<store::ChatMessage> newest;
    for (const auto &m : sorted)
        if (summarise.contains(m->id())) newest = m;
    const QString newestId = newest ? newest->id() : QString();
    const store::Date newestAt = newest ? newest->createdAt() : store::Date{};

    showState(target, CompactionState::running(request.providerId, request.model, qint64(chosen.size())));

    auto summariser = std::make_shared<ClientSummariser>(request.summaryClient ? request.summaryClient : request.client,
                                                         request.model, request.apiKey, std::nullopt, stop);
    const qint64 chunkTokens = chunkTokensOf(budget);

    std::optional<QString> written;
    std::exception_ptr failure;
    try {
        auto work = ConversationCompactor::summarise(plan.summary, std::move(chosen), chunkTokens, summariser);
        QString result = co_await std::move(work);
        if (stop.stop_requested()) throw CancellationError();
        written = std::move(result);
    } catch (...) {
        failure = std::current_exception();
    }
    // The chat may have gone while the model wrote.
    if (target.expired()) co_return FitResult{std::move(request.fallback), std::nullopt};

    // Cancelled is what the token says, not what the error was.
    if (stop.stop_requested()) {
        showState(target, CompactionState::idle());
        co_return FitResult{std::move(request.fallback), std::nullopt};
    }

    std::optional<QString> summary;
    if (written) {
        if (threadIsGone(request.anchor, request.context.data())) {
            showState(target, CompactionState::idle());
            co_return FitResult{std::move(request.fallback), std::nullopt};
        }
        CompactionMarker marker;
        marker.coveredCount = qint64(summarise.size());
        marker.coveredThroughId = newestId;
        marker.providerId = request.providerId;
        marker.model = request.model;
        marker.createdAt = store::fromMicroseconds(request.clock->nowMs() * 1000);

        auto message = store::ChatMessage::make();
        message->setId(text::makeUUIDString());
        message->setRoleRaw(QStringLiteral("system"));
        message->setContent(*written);
        message->setCreatedAt(newestAt + std::chrono::microseconds(1000));
        message->setCompactionJSON(marker.encoded());
        request.thread->appendMessage(message);
        if (request.context)
            if (auto saved = request.context->save(); !saved)
                qCWarning(lcContext) << "saving the compaction marker failed";
        summary = written;
    } else {
        showNotice(target, ContextFitter::compactionFailedNotice(describeError(failure)));
        summary = plan.summary;
    }

    showState(target, CompactionState::idle());
    if (threadIsGone(request.anchor, request.context.data()))
        co_return FitResult{std::move(request.fallback), std::nullopt};
    co_return FitResult{sendable(request, sorted, plan.sendIds), summary};
}

QCoro::Task<FitResult> ready(FitResult result) { co_return result; }

}  // namespace

const QString ContextFitter::unfixableNotice = QStringLiteral(
    "This conversation is longer than the model's context length and a single message is too large to summarise. "
    "The request may be rejected; shorten the last message or choose a larger context length in Chat settings.");

QString ContextFitter::compactionFailedNotice(const QString &description) {
    return QStringLiteral("Couldn't summarise the earlier messages (") + description +
           QStringLiteral("). Only the most recent ones were sent this time.");
}

qint64 ContextFitter::planningContextWindow(const store::ChatThread &thread, qint64 modelContextWindow) {
    if (auto own = thread.contextWindowOverride()) return *own;
    return std::min(modelContextWindow, ContextBudget::defaultWorkingLimit);
}

void ContextFitter::trimEstimates(const store::ChatThread &thread) {
    const store::MessageList all = thread.allMessages();
    if (m_estimates.size() > all.size() * 2 + 64) m_estimates.retainOnly(itemsOf(all));
}

qint64 ContextFitter::estimatedUsage(const store::ChatThread &thread) {
    trimEstimates(thread);
    return ContextPlanner::usage(itemsOf(chronological(thread.messages())), &m_estimates);
}

ContextFitter::Planned ContextFitter::planFor(const store::ChatThread &thread, qint64 modelContextWindow,
                                              std::optional<qint64> maxTokens) {
    Planned p{chronological(thread.messages()), {}, ContextBudget::of(planningContextWindow(thread, modelContextWindow),
                                                                     maxTokens, thread.systemPrompt()),
              {}};
    p.items = itemsOf(p.sorted);
    trimEstimates(thread);
    p.plan = ContextPlanner::plan(p.items, p.budget, &m_estimates);
    return p;
}

int ContextFitter::plannedSummaries(const store::ChatThread &thread, qint64 modelContextWindow,
                                    std::optional<qint64> maxTokens) {
    const Planned p = planFor(thread, modelContextWindow, maxTokens);
    if (!p.plan.needsCompaction) return 0;
    return int(ConversationCompactor::chunked(summarisedItems(p.plan, p.sorted, p.items), chunkTokensOf(p.budget)).size());
}

QCoro::Task<FitResult> ContextFitter::fit(FitRequest request, std::weak_ptr<CompactionTarget> target,
                                          std::stop_token stop) {
    const std::optional<qint64> maxTokens = request.generation ? request.generation->maxTokens : std::nullopt;
    Planned planned = planFor(*request.thread, request.modelContextWindow, maxTokens);
    const store::MessageList &sorted = planned.sorted;
    ContextPlan &plan = planned.plan;

    showNotice(target, std::nullopt);

    if (plan.needsCompaction)
        return compact(std::move(request), std::move(target), sorted, std::move(planned.items), std::move(plan),
                       planned.budget, std::move(stop));
    if (plan.unfixable) showNotice(target, unfixableNotice);
    if (threadIsGone(request.anchor, request.context.data()))
        return ready(FitResult{std::move(request.fallback), std::nullopt});
    return ready(FitResult{sendable(request, sorted, plan.sendIds), plan.summary});
}

}  // namespace pellix::context
