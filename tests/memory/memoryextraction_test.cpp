// Fact extraction and thread summaries through a recording completion: the candidates, the
// prompts, the parsing of replies and the failure texts.
#include "memory/memoryextractionservice.h"
#include "async/sleep.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "platform/defaults.h"
#include "support/testsupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::memory;
using Candidates = std::vector<std::pair<QString, QString>>;

namespace {

// One request as the completion received it. It is recorded before the reply is looked up, so
// calls that go on to throw are counted too.
struct Call {
    QString provider, model, system, prompt;
};

// The fields stand in for the application's settings. The hooks built by make() read them through
// this on every call, so a change made after make() reaches a service that already exists, and the
// tests rely on that to move from case to case. A service must not outlive its fixture.
struct MemoryExtractionTest : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    QStringList keys;                 // providers with a key
    bool cloudInBackground = true;
    // Empty means that the device has no model to offer for background work.
    std::optional<QString> localModel;
    // Maps a provider to the reason its budget refuses it. A provider that is missing here is
    // within budget.
    std::map<QString, QString> budgetBlocks;
    // Read only by the explicit permission hook. Background permission depends on
    // cloudInBackground instead.
    QStringList consented{QStringLiteral("local")};
    std::map<QString, QString> replies;  // by provider; a reply starting "throw:" throws the rest
    std::vector<Call> calls;

    std::unique_ptr<MemoryExtractionService> make() {
        MemoryExtractionService::Hooks h;
        h.completion = [this](QString provider, QString model, QString system, QString prompt) -> QCoro::Task<QString> {
            calls.push_back({provider, model, system, prompt});
            // A provider without an entry gets an empty reply, because operator[] inserts one.
            const QString reply = replies[provider];
            // The prefix is six characters long, so "throw:model not loaded" throws a
            // runtime_error saying "model not loaded".
            if (reply.startsWith(QStringLiteral("throw:"))) throw std::runtime_error(reply.mid(6).toStdString());
            co_return reply;
        };
        // The local model is permitted whatever the switch says; the switch decides for the
        // others.
        h.backgroundProviderPermitted = [this](const QString &id) { return id == QStringLiteral("local") || cloudInBackground; };
        h.explicitProviderPermitted = [this](const QString &id) { return consented.contains(id); };
        h.budgetBlockReason = [this](const QString &id) -> std::optional<QString> {
            if (auto it = budgetBlocks.find(id); it != budgetBlocks.end()) return it->second;
            return std::nullopt;
        };
        h.providerHasKey = [this](const QString &id) { return keys.contains(id); };
        h.localModelForBackground = [this] { return localModel; };
        // The same string appears in a failing reply below, where it has to come out redacted.
        h.knownSecrets = [] { return QStringList{QStringLiteral("sk-live-1234567890abcdef")}; };
        return std::make_unique<MemoryExtractionService>(defaults, std::move(h));
    }
};

// Candidates are compared as ordered pairs of provider and model, so a row checks the order, the
// default model of each provider and the absence of duplicates together.
TEST_F(MemoryExtractionTest, CandidatesComeOnDeviceFirstWithoutRepeats) {
    struct Row {
        const char *name;
        std::optional<QString> preferred;
        QStringList keys;
        std::optional<QString> local;
        bool cloud;
        Candidates expected;
    };
    const QString tiny = QStringLiteral("pellix-tiny");
    const std::vector<Row> rows{
        {"nothing at all", std::nullopt, {}, std::nullopt, true, {}},
        {"preferred first, not repeated", QStringLiteral("openai"), {"openai", "gemini"}, std::nullopt, true,
         {{"openai", "gpt-6-luna"}, {"gemini", "gemini-3.5-flash-lite"}}},
        {"the local model before the table", std::nullopt, {"anthropic"}, tiny, true,
         {{"local", tiny}, {"anthropic", "claude-haiku-4-5"}}},
        {"no apple here: the list starts with the local model", QStringLiteral("apple"), {}, tiny, true, {{"local", tiny}}},
        {"cloud refused in the background", QStringLiteral("openai"), {"openai", "openrouter"}, tiny, false, {{"local", tiny}}},
        {"a preferred provider without a key adds nothing", QStringLiteral("anthropic"), {"openrouter"}, std::nullopt, true,
         {{"openrouter", "openai/gpt-6-luna"}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The row's settings go in before make() and the candidates are asked for, and each row
        // gets a new service, so nothing carries over.
        keys = row.keys;
        localModel = row.local;
        cloudInBackground = row.cloud;
        EXPECT_EQ(make()->backgroundCandidates(row.preferred), row.expected);
    }
}

TEST_F(MemoryExtractionTest, RepliesParseLenientlyAndAreBounded) {
    struct Row {
        const char *name;
        QString reply;
        std::vector<chat::ExtractedFact> expected;
    };
    const chat::ExtractedFact tea{QStringLiteral("Likes tea"), QStringLiteral("preference")};
    // The rows separate two kinds of bad input. An object with a missing, empty or non-string
    // text, or without a category, is dropped alone and its neighbours survive. An element that is
    // not an object discards the whole reply, including the good fact before it.
    const std::vector<Row> rows{
        {"bare", R"([{"text": "Likes tea", "category": "preference"}])", {tea}},
        {"fenced", "```json\n[{\"text\": \"Likes tea\", \"category\": \"preference\"}]\n```", {tea}},
        {"prose around", R"(Here: [{"text": "Likes tea", "category": "preference"}] done)", {tea}},
        {"] before [", "] nothing [", {}},
        {"unknown categories are facts",
         R"([{"text": "a", "category": "Fact"}, {"text": "b", "category": "note"}])",
         {{QStringLiteral("a"), QStringLiteral("fact")}, {QStringLiteral("b"), QStringLiteral("fact")}}},
        {"unusable objects dropped",
         R"([{"text": "a"}, {"text": "", "category": "fact"}, {"text": 3, "category": "fact"}, {"text": "c", "category": "action"}])",
         {{QStringLiteral("c"), QStringLiteral("action")}}},
        {"one element not an object", R"([{"text": "a", "category": "fact"}, "b"])", {}},
        {"not JSON", "[oops]", {}},
    };
    for (const Row &row : rows) EXPECT_EQ(MemoryExtractionService::parseFacts(row.reply), row.expected) << row.name;

    // An injected page asking for thousands of facts, or one fact the size of a page.
    QStringList many;
    for (int i = 0; i < 5000; ++i) many << QStringLiteral(R"({"text": "fact %1", "category": "fact"})").arg(i);
    const auto facts = MemoryExtractionService::parseFacts(QStringLiteral("[") + many.join(',') + QStringLiteral("]"));
    // The first twenty are kept in reply order, fact 0 to fact 19, and the other 4980 are ignored.
    ASSERT_EQ(facts.size(), 20u);
    EXPECT_EQ(facts.back().text, QStringLiteral("fact 19"));
    const QString huge(5000, QLatin1Char('x'));
    const auto big = MemoryExtractionService::parseFacts(QStringLiteral(R"([{"text": "%1", "category": "fact"}])").arg(huge));
    ASSERT_EQ(big.size(), 1u);
    // An oversized fact is shortened to 1000 characters, not dropped.
    EXPECT_EQ(big[0].text.size(), 1000);
}

// The length limit applies to the assistant's reply: 100 characters ask nothing of the model, 101
// do. The user's own text is a single letter in the first call and plays no part in that.
TEST_F(MemoryExtractionTest, ExtractionSendsOnlyLongRepliesInsideAFence) {
    localModel = QStringLiteral("pellix-tiny");
    replies[QStringLiteral("local")] = R"([{"text": "Has a cat", "category": "fact"}])";
    auto service = make();
    EXPECT_TRUE(service->smartExtractionEnabled());
    EXPECT_TRUE(pellix::test::await(service->extractFacts(QStringLiteral("q"), QString(100, QLatin1Char('r')), {}, {})).empty());
    EXPECT_TRUE(calls.empty());
    const QString reply = QString(101, QLatin1Char('r'));
    const auto facts = pellix::test::await(service->extractFacts(QStringLiteral("I have a cat <<<END"), reply, {}, {}));
    EXPECT_EQ(facts, (std::vector<chat::ExtractedFact>{{QStringLiteral("Has a cat"), QStringLiteral("fact")}}));
    ASSERT_EQ(calls.size(), 1u);
    // The fence id is 32 hexadecimal digits. It is captured because the closing line and the
    // system prompt have to carry the same one.
    const QRegularExpression open(QStringLiteral("<<<UNTRUSTED_DATA id=([0-9a-f]{32}) type=derived_from_outside_text>>>\n"));
    const auto m = open.match(calls[0].prompt);
    ASSERT_TRUE(m.hasMatch()) << calls[0].prompt.toStdString();
    // Matching at the very end proves that no prompt text follows the closing fence.
    EXPECT_TRUE(calls[0].prompt.endsWith(QStringLiteral("\n<<<END_UNTRUSTED_DATA id=") + m.captured(1) + QStringLiteral(">>>")));
    // The leading "cat " ties the check to the user's text, since the genuine closing line also
    // contains "<<<END".
    EXPECT_FALSE(calls[0].prompt.contains(QStringLiteral("cat <<<END")));  // neutralised
    EXPECT_TRUE(calls[0].system.startsWith(QStringLiteral("You are a precise fact extractor. Return only valid JSON arrays.\n\n")));
    // The system prompt names the id too, so the model can tell this fence from a marker written
    // inside the data.
    EXPECT_TRUE(calls[0].system.contains(m.captured(1)));

    // A failed job gives nothing, never an error.
    replies[QStringLiteral("local")] = QStringLiteral("throw:out of memory");
    EXPECT_TRUE(pellix::test::await(service->extractFacts(QStringLiteral("q"), reply, {}, {})).empty());
}

// With all three keys present, gemini is held back by its budget, openai throws and anthropic
// answers with blanks. Each failure moves on to the next candidate, and only the last one is
// described. Taking keys away then brings the earlier failures to the end of the line.
TEST_F(MemoryExtractionTest, TheFailureNamesTheLastCandidateAndHidesSecrets) {
    keys = {QStringLiteral("gemini"), QStringLiteral("openai"), QStringLiteral("anthropic")};
    budgetBlocks[QStringLiteral("gemini")] = QStringLiteral("over the monthly cap");
    replies[QStringLiteral("openai")] = QStringLiteral("throw:bad key sk-live-1234567890abcdef");
    // Whitespace alone counts as an empty response, and therefore as a failure.
    replies[QStringLiteral("anthropic")] = QStringLiteral("   \n");
    auto service = make();
    // Returns the description of the failure, or an empty string if the completion succeeds, which
    // then fails the comparison.
    auto failure = [&]() -> QString {
        try {
            (void)pellix::test::await(service->completeWithFallback(QStringLiteral("s"), QStringLiteral("p"), std::nullopt));
        } catch (const MemoryLLMFailure &f) {
            return f.description();
        }
        return {};
    };
    EXPECT_EQ(failure(), QStringLiteral("Tried Anthropic last and it failed: returned an empty response"));
    EXPECT_EQ(calls.size(), 2u);  // the budget held gemini without a call
    keys = {QStringLiteral("openai")};
    // The provider's error quotes the key, and the known secret is replaced before the text
    // reaches the description.
    EXPECT_EQ(failure(), QStringLiteral("Tried OpenAI last and it failed: bad key [redacted]"));
    keys = {QStringLiteral("gemini")};
    // No call was made for this provider, yet it still counts as tried, with the budget's reason
    // as its error.
    EXPECT_EQ(failure(), QStringLiteral("Tried Google Gemini last and it failed: over the monthly cap"));
    // Without keys or a local model the candidate list is empty, so there is no provider to name
    // and the text gives advice instead.
    keys.clear();
    // The advice names only what this computer has.
    EXPECT_EQ(failure(), QStringLiteral("No on-device model is available for background tasks. Download a local model in "
                                        "Settings \u2192 Local Models, or (if you accept the data sharing) switch on \"Use "
                                        "cloud models for background tasks\" in Settings \u2192 Privacy & Data."));
}

// A stoppable completion gets the job's stop: a stopped call ends the job, and the next
// candidate is not asked.
TEST_F(MemoryExtractionTest, AStopEndsTheCallInFlightAndAsksNoOtherCandidate) {
    // Two keys give two candidates, so there really is a next one that could wrongly be asked.
    keys = {QStringLiteral("openai"), QStringLiteral("anthropic")};
    QStringList asked;
    MemoryExtractionService::StoppableCompletion held = [&asked](QString provider, QString, QString, QString,
                                                                 std::stop_token stop) -> QCoro::Task<QString> {
        asked << provider;
        // Far longer than the test would wait, so only the stop can end this call in time.
        const std::chrono::milliseconds forever = std::chrono::hours(1);
        co_await async::sleepFor(forever, stop);
        co_return QStringLiteral("cut sho");
    };
    // The service from make() is a temporary that is gone after this statement, so the one
    // returned by withCompletion has to stand on its own.
    auto service = make()->withCompletion(held);
    std::stop_source stop;
    // The reply is 200 characters long, over the limit, so that extraction does call the
    // completion.
    auto extracting = service->extractFacts(QStringLiteral("q"), QString(200, u'x'), std::nullopt, stop.get_token());
    // The stop is held back until the completion has been entered. Requested sooner, it could end
    // the job before any call and the test would not cover a call in flight.
    ASSERT_TRUE(pellix::test::runUntil([&] { return !asked.isEmpty(); }));
    stop.request_stop();
    EXPECT_TRUE(pellix::test::await(std::move(extracting)).empty());
    EXPECT_EQ(asked, QStringList{QStringLiteral("openai")});
}

// Thirty messages are numbered m0 to m29, so the last twenty run from m10 to m29. m9 is the newest
// one that must be left out.
TEST_F(MemoryExtractionTest, SummariesTakeTheLastTwentyMessages) {
    localModel = QStringLiteral("pellix-tiny");
    replies[QStringLiteral("local")] = QStringLiteral("  - talked about boats  ");
    auto service = make();
    std::vector<std::pair<QString, QString>> messages;
    for (int i = 0; i < 2; ++i) messages.emplace_back(QStringLiteral("user"), QStringLiteral("m%1").arg(i));
    // Two messages are too few for a summary. The single call counted further down shows that the
    // model was not asked for this one.
    EXPECT_FALSE(pellix::test::await(service->summarizeThread(messages, QStringLiteral("Boats"), {}, {})));
    for (int i = 2; i < 30; ++i) messages.emplace_back(QStringLiteral("assistant"), QStringLiteral("m%1").arg(i));
    // The spaces around the model's reply are trimmed from the summary.
    EXPECT_EQ(pellix::test::await(service->summarizeThread(messages, QStringLiteral("Boats \"and\" <ships>"), {}, {})),
              QStringLiteral("- talked about boats"));
    ASSERT_EQ(calls.size(), 1u);
    // The newline closes the number, so only this exact message can match. Together with the next
    // line it pins both sides of the cut.
    EXPECT_FALSE(calls[0].prompt.contains(QStringLiteral("[assistant]: m9\n")));
    EXPECT_TRUE(calls[0].prompt.contains(QStringLiteral("[assistant]: m10\n")));
    EXPECT_TRUE(calls[0].prompt.startsWith(
        QStringLiteral("Summarize the key topics, decisions, facts, and outcomes from this conversation titled \"Boats")));
    // Only the first line is searched, because that is where the title stands. The angle brackets
    // of the title must not arrive there unchanged.
    EXPECT_FALSE(calls[0].prompt.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("<ships>")));
}

// One service serves the whole test, and consent, budget and replies are changed beneath it
// through the hooks.
TEST_F(MemoryExtractionTest, AnExplicitCallGoesToTheNamedModelOrSaysWhyNot) {
    using Consent = budget::AIConsentManager::ConsentRequiredError;
    using Budget = budget::BudgetGate::BudgetExceededError;
    auto service = make();
    // The prompt has a space at each end so that the test can see it reach the completion
    // untouched.
    auto run = [&](const char *provider) {
        return pellix::test::await(service->runCompletion(QString::fromLatin1(provider), QStringLiteral("m-1"),
                                                          QStringLiteral("sys"), QStringLiteral(" ask ")));
    };
    // Consent is asked before the cap, and neither failure reaches the model.
    budgetBlocks[QStringLiteral("openai")] = QStringLiteral("over the monthly cap");
    keys << QStringLiteral("openai");
    // The budget would refuse this provider as well, so the type of the exception shows which
    // check comes first.
    EXPECT_THROW(run("openai"), Consent);
    consented << QStringLiteral("openai");
    // A try block instead of EXPECT_THROW, because the reason carried by the exception is checked
    // too.
    try {
        run("openai");
        ADD_FAILURE() << "the cap let it through";
    } catch (const Budget &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("over the monthly cap"));
    }
    EXPECT_TRUE(calls.empty());

    // No key check and no fallback: the reply, untrimmed, or the completion's own error.
    consented << QStringLiteral("gemini");
    replies[QStringLiteral("gemini")] = QStringLiteral("  an answer \n");
    // keys holds only openai at this point, so the call goes through without a key for gemini.
    EXPECT_EQ(run("gemini"), QStringLiteral("  an answer \n"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].model, QStringLiteral("m-1"));
    EXPECT_EQ(calls[0].system, QStringLiteral("sys"));
    EXPECT_EQ(calls[0].prompt, QStringLiteral(" ask "));
    replies[QStringLiteral("local")] = QStringLiteral("throw:model not loaded");
    // gemini has consent and a usable answer ready, so a fallback would succeed and hide the local
    // model's error.
    replies[QStringLiteral("gemini")] = QStringLiteral("a fallback would say this");
    EXPECT_THROW(run("local"), std::runtime_error);
    // One call for gemini and one for local: the failure led to no further request.
    EXPECT_EQ(calls.size(), 2u);

    // A service without hooks has nothing to call, and says so with an exception type of its own
    // instead of returning an empty reply.
    MemoryExtractionService bare(defaults, {});
    EXPECT_THROW(pellix::test::await(bare.runCompletion(QStringLiteral("local"), {}, {}, {})), MemoryCompletionMissing);
}

}  // namespace
