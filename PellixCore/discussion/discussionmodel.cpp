/*
 * Asks a model for one reply on behalf of a discussion and accounts for the tokens it used. A call
 * passes consent, then the spending cap, then key and client lookup, and only then opens the
 * stream. The stream loop gathers text and token counts side by side, so that a call that was
 * stopped or failed midway still reports its usage. The helpers turn raw counts into a usage
 * record and save it as a message row.
 */
#include "discussion/discussionmodel.h"
#include "discussion/callusage.h"

#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/requestturn.h"
#include "context/contexterrors.h"
#include "store/chatmessage.h"
#include "store/modelcontext.h"
#include "text/textutil.h"
#include "toolsafety/secretredactor.h"

#include <exception>

namespace pellix::discussion {

std::optional<QString> customBaseURL(const QList<store::DiscussionConfig::CustomProviderEntry> &providers,
                                     const QString &providerId) {
    for (const auto &p : providers)
        if (p.id == providerId) return p.baseURL;
    return std::nullopt;
}

DiscussionCallUsage callUsage(const QString &providerId, const QString &model, const llm::TokenCounts &read) {
    // A count of 0 means the provider reported nothing: 120, 0 and 120 become 120, no value and
    // 120.
    auto counted = [](qint64 n) { return n ? std::optional<qint64>(n) : std::nullopt; };
    return {providerId, model, counted(read.promptTokens), counted(read.completionTokens), counted(read.totalTokens)};
}

void saveCallUsage(store::ModelContext &context, const DiscussionCallUsage &usage) {
    if (!usage.any()) return;
    context.insert(store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QString(),
                                            store::currentDate(), usage.providerId, usage.model, std::nullopt, std::nullopt,
                                            usage.promptTokens, usage.completionTokens, usage.totalTokens));
    (void)context.save();
}

std::function<void(const QString &, const QString &, const llm::TokenCounts &)>
callUsageSaver(QPointer<store::ModelContext> context) {
    // The returned function may outlive the context; the guarded pointer then makes it do nothing.
    return [context](const QString &providerId, const QString &model, const llm::TokenCounts &reported) {
        if (context) saveCallUsage(*context, callUsage(providerId, model, reported));
    };
}

QCoro::Task<DiscussionModelReply> askDiscussionModel(DiscussionModelServices services, QString providerId,
                                                     std::optional<QString> baseURL,
                                                     std::shared_ptr<llm::LLMClient> clientOverride,
                                                     llm::LLMRequest request, std::stop_token stop,
                                                     qsizetype maxLength, DiscussionEventSink onEvent) {
    DiscussionModelReply reply;
    reply.usage.providerId = providerId;
    reply.usage.model = request.model;
    // Held until the call's usage is recorded: a call waiting for its turn then reads a spend
    // that counts this one.
    std::optional<budget::PaidRequestLane::Lease> turn;
    // Only the two refusals below become replies marked `refused`. Any other exception leaves
    // through the task to whoever awaits it.
    try {
        if (!services.consent) throw budget::AIConsentManager::ConsentRequiredError(providerId);
        services.consent->requireConsent(providerId);
        // With a caller's turn the cap is checked inside that turn; otherwise the call queues for
        // a lease of its own. Without a budget neither happens, even when a turn was given.
        if (services.budget && services.turn) {
            auto clearing = budget::RequestTurn::clear(services.turn, stop);
            const budget::RequestTurn::Cleared cleared = co_await std::move(clearing);
            if (cleared == budget::RequestTurn::Cleared::stopped) {
                reply.error = QStringLiteral("cancelled");
                co_return reply;
            }
            // Thrown so that a refusal inside the caller's turn ends in the same handler as one
            // from the gate itself.
            if (cleared == budget::RequestTurn::Cleared::refused) {
                const auto notice = services.turn->refusal().value_or(budget::BudgetGate::Notice{});
                throw budget::BudgetGate::BudgetExceededError(notice.display, notice.spoken);
            }
        } else if (services.budget) {
            auto waiting = budget::BudgetGate::requirePaidTurn(services.budget, providerId, false, stop);
            turn = co_await std::move(waiting);
            // No lease means the wait was stopped, which is a cancellation and not a refusal.
            if (!turn) {
                reply.error = QStringLiteral("cancelled");
                co_return reply;
            }
        }
    } catch (const budget::AIConsentManager::ConsentRequiredError &e) {
        reply.error = e.errorDescription();
        reply.refused = true;
        co_return reply;
    } catch (const budget::BudgetGate::BudgetExceededError &e) {
        reply.error = e.errorDescription();
        reply.refused = true;
        co_return reply;
    }

    // A stopped discussion spends nothing more.
    if (stop.stop_requested()) {
        reply.error = QStringLiteral("cancelled");
        co_return reply;
    }
    // A missing key is no error here: the request goes out with an empty one.
    const QString key = services.keychain ? services.keychain->getKey(providerId).value_or(QString()) : QString();
    auto client = clientOverride;
    if (!client && services.clientFactory) client = services.clientFactory(providerId, baseURL);
    if (!client) {
        reply.error = QStringLiteral("No client for provider ") + providerId;
        co_return reply;
    }

    // Read here rather than through readStreamedText, so the text before a failure is kept.
    std::exception_ptr failure;
    QString notice;
    try {
        auto stream = client->stream(request, key);
        while (true) {
            auto next = stream.next(stop);
            std::optional<llm::LLMEvent> event = co_await std::move(next);
            // Counts are taken before the stop check, so a call cancelled at this very event still
            // reports them. A later count replaces the earlier one and is not added to it: 40
            // followed by 55 gives 55.
            if (event && !event->retryNotice()) {
                if (event->promptTokens()) reply.usage.promptTokens = event->promptTokens();
                if (event->completionTokens()) reply.usage.completionTokens = event->completionTokens();
                if (event->totalTokens()) reply.usage.totalTokens = event->totalTokens();
            }
            // Tested before the end of the stream, so a stream that ended because of the stop
            // counts as cancelled and not as a complete reply.
            if (stop.stop_requested()) {
                reply.error = QStringLiteral("cancelled");
                break;
            }
            if (!event) break;
            // A retry notice is only shown: nothing else of its event counts.
            if (event->retryNotice()) {
                if (onEvent) onEvent(*event, reply.text);
                continue;
            }
            (event->isFailureNotice ? notice : reply.text) += event->tokenDelta;
            // The sink runs before the cut below, so the text it sees can be longer than
            // `maxLength`.
            if (onEvent) onEvent(*event, reply.text);
            // The stop event's own text has already been added at this point.
            if (event->isStop) break;
            if (maxLength > 0 && reply.text.size() >= maxLength) {
                // The limit counts UTF-16 units. With a limit of 10 and a high surrogate at index
                // 9, the text is cut to 9 units, so no half character remains at the end.
                reply.text.truncate(reply.text[maxLength - 1].isHighSurrogate() ? maxLength - 1 : maxLength);
                break;
            }
        }
    } catch (...) {
        // Kept for later instead of returning, because usage must be recorded after a failure as
        // well. Exceptions from the sink end up here too.
        failure = std::current_exception();
    }
    // An exception outranks everything else, and a cancellation outranks a failure notice the
    // provider wrote into the stream.
    if (failure) reply.error = context::describeError(failure);
    else if (!reply.error && !notice.isEmpty()) reply.error = notice;
    // An error text is logged, stored or shown: never with the call's key in it.
    if (reply.usage.any() && services.recordUsage) services.recordUsage(reply.usage);
    // The last argument tells the turn whether these tokens were handed to `recordUsage` or still
    // have to be counted by the turn.
    if (services.turn)
        services.turn->answered(reply.usage.model, reply.usage.promptTokens.value_or(0),
                                reply.usage.completionTokens.value_or(0), bool(services.recordUsage));
    if (reply.error) reply.error = SecretRedactor::redact(*reply.error, key.isEmpty() ? QStringList{} : QStringList{key});
    co_return reply;
}

}  // namespace pellix::discussion
