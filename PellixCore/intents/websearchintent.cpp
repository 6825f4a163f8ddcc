/*
 * Runs one web search and turns its hits into the text of an intent result. perform drives the
 * whole: it searches, formats the hits with resultList, may replace that list with a model's
 * summary, may store the text as a memory, and returns it. The small functions before it hold the
 * fixed wording and build the prompts. Each step works on the output of the one before, so their
 * order decides what is saved and returned.
 */
#include "intents/websearchintent.h"

#include "async/exceptions.h"
#include "store/agentnames.h"
#include "toolsafety/promptguard.h"

#include <exception>

namespace pellix::intents {

namespace {

QString failed(const QString &why) { return QStringLiteral("Search failed: ") + why; }
QString nothingFound(const QString &query) {
    return QStringLiteral("No search results found for '") + query + QStringLiteral("'.");
}
QString summaryPrompt() {
    return QStringLiteral("Summarize these search results into a clear, concise answer. Cite sources with [Source Title] format.");
}
// Results are written by whoever made the pages: fenced as data under this request's id, as
// the chat's web tools hand theirs on, with the rules that say so after the prompt.
QString summarySystemPrompt(const PromptGuard &guard) { return guard.systemPrompt(summaryPrompt()); }
QString summaryRequest(const QString &query, const QString &list, const PromptGuard &guard) {
    return QStringLiteral("Query: ") + query + QStringLiteral("\n\nSearch Results:\n") +
           guard.wrap(list, UntrustedKind::webSearch());
}
// Each call makes a boundary of its own, so a request takes one guard and uses it for both its
// prompts; otherwise the rules and the fence would come from different boundaries.
PromptGuard requestGuard() { return PromptGuard{PromptGuard::makeBoundary()}; }
QString memoryText(const QString &query, const QString &output) {
    return QStringLiteral("Search: ") + query + QStringLiteral("\n\n") + output;
}
QStringList memoryTags() {
    QStringList tags;
    tags << QStringLiteral("shortcut") << QStringLiteral("search");
    return tags;
}
QString factCategory() { return QStringLiteral("fact"); }

QString describe(const std::exception_ptr &error) {
    const auto message = async::exceptionMessage(error);
    return message ? QString::fromStdString(*message) : QStringLiteral("The search failed.");
}

}  // namespace

// Stops at count or at the last hit, whichever comes first: a count of 5 with 2 hits gives blocks
// 1 and 2. A count of 0 or less gives an empty string.
QString WebSearchIntent::resultList(const std::vector<WebSearchHit> &hits, qsizetype count) {
    QString out;
    for (qsizetype i = 0; i < count && i < qsizetype(hits.size()); ++i) {
        const auto &h = hits[size_t(i)];
        out += QString::number(i + 1) + QStringLiteral(". ") + h.title + QStringLiteral("\n   ") + h.url +
               QStringLiteral("\n   ") + h.snippet + QStringLiteral("\n\n");
    }
    return out;
}

QCoro::Task<IntentResult> WebSearchIntent::perform(IntentArguments arguments, Services services, std::stop_token stop) {
    const QString query = arguments.value(QStringLiteral("query")).toString();
    std::vector<WebSearchHit> hits;
    std::exception_ptr error;
    try {
        hits = co_await services.search(query, stop);
    } catch (...) {
        error = std::current_exception();
    }
    // Tested before the empty check, since a failed search leaves hits empty too and would
    // otherwise read as nothing found.
    if (error) co_return IntentResult::failure(failed(describe(error)));
    if (hits.empty()) co_return IntentResult::same(nothingFound(query));
    QString output = resultList(hits, arguments.value(QStringLiteral("maxResults")).toLongLong());

    if (arguments.value(QStringLiteral("summarize")).toBool()) {
        const auto picked = arguments.constFind(QStringLiteral("provider"));
        // A missing argument stays distinct from one that is present but empty: resolve gets no
        // provider in the first case and the given text in the second.
        const std::optional<QString> provider =
            picked == arguments.cend() ? std::nullopt : std::optional<QString>(picked->toString());
        auto resolved = co_await IntentModelAccess::resolve(services.text.model, provider, std::nullopt, true);
        // A provider that cannot be resolved, or a cloud one without a key, leaves the list.
        if (resolved) {
            const ProviderModel used = *resolved;
            auto key = co_await services.text.model.keyLookup(used.providerId);
            const bool keyless = IntentModelAccess::needsNoKey(services.text.model, used.providerId);
            // A missing key counts as an empty one, so only a provider that needs none gets past
            // here without a key.
            if (!key.value_or(QString()).isEmpty() || keyless) {
                const PromptGuard guard = requestGuard();
                const QString customBaseURL;
                auto answer = co_await IntentModelAccess::generate(services.text.model, used.providerId, used.model,
                                                                   summarySystemPrompt(guard),
                                                                   summaryRequest(query, output, guard), customBaseURL, stop);
                // Once generation has been tried, its failure ends the intent: the list is not
                // returned and nothing is stored.
                if (!answer) co_return IntentResult::failure(failed(answer.error().description));
                output = *answer;
            }
        }
    }
    // Comes after the summary so that the memory holds the text the caller gets: the model's
    // answer, or the list when no summary was made.
    if (arguments.value(QStringLiteral("saveToMemory")).toBool()) {
        auto storing = IntentModelAccess::storeShortcutMemory(services.text.memory, memoryText(query, output), memoryTags(),
                                                              factCategory(), std::nullopt, store::actionsAgentName,
                                                              services.text.context, stop);
        co_await std::move(storing);
    }
    co_return IntentResult::same(output);
}

}  // namespace pellix::intents
