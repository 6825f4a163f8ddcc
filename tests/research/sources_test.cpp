/*
 * Exercises the local and web research source providers and the concurrent fetch that runs on top
 * of them. Local searches draw on a table of canned chunks, while the web tests send real HTTP
 * requests to a scripted loopback server that plays both the search engine and the pages. A search
 * yields hits, and a hit's locator is what fetch takes to read the text. fetchConcurrently joins
 * the two and pairs each text with its hit's position in the list.
 */
#include "research/researchsources.h"

#include "network/curltransport.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <QElapsedTimer>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace pellix::research;
using pellix::chat::KnowledgeSearchResult;
using pellix::test::Reply;
using pellix::test::ScriptedServer;

namespace {

// Answers each knowledge base's search from a table and notes every call.
class TableKnowledge final : public pellix::chat::KnowledgeServices {
public:
    std::map<QString, std::vector<KnowledgeSearchResult>> results;  // by knowledge base id
    struct Call {
        QString query, knowledgeBaseId, provider;
        int topK;
    };
    std::vector<Call> calls;

    std::optional<QString> selectedKnowledgeBaseId(const QString &) const override { return std::nullopt; }
    QCoro::Task<std::vector<KnowledgeSearchResult>> search(QString query, QString knowledgeBaseId, QString provider, int topK,
                                                           QPointer<pellix::store::ModelContext>, std::stop_token) override {
        calls.push_back({query, knowledgeBaseId, provider, topK});
        // The query and topK play no part in the answer, so the trimming and filtering that the
        // tests see is the provider's work. An id missing from the table gets an empty list
        // through operator[], not an error.
        std::vector<KnowledgeSearchResult> found = results[knowledgeBaseId];
        co_return found;
    }
};

KnowledgeSearchResult chunk(const char *source, const QString &content, float similarity, qint64 index = 0) {
    KnowledgeSearchResult r;
    r.sourceName = QString::fromUtf8(source);
    r.content = content;
    r.similarity = similarity;
    r.chunkIndex = index;
    return r;
}

struct LocalFixture {
    // Shared with the provider, so a test can fill the table beforehand and read the recorded
    // calls afterwards.
    std::shared_ptr<TableKnowledge> knowledge = std::make_shared<TableKnowledge>();
    LocalResearchSourceProvider provider(QList<LocalResearchSourceProvider::KnowledgeBase> bases) {
        return LocalResearchSourceProvider(std::move(bases), knowledge, nullptr);
    }
};

}  // namespace

TEST(LocalResearchSources, SearchKeepsBaseOrderTheFloorAndTheLimit) {
    LocalFixture f;
    f.knowledge->results["A"] = {chunk("a1.md", "one", 0.9f), chunk("a2.md", "two", 0.9f), chunk("a3.md", "three", 0.9f)};
    f.knowledge->results["B"] = {chunk("b.md", "best", 0.99f)};
    auto provider = f.provider({{"A", "local"}, {"B", "openai"}});
    const auto hits = pellix::test::await(provider.search("q", 3, {}));
    // Hits follow the order of the bases, not similarity across them: the three chunks of A at 0.9
    // fill the limit, and B's chunk at 0.99 is left out.
    ASSERT_EQ(hits.size(), 3);
    EXPECT_EQ(hits[0], (ResearchHit{"A::a1.md", "a1.md", "one"}));
    EXPECT_EQ(hits[2].locator, "A::a3.md");
    ASSERT_EQ(f.knowledge->calls.size(), 2u) << "the later base is searched all the same";
    EXPECT_EQ(f.knowledge->calls[1].provider, "openai");
    // Each base is asked for the full limit, not for what remains of it; after A's three hits that
    // would be 0.
    EXPECT_EQ(f.knowledge->calls[1].topK, 3);

    f.knowledge->calls.clear();
    // A limit of 0 empties the result but does not skip the searches, whereas a provider with no
    // bases simply finds nothing.
    EXPECT_TRUE(pellix::test::await(provider.search("q", 0, {})).isEmpty());
    EXPECT_EQ(f.knowledge->calls.size(), 2u);
    EXPECT_TRUE(pellix::test::await(f.provider({}).search("q", 3, {})).isEmpty());
}

TEST(LocalResearchSources, HitsOfTheFloorTitlesAndSnippets) {
    LocalFixture f;
    // The floor is inclusive: 0.15 stays and 0.149 goes. NaN goes as well, and since comparisons
    // with NaN are false, the filter has to keep what reaches the floor rather than drop what lies
    // below it.
    f.knowledge->results["kb1"] = {chunk("reports/2024/summary.pdf", QString(1000, u'x'), 0.15f),
                                   chunk("low.md", "low", 0.149f), chunk("nan.md", "nan", std::nanf("")),
                                   chunk("plain.md", QString(40, u'y'), 0.5f), chunk("dir/", "d", 0.5f)};
    const auto hits = pellix::test::await(f.provider({{"kb1", "local"}}).search("q", 10, {}));
    ASSERT_EQ(hits.size(), 3);
    EXPECT_EQ(hits[0].locator, "kb1::reports/2024/summary.pdf");
    // The title is the last part of the path, with a trailing slash ignored, so "dir/" becomes
    // "dir"; the locator keeps the whole source name.
    EXPECT_EQ(hits[0].title, "summary.pdf");
    // Snippets are cut at 300 characters: 1000 become 300, while the 40 of plain.md stay whole.
    EXPECT_EQ(hits[0].snippet.size(), 300);
    EXPECT_EQ(hits[1].title, "plain.md");
    EXPECT_EQ(hits[1].snippet.size(), 40);
    EXPECT_EQ(hits[2].title, "dir");
}

TEST(LocalResearchSources, FetchReadsOnlyTheNamedDocumentInOrder) {
    LocalFixture f;
    // Listed by similarity, so the expected text needs a sort by chunk index: 2, 5, 9. The chunk
    // of other.md has index 0 and would come first if the source name were not checked.
    f.knowledge->results["kb1"] = {chunk("notes.md", "five", 0.9f, 5), chunk("other.md", "elsewhere", 0.8f, 0),
                                   chunk("notes.md", "two", 0.7f, 2), chunk("notes.md", "nine", 0.6f, 9)};
    auto provider = f.provider({{"kb1", "local"}});
    EXPECT_EQ(pellix::test::await(provider.fetch("kb1::notes.md", {})), "two\nfive\nnine");
    // A document is read through the same search call, with its name as the query and 20 as the
    // limit, and the chunks of other sources are then left out.
    EXPECT_EQ(f.knowledge->calls.back().topK, 20);
    EXPECT_EQ(f.knowledge->calls.back().query, "notes.md");
    // A locator with two separators, with none, or with a base this provider was not given yields
    // empty text, unlike the missing document below, which throws.
    for (const char *locator : {"kb1::a::b", "kb1", "kb2::notes.md"})
        EXPECT_EQ(pellix::test::await(provider.fetch(locator, {})), QString()) << locator;

    // No chunk of that name: another document's text must not be filed under it.
    EXPECT_THROW(pellix::test::await(provider.fetch("kb1::gone.md", {})), ResearchSourceError);
}

namespace {

// Fails the hits whose locator starts with "bad", each answer after a delay that reverses the
// completion order.
class ScriptedProvider final : public ResearchSourceProvider {
public:
    explicit ScriptedProvider(bool snippetIsText) : m_snippetIsText(snippetIsText) {}
    int running = 0;
    int mostRunning = 0;
    QCoro::Task<QList<ResearchHit>> search(QString, int, std::stop_token) override { co_return {}; }
    QCoro::Task<QString> fetch(QString locator, std::stop_token) override {
        // Counted before the first suspension, so three fetches started together reach 3; run one
        // after another they would never pass 1.
        mostRunning = std::max(mostRunning, ++running);
        // The locator's last digit sets the delay: ok0 waits 40 ms, bad1 30 ms and ok2 20 ms.
        // Locators must therefore end in a digit.
        const int delay = 40 - 10 * int(locator.back().digitValue());
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delay);
        auto watched = qCoro(timer);
        co_await watched.waitForTimeout();
        // Comes before the throw, so that a failing fetch also leaves the count.
        --running;
        if (locator.startsWith(u"bad")) throw std::runtime_error("unreadable");
        co_return QStringLiteral("text of ") + locator;
    }
    bool snippetIsSourceText() const override { return m_snippetIsText; }

private:
    bool m_snippetIsText;
};

}  // namespace

TEST(ConcurrentResearchFetch, AllAtOnceByPositionAndOnlySourceSnippetsStandIn) {
    const QList<ResearchHit> hits = {{"ok0", "", "snippet0"}, {"bad1", "", "snippet1"}, {"ok2", "", "snippet2"}};
    auto local = std::make_shared<ScriptedProvider>(true);
    // The result is in hit order although ok2 finishes first. The failed bad1 keeps position 1
    // with its snippet, because this provider declares snippets to be source text.
    EXPECT_EQ(pellix::test::await(fetchConcurrently(hits, local, {})),
              (QList<FetchedText>{{0, "text of ok0"}, {1, "snippet1"}, {2, "text of ok2"}}));
    EXPECT_EQ(local->mostRunning, 3);

    // A search engine's blurb was never read: the failed page is left out, not cited.
    auto web = std::make_shared<ScriptedProvider>(false);
    EXPECT_EQ(pellix::test::await(fetchConcurrently(hits, web, {})),
              (QList<FetchedText>{{0, "text of ok0"}, {2, "text of ok2"}}));
}

namespace {

class WebSourcesTest : public ::testing::Test {
protected:
    WebResearchSourceProvider provider(WebResearchSourceProvider::Limits limits = WebResearchSourceProvider::Limits()) {
        pellix::mcp::WebSearchMCP::Options options;
        options.transport = transport;
        // Admits the IPv4 loopback address alone, which lets the scripted server be reached and
        // has other addresses refused.
        options.allowed = [](const pellix::mcp::IPAddress &a) {
            return a == pellix::mcp::IPAddress{pellix::mcp::IPAddress::Kind::v4, {127, 0, 0, 1}};
        };
        options.searchEngine = QUrl(server.url("/"));
        return WebResearchSourceProvider(options, limits);
    }

    ScriptedServer server;
    std::shared_ptr<pellix::network::CurlTransport> transport = std::make_shared<pellix::network::CurlTransport>();
};

// Writes the class names that mark a result's title, link and snippet. The second arg call fills
// all three uses of %2, so link, title and snippet carry the same number.
QByteArray resultsPage(int count, const QString &base) {
    QByteArray page = "<html>";
    for (int i = 0; i < count; ++i)
        page += QStringLiteral("<div class=\"result results_links\"><h2 class=\"result__title\"><a class=\"result__url\" "
                               "href=\"%1/page%2\">Title %2</a></h2><a class=\"result__snippet\" href=\"#\">Snippet %2</a></div>")
                    .arg(base)
                    .arg(i)
                    .toUtf8();
    return page + "</html>";
}

}  // namespace

TEST_F(WebSourcesTest, SearchGivesAtMostFiveHitsAndFailedPagesDropOut) {
    // Drops the trailing slash, so that appending "/page0" does not produce two.
    const QString base = server.url("/").chopped(1);
    server.setHandler([&](const pellix::test::ReceivedRequest &r) {
        if (r.target.startsWith("/html/")) return Reply::text(200, resultsPage(7, base));
        if (r.target == "/page0") return Reply::text(200, "<p>Zero page</p>", {{"Content-Type", "text/html"}});
        return Reply::text(404, "");
    });
    auto web = std::make_shared<WebResearchSourceProvider>(provider());
    const auto hits = pellix::test::await(web->search("q", 10, {}));
    // The page lists 7 results and 10 are asked for, yet 5 come back; asking for 2 gives 2, so the
    // smaller of the request and five wins.
    ASSERT_EQ(hits.size(), 5);
    EXPECT_EQ(hits[1], (ResearchHit{base + "/page1", "Title 1", "Snippet 1"}));
    EXPECT_EQ(pellix::test::await(web->search("q", 2, {})).size(), 2);

    // Page 1 answers 404 and the third address is refused by the allowed check. Neither blurb
    // stands in, so position 0 is all that remains.
    const QList<ResearchHit> read = {hits[0], hits[1], {"http://10.0.0.5/inside", "Private", "blurb"}};
    EXPECT_EQ(pellix::test::await(fetchConcurrently(read, web, {})), (QList<FetchedText>{{0, "Zero page"}}));
}

TEST_F(WebSourcesTest, ASilentPageEndsAtTheFetchLimitAndCancelEndsAFetchAtOnce) {
    server.setHandler([](const pellix::test::ReceivedRequest &) {
        // The head and a first chunk arrive and then nothing more, so the body never completes and
        // the fetch can end only by its time limit or by a stop.
        return Reply::chunkedHead(200, {{"Content-Type", "text/html"}}).chunk("<p>start").silence();
    });
    auto web = std::make_shared<WebResearchSourceProvider>(provider({.search = std::chrono::seconds(60), .fetch = std::chrono::milliseconds(400)}));
    QElapsedTimer clock;
    clock.start();
    EXPECT_ANY_THROW(pellix::test::await(web->fetch(server.url("/slow"), {}), std::chrono::seconds(20)));
    // The clock ties the failure to the 400 ms fetch limit, since the 20 s allowed to await lies
    // far beyond this bound.
    EXPECT_LT(clock.elapsed(), 10000);

    auto patient = std::make_shared<WebResearchSourceProvider>(provider());
    std::stop_source stop;
    // Fires from the event loop while the fetch is waiting, so the stop arrives in mid-transfer.
    // This provider has the default limits, not the short one.
    QTimer::singleShot(200, [&] { stop.request_stop(); });
    clock.restart();
    EXPECT_ANY_THROW(pellix::test::await(patient->fetch(server.url("/slow"), stop.get_token()), std::chrono::seconds(20)));
    EXPECT_LT(clock.elapsed(), 10000);
}
