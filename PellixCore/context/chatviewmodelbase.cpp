#include "context/chatviewmodelbase.h"
#include "async/exceptions.h"

#include "context/contexterrors.h"
#include "context/conversationcompactor.h"
#include "llm/streamedtext.h"
#include "providerdefaults/providerkey.h"
#include "text/textutil.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <utility>

namespace pellix::context {

namespace {

Q_LOGGING_CATEGORY(lcContext, "pellix.context")

// One streamed request to the chat's own client.
class ClientSummariser final : public ConversationSummarising {
public:
    ClientSummariser(std::shared_ptr<llm::LLMClient> client, QString model, QString apiKey,
                     std::optional<llm::GenerationParams> generation, std::stop_token stop)
        : m_client(std::move(client)), m_model(std::move(model)), m_apiKey(std::move(apiKey)),
          m_generation(generation), m_stop(std::move(stop)) {}

    QCoro::Task<QString> summarise(QString system, QString user) override {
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

}  // namespace

const QString ChatViewModelBase::unfixableNotice = QStringLiteral(
    "This conversation is longer than the model's context length and a single message is too large to summarise. "
    "The request may be rejected; shorten the last message or choose a larger context length in Chat settings.");

QString ChatViewModelBase::compactionFailedNotice(const QString &description) {
    return QStringLiteral("Couldn't summarise the earlier messages (") + description +
           QStringLiteral("). Only the most recent ones were sent this time.");
}

ChatViewModelBase::ChatViewModelBase(std::shared_ptr<const platform::Clock> clock, QObject *parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : std::make_shared<platform::SystemClock>()) {}

ChatViewModelBase::~ChatViewModelBase() = default;

// ---- Variants and branches.

void ChatViewModelBase::editAndResend(const QString &messageId, const QString &newText, store::ModelContext &context) {
    const auto t = thread();
    if (!t) return;
    std::shared_ptr<store::ChatMessage> message;
    for (const auto &m : t->messages())
        if (m->id() == messageId) {
            message = m;
            break;
        }
    if (!message || message->role() != store::MessageRole::user) return;
    const QList<store::ChatAttachment> attachments = message->attachments();
    if (newText.trimmed().isEmpty() && attachments.isEmpty()) return;
    if (isGenerating()) interruptGeneration(context);
    m_pendingEdit = ChatBranching::PendingEdit{messageId, newText};
    setInputText(newText);
    setAttachments(attachments);
    sendMessage(context);
}

std::optional<ChatBranching::EditTicket> ChatViewModelBase::takePendingEditTicket() {
    if (!m_pendingEdit) return std::nullopt;
    const ChatBranching::PendingEdit edit = *std::exchange(m_pendingEdit, std::nullopt);
    if (edit.text != inputText()) return std::nullopt;
    const auto t = thread();
    if (!t) return std::nullopt;
    for (const auto &m : t->messages())
        if (m->id() == edit.messageId) return ChatBranching::beginEdit(*m, *t);
    return std::nullopt;
}

void ChatViewModelBase::switchVariant(const QString &setId, qint64 delta, store::ModelContext &context) {
    if (isGenerating()) interruptGeneration(context);
    const auto t = thread();
    if (!t || !ChatBranching::switchVariant(*t, setId, delta)) return;
    setSuggestedReplies({});
    t->setLastReadMessageId(std::nullopt);
    if (auto saved = context.save(); !saved) qCWarning(lcContext) << "saving the switched variant failed";
}

// ---- Generation settings.

ChatGenerationSettings ChatViewModelBase::generationSettings() const {
    const auto t = thread();
    return t ? ChatGenerationSettings::decode(t->generationSettingsJSON()) : ChatGenerationSettings{};
}

void ChatViewModelBase::setGenerationSettings(const ChatGenerationSettings &settings) {
    if (const auto t = thread()) t->setGenerationSettingsJSON(settings.encoded());
}

void ChatViewModelBase::modifyGenerationSettings(const std::function<void(ChatGenerationSettings &)> &change) {
    ChatGenerationSettings s = generationSettings();
    change(s);
    setGenerationSettings(s);
}

bool ChatViewModelBase::isCustomEndpoint(const QString &providerId) const {
    const QStringList ids = customProviderIds();
    return std::find(ids.begin(), ids.end(), providerId) != ids.end();
}

GenerationCapabilities ChatViewModelBase::generationCapabilities() const {
    const auto t = thread();
    const QString providerId =
        (t ? t->selectedProviderId() : std::nullopt).value_or(QStringLiteral("openai"));
    const std::optional<QString> model = t ? t->selectedModel() : std::nullopt;
    return GenerationCapabilities::forProvider(providerId, model, isCustomEndpoint(providerId));
}

std::optional<llm::GenerationParams> ChatViewModelBase::resolvedGenerationParams(
    const QString &providerId, const std::optional<QString> &model) const {
    const ChatGenerationSettings settings = generationSettings();
    if (settings.isDefault()) return std::nullopt;
    const auto caps = GenerationCapabilities::forProvider(providerId, model, isCustomEndpoint(providerId));
    const llm::GenerationParams params = settings.resolved(caps);
    if (params.isEmpty()) return std::nullopt;
    return params;
}

// ---- Context fitting.

qint64 ChatViewModelBase::planningContextWindow() const {
    const auto t = thread();
    if (t)
        if (auto own = t->contextWindowOverride()) return *own;
    return std::min(defaultContextWindowForCurrentModel(), ContextBudget::defaultWorkingLimit);
}

ContextItem ChatViewModelBase::contextItem(const store::ChatMessage &message) const {
    return context::contextItem(message);
}

store::MessageList ChatViewModelBase::chronological() const {
    const auto t = thread();
    if (!t) return {};
    return context::chronological(t->messages());
}

qint64 ChatViewModelBase::estimatedUsage() {
    std::vector<ContextItem> items;
    const store::MessageList sorted = chronological();
    items.reserve(size_t(sorted.size()));
    for (const auto &m : sorted) items.push_back(contextItem(*m));
    if (m_estimates.size() > qsizetype(items.size()) * 2 + 64) m_estimates.retainOnly(items);
    return ContextPlanner::usage(items, &m_estimates);
}

bool ChatViewModelBase::threadIsGone(store::ModelContext *context) const {
    const auto &a = anchor();
    if (!a.wasPersisted) return false;
    if (!context) return true;
    return store::liveThread(*context, a.id) == nullptr;
}

std::vector<llm::LLMMessage> ChatViewModelBase::sendable(const store::MessageList &sorted,
                                                         const QStringList &sendIds) const {
    const QSet<QString> wanted(sendIds.begin(), sendIds.end());
    store::MessageList chosen;
    for (const auto &m : sorted)
        if (wanted.contains(m->id()) && !m->isCompactionMarker()) chosen.append(m);
    return requestMessages(chosen, std::numeric_limits<qint64>::max(), 4);
}

QCoro::Task<ChatViewModelBase::FitResult> ChatViewModelBase::fitToContext(std::vector<llm::LLMMessage> fallback,
                                                                          QString providerId, QString model,
                                                                          QPointer<store::ModelContext> context,
                                                                          std::stop_token stop) {
    const store::MessageList sorted = chronological();
    std::vector<ContextItem> items;
    items.reserve(size_t(sorted.size()));
    for (const auto &m : sorted) items.push_back(contextItem(*m));

    const auto params = resolvedGenerationParams(providerId, model);
    const std::optional<qint64> maxTokens = params ? params->maxTokens : std::nullopt;
    const auto t = thread();
    const ContextBudget budget =
        ContextBudget::of(planningContextWindow(), maxTokens, t ? t->systemPrompt() : std::nullopt);
    if (m_estimates.size() > qsizetype(items.size()) * 2 + 64) m_estimates.retainOnly(items);
    const ContextPlan plan = ContextPlanner::plan(items, budget, &m_estimates);

    if (compactionNotice()) setCompactionNotice(std::nullopt);

    if (!plan.needsCompaction) {
        if (plan.unfixable) setCompactionNotice(unfixableNotice);
        if (threadIsGone(context.data())) co_return FitResult{std::move(fallback), std::nullopt};
        co_return FitResult{sendable(sorted, plan.sendIds), plan.summary};
    }

    const QSet<QString> summarise(plan.summariseIds.begin(), plan.summariseIds.end());
    std::vector<ContextItem> chosen;
    std::shared_ptr<store::ChatMessage> newest;
    for (qsizetype i = 0; i < sorted.size(); ++i)
        if (summarise.contains(sorted[i]->id())) {
            chosen.push_back(items[size_t(i)]);
            newest = sorted[i];
        }
    const QString newestId = newest ? newest->id() : QString();
    const store::Date newestAt = newest ? newest->createdAt() : store::Date{};

    setCompactionState(CompactionState::running(providerId, model, qint64(chosen.size())));

    const QString apiKey = providers::providerAPIKey(keychain().get(), providerId);
    auto summariser = std::make_shared<ClientSummariser>(currentClient(), model, apiKey, std::nullopt, stop);

    const qint64 raw = budget.rawInputBudget();
    const qint64 chunkTokens = raw > 4000 ? raw / 2 : 2000;

    QPointer<ChatViewModelBase> self(this);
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
    // The view model may have gone while the model wrote.
    if (!self) co_return FitResult{std::move(fallback), std::nullopt};

    if (async::holds<CancellationError>(failure)) {
        setCompactionState(CompactionState::idle());
        co_return FitResult{std::move(fallback), std::nullopt};
    }

    std::optional<QString> summary;
    if (written) {
        if (threadIsGone(context.data())) {
            setCompactionState(CompactionState::idle());
            co_return FitResult{std::move(fallback), std::nullopt};
        }
        CompactionMarker marker;
        marker.coveredCount = qint64(summarise.size());
        marker.coveredThroughId = newestId;
        marker.providerId = providerId;
        marker.model = model;
        marker.createdAt = store::fromMicroseconds(m_clock->nowMs() * 1000);

        auto message = store::ChatMessage::make();
        message->setId(text::makeUUIDString());
        message->setRoleRaw(QStringLiteral("system"));
        message->setContent(*written);
        message->setCreatedAt(newestAt + std::chrono::microseconds(1000));
        message->setCompactionJSON(marker.encoded());
        if (const auto th = thread()) th->appendMessage(message);
        if (context)
            if (auto saved = context->save(); !saved) qCWarning(lcContext) << "saving the compaction marker failed";
        summary = written;
    } else {
        setCompactionNotice(compactionFailedNotice(describeError(failure)));
        summary = plan.summary;
    }

    setCompactionState(CompactionState::idle());
    if (threadIsGone(context.data())) co_return FitResult{std::move(fallback), std::nullopt};
    co_return FitResult{sendable(sorted, plan.sendIds), summary};
}

}  // namespace pellix::context
