/*
 * Tests how a provider and model are chosen, how a model call ends, and which provider rows are
 * offered. A test fills a Fixture, takes its services() and awaits a coroutine of
 * IntentModelAccess or AIProviderQuery. Most of the service lambdas point back to the fixture and
 * read it when called, so the fixture must outlive the services, and the services must outlive the
 * coroutine that runs on them. The fixture also records key reads and saved usage, and its client
 * the requests, so a test can check what was not done as well as the result.
 */
#include "intents/intententities.h"
#include "intents/intentmodelaccess.h"

#include "providerdefaults/modeldefaults.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace pellix;
using namespace pellix::intents;
using providers::ModelDefaults;
using test::ScriptedLLMClient;

namespace {

struct Fixture {
    std::map<QString, QString> keys;  // a stored item, maybe empty
    QStringList local;
    // Unset lets the call through; a text refuses it and becomes the error's description. budget
    // works the same way.
    std::optional<QString> consent;
    std::optional<QString> budget;
    std::shared_ptr<ScriptedLLMClient> client = std::make_shared<ScriptedLLMClient>();
    // Ids in the order they were asked for, so a test can prove that a choice looked at no key.
    QStringList keyReads;
    // One row for each save, with the provider and its total tokens. A call saved twice shows up
    // as a second row.
    std::vector<std::pair<QString, qint64>> usage;
    std::vector<IntentCustomProvider> custom;
    std::map<QString, QStringList> customModels;  // what each server lists

    IntentModelServices services() {
        IntentModelServices s;
        // A coroutine lambda reads its captures through the closure, which lives in s, so s must
        // stay alive until the task ends. The id is taken by value because a reference could
        // dangle once the coroutine suspends.
        s.keyLookup = [this](QString id) -> QCoro::Task<std::optional<QString>> {
            keyReads << id;
            auto it = keys.find(id);
            if (it == keys.end()) co_return std::nullopt;
            co_return QString(it->second);  // a copy: g++ 12 would move out of the map
        };
        s.downloadedModels = [this] { return local; };
        s.customProviders = [this] { return custom; };
        s.customModels = [this](QString id) -> QCoro::Task<QStringList> {
            auto it = customModels.find(id);
            // A server with no entry lists no models; that is an empty list and not an error.
            co_return it == customModels.end() ? QStringList() : QStringList(it->second);
        };
        s.consentRefusal = [this](const QString &) { return consent; };
        s.budgetRefusal = [this](const QString &) { return budget; };
        // The client is captured as a shared pointer copy, not through this, so it stays alive as
        // long as the callback does.
        s.call = [client = client](QString, QString model, QString system, QString prompt, QString,
                                   std::shared_ptr<llm::TokenCounts> reported, std::stop_token stop) -> QCoro::Task<llm::StreamedText> {
            llm::LLMRequest r;
            r.systemPrompt = system;
            r.model = model;
            r.stream = false;
            r.messages.push_back(llm::LLMMessage{QStringLiteral("user"), prompt, {}, {}, {}, {}});
            auto events = client->stream(r, QString());
            // With endAtStop nothing after the stop event is read. The counts go into reported as
            // they are read, so they are still there when the call later fails or is cut off.
            const llm::StreamedTextOptions options{.endAtStop = true, .keepFailureNoticesApart = true, .reported = reported};
            co_return co_await llm::readStreamedText(std::move(events), stop, options);
        };
        s.saveUsage = [this](const QString &provider, const QString &, const llm::TokenCounts &read) {
            usage.emplace_back(provider, read.totalTokens);
        };
        return s;
    }
};

ProviderModel autoSelect(Fixture &f, bool fast) {
    // Held in a local so that the closures the coroutine runs from last until await() returns.
    const IntentModelServices services = f.services();
    return test::await(IntentModelAccess::autoSelectProvider(services, fast));
}

}  // namespace

TEST(IntentModelAccess, AutomaticChoice) {
    struct Case {
        const char *what;
        std::map<QString, QString> keys;
        QStringList local;
        bool fast;
        ProviderModel expected;
    };
    // An item that is stored but empty doesn't count as a key, so the third case moves on to
    // Anthropic. The fast flag changes the model for OpenAI and OpenRouter, while Anthropic and
    // Gemini give their usual default with it set. With nothing to go on the answer is still
    // OpenAI: choosing never fails here, and a missing key is left for a later step. Local models
    // are taken in list order, the first one winning, and come after a stored key.
    const std::vector<Case> cases{
        {"nothing at all", {}, {}, false, {"openai", ModelDefaults::openAI}},
        {"nothing at all, fast", {}, {}, true, {"openai", ModelDefaults::openAIFast}},
        {"empty OpenAI item is no key", {{"openai", ""}, {"anthropic", "k"}}, {}, true, {"anthropic", ModelDefaults::anthropic}},
        {"gemini before openrouter", {{"openrouter", "k"}, {"gemini", "k"}}, {}, true, {"gemini", ModelDefaults::gemini}},
        {"openrouter fast", {{QStringLiteral("openrouter"), QStringLiteral("k")}}, {}, true, {"openrouter", ModelDefaults::openRouterFast}},
        {"only ollama", {{QStringLiteral("ollama"), QStringLiteral("x")}}, {}, false, {"ollama", "llama3"}},
        {"local models, first", {}, {"tiny-a", "tiny-b"}, true, {"local", "tiny-a"}},
        {"a key beats local models", {{QStringLiteral("openai"), QStringLiteral("k")}}, {"tiny-a"}, false, {"openai", ModelDefaults::openAI}},
    };
    for (const auto &c : cases) {
        // A new fixture for each case, so no key or model carries over from the one before.
        Fixture f;
        f.keys = c.keys;
        f.local = c.local;
        EXPECT_EQ(autoSelect(f, c.fast), c.expected) << c.what;
    }
}

TEST(IntentModelAccess, ResolvePickedProvider) {
    Fixture f;
    // With this key the automatic choice would be OpenAI, so any other provider returned below
    // comes from the pick itself.
    f.keys = {{QStringLiteral("openai"), QStringLiteral("k")}};
    auto resolve = [&](std::optional<QString> provider, std::optional<QString> model, bool fast) {
        const IntentModelServices services = f.services();
        return test::await(IntentModelAccess::resolve(services, provider, model, fast));
    };
    EXPECT_EQ(resolve("apple", std::nullopt, true), (ProviderModel{"apple", "apple-intelligence"}));
    EXPECT_TRUE(f.keyReads.isEmpty()) << "a picked provider reads no key";
    // A model that is given but empty is kept as it is. Only nullopt asks for the provider's
    // default.
    EXPECT_EQ(resolve("anthropic", "", false), (ProviderModel{"anthropic", ""}));
    EXPECT_EQ(resolve("openrouter", std::nullopt, true), (ProviderModel{"openrouter", ModelDefaults::openRouter}))
        << "the picked table never uses fast models";
    // An unknown provider id is passed on unchanged, paired with OpenAI's default model.
    EXPECT_EQ(resolve("somewhere", std::nullopt, false), (ProviderModel{"somewhere", ModelDefaults::openAI}));
    // The two are settled separately: the provider comes from the automatic choice, and the
    // caller's model replaces the default, fast or not.
    EXPECT_EQ(resolve(std::nullopt, "my-model", true), (ProviderModel{"openai", "my-model"}));
    const IntentModelServices localServices = f.services();
    // The pick fails even though a model was named, because the list of downloaded models is
    // empty. This is the one provider here whose resolve can end in an error.
    const auto local = test::await(IntentModelAccess::resolve(localServices, QStringLiteral("local"), QStringLiteral("x"), false));
    ASSERT_FALSE(local);
    EXPECT_EQ(LocalModelUnavailableError::errorDescription(),
              u"No local models are downloaded. Open Pellix \u2192 Settings \u2192 Local Models to download one, or "
              u"choose a different provider.");
    // The services read this field when called, so the same pick now succeeds with the first
    // downloaded model.
    f.local = {"tiny-a"};
    EXPECT_EQ(resolve("local", std::nullopt, false), (ProviderModel{"local", "tiny-a"}));
}

// The user's own servers: picked by id, with the first model the server lists; chosen by
// themselves only when one is set up and no cloud provider has a key.
TEST(IntentModelAccess, CustomProviders) {
    Fixture f;
    // The last field says whether the server is enabled. C-2 isn't, which keeps it out of the
    // automatic choice but not out of reach of a pick by id.
    f.custom = {{"C-1", "Llama box", true}, {"C-2", "Spare", false}};
    // C-2 has no entry, so its model list comes back empty.
    f.customModels = {{"C-1", {"qwen-7b", "phi"}}};
    const IntentModelServices forDefault = f.services();
    EXPECT_EQ(test::await(IntentModelAccess::resolve(forDefault, QStringLiteral("C-1"), std::nullopt, true)),
              (ProviderModel{"C-1", "qwen-7b"}));
    const IntentModelServices forPicked = f.services();
    EXPECT_EQ(test::await(IntentModelAccess::resolve(forPicked, QStringLiteral("C-1"), QStringLiteral("phi"), true)),
              (ProviderModel{"C-1", "phi"}));
    const IntentModelServices forEmpty = f.services();
    EXPECT_EQ(test::await(IntentModelAccess::resolve(forEmpty, QStringLiteral("C-2"), std::nullopt, true)),
              (ProviderModel{"C-2", ""})) << "a server that lists nothing leaves the model to the server";
    EXPECT_EQ(autoSelect(f, true), (ProviderModel{"C-1", "qwen-7b"})) << "the one enabled server";
    // Ollama's item holds an address and not a key, so it doesn't rank with the cloud providers.
    // The order shown here is a cloud key, then the single enabled server, then Ollama.
    f.keys = {{QStringLiteral("ollama"), QStringLiteral("http://127.0.0.1:11434")}};
    EXPECT_EQ(autoSelect(f, true), (ProviderModel{"C-1", "qwen-7b"})) << "before Ollama's address item";
    f.keys = {{QStringLiteral("anthropic"), QStringLiteral("k")}};
    EXPECT_EQ(autoSelect(f, true), (ProviderModel{"anthropic", ModelDefaults::anthropic})) << "a cloud key first";
    f.keys.clear();
    f.custom.push_back({"C-3", "Second box", true});
    EXPECT_EQ(autoSelect(f, false), (ProviderModel{"openai", ModelDefaults::openAI})) << "two servers: neither is the one";
}

TEST(IntentModelAccess, GenerateReadsToStopAndTrims) {
    struct Case {
        const char *what;
        std::vector<llm::LLMEvent> events;
        QString expected;
    };
    // Trimming is done on the joined text, not on each piece: "  Hello" and " world" become "Hello
    // world", with the inner space kept. Text after the stop never reaches the answer. A reply of
    // nothing but whitespace is a successful, empty answer, so callers who need words have to
    // check for that themselves.
    const std::vector<Case> cases{
        {"leading spaces",
         {ScriptedLLMClient::text("  Hello"), ScriptedLLMClient::text(" world"), ScriptedLLMClient::stop()},
         "Hello world"},
        {"after the stop", {ScriptedLLMClient::text("kept"), ScriptedLLMClient::stop(), ScriptedLLMClient::text(" unread")}, "kept"},
        {"whitespace only", {ScriptedLLMClient::text(" \n\t "), ScriptedLLMClient::stop()}, ""},
    };
    for (const auto &c : cases) {
        Fixture f;
        f.client->replies.push_back({c.events, nullptr, false});
        const IntentModelServices services = f.services();
        const auto answer = test::await(IntentModelAccess::generate(services, "openai", "m", "sys", "hi"));
        ASSERT_TRUE(answer) << c.what;
        EXPECT_EQ(*answer, c.expected) << c.what;
        // One call makes one request.
        ASSERT_EQ(f.client->requests.size(), 1u);
        EXPECT_EQ(f.client->requests[0].systemPrompt, u"sys");
        EXPECT_FALSE(f.client->requests[0].stream);
    }
}

TEST(IntentModelAccess, GenerateFailures) {
    {  // consent and cap refuse before anything is sent
        Fixture f;
        f.consent = QStringLiteral("Allow cloud AI for openai in Settings.");
        const IntentModelServices refusingConsent = f.services();
        auto r = test::await(IntentModelAccess::generate(refusingConsent, "openai", "m", "s", "p"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().description, *f.consent);
        // Cleared so that the cap alone can refuse the second call; otherwise the consent text
        // might come back again.
        f.consent.reset();
        f.budget = QStringLiteral("Monthly budget reached.");
        const IntentModelServices refusingBudget = f.services();
        r = test::await(IntentModelAccess::generate(refusingBudget, "openai", "m", "s", "p"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().description, *f.budget);
        // Covers both calls above, as they share this fixture's client.
        EXPECT_TRUE(f.client->requests.empty());
    }
    {  // a failure notice is no answer
        Fixture f;
        auto notice = ScriptedLLMClient::text(QStringLiteral("Error: invalid API key"));
        // The stream itself ends normally with a stop. This flag alone turns the text into the
        // error's description.
        notice.isFailureNotice = true;
        f.client->replies.push_back({{notice, ScriptedLLMClient::stop()}, nullptr, false});
        const IntentModelServices services = f.services();
        auto r = test::await(IntentModelAccess::generate(services, "openai", "m", "s", "p"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().description, u"Error: invalid API key");
    }
    {  // a stream error ends the call with its text
        Fixture f;
        // The text "part" had already arrived when the stream broke. It isn't returned as a short
        // answer; the result is an error carrying the exception's text.
        f.client->replies.push_back(
            {{ScriptedLLMClient::text("part")}, std::make_exception_ptr(std::runtime_error("connection reset")), false});
        const IntentModelServices services = f.services();
        auto r = test::await(IntentModelAccess::generate(services, "openai", "m", "s", "p"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().description, u"connection reset");
    }
}

// What the provider reported is saved once however the call ends: answered, given up at its
// deadline, stopped by its caller, or cut by a stream error after the counts came.
TEST(IntentModelAccess, GenerateSavesWhatWasReportedHoweverTheCallEnds) {
    // The four ways a call can end. The loop sends the same counts in each, so the expected usage
    // is one row for them all.
    enum class End { answered, deadline, stopped, failed };
    for (const End end : {End::answered, End::deadline, End::stopped, End::failed}) {
        SCOPED_TRACE(int(end));
        Fixture f;
        // An event with counts and no text. It goes first in the reply, so the counts are in
        // before the call ends, whichever way that happens.
        llm::LLMEvent counted;
        counted.extra().promptTokens = 10;
        counted.extra().completionTokens = 5;
        counted.extra().totalTokens = 15;
        ScriptedLLMClient::Reply reply{{counted, ScriptedLLMClient::text("part")}, nullptr, false};
        if (end == End::answered) reply.events.push_back(ScriptedLLMClient::stop());
        // The reply sends its events and then stays open without a stop, so the deadline or the
        // caller has to end the call.
        if (end == End::deadline || end == End::stopped) reply.hold = true;
        if (end == End::failed) reply.error = std::make_exception_ptr(std::runtime_error("connection reset"));
        f.client->replies.push_back(reply);
        IntentModelServices services = f.services();
        // 50 ms runs out while the reply is held. The other endings get a minute, so that the
        // deadline can't be what ends them.
        services.callDeadline = end == End::deadline ? std::chrono::milliseconds(50) : std::chrono::minutes(1);
        std::stop_source stop;
        // A QCoro task starts running when it is created, so the call is under way before it is
        // awaited. That is what lets the stop below arrive in the middle of it.
        auto generating = IntentModelAccess::generate(services, "anthropic", "m", "s", "p", {}, stop.get_token());
        if (end == End::stopped) {
            // Waits until the client is holding the reply open, and the short spin after it gives
            // the reader time to take in the counts. A stop requested earlier could end the call
            // with nothing to save.
            ASSERT_TRUE(test::runUntil([&] { return !f.client->held.empty(); }));
            test::spinFor(std::chrono::milliseconds(20));
            stop.request_stop();
        }
        const auto r = test::await(std::move(generating));
        // For a stopped call the result itself isn't checked, just the usage below.
        if (end != End::stopped) {
            EXPECT_EQ(r.has_value(), end == End::answered);
        }
        // 15 is the reported total, 10 prompt and 5 completion tokens. Comparing the whole list
        // rules out both a lost save and a second one.
        EXPECT_EQ(f.usage, (std::vector<std::pair<QString, qint64>>{{"anthropic", 15}}));
    }
}

TEST(AIProviderQuery, EntitiesAndSuggestions) {
    auto ids = [](const std::vector<AIProviderEntity> &rows) {
        QStringList out;
        for (const auto &r : rows) out << r.id;
        return out;
    };
    // Rows come back in the built-in order and not in the order asked for. The repeated openai
    // gives one row, and my-custom gives none because no custom servers were passed.
    EXPECT_EQ(ids(AIProviderQuery::entities({"local", "openai", "my-custom", "openai"})), (QStringList{"openai", "local"}));
    EXPECT_TRUE(AIProviderQuery::entities({"apple"}).empty()) << "no counterpart on this system";
    Fixture none;
    const IntentModelServices noneServices = none.services();
    EXPECT_EQ(ids(test::await(AIProviderQuery::suggestedEntities(noneServices))),
              (QStringList{"openai", "anthropic", "gemini", "openrouter", "ollama", "local"}));
    Fixture some;
    some.keys = {{"gemini", "k"}, {"ollama", ""}};  // an empty item still counts
    const IntentModelServices someServices = some.services();
    // Providers with a stored item move to the front, in built-in order among themselves, and the
    // rest follow. An empty item is enough here, whereas the automatic choice passes over an empty
    // OpenAI item.
    EXPECT_EQ(ids(test::await(AIProviderQuery::suggestedEntities(someServices))),
              (QStringList{"gemini", "ollama", "openai", "anthropic", "openrouter", "local"}));
    // Index 4 is Ollama's place in the built-in order: openai, anthropic, gemini, openrouter,
    // ollama, local.
    EXPECT_EQ(AIProviderQuery::display(AIProviderEntity::allProviders()[4]),
              (IntentEntityDisplay{"ollama", "Ollama", "", "desktopcomputer"}));

    // The user's servers, by id or by name as the model picker shows it (any case), after the
    // built-in rows.
    const std::vector<IntentCustomProvider> custom{{"C-1", "Llama box", true}, {"C-2", "Spare", false}};
    // Four inputs give three rows: "llama BOX" matches the name without regard to case, C-1 is the
    // same server's id, and a server is listed once.
    EXPECT_EQ(ids(AIProviderQuery::entities({"llama BOX", "openai", "C-2", "C-1"}, custom)), (QStringList{"openai", "C-1", "C-2"}));
    EXPECT_EQ(AIProviderQuery::entities({"Spare"}, custom).at(0).displayName, u"Spare");
    Fixture withServers;
    withServers.custom = custom;
    // The disabled C-2 is suggested as well; being enabled matters to the automatic choice but not
    // to this list.
    const IntentModelServices serverServices = withServers.services();
    EXPECT_EQ(ids(test::await(AIProviderQuery::suggestedEntities(serverServices))),
              (QStringList{"openai", "anthropic", "gemini", "openrouter", "ollama", "local", "C-1", "C-2"}));
}

// A paid call takes its turn before the cap is read and holds it past its usage's save, so the
// next caller's cap check counts it; a turn not given (stopped) sends nothing.
TEST(IntentModelAccess, GenerateHoldsItsPaidTurnFromTheCapCheckToTheSave) {
    for (const bool given : {true, false}) {
        Fixture f;
        // One log for the callbacks below, so a single comparison shows their order relative to
        // each other.
        QStringList events;
        // Here the stop event itself carries the counts, so they must be taken from it even though
        // reading ends there.
        auto counted = ScriptedLLMClient::stop();
        counted.extra().totalTokens = 15;
        f.client->replies.push_back({{ScriptedLLMClient::text("ok"), counted}, nullptr, false});
        auto s = f.services();
        // The outer optional says whether the turn was given. The shared pointer inside is the
        // turn itself, held for as long as a copy of it exists.
        s.paidTurn = [&events, given](QString, std::stop_token) -> QCoro::Task<std::optional<std::shared_ptr<void>>> {
            events << QStringLiteral("turn");
            if (!given) co_return std::nullopt;
            // The value of the int is never used. The pointer is there for its deleter, which logs
            // the moment the last holder lets go; the cast is needed because a void pointer can't
            // be deleted.
            co_return std::shared_ptr<void>(new int(0), [&events](void *p) {
                events << QStringLiteral("released");
                delete static_cast<int *>(p);
            });
        };
        // Replaces the fixture's version to log when the cap is read, and refuses nothing.
        s.budgetRefusal = [&events](const QString &) -> std::optional<QString> {
            events << QStringLiteral("cap");
            return std::nullopt;
        };
        s.saveUsage = [&events](const QString &, const QString &, const llm::TokenCounts &) { events << QStringLiteral("saved"); };
        const auto r = test::await(IntentModelAccess::generate(s, "openai", "m", "s", "p"));
        if (given) {
            EXPECT_EQ(r.value_or(QString()), u"ok");
            // Were "released" before "saved", a waiting caller could read the cap without this
            // call's 15 tokens. Were "cap" before "turn", this call could miss the usage of the
            // one ahead of it.
            EXPECT_EQ(events, (QStringList{"turn", "cap", "saved", "released"}));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().description, IntentModelAccess::stoppedFailure());
            // Without a turn the cap isn't read, no usage is saved, and there is nothing to
            // release.
            EXPECT_EQ(events, QStringList{"turn"});
            EXPECT_TRUE(f.client->requests.empty());
        }
    }
}
