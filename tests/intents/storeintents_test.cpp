// The store-backed queries and the intents that read agents and chats, over a real store file.
#include "intents/askspecificagentintent.h"
#include "intents/exportchatintent.h"
#include "intents/intentdeclaration.h"
#include "intents/intententities.h"

#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"
#include "recordingmemory.h"
#include "scriptedcall.h"
#include "support/qtprinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::intents;
using test::ScriptedLLMClient;

namespace {

// Takes seconds since the epoch; the store counts in microseconds.
store::Date at(qint64 seconds) { return store::fromMicroseconds(seconds * 1'000'000); }

// Each test gets its own store file in a fresh temporary directory. The order of the members
// matters: they are destroyed from last to first, so the context goes before its container, and
// the directory is removed after both.
struct StoreIntents : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    bool locked = false;
    QStringList gated;
    test::RecordingMemory memory;
    // The blanks around the text are deliberate: the tests expect "A ranking function.", so the
    // answer has to be trimmed on its way out.
    std::shared_ptr<ScriptedLLMClient> client = std::make_shared<ScriptedLLMClient>(QStringLiteral(" A ranking function. "));
    std::vector<QString> providersAsked;
    // Empty means that consent is given. A text is the refusal the intent must report.
    std::optional<QString> consentMissing;

    void SetUp() override {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        context = std::move(*container->makeContext());
    }
    // Notes the caller's type name before checking the lock, so refused calls are listed too. The
    // lambda captures this and reads locked at call time, so a test may lock after building the
    // services.
    std::function<std::optional<IntentError>(const QString &)> gate() {
        return [this](const QString &type) -> std::optional<IntentError> {
            gated << type;
            if (locked) return IntentError{IntentError::Kind::locked, QStringLiteral("Unlock Pellix to use this.")};
            return std::nullopt;
        };
    }
    StoreQueryServices queries() { return {gate(), context.get(), {QStringLiteral("en_US"), QStringLiteral("UTC")}}; }

    // Only inserts the chat. The test calls save() once its rows are complete.
    std::shared_ptr<store::ChatThread> chat(const QString &id, const QString &title, qint64 createdSeconds) {
        auto t = store::ChatThread::make();
        t->setId(id);
        t->setTitle(title);
        t->setCreatedAt(at(createdSeconds));
        context->insert(t);
        return t;
    }
    // Returns the message so that a test can set further fields, such as an archived branch or a
    // provider, before saving.
    std::shared_ptr<store::ChatMessage> message(const std::shared_ptr<store::ChatThread> &t, store::MessageRole role,
                                                const QString &content, qint64 createdSeconds) {
        auto m = store::ChatMessage::make();
        m->setRole(role);
        m->setContent(content);
        m->setCreatedAt(at(createdSeconds));
        context->insert(m);
        m->setThread(t);
        return m;
    }
    void agent(const QString &id, const QString &name, const QString &provider, const QString &systemPrompt,
               const QString &model = QStringLiteral("agent-model")) {
        auto a = store::AgentProfile::make();
        a->setId(id);
        a->setName(name);
        a->setProviderId(provider);
        a->setSystemPrompt(systemPrompt);
        a->setModel(model);
        a->setAvatarSystemImage(QStringLiteral("brain"));
        context->insert(a);
    }
    // ASSERT_TRUE needs a function that returns void. On failure it marks the test as failed but
    // leaves only this helper, not the test that called it.
    void save() { ASSERT_TRUE(context->save()); }

    AskSpecificAgentIntent::Services agentServices() {
        AskSpecificAgentIntent::Services s;
        s.gate = gate();
        // The provider is ignored here, so a refusal applies to whichever one the agent uses.
        s.model.consentRefusal = [this](const QString &) { return consentMissing; };
        s.model.call = test::scriptedCall(client, &providersAsked);
        s.memory = &memory;
        s.context = context.get();
        return s;
    }
    // Sends the values through the declaration's reader, as a real run would, and then waits for
    // the coroutine. The outer expected carries errors such as the lock, while a failed model
    // request comes back inside it as an IntentResult.
    std::expected<IntentResult, IntentError> askAgent(QVariantMap values) {
        auto read = IntentParameterReader::read(*intentDeclaration(AskSpecificAgentIntent::typeName), values);
        EXPECT_TRUE(read) << (read ? QString() : read.error().message).toStdString();
        return test::await(AskSpecificAgentIntent::perform(*read, agentServices()));
    }
    // Exporting returns directly, so nothing is awaited here.
    std::expected<IntentResult, IntentError> exportChat(QVariantMap values) {
        auto read = IntentParameterReader::read(*intentDeclaration(ExportChatIntent::typeName), values);
        EXPECT_TRUE(read);
        ExportChatIntent::Services s{gate(), context.get(), {}};
        // A fixed export time makes two exports of the same chat comparable character by
        // character.
        s.transcript.exportedAt = at(1'700'000'000);
        s.transcript.dates = {QStringLiteral("en_US"), QStringLiteral("UTC")};
        return ExportChatIntent::perform(*read, s);
    }
};

QStringList ids(const std::vector<ChatThreadEntity> &rows) {
    QStringList out;
    for (const auto &r : rows) out << r.id;
    return out;
}

}  // namespace

TEST_F(StoreIntents, ChatQueryOffersTheTwentyNewestAndCountsTheLiveBranch) {
    // 25 chats, each created a day after the one before, so C24 is the newest. Taking twenty from
    // there ends at C5.
    for (int i = 0; i < 25; ++i) chat(QStringLiteral("C%1").arg(i), QStringLiteral("Chat %1").arg(i), 1'700'000'000 + i * 86'400);
    save();
    const auto suggested = ChatThreadQuery::suggestedEntities(queries());
    ASSERT_TRUE(suggested);
    ASSERT_EQ(suggested->size(), 20u);
    EXPECT_EQ(suggested->front().id, u"C24");
    EXPECT_EQ(suggested->back().id, u"C5");

    auto branched = chat(QStringLiteral("B"), QStringLiteral("Branched"), 1'600'000'000);
    for (int i = 0; i < 3; ++i) message(branched, store::MessageRole::user, QStringLiteral("live"), 1'600'000'000 + i);
    // These two messages belong to an archived branch. They must not be counted, so the chat below
    // reports 3 messages and not 5.
    for (int i = 0; i < 2; ++i)
        message(branched, store::MessageRole::assistant, QStringLiteral("old"), 1'600'000'100 + i)
            ->setArchivedBranchId(QStringLiteral("BR"));
    save();
    // Newest first, each once, unknown ids dropped.
    const auto picked = ChatThreadQuery::entities(queries(), {"B", "GONE", "C3", "B"});
    ASSERT_TRUE(picked);
    // C3 was created in November 2023 and B in September 2020, so C3 comes first although B was
    // asked for first, and twice.
    EXPECT_EQ(ids(*picked), (QStringList{"C3", "B"}));
    EXPECT_EQ(picked->back().messageCount, 3);
    // 1'600'000'000 seconds falls on 13 September 2020 in UTC, which en_US writes as 9/13/20 in
    // its short form.
    EXPECT_EQ(ChatThreadQuery::display(picked->back(), queries().dates),
              (IntentEntityDisplay{"B", "Branched", QStringLiteral("3 messages \u00B7 9/13/20"), ""}));
    // One message reads in the singular.
    auto single = picked->back();
    // Changing the copied entity is enough, since the subtitle is made from its fields and the
    // date settings without another look at the store.
    single.messageCount = 1;
    EXPECT_EQ(ChatThreadQuery::subtitle(single, queries().dates), QStringLiteral("1 message \u00B7 9/13/20"));
}

// The subtitle names the provider as chat settings do, a custom one by its name in the store.
TEST_F(StoreIntents, AgentQueryInStoreOrderWithTheProvidersNameAsSubtitle) {
    // Inserted so that neither the ids nor the names are in sorted order. The expected list below
    // is then the order of insertion and cannot come from sorting by either.
    agent("A2", "Writer", "anthropic", "");
    agent("A1", "Coder", "openai", "");
    agent("A3", "Lab", "lab-1", "");
    // No provider with this id exists, neither built in nor in the store, so the subtitle falls
    // back to the id itself.
    agent("A4", "Old", "gone-2", "");
    context->insert(store::CustomProvider::make(QStringLiteral("lab-1"), QStringLiteral("Lab box"),
                                                QStringLiteral("http://127.0.0.1:9/v1"), true, store::fromMicroseconds(0)));
    save();
    const auto all = AgentQuery::suggestedEntities(queries());
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 4u);
    EXPECT_EQ(AgentQuery::display((*all)[0]), (IntentEntityDisplay{"A2", "Writer", "Anthropic", "brain"}));
    EXPECT_EQ(AgentQuery::display((*all)[1]).subtitle, u"OpenAI");
    EXPECT_EQ(AgentQuery::display((*all)[2]).subtitle, u"Lab box");
    EXPECT_EQ(AgentQuery::display((*all)[3]).subtitle, u"gone-2");
    const auto picked = AgentQuery::entities(queries(), {"A1", "NONE", "A1"});
    ASSERT_TRUE(picked);
    // The repeated A1 yields one entity and the unknown id none, with no error for either.
    ASSERT_EQ(picked->size(), 1u);
    EXPECT_EQ(picked->front().name, u"Coder");
}

TEST_F(StoreIntents, LockedQueriesAndIntentsRefuseBeforeReading) {
    agent("A1", "Coder", "openai", "");
    save();
    locked = true;
    EXPECT_EQ(AgentQuery::suggestedEntities(queries()).error().kind, IntentError::Kind::locked);
    EXPECT_EQ(AgentQuery::entities(queries(), {"A1"}).error().kind, IntentError::Kind::locked);
    EXPECT_EQ(ChatThreadQuery::suggestedEntities(queries()).error().kind, IntentError::Kind::locked);
    // A1 is an agent and not a chat, yet the answer is still the lock: the gate comes before any
    // lookup.
    EXPECT_EQ(ChatThreadQuery::entities(queries(), {"A1"}).error().kind, IntentError::Kind::locked);
    EXPECT_EQ(askAgent({{"agent", "A1"}, {"prompt", "Q"}}).error().kind, IntentError::Kind::locked);
    EXPECT_EQ(exportChat({}).error().kind, IntentError::Kind::locked);
    // The refused question never reached the model.
    EXPECT_TRUE(client->requests.empty());
    // One gate call for each run. Both functions of a query report the query's own name, so each
    // query name appears twice.
    EXPECT_EQ(gated, (QStringList{"AgentQuery", "AgentQuery", "ChatThreadQuery", "ChatThreadQuery",
                                  "AskSpecificAgentIntent", "ExportChatIntent"}));
}

TEST_F(StoreIntents, AskAnAgentSendsItsPromptStyleAndModel) {
    agent("A1", "Terse", "openai", "You are terse.");
    // Shares its name with A1 but has another provider, prompt and model. Choosing by name could
    // pick up the wrong one, so the requests below must show A1's values.
    agent("A2", "Terse", "anthropic", "Other.", "other-model");  // same name, another id
    save();
    // Each case adds optional values to the same question. A style is appended to the agent's
    // prompt after a blank line, and without one the prompt goes out unchanged. An empty model
    // override counts as given: an empty model is sent, not the agent's own.
    struct Case {
        QVariantMap extra;
        QString system, model;
    } cases[] = {
        {{{"styleOverride", "friendly"}},
         "You are terse.\n\nAdditional instruction: Be warm, friendly, and conversational. Use casual language.",
         "agent-model"},
        {{}, "You are terse.", "agent-model"},
        {{{"modelOverride", ""}}, "You are terse.", ""},
    };
    for (const auto &c : cases) {
        // Emptied for each case, so that index 0 below is the request of this case.
        client->requests.clear();
        QVariantMap values = c.extra;
        values.insert("agent", "A1");
        values.insert("prompt", "What is BM25?");
        EXPECT_EQ(*askAgent(values), IntentResult::same("A ranking function."));
        ASSERT_EQ(client->requests.size(), 1u);
        EXPECT_EQ(client->requests[0].systemPrompt, c.system);
        EXPECT_EQ(client->requests[0].model, c.model);
        EXPECT_EQ(client->requests[0].messages[0].content, u"What is BM25?");
    }
    // providersAsked is not cleared between cases, so it holds one entry for each of the three.
    EXPECT_EQ(providersAsked, (std::vector<QString>(3, "openai")));
    // Without saveToMemory an answer is returned but not remembered.
    EXPECT_TRUE(memory.stored.empty());
}

TEST_F(StoreIntents, AskAnAgentRemembersOnlyAnAnswer) {
    agent("A1", "Research Bot", "openai", "");
    save();
    EXPECT_EQ(*askAgent({{"agent", "A1"}, {"prompt", "What is BM25?"}, {"saveToMemory", true}}),
              IntentResult::same("A ranking function."));
    ASSERT_EQ(memory.stored.size(), 1u);
    const auto &m = memory.stored[0];
    // The stored text joins the agent's name, the question and the trimmed answer, so the memory
    // can be understood without the chat.
    EXPECT_EQ(m.text, u"[Research Bot] Q: What is BM25?\nA: A ranking function.");
    // The agent's name is lowercased as a tag, while agentName below keeps its spelling.
    EXPECT_EQ(m.tags, (QStringList{"shortcut", "agent", "research bot"}));
    EXPECT_EQ(m.category, u"chat");
    EXPECT_EQ(m.agentName, u"Research Bot");
    EXPECT_FALSE(m.threadId);
    // An exact comparison works here because 0.5 has an exact binary form.
    EXPECT_EQ(m.importance, 0.5f);
    EXPECT_TRUE(m.isUserCreated);
    EXPECT_FALSE(m.isPinned);

    auto notice = ScriptedLLMClient::text(QStringLiteral("Invalid API key."));
    // The notice arrives as ordinary streamed text, and only this flag tells it from an answer.
    // The scripted call asks for such notices to be kept apart, which lets the intent report a
    // failure instead of returning the text as a reply.
    notice.isFailureNotice = true;
    client->replies.push_back({{notice, ScriptedLLMClient::stop()}, nullptr, false});
    EXPECT_EQ(*askAgent({{"agent", "A1"}, {"prompt", "Q"}, {"saveToMemory", true}}),
              IntentResult::failure("Agent request failed: Invalid API key."));
    // Still set for the rest of the test, including the question to the unknown agent below.
    consentMissing = QStringLiteral("Allow OpenAI first.");
    EXPECT_EQ(*askAgent({{"agent", "A1"}, {"prompt", "Q"}, {"saveToMemory", true}}),
              IntentResult::failure("Agent request failed: Allow OpenAI first."));
    EXPECT_EQ(memory.stored.size(), 1u) << "a failure is never remembered";

    // Cleared so that the check for an empty list speaks only of the next question.
    client->requests.clear();
    // Consent is still missing at this point, yet the message is about the agent: the agent is
    // looked up before consent is checked.
    EXPECT_EQ(*askAgent({{"agent", "GONE"}, {"prompt", "Q"}}), IntentResult::failure("Agent 'GONE' not found."));
    EXPECT_TRUE(client->requests.empty());
}

TEST_F(StoreIntents, ExportPicksTheNewestChatAndNamesWhatItExported) {
    // An empty store and an unknown id are normal results with a message, not errors.
    EXPECT_EQ(*exportChat({}), IntentResult::same("No chat found."));
    EXPECT_EQ(*exportChat({{"chat", "GONE"}}), IntentResult::same("No chat found."));
    auto older = chat("OLD", "Older", 1'700'000'000);
    auto newer = chat("NEW", "Trip plans", 1'700'000'100);
    // The older chat holds the latest message by far. The export still has to pick "Trip plans",
    // because a chat's own creation time decides which is newest.
    message(older, store::MessageRole::user, "written later", 1'800'000'000);
    message(newer, store::MessageRole::user, "Where to?", 1'700'000'200);
    save();
    const auto markdown = *exportChat({});
    // No format was given, so this also pins markdown as the default.
    EXPECT_EQ(markdown.dialog, u"Exported 'Trip plans' (1 message, markdown)");
    EXPECT_TRUE(markdown.value.contains(u"Where to?"));
    EXPECT_EQ(exportChat({{"chat", "OLD"}, {"format", "text"}})->dialog, u"Exported 'Older' (1 message, text)");
    // A chat without messages can still be exported: the JSON stays complete, with a count of 0
    // and an empty array.
    auto empty = chat("EMPTY", "Nothing", 1'600'000'000);
    save();
    const auto none = *exportChat({{"chat", "EMPTY"}, {"format", "json"}});
    EXPECT_EQ(none.dialog, u"Exported 'Nothing' (0 messages, json)");
    const auto doc = nlohmann::json::parse(none.value.toStdString());
    EXPECT_EQ(doc["message_count"], 0);
    EXPECT_TRUE(doc["messages"].is_array() && doc["messages"].empty());
    EXPECT_EQ(doc["created_at"], "2020-09-13T12:26:40Z");
}

TEST_F(StoreIntents, ExportJsonSortsMessagesAndKeysAndKeepsMetadataOnRequest) {
    auto t = chat("T", "Mixed", 1'700'000'000);
    // Inserted from latest to earliest, so the order of the export can only come from sorting by
    // time.
    auto tool = message(t, store::MessageRole::tool, "tool out", 1'700'000'030);
    auto answer = message(t, store::MessageRole::assistant, "answer", 1'700'000'020);
    // Sets a provider but no model, while the system message below has a model but no provider.
    // Each field must be written or left out on its own.
    answer->setProviderType(QStringLiteral("openai"));
    auto system = message(t, store::MessageRole::system, "sys", 1'700'000'010);
    system->setProviderModel(QString());  // an empty model counts as present
    message(t, store::MessageRole::user, "first", 1'700'000'000);
    save();
    const auto withMeta = *exportChat({{"chat", "T"}, {"format", "json"}});
    const auto doc = nlohmann::json::parse(withMeta.value.toStdString());
    // System and tool messages count as well.
    EXPECT_EQ(doc["message_count"], 4);
    const auto &m = doc["messages"];
    std::vector<std::string> roles, contents;
    for (const auto &o : m) {
        roles.push_back(o["role"]);
        contents.push_back(o["content"]);
    }
    EXPECT_EQ(contents, (std::vector<std::string>{"first", "sys", "answer", "tool out"}));
    // Only the user keeps a role of its own. The tool and system messages are both written as
    // assistant.
    EXPECT_EQ(roles, (std::vector<std::string>{"user", "assistant", "assistant", "assistant"}));
    EXPECT_FALSE(m[0].contains("provider") || m[0].contains("model"));
    EXPECT_TRUE(m[1].contains("model") && !m[1].contains("provider"));
    EXPECT_TRUE(m[2].contains("provider") && !m[2].contains("model"));
    // The answer was created at 1'700'000'020, twenty seconds after the chat, which is 22:13:40 in
    // UTC.
    EXPECT_EQ(m[2]["timestamp"], "2023-11-14T22:13:40Z");
    // Keys sorted at every level.
    EXPECT_LT(withMeta.value.indexOf(u"\"created_at\""), withMeta.value.indexOf(u"\"message_count\""));
    EXPECT_LT(withMeta.value.indexOf(u"\"messages\""), withMeta.value.indexOf(u"\"title\""));
    EXPECT_LT(withMeta.value.indexOf(u"\"content\""), withMeta.value.indexOf(u"\"role\""));

    const auto bare = *exportChat({{"chat", "T"}, {"format", "json"}, {"includeMetadata", false}});
    // Leaving out metadata drops the provider and the model, although two of the messages carry
    // them.
    EXPECT_FALSE(bare.value.contains(u"\"provider\"") || bare.value.contains(u"\"model\""));
    for (const char *format : {"text", "markdown"}) {
        // In these two formats the flag changes nothing, so both exports must be identical.
        EXPECT_EQ(exportChat({{"chat", "T"}, {"format", format}, {"includeMetadata", false}})->value,
                  exportChat({{"chat", "T"}, {"format", format}})->value)
            << format;
    }
}

TEST(IntentDeadline, ASilentModelCallFailsAtItsDeadline) {
    auto client = std::make_shared<ScriptedLLMClient>();
    // The last value keeps the stream open without an answer, so only the deadline can end the
    // call.
    client->replies.push_back({{}, nullptr, true});  // never answers
    IntentModelServices s;
    // Short, so that the test does not wait for the usual deadline.
    s.callDeadline = std::chrono::milliseconds(50);
    bool stopped = false;
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
    // frame. The services that hold it must therefore last until the call is over, as s does here.
    s.call = [client, &stopped](QString, QString, QString, QString, QString, std::shared_ptr<llm::TokenCounts>,
                                std::stop_token stop) -> QCoro::Task<llm::StreamedText> {
        // Runs when a stop is requested on the token passed to the call. It shows that the
        // deadline does more than give up waiting: it also tells the running request to end.
        std::stop_callback seen(stop, [&stopped] { stopped = true; });
        llm::LLMRequest r;
        auto reading = llm::readStreamedText(client->stream(r, {}), stop, {.endAtStop = true});
        co_return co_await std::move(reading);
    };
    const auto r = test::await(IntentModelAccess::generate(s, "openai", "m", "", "Q"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description, IntentModelAccess::deadlineFailure());
    EXPECT_TRUE(stopped) << "the call in flight is stopped";
}
