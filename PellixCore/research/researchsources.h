#pragma once

#include "chat/chatservices.h"
#include "mcp/websearchmcp.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <stop_token>

namespace pellix::store {
class ModelContext;
}

namespace pellix::research {

struct ResearchHit {
    QString locator;  // what fetch reads again; the key by which re-runs match sources
    QString title;
    QString snippet;

    bool operator==(const ResearchHit &) const = default;
};

// A source's text could not be read.
class ResearchSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ResearchSourceProvider {
public:
    virtual ~ResearchSourceProvider() = default;
    // At most limit hits, best first.
    virtual QCoro::Task<QList<ResearchHit>> search(QString query, int limit, std::stop_token stop) = 0;
    // The readable text behind a locator this provider returned.
    virtual QCoro::Task<QString> fetch(QString locator, std::stop_token stop) = 0;
    // Whether a hit's snippet is the source's own text and may stand in when fetch fails (a
    // passage of a document is; a search engine's blurb is not something the run read).
    virtual bool snippetIsSourceText() const = 0;
};

// Web search and public pages through the web tool, each call within its own whole-transfer
// limit.
class WebResearchSourceProvider final : public ResearchSourceProvider {
public:
    struct Limits {
        std::chrono::milliseconds search{std::chrono::seconds(60)};
        std::chrono::milliseconds fetch{std::chrono::seconds(30)};
    };

    explicit WebResearchSourceProvider(mcp::WebSearchMCP::Options options);
    WebResearchSourceProvider(mcp::WebSearchMCP::Options options, Limits limits);

    QCoro::Task<QList<ResearchHit>> search(QString query, int limit, std::stop_token stop) override;
    QCoro::Task<QString> fetch(QString locator, std::stop_token stop) override;
    bool snippetIsSourceText() const override { return false; }

private:
    mcp::WebSearchMCP m_searcher;
    mcp::WebSearchMCP m_fetcher;
};

// The user's knowledge bases, searched one after another; locators read
// "<knowledge base id>::<source name>".
class LocalResearchSourceProvider final : public ResearchSourceProvider {
public:
    struct KnowledgeBase {
        QString id;
        QString provider;  // the embedding provider its chunks were made with
    };
    static constexpr float minSimilarity = 0.15f;
    static constexpr qsizetype snippetCharacters = 300;
    static constexpr int fetchTopK = 20;

    LocalResearchSourceProvider(QList<KnowledgeBase> knowledgeBases, std::shared_ptr<chat::KnowledgeServices> service,
                                QPointer<store::ModelContext> context);

    QCoro::Task<QList<ResearchHit>> search(QString query, int limit, std::stop_token stop) override;
    // The named document's chunks among the best for its own name, in document order; throws
    // when none of them is that document's, so no other document's text is filed under it.
    QCoro::Task<QString> fetch(QString locator, std::stop_token stop) override;
    bool snippetIsSourceText() const override { return true; }

    const QList<KnowledgeBase> &knowledgeBases() const { return m_knowledgeBases; }

private:
    QList<KnowledgeBase> m_knowledgeBases;
    std::shared_ptr<chat::KnowledgeServices> m_service;
    QPointer<store::ModelContext> m_context;
};

struct FetchedText {
    qsizetype position = 0;  // in the hits given
    QString text;

    bool operator==(const FetchedText &) const = default;
};

// Reads every hit at once; by position. A hit whose fetch fails keeps its snippet when the
// provider says the snippet is source text, and is left out otherwise.
QCoro::Task<QList<FetchedText>> fetchConcurrently(QList<ResearchHit> hits,
                                                  std::shared_ptr<ResearchSourceProvider> provider,
                                                  std::stop_token stop);

}  // namespace pellix::research
