/*
 * Runs two follow-up jobs on an agent's reply: fact extraction under a time limit, and consensus
 * tracking whose result is written to the chat thread. Both are coroutines that take their
 * arguments by value, so nothing they use after a suspension refers back to the caller's
 * variables. Neither reports a problem: extraction answers with an empty list and recording leaves
 * the thread unchanged.
 */
#include "discussion/discussionbackground.h"

#include "async/racetimeout.h"
#include "discussion/consensustracker.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"

#include <exception>

namespace pellix::discussion {

QCoro::Task<std::vector<chat::ExtractedFact>> extractFactsWithTimeout(std::shared_ptr<chat::FactExtracting> extraction,
                                                                      QString userMessage, QString assistantResponse,
                                                                      std::optional<QString> provider,
                                                                      std::chrono::milliseconds limit, std::stop_token stop) {
    if (!extraction) co_return {};
    // The race hands in its own token, so passing the limit can stop the extraction and not just
    // abandon it. The captured shared pointer keeps the extractor alive meanwhile.
    std::function<QCoro::Task<std::vector<chat::ExtractedFact>>(std::stop_token)> work =
        [extraction, userMessage, assistantResponse, provider](std::stop_token token) {
            return extraction->extractFacts(userMessage, assistantResponse, provider, token);
        };
    std::optional<std::vector<chat::ExtractedFact>> facts;
    try {
        auto racing = async::raceTimeout(limit, std::move(work), stop);
        facts = co_await std::move(racing);
    } catch (...) {
        facts.reset();  // a failing extraction gives no facts
    }
    // Facts that arrived although a stop was requested are dropped too.
    if (!facts || stop.stop_requested()) co_return {};
    co_return std::move(*facts);
}

QCoro::Task<void> recordConsensusTurn(QPointer<ConsensusTracker> tracker, QString agentName, QString content,
                                      QStringList allAgentNames, std::shared_ptr<store::ChatThread> thread,
                                      store::ThreadAnchor anchor, QPointer<store::ModelContext> context,
                                      std::stop_token stop) {
    if (!tracker || !thread) co_return;
    auto processing = tracker->processAgentTurn(agentName, content, allAgentNames, stop);
    co_await std::move(processing);
    // The tracker and the context may have been destroyed during the await, so both are checked
    // again before use.
    if (stop.stop_requested() || !tracker || !context) co_return;
    // The shared pointer keeps only the object alive; the anchor tells whether the thread still
    // belongs to the context.
    if (!anchor.isLive(*context)) co_return;
    thread->setConsensusDataJSON(tracker->itemsJSON());
    (void)context->save();  // a failed save keeps the change pending for the next one
}

}  // namespace pellix::discussion
