/*
 * Gives a research run its sources, from web search or from knowledge bases, through one provider
 * interface. A search turns the service's results into hits, and the locator in each hit is what
 * fetch later takes to read the text: a page address for the web, a base id and a source name
 * joined by "::" for local documents. fetchConcurrently runs one fetchOne per hit and gathers the
 * texts in the order of the hits, so a source that fails costs its own entry, or is replaced by
 * its snippet, and leaves the others alone. The stop token is handed down through each step to the
 * service that does the work.
 */
#include "research/researchsources.h"

#include "text/textutil.h"

#include <algorithm>
#include <optional>

namespace pellix::research {

namespace {

// Takes the options by value and changes the copy, so one set of options can serve two clients
// with different deadlines: 60 seconds for searching and 30 for fetching with the default Limits.
mcp::WebSearchMCP::Options within(mcp::WebSearchMCP::Options options, std::chrono::milliseconds limit) {
    options.deadline = limit;
    return options;
}

QString lastPathComponent(const QString &name) {
    // Trailing slashes go first, otherwise "docs/notes/" would give an empty title instead of
    // "notes". A name without a slash comes back whole.
    QString path = name;
    while (path.endsWith(u'/')) path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

WebResearchSourceProvider::WebResearchSourceProvider(mcp::WebSearchMCP::Options options)
    : WebResearchSourceProvider(std::move(options), Limits{}) {}

// Both clients are built from the same options, so these are copied twice; moving them into the
// first would leave the second with emptied ones.
WebResearchSourceProvider::WebResearchSourceProvider(mcp::WebSearchMCP::Options options, Limits limits)
    : m_searcher(within(options, limits.search)), m_fetcher(within(options, limits.fetch)) {}

QCoro::Task<QList<ResearchHit>> WebResearchSourceProvider::search(QString query, int limit, std::stop_token stop) {
    auto searching = m_searcher.search(query, stop);
    const QList<mcp::WebSearchResult> results = co_await std::move(searching);
    QList<ResearchHit> hits;
    for (const auto &r : results) {
        // Tested before the append, so a limit of zero or less gives an empty list.
        if (hits.size() >= limit) break;
        hits.append({r.url, r.title, r.snippet});
    }
    co_return hits;
}

QCoro::Task<QString> WebResearchSourceProvider::fetch(QString locator, std::stop_token stop) {
    auto fetching = m_fetcher.fetch(locator, stop);
    co_return co_await std::move(fetching);
}

LocalResearchSourceProvider::LocalResearchSourceProvider(QList<KnowledgeBase> knowledgeBases,
                                                         std::shared_ptr<chat::KnowledgeServices> service,
                                                         QPointer<store::ModelContext> context)
    : m_knowledgeBases(std::move(knowledgeBases)), m_service(std::move(service)), m_context(context) {}

QCoro::Task<QList<ResearchHit>> LocalResearchSourceProvider::search(QString query, int limit, std::stop_token stop) {
    QList<ResearchHit> hits;
    // Copies: the frame must not lean on this provider's fields across the awaits.
    const QList<KnowledgeBase> bases = m_knowledgeBases;
    const auto service = m_service;
    const auto context = m_context;
    for (const KnowledgeBase &base : bases) {
        auto searching = service->search(query, base.id, base.provider, limit, context, stop);
        const auto results = co_await std::move(searching);
        for (const auto &r : results) {
            if (!(r.similarity >= minSimilarity)) continue;  // NaN is dropped too
            hits.append({base.id + QStringLiteral("::") + r.sourceName, lastPathComponent(r.sourceName),
                         text::graphemePrefix(r.content, snippetCharacters)});
        }
    }
    // resize needs a size of at least zero, hence the floor for a negative limit.
    if (hits.size() > limit) hits.resize(std::max(limit, 0));
    co_return hits;
}

QCoro::Task<QString> LocalResearchSourceProvider::fetch(QString locator, std::stop_token stop) {
    const QStringList parts = locator.split(QStringLiteral("::"));
    // A malformed locator or an unknown base gives empty text, which fetchOne passes on as a
    // result. Finding no passage of the document throws instead.
    if (parts.size() != 2) co_return QString();
    const auto base = std::find_if(m_knowledgeBases.cbegin(), m_knowledgeBases.cend(),
                                   [&](const KnowledgeBase &b) { return b.id == parts[0]; });
    if (base == m_knowledgeBases.cend()) co_return QString();
    const QString sourceName = parts[1];
    // The document's name serves as the query, since the service is asked by similarity and not by
    // document. Passages of other documents can rank among the results, so the exact comparison of
    // names below is what ties the text to the locator.
    auto searching = m_service->search(sourceName, base->id, base->provider, fetchTopK, m_context, stop);
    auto results = co_await std::move(searching);
    std::erase_if(results, [&](const chat::KnowledgeSearchResult &r) { return r.sourceName != sourceName; });
    // Throwing, rather than returning empty text, lets fetchOne fall back to the hit's snippet.
    if (results.empty()) throw ResearchSourceError("No passage of this document was found.");
    // Puts the passages back into reading order: chunks 7, 2 and 5 are joined as 2, 5, 7.
    std::stable_sort(results.begin(), results.end(),
                     [](const auto &a, const auto &b) { return a.chunkIndex < b.chunkIndex; });
    QStringList texts;
    for (const auto &r : results) texts.append(r.content);
    co_return texts.join(u'\n');
}

namespace {

// The parameters are values on purpose: the coroutine frame then owns the hit and a share of the
// provider for as long as the fetch is suspended.
QCoro::Task<std::optional<QString>> fetchOne(std::shared_ptr<ResearchSourceProvider> provider, ResearchHit hit,
                                             std::stop_token stop) {
    std::optional<QString> text;
    try {
        auto fetching = provider->fetch(hit.locator, stop);
        text = co_await std::move(fetching);
    } catch (...) {
        // No exception leaves this task, so the loop that awaits the tasks one by one always
        // reaches the last. An empty optional tells it to drop the hit.
        if (provider->snippetIsSourceText()) text = hit.snippet;
    }
    co_return text;
}

}  // namespace

QCoro::Task<QList<FetchedText>> fetchConcurrently(QList<ResearchHit> hits,
                                                  std::shared_ptr<ResearchSourceProvider> provider,
                                                  std::stop_token stop) {
    // Each task starts as it is made, so all of them are under way before the first is awaited.
    std::vector<QCoro::Task<std::optional<QString>>> tasks;
    tasks.reserve(std::size_t(hits.size()));
    for (const ResearchHit &hit : hits) tasks.push_back(fetchOne(provider, hit, stop));
    QList<FetchedText> out;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const std::optional<QString> text = co_await std::move(tasks[i]);
        // The position is the index in hits, not in out: if the second of three hits is dropped,
        // the positions are 0 and 2.
        if (text) out.append({qsizetype(i), *text});
    }
    co_return out;
}

}  // namespace pellix::research
