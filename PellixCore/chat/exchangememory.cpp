/*
 * Turns a finished exchange into long-term memory entries. rememberExchange checks its gate, asks
 * the extraction service for facts within a time limit, and stores each fact; with no facts it
 * stores one entry holding the shortened exchange. Text is redacted before it goes into an entry.
 * Failures of extraction and of single stores are absorbed along the way, so the caller sees no
 * exception from them.
 */
#include "chat/exchangememory.h"

#include "async/racetimeout.h"
#include "chat/chatlog.h"
#include "context/contexterrors.h"
#include "text/textutil.h"
#include "toolsafety/secretredactor.h"

#include <exception>

namespace pellix::chat {

namespace {

const QString assistantAgent = QStringLiteral("Assistant");

// No known secrets are passed in, so only what the redactor recognises by itself is replaced.
QString redacted(const QString &text) { return SecretRedactor::redact(text, QStringList{}); }

// Parameters are taken by value so the strings live in the coroutine's own frame while the service
// works.
QCoro::Task<std::vector<ExtractedFact>> extract(std::shared_ptr<FactExtracting> extraction, QString userText,
                                                QString replyText, std::stop_token stop) {
    auto facts = extraction->extractFacts(std::move(userText), std::move(replyText), std::nullopt, stop);
    co_return co_await std::move(facts);
}

// Facts within the limit; none when the time ran out, the extraction failed or found nothing.
QCoro::Task<std::vector<ExtractedFact>> factsWithin(std::chrono::milliseconds limit,
                                                    std::shared_ptr<FactExtracting> extraction,
                                                    const ExchangeToRemember &exchange, std::stop_token stop) {
    // Stays empty on a timeout or a failure, and both become an empty list at the end.
    std::optional<std::vector<ExtractedFact>> facts;
    try {
        // Awaited through a named task: g++ 12 can destroy temporaries of a co_await twice.
        std::function<QCoro::Task<std::vector<ExtractedFact>>(std::stop_token)> work =
            [extraction, user = exchange.userText, reply = exchange.replyText](std::stop_token s) {
                return extract(extraction, user, reply, s);
            };
        auto race = async::raceTimeout<std::vector<ExtractedFact>>(limit, std::move(work), stop);
        facts = co_await std::move(race);
    } catch (...) {
        facts.reset();  // the service should not throw; if it does, it found nothing
    }
    co_return facts.value_or(std::vector<ExtractedFact>{});
}

// One store; a failure is only logged, so the step goes on.
QCoro::Task<void> storeLogged(LongTermMemory &memory, MemoryStoreRequest request,
                              QPointer<store::ModelContext> context, std::stop_token stop) {
    // The exception is kept and described after the handler, so a failed store ends as a log line
    // and the caller's loop goes on.
    std::exception_ptr failure;
    try {
        auto storing = memory.storeWithDedup(std::move(request), context, stop);
        co_await std::move(storing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        qCWarning(lcChat).noquote() << "Memory store error: " + redacted(context::describeError(failure));
}

}  // namespace

// Redaction comes before the cut because a secret sliced at the limit might no longer be
// recognised, and its first part would be stored.
QString exchangeMemoryText(const QString &userText, const QString &replyText) {
    return QStringLiteral("[User]: ") + text::graphemePrefix(redacted(userText), exchangeUserLength) +
           QStringLiteral("\n[Assistant]: ") + text::graphemePrefix(redacted(replyText), exchangeReplyLength);
}

QCoro::Task<void> rememberExchange(ExchangeToRemember exchange, std::shared_ptr<LongTermMemory> memory,
                                   std::shared_ptr<FactExtracting> extraction,
                                   QPointer<store::ModelContext> context, std::stop_token stop,
                                   std::chrono::milliseconds extractionLimit) {
    // Memory may be missing or have automatic storing off. Either way nothing is extracted, which
    // also spares the extraction request.
    if (!memory || !memory->autoStoreEnabled()) co_return;
    if (!exchange.useMemory) co_return;
    if (exchange.replyText.isEmpty()) co_return;  // an empty reply gives an empty memory reply
    if (stop.stop_requested()) co_return;

    std::vector<ExtractedFact> facts;
    if (extraction && extraction->smartExtractionEnabled())
    {
        auto within = factsWithin(extractionLimit, extraction, exchange, stop);
        facts = co_await std::move(within);
    }

    // Past the gate nothing checks for cancellation: every entry is still offered to the store.
    if (!facts.empty()) {
        for (const ExtractedFact &fact : facts) {
            MemoryStoreRequest request;
            // Redacted first, because the importance and the summary below are computed from this
            // text.
            request.text = redacted(fact.text);
            request.threadId = exchange.threadId;
            request.agentName = assistantAgent;
            request.tags = QStringList{fact.category, QStringLiteral("extracted")};
            request.category = fact.category;
            request.importance = memory->computeImportance(request.text, QStringList{fact.category},
                                                           fact.category, false);
            // The summary is the opening of the same redacted text: a fact of 200 characters keeps
            // its first 80, a shorter one is repeated whole.
            request.summary = text::graphemePrefix(request.text, factSummaryLength);
            // Carries the epoch captured at send time, so the store can tell whether memories were
            // cleared after the message was sent.
            request.unlessClearedSince = exchange.clearEpoch;
            // Facts are stored one after another, each finished before the next begins.
            auto storing = storeLogged(*memory, std::move(request), context, stop);
            co_await std::move(storing);
        }
        // Facts replace the exchange entry: the two kinds are not stored together.
        co_return;
    }

    MemoryStoreRequest request;
    request.text = exchangeMemoryText(exchange.userText, exchange.replyText);
    request.threadId = exchange.threadId;
    request.agentName = assistantAgent;
    request.tags = QStringList{QStringLiteral("chat_turn"), QStringLiteral("session")};
    request.category = QStringLiteral("chat");
    // The fallback entry has a fixed importance, while facts have theirs computed.
    request.importance = 0.5;
    request.unlessClearedSince = exchange.clearEpoch;
    auto storing = storeLogged(*memory, std::move(request), context, stop);
    co_await std::move(storing);
}

}  // namespace pellix::chat
