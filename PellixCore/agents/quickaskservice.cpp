/*
 * Answers a single question with one model call under the agent's own provider, model and prompt.
 * Both ask() forms end in complete(), which checks consent, waits for a paid turn, makes the call
 * and files the reported tokens before it returns or rethrows. The grounded form first searches
 * one knowledge base and builds a system prompt from the excerpts. Nothing is kept between
 * questions; what a question needs travels in its arguments and in Services.
 */
#include "agents/quickaskservice.h"

#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "memory/memoryextractionservice.h"
#include "store/agentprofile.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"
#include "text/textutil.h"

namespace pellix::agents::QuickAskService {

namespace {

QCoro::Task<QString> complete(QString providerId, QString model, QString systemPrompt, QString question, Services services,
                              std::stop_token stop) {
    if (!services.completion) throw memory::MemoryCompletionMissing();
    // Consent comes before the wait for a turn, so a provider that is not permitted never takes a
    // place in the queue. A missing consent service refuses like a missing permission.
    if (!services.consent || !services.consent->permits(providerId))
        throw budget::AIConsentManager::ConsentRequiredError(providerId);
    // Held until the answer's usage is saved: a request waiting for its turn reads a spend that
    // counts it.
    std::optional<budget::PaidRequestLane::Lease> turn;
    if (services.budget) {
        auto waiting = budget::BudgetGate::requirePaidTurn(services.budget, providerId, false, stop);
        turn = co_await std::move(waiting);
        if (!turn) throw std::runtime_error("Stopped before anything was sent.");
    }
    // Shared with the completion, which fills it in while it works, so the counts can still be
    // read after the call has thrown.
    const auto reported = std::make_shared<llm::TokenCounts>();
    std::optional<QString> answer;
    std::exception_ptr failed;
    try {
        auto calling = services.completion(providerId, model, systemPrompt, question, reported, stop);
        answer = co_await std::move(calling);
    } catch (...) {
        // Kept rather than passed on at once: the usage has to be saved first, while `turn` is
        // still held.
        failed = std::current_exception();
    }
    // What the provider reported was spent, whether the answer came, was stopped or failed.
    if (services.saveUsage && reported->any()) services.saveUsage(providerId, model, *reported);
    if (failed) std::rethrow_exception(failed);
    co_return std::move(*answer);
}

}  // namespace

std::shared_ptr<store::AgentProfile> resolveDefaultAgent(store::ModelContext &context) {
    // A failed fetch takes the same path as an empty store and yields the built-in assistant.
    if (auto rows = context.fetch(store::FetchDescriptor<store::AgentProfile>()); rows && !rows->empty()) return rows->front();
    return store::AgentProfile::make(text::makeUUIDString(), QStringLiteral("Assistant"),
                                     QStringLiteral("You are a helpful AI assistant."), QStringLiteral("openai"),
                                     QStringLiteral("gpt-6.1-sol"), std::nullopt, std::nullopt,
                                     QStringLiteral("person.crop.circle.fill"), QStringLiteral("#007AFF"), std::nullopt);
}

QString groundedSystemPrompt(const QString &agentPrompt, const QString &knowledgeBaseName, const QString &excerpts,
                             const PromptGuard &guard) {
    const QString quoted = QLatin1Char('"') + knowledgeBaseName + QLatin1Char('"');
    // With no excerpts there is nothing to fence, so the guard's wrapper and preamble are both
    // left out.
    if (excerpts.isEmpty())
        return agentPrompt + QStringLiteral("\n\nThe user's files were searched for this question and nothing relevant was found in ") +
               quoted + QStringLiteral(". Say so plainly before answering from general knowledge.");
    return agentPrompt + QStringLiteral("\n\nAnswer from these excerpts of the user's own files in ") + quoted +
           QStringLiteral(" when they are relevant, and name the file you used. If they don't answer the question, say what "
                          "is missing.\n") +
           guard.wrap(excerpts, UntrustedKind::file(), knowledgeBaseName) + QStringLiteral("\n\n") + guard.preamble();
}

QCoro::Task<QString> ask(QString question, const store::AgentProfile &agent, Services services, std::stop_token stop) {
    // Not a coroutine itself: the profile is read before this returns, so the caller need not keep
    // it alive while the answer is awaited.
    return complete(agent.providerId(), agent.model(), agent.systemPrompt(), std::move(question), std::move(services),
                    std::move(stop));
}

QCoro::Task<GroundedAnswer> ask(QString question, const store::AgentProfile &agent, const store::KnowledgeBase &base,
                                QPointer<store::ModelContext> context, Services services, std::stop_token stop) {
    // The agent and the base come in by reference and may be gone after the first await, so
    // everything needed from them is copied here.
    const QString providerId = agent.providerId(), model = agent.model(), agentPrompt = agent.systemPrompt();
    const QString baseId = base.id(), baseName = base.name(), embedder = base.embeddingProvider();
    std::vector<chat::KnowledgeSearchResult> results;
    if (services.knowledge) {
        auto searching = services.knowledge->search(question, baseId, embedder, topK, context, stop);
        results = co_await std::move(searching);
    }
    // The prompt and the citations below use the same results and the same minSimilarity, so the
    // sources listed match the excerpts the model was given.
    const QString system = groundedSystemPrompt(agentPrompt, baseName, chat::KnowledgeServices::contextBlock(results, minSimilarity),
                                                PromptGuard{PromptGuard::makeBoundary(), 60000});
    auto answering = complete(providerId, model, system, question, services, stop);
    QString text = co_await std::move(answering);
    co_return GroundedAnswer{std::move(text), chat::KnowledgeServices::citations(results, minSimilarity)};
}

}  // namespace pellix::agents::QuickAskService
