// A web research run through the root over real pages: python3's http.server serves the fixture
// pages, a scripted server gives the results pages, and a second scripted server is a custom
// OpenAI-compatible provider reached through the real adapter, answering by system prompt.
#include "Pellix_Mac/approot.h"

#include "budget/aiconsentmanager.h"
#include "network/curltransport.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "research/researchcoordinator.h"
#include "research/researchpipeline.h"
#include "research/researchsources.h"
#include "research/staticpages.h"
#include "store/customprovider.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "store/storevalue.h"
#include "support/testsupport.h"
#include "testserver/scriptedserver.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace pellix;

namespace {

// The reply as one streamed chat completion.
test::Reply streamed(const QString &text) {
    // One server-sent event: the JSON on a "data: " line, closed by the blank line that tells the
    // client the event is complete.
    const auto event = [](const nlohmann::json &j) { return "data: " + QByteArray::fromStdString(j.dump()) + "\n\n"; };
    test::Reply r = test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}});
    // The whole text travels in a single delta, so a reply's citations are never split between
    // events.
    r.chunk(event({{"choices", {{{"index", 0}, {"delta", {{"content", text.toStdString()}}}}}}}));
    // The stream ends as a chat completion stream does: an empty delta with finish_reason "stop",
    // then the [DONE] line. Both go out in one chunk, so the client has to split events by their
    // blank lines and not by chunk.
    r.chunk(event({{"choices", {{{"index", 0}, {"delta", nlohmann::json::object()}, {"finish_reason", "stop"}}}}}) + "data: [DONE]\n\n");
    r.endChunks();
    return r;
}

// A root over a private data root whose custom provider "scripted" is the model server, with
// consent given and a key stored; nothing when it could not be set up.
std::unique_ptr<app::AppRoot> rootWithScriptedProvider(const test::ScriptedServer &model) {
    // The key is saved through this backend before the root exists, and the same backend is then
    // handed to the root. It is stored under "scripted", the id that the provider row below and
    // each run's providerId also use; the three must stay equal.
    auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    if (!platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
             ->saveKey(QStringLiteral("sk-scripted"), QStringLiteral("scripted")))
        return nullptr;
    app::AppRoot::Environment environment;
    environment.clock = std::make_shared<platform::SystemClock>();
    environment.defaults = platform::makeUserDefaults();
    environment.keychain = keychain;
    auto root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
    qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
    // The provider's base address ends in /v1 on the loopback model server. A save that fails
    // gives up the root and returns null, which the tests assert on first.
    root->context().insert(store::CustomProvider::make(QStringLiteral("scripted"), QStringLiteral("Scripted"),
                                                       model.url(QStringLiteral("/v1")), true, store::currentDate()));
    if (!root->context().save().has_value()) return nullptr;
    return root;
}

// Tells the pipeline's stages apart by the first 40 characters of their system prompt. The search
// is over the raw request body, so those characters must be ones that JSON leaves unescaped, and
// two stages must not share them.
bool asks(const test::ReceivedRequest &r, const QString &system) {
    return r.body.contains(system.left(40).toUtf8());
}

}  // namespace

TEST(AppRootResearchPages, AQuickWebRunMergesSpellingsIsFiledAndARerunCarriesTheComparison) {
    test::StaticPages pages(QStringLiteral(PELLIX_RESEARCH_PAGES));
    ASSERT_GT(pages.port(), 0);
    const QString base = pages.base();
    const QHash<QString, QList<test::SearchResult>> results = {
        {"Sleep", {{base + "/otters/", "How otters sleep", "Float."}, {base + "/latin1.html", "Café notes", "Naïve."}}},
        {"Fur", {{QStringLiteral("HTTP://127.0.0.1:%1/otters#sleep").arg(pages.port()), "Again", "Again."},
                 {base + "/forged.txt", "Otter facts", "Fur."}}},
        {"Names", {{QStringLiteral("https://www.127.0.0.1:%1/otters").arg(pages.port()), "Third", "Third."}}}};
    test::ScriptedServer front;
    front.setHandler([&](const test::ReceivedRequest &r) {
        // The request target has no scheme or host, so a placeholder is put in front for QUrl to
        // parse. What follows the first "=" is the query: "q=Sleep" gives "Sleep".
        const QString query = QUrl(QStringLiteral("http://x") + QString::fromUtf8(r.target)).query(QUrl::FullyDecoded).section(u'=', 1);
        return test::Reply::text(200, test::resultsPage(results.value(query)), {{"Content-Type", "text/html; charset=utf-8"}});
    });
    test::ScriptedServer model;
    // The planner and the synthesis are picked out first, by prompt; what remains are the
    // sub-questions, told apart by their words. The match is case-sensitive, so "Sleep" is not
    // found in the run's own question, which has "sleep". "Names" falls through to the last reply.
    model.setHandler([](const test::ReceivedRequest &r) {
        if (asks(r, research::ResearchPipeline::plannerSystem)) return streamed(R"(["Sleep", "Fur", "Names"])");
        if (asks(r, research::ResearchPipeline::synthesisSystem))
            return streamed("Otters sleep holding paws [1] in dense fur [3]. They dream of fish [9].");
        if (r.body.contains("Fur")) return streamed("Their fur is dense [3]. The best source is [42].");
        if (r.body.contains("Sleep")) return streamed("They hold paws [1]. In the café pool they sleep in pairs [2].");
        return streamed("Otters are the ones in [1].");
    });

    // Made after the servers, so it is destroyed before them and never outlives the addresses it
    // talks to.
    auto root = rootWithScriptedProvider(model);
    ASSERT_TRUE(root);

    mcp::WebSearchMCP::Options web;
    web.transport = std::make_shared<network::CurlTransport>();
    web.allowed = [](const mcp::IPAddress &a) { return a == mcp::IPAddress{mcp::IPAddress::Kind::v4, {127, 0, 0, 1}}; };
    web.searchEngine = QUrl(front.url("/"));
    research::ResearchCoordinator::RunRequest run;
    run.question = QStringLiteral("How do otters sleep?");
    run.depth = research::ResearchReport::Depth::quick;
    run.providerId = QStringLiteral("scripted");
    run.model = QStringLiteral("scripted-model");
    run.sourceProvider = std::make_shared<research::WebResearchSourceProvider>(web);
    auto *research = root->research();
    ASSERT_TRUE(research);
    // A run has to be under way as soon as run() returns. An ASSERT in here leaves just the
    // lambda, so the test body checks the number of reports after each call.
    const auto runToEnd = [&](const research::ResearchCoordinator::RunRequest &request) {
        research->run(request);
        ASSERT_TRUE(research->isRunning());
        ASSERT_TRUE(test::runUntil([&] { return !research->isRunning(); }, std::chrono::seconds(60)));
        test::await(research->waitUntilIdle());
    };
    runToEnd(run);

    ASSERT_EQ(research->reports().size(), 1);
    // A copy, because the re-run below puts its own report at the front.
    const research::ResearchReport report = research->reports().front();
    ASSERT_FALSE(report.error.has_value()) << report.error.value_or(QString()).toStdString();
    // One call for the plan, three for the sub-questions and one for the synthesis.
    EXPECT_EQ(model.requests().size(), 5u);
    EXPECT_EQ(report.completionCalls, 5);
    // Five results make three sources, numbered as first met: the otters page is 1, the café page
    // 2 and the forged.txt page 3. The merged source keeps its first spelling as locator and
    // collects the indexes of all three sub-questions.
    ASSERT_EQ(report.ledger.sources.size(), 3);
    EXPECT_EQ(report.ledger.sources[0].locator, base + "/otters/");
    EXPECT_EQ(report.ledger.sources[0].subQuestionIndexes, (QList<std::int64_t>{0, 1, 2})) << "three spellings, one number";
    // The accents and guillemets show that the page's characters survived decoding.
    EXPECT_EQ(report.ledger.sources[1].excerpt, QString::fromUtf8("Café notes Naïve otters in the café pool sleep à deux, «paw in paw»."));
    // With three sources, [3] stands and [42] points at nothing, so it is replaced in the
    // finding's text.
    EXPECT_EQ(report.findings[1].text, "Their fur is dense [3]. The best source is [unverified].");
    EXPECT_EQ(report.markdown, "Otters sleep holding paws [1] in dense fur [3]. They dream of fish [unverified].");
    // The claim is listed with the number the model wrote, [9], though the markdown shows
    // [unverified]. The finding's [42] adds no entry here.
    EXPECT_EQ(report.unverifiedClaims, QStringList{"They dream of fish [9]."});

    // Filed into "Research", made with the local embedder.
    ASSERT_TRUE(report.knowledgeBaseId.has_value());
    auto filedInto = store::liveModel<store::KnowledgeBase>(root->context(), *report.knowledgeBaseId);
    ASSERT_TRUE(filedInto);
    EXPECT_EQ(filedInto->name(), QStringLiteral("Research"));
    EXPECT_EQ(filedInto->embeddingProvider(), QStringLiteral("local"));

    // A re-run compared with it carries the comparison.
    auto again = run;
    // The rest of the request is unchanged, so the comparison is the one difference between the
    // two runs.
    again.compareWith = report.id;
    runToEnd(again);
    ASSERT_EQ(research->reports().size(), 2);
    const research::ResearchReport rerun = research->reports().front();
    EXPECT_EQ(rerun.comparedToReportId, report.id);
    // The summary's presence is checked, not its wording.
    EXPECT_TRUE(rerun.diffSummary.has_value());
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}

// Cancel reaches the model call in flight: the stalled request's connection is closed at once
// and the run ends, rather than waiting for the call's own time-out.
TEST(AppRootResearchPages, CancelEndsTheModelCallInFlight) {
    test::ScriptedServer model;
    // The head arrives and then nothing, so the call stays open until the client's side closes it.
    model.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}}).silence();
    });
    auto root = rootWithScriptedProvider(model);
    ASSERT_TRUE(root);

    test::StaticPages pages(QStringLiteral(PELLIX_RESEARCH_PAGES));
    mcp::WebSearchMCP::Options web;
    web.transport = std::make_shared<network::CurlTransport>();
    web.allowed = [](const mcp::IPAddress &a) { return a == mcp::IPAddress{mcp::IPAddress::Kind::v4, {127, 0, 0, 1}}; };
    // The run stalls in its first model call, the planner's, so no search is expected to reach
    // this address.
    web.searchEngine = QUrl(pages.base());
    research::ResearchCoordinator::RunRequest run;
    run.question = QStringLiteral("How do otters sleep?");
    run.depth = research::ResearchReport::Depth::quick;
    run.providerId = QStringLiteral("scripted");
    run.model = QStringLiteral("scripted-model");
    run.sourceProvider = std::make_shared<research::WebResearchSourceProvider>(web);
    auto *research = root->research();
    ASSERT_TRUE(research);
    research->run(run);
    // Cancelling before the connection is open would not test a call in flight, so the server must
    // see it first.
    ASSERT_TRUE(test::runUntil([&] { return model.openConnections() == 1; }, std::chrono::seconds(20)));
    research->cancel();
    // Watched from the server's side: the connection itself has to close, not just the
    // coordinator's running flag.
    EXPECT_TRUE(test::runUntil([&] { return model.openConnections() == 0; }, std::chrono::seconds(5)))
        << "the planner's request is still open";
    EXPECT_TRUE(test::runUntil([&] { return !research->isRunning(); }, std::chrono::seconds(5)));
    test::await(research->waitUntilIdle());
    // The cancelled call was neither retried nor followed by another stage.
    EXPECT_EQ(model.requests().size(), 1u);
    EXPECT_TRUE(test::runUntil([&] { return root->isLaunchWorkIdle(); }));
}
