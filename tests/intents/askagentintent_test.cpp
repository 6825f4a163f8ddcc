/*
 * Runs AskAgentIntent::perform against a store in a temporary directory, a scripted model client
 * and a memory that records what it is given. ask() first passes the values through
 * IntentParameterReader, so they meet the declaration's checks, and then performs the intent with
 * services() built over the fixture's fields. A test sets keys, scripted replies or a chat before
 * ask(), and afterwards looks at the result, client->requests, memory.stored and the chat's
 * messages.
 */
#include "intents/askagentintent.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"
#include "recordingmemory.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace pellix;
using namespace pellix::intents;
using test::ScriptedLLMClient;

namespace {

struct Ask : ::testing::Test {
    // Comes first so that the directory is removed last, after the context and then the container
    // opened inside it are gone.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::map<QString, QString> keys;
    QStringList local;
    // The spaces around the text are deliberate: the tests expect "The answer.", so they also show
    // that the reply is trimmed.
    std::shared_ptr<ScriptedLLMClient> client = std::make_shared<ScriptedLLMClient>(QStringLiteral(" The answer. "));
    test::RecordingMemory memory;

    void SetUp() override {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        context = std::move(*container->makeContext());
    }
    AskAgentIntent::Services services() {
        AskAgentIntent::Services s;
        s.model.keyLookup = [this](QString id) -> QCoro::Task<std::optional<QString>> {
            auto it = keys.find(id);
            // No stored item gives nullopt, which is not the same as an item holding an empty
            // text.
            if (it == keys.end()) co_return std::nullopt;
            co_return QString(it->second);  // a copy: g++ 12 would move out of the map
        };
        s.model.downloadedModels = [this] { return local; };
        s.model.call = [client = client](QString, QString model, QString system, QString prompt, QString,
                                         std::shared_ptr<llm::TokenCounts> reported, std::stop_token stop) -> QCoro::Task<llm::StreamedText> {
            llm::LLMRequest r;
            r.systemPrompt = system;
            r.model = model;
            r.messages.push_back(llm::LLMMessage{QStringLiteral("user"), prompt, {}, {}, {}, {}});
            auto events = client->stream(r, QString());
            // Reading ends at the stop event, a failure notice is kept out of the answer text, and
            // token counts go into the object the caller shares through reported.
            const llm::StreamedTextOptions options{.endAtStop = true, .keepFailureNoticesApart = true, .reported = reported};
            co_return co_await llm::readStreamedText(std::move(events), stop, options);
        };
        s.memory = &memory;
        s.context = context.get();
        // A fixed clock, so nothing the intent stamps depends on when the test runs.
        s.nowMs = [] { return qint64(1'700'000'000'000); };
        return s;
    }
    IntentResult ask(QVariantMap values) {
        // insert() replaces an existing entry, so each call asks this same question even if a test
        // puts its own prompt in values.
        values.insert(QStringLiteral("prompt"), QStringLiteral("What is BM25?"));
        auto read = IntentParameterReader::read(*intentDeclaration(AskAgentIntent::typeName), values);
        EXPECT_TRUE(read);
        // await() is in the same full expression as services(), so the temporary Services lives
        // until the coroutine has finished. The lambda coroutines in it read their captures from
        // closures that must still exist then.
        return test::await(AskAgentIntent::perform(*read, services()));
    }
    // An empty useMemory leaves the chat without a setting of its own. The thread is saved at once
    // so that the intent can find it by the id T-1.
    std::shared_ptr<store::ChatThread> chat(std::optional<bool> useMemory) {
        auto t = store::ChatThread::make();
        t->setId(QStringLiteral("T-1"));
        t->setTitle(QStringLiteral("Trip"));
        t->setUseMemory(useMemory);
        context->insert(t);
        EXPECT_TRUE(context->save());
        return t;
    }
};

}  // namespace

// With no key and no local model the automatic choice falls back to OpenAI, and it is the missing
// key that then ends the call.
TEST_F(Ask, KeysAndProviders) {
    // The provider as Settings names it, never its id.
    EXPECT_EQ(ask({}), IntentResult::failure("No API key for OpenAI. Open Pellix to configure."));
    for (const auto &[id, name] : {std::pair{"gemini", "Google Gemini"}, std::pair{"openrouter", "OpenRouter"}})
        EXPECT_EQ(ask({{"provider", QString::fromLatin1(id)}}),
                  IntentResult::failure(QStringLiteral("No API key for %1. Open Pellix to configure.").arg(QLatin1String(name))));
    // The missing key was noticed before anything went to the client.
    EXPECT_TRUE(client->requests.empty());
    for (const char *keyless : {"ollama", "apple"}) {
        EXPECT_EQ(ask({{"provider", QString::fromLatin1(keyless)}}).value, u"The answer.") << keyless;
    }
    // local is empty here, so naming a model doesn't help; the reason comes after the general "AI
    // request failed: " prefix.
    EXPECT_EQ(ask({{"provider", QStringLiteral("local")}, {"modelName", QStringLiteral("m")}}),
              IntentResult::failure(QStringLiteral("AI request failed: ") + LocalModelUnavailableError::errorDescription()));
    keys[QStringLiteral("anthropic")] = QStringLiteral("k");
    // The two keyless calls above left their requests behind. Clearing them makes requests[0] the
    // next call's.
    client->requests.clear();
    // A null QString still counts as a given, empty text, so it wins over the style. Leaving the
    // key out, as the next call does, lets the style apply.
    EXPECT_EQ(ask({{"customSystemPrompt", QString()}, {"style", QStringLiteral("technical")}}).value, u"The answer.");
    ASSERT_EQ(client->requests.size(), 1u);
    EXPECT_EQ(client->requests[0].systemPrompt, u"") << "an empty custom prompt overrides the style";
    ask({{"style", QStringLiteral("friendly")}});
    EXPECT_EQ(client->requests[1].systemPrompt,
              u"You are a helpful AI assistant. Be warm, friendly, and conversational. Use casual language.");
}

TEST_F(Ask, AFailureNoticeIsNeverAnAnswerNorRemembered) {
    keys[QStringLiteral("openai")] = QStringLiteral("k");
    auto notice = ScriptedLLMClient::text(QStringLiteral("Invalid API key."));
    // The notice arrives as ordinary text and only this flag tells it from an answer. Without it
    // the words would be returned, and remembered since saveToMemory is set.
    notice.isFailureNotice = true;
    client->replies.push_back({{notice, ScriptedLLMClient::stop()}, nullptr, false});
    EXPECT_EQ(ask({{"saveToMemory", true}}), IntentResult::failure("AI request failed: Invalid API key."));
    EXPECT_TRUE(memory.stored.empty());
}

TEST_F(Ask, RemembersAndAppends) {
    keys[QStringLiteral("openai")] = QStringLiteral("k");
    EXPECT_EQ(ask({{"saveToMemory", true}}), IntentResult::same("The answer."));
    ASSERT_EQ(memory.stored.size(), 1u);
    EXPECT_EQ(memory.stored[0].text, u"Q: What is BM25?\nA: The answer.");
    EXPECT_EQ(memory.stored[0].tags, (QStringList{"shortcut", "ask"}));
    EXPECT_EQ(memory.stored[0].category, u"chat");
    EXPECT_EQ(memory.stored[0].agentName, u"Siri Shortcut");
    // No thread was passed, so the memory belongs to no chat.
    EXPECT_FALSE(memory.stored[0].threadId);

    auto thread = chat(false);  // memory off: appended, not remembered, and the dialogue says so
    const auto r = ask({{"saveToMemory", true}, {"thread", QStringLiteral("T-1")}});
    EXPECT_EQ(r.value, u"The answer.");
    EXPECT_EQ(r.dialog, u"The answer.\n\nNot saved to memory: the chat this was added to has memory off.");
    // Still the one entry from the first ask: the chat's setting overrides saveToMemory.
    EXPECT_EQ(memory.stored.size(), 1u);
    const auto messages = thread->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->content(), u"What is BM25?");
    EXPECT_EQ(messages[1]->content(), u"The answer.");
    EXPECT_EQ(messages[1]->providerType(), u"openai");
    EXPECT_EQ(messages[1]->agentName(), u"Siri Shortcut");
    // No counts were reported, so the total stays unset instead of becoming zero.
    EXPECT_FALSE(messages[1]->totalTokens());

    EXPECT_EQ(ask({{"thread", QStringLiteral("GONE")}}), IntentResult::same("The answer.")) << "a missing chat is no error";
}
