/*
 * Exercises the step that stands before a voice conversation: it picks the engine, checks consent
 * and budget, builds the runtime and later saves turns and stops everything. The fixture pairs a
 * real store with small services that read its fields when called, so a test can change consent,
 * budget or keys after the step is built. The services also record what was asked of them, which
 * shows how far a start got. Starting finishes on the event loop, so tests wait for runtime() to
 * exist and starting() to be false before they check.
 */
#include "voicemode/voiceconversationstart.h"

#include "context/chatgenerationsettings.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"
#include "support/testsupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::voicemode;
using namespace std::chrono_literals;
using voice::VoiceModeState;

namespace {

// A microphone that opens and never speaks.
class QuietSource final : public voice::VoiceAudioSource {
public:
    // The system channel is made here and not in start(), because systemEvents() returns a
    // reference that must be valid from the beginning. Nothing is sent on it.
    QuietSource() {
        auto [s, stream] = async::AsyncChannel<voice::VoiceSystemEvent>::make();
        m_sender = std::move(s);
        m_system = std::move(stream);
    }
    double sampleRate() const override { return 16000; }
    // Each start makes a new frame channel and keeps its sending end. No frame follows, so a
    // reader waits until stop() finishes the stream.
    QCoro::Task<async::AsyncStream<voice::AudioFrame>> start() override {
        ++*starts;
        auto [s, stream] = async::AsyncChannel<voice::AudioFrame>::make();
        m_frames = std::move(s);
        *open = true;
        co_return std::move(stream);
    }
    void stop() override {
        *open = false;
        // Before the first start there is no channel, hence the check. Finishing the stream lets a
        // waiting reader end.
        if (m_frames) m_frames.finish();
    }
    async::AsyncStream<voice::VoiceSystemEvent> &systemEvents() override { return m_system; }
    // Shared, so a test holding a copy can still read the flag after the source is destroyed.
    std::shared_ptr<bool> open = std::make_shared<bool>(false);
    std::shared_ptr<int> starts = std::make_shared<int>(0);

private:
    async::AsyncSender<voice::AudioFrame> m_frames;
    async::AsyncSender<voice::VoiceSystemEvent> m_sender;
    async::AsyncStream<voice::VoiceSystemEvent> m_system;
};

class NoTranscriber final : public voice::UtteranceTranscribing {
public:
    QCoro::Task<QString> transcribe(std::vector<float>, double) override { co_return QString(); }
};
class NoReplies final : public voice::VoiceReplyStreaming {
public:
    async::AsyncStream<QString> reply(std::vector<voice::VoiceTurn>) const override {
        auto [s, stream] = async::AsyncChannel<QString>::make();
        // Finished at once and empty, so a reader sees a reply without text instead of waiting.
        s.finish();
        return std::move(stream);
    }
};
class NoSpeaker final : public voice::SentenceSpeaking {
public:
    QCoro::Task<void> speak(QString) override { co_return; }
    void stop() override {}
};

// Counts its starts and stops; start() waits a turn, as a real start does.
class CountingRuntime final : public voice::ObservableVoiceRuntime {
public:
    voice::VoiceModeState state() const override { return m_state; }
    std::optional<voice::InterruptionCause> interruption() const override { return std::nullopt; }
    std::optional<QString> errorMessage() const override { return std::nullopt; }
    std::optional<QString> notice() const override { return std::nullopt; }
    const std::vector<voice::VoiceModeLine> &lines() const override { return m_lines; }
    bool isMicrophoneLive() const override { return m_state == VoiceModeState::listening; }
    float inputLevel() const override { return 0; }
    std::optional<QString> pendingConfirmation() const override { return std::nullopt; }
    QString engineName() const override { return QStringLiteral("Counting"); }
    QCoro::Task<void> start() override {
        ++*starts;
        // Goes straight to listening, with no connecting phase in between.
        m_state = VoiceModeState::listening;
        Q_EMIT changed();
        co_return;
    }
    void stop() override {
        ++*stops;
        m_state = VoiceModeState::idle;
    }
    void resume() override {}
    void retry() override {}
    void pause() override {}
    void confirm(bool) override {}
    void headsetButtonPressed() override { ++*presses; }
    // Shared counters, so a test can keep one, or put in its own, and read it after the runtime is
    // gone.
    std::shared_ptr<int> starts = std::make_shared<int>(0), stops = std::make_shared<int>(0),
                         presses = std::make_shared<int>(0);

private:
    VoiceModeState m_state = VoiceModeState::idle;
    std::vector<voice::VoiceModeLine> m_lines;
};

class VoiceConversationStartTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto c = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(c.has_value());
        container = *c;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        agent = store::AgentProfile::make();
        agent->setName(QStringLiteral("Ada"));
        agent->setProviderId(QStringLiteral("openai"));
        agent->setModel(QStringLiteral("gpt-4o"));
        thread = store::ChatThread::make(QStringLiteral("T1"), QStringLiteral("Chat"), store::Date{},
                                         store::ThreadMode::singleChat, std::nullopt);
        // The thread must really be in the store, since turns are refused once it has been
        // removed.
        context->insert(thread);
        ASSERT_TRUE(context->save().has_value());
        ownedWork = std::make_shared<store::OwnedWork>();
    }

    // The lambdas capture the fixture itself, so a start step must not outlive the test that made
    // it.
    VoiceConversationStart::Services services() {
        VoiceConversationStart::Services s;
        // These three ids have no outside provider and so need no consent. Any other id counts as
        // a cloud provider, even one that is not known.
        s.isCloudProvider = [](const QString &id) {
            return id != QLatin1String("pellix_included") && id != QLatin1String("local") && id != QLatin1String("lan");
        };
        s.hasConsented = [this] { return consented; };
        // An account without an entry gives nothing, while a stored empty key is passed on as it
        // is. Telling the two apart, or not, is left to the caller.
        s.apiKey = [this](const QString &account) -> std::optional<QString> {
            auto it = keys.find(account);
            if (it == keys.end()) return std::nullopt;
            return it->second;
        };
        // The first text of the pair is the one that becomes the start error.
        s.blockNotice = [this](const QString &) -> std::optional<std::pair<QString, QString>> {
            if (!capReached) return std::nullopt;
            return std::pair{QStringLiteral("The monthly budget is used up."), QStringLiteral("The budget is used up.")};
        };
        // The provider is noted when the turn function is asked for, not when a turn runs, so the
        // list shows what was wired up at the start.
        s.paidTurn = [this](const QString &providerId) -> voice::ThreadReplyStreamer::PaidTurn {
            turnsAskedFor << providerId;
            return [](std::stop_token) -> QCoro::Task<voice::ThreadReplyStreamer::Turn> {
                co_return voice::ThreadReplyStreamer::Turn{};
            };
        };
        // Keeps only the flag of the latest microphone; the pointer is null until one has been
        // made.
        s.makeMicrophone = [this] {
            auto source = std::make_shared<QuietSource>();
            micOpen = source->open;
            return source;
        };
        s.makeTranscriber = [] { return std::make_shared<NoTranscriber>(); };
        s.makeSpeaker = [] { return std::make_shared<NoSpeaker>(); };
        s.makeReplies = [this](VoiceConversationStart::Services::ReplySpec spec) {
            specs.push_back(spec);
            return std::make_shared<NoReplies>();
        };
        s.announce = [this](const QString &text) { announced << text; };
        s.ownedWork = ownedWork;
        return s;
    }

    // Without an override the step builds its runtime from the services, and with one it takes
    // whatever runtime the override returns. Every step made in a test shares the same thread,
    // agent and fixture fields.
    std::unique_ptr<VoiceConversationStart> make(std::vector<llm::LLMTool> tools = {}, bool autoStart = false,
                                                 VoiceConversationStart::RuntimeOverride override = {}) {
        return std::make_unique<VoiceConversationStart>(thread, agent, std::move(tools), std::move(override), autoStart,
                                                        context.get(), services());
    }

    // Members are destroyed in reverse order, so the context goes before its container, and the
    // directory holding the store file goes last.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<store::AgentProfile> agent;
    std::shared_ptr<store::ChatThread> thread;
    std::shared_ptr<store::OwnedWork> ownedWork;
    bool consented = true;
    bool capReached = false;
    std::map<QString, QString> keys;
    std::vector<VoiceConversationStart::Services::ReplySpec> specs;
    QStringList turnsAskedFor;
    std::shared_ptr<bool> micOpen;
    QStringList announced;
};

TEST_F(VoiceConversationStartTest, EnginesOfferedFollowTheTools) {
    EXPECT_EQ(make()->availableEngines(),
              (std::vector{VoiceModeEngine::onDevice, VoiceModeEngine::openAIRealtime, VoiceModeEngine::geminiLive}));
    std::vector<llm::LLMTool> tools(1);
    tools[0].function.name = QStringLiteral("mcp_calculator");
    // A single tool is enough to add the fourth engine, which takes second place, right after the
    // plain on-device one.
    EXPECT_EQ(make(tools)->availableEngines().size(), 4u);
    EXPECT_EQ(make(tools)->availableEngines()[1], VoiceModeEngine::onDeviceWithTools);
}

// The agent's provider counts only for the on-device engine, where a cloud provider receives the
// text. A live engine sends the voice to its own provider, so an agent set to "local" still yields
// "openai" or "gemini". Without a reply provider there is nobody to consent to.
TEST_F(VoiceConversationStartTest, ReplyProviderConsentAndMissingKey) {
    struct Row {
        const char *agentProvider;
        VoiceModeEngine engine;
        std::optional<QString> reply;
        const char *description;
    };
    for (const Row &row : {Row{"openai", VoiceModeEngine::onDevice, QStringLiteral("openai"), "the text of what you say"},
                           Row{"pellix_included", VoiceModeEngine::onDevice, std::nullopt, "the text of what you say"},
                           Row{"local", VoiceModeEngine::onDevice, std::nullopt, "the text of what you say"},
                           Row{"lan", VoiceModeEngine::onDevice, std::nullopt, "the text of what you say"},
                           Row{"local", VoiceModeEngine::openAIRealtime, QStringLiteral("openai"), "your voice, live"},
                           Row{"local", VoiceModeEngine::geminiLive, QStringLiteral("gemini"), "your voice, live"}}) {
        agent->setProviderId(QString::fromLatin1(row.agentProvider));
        auto start = make();
        start->setEngine(row.engine);
        EXPECT_EQ(start->replyProvider(), row.reply) << row.agentProvider;
        EXPECT_EQ(start->consentDataDescription(), QString::fromLatin1(row.description));
        consented = false;
        // Consent is needed exactly when there is a provider and none has been given yet.
        EXPECT_EQ(start->needsConsent(), row.reply.has_value()) << row.agentProvider;
        consented = true;
        EXPECT_FALSE(start->needsConsent());
    }
    auto start = make();
    EXPECT_EQ(start->missingKeyProvider(), std::nullopt) << "on-device engines need no key";
    start->setEngine(VoiceModeEngine::geminiLive);
    EXPECT_EQ(start->missingKeyProvider(), QStringLiteral("gemini"));
    keys[QStringLiteral("gemini")] = QString();
    EXPECT_EQ(start->missingKeyProvider(), QStringLiteral("gemini")) << "an empty key counts as missing";
    keys[QStringLiteral("gemini")] = QStringLiteral("g-key");
    EXPECT_EQ(start->missingKeyProvider(), std::nullopt);
}

// Neither the automatic nor the manual start may pass without consent, and a refused try must
// leave nothing behind that blocks a later one.
TEST_F(VoiceConversationStartTest, GatesKeepAStartOut) {
    consented = false;
    auto start = make({}, true);
    start->startAutomaticallyIfAllowed();
    start->start();
    // A start that wrongly went ahead would need the event loop to show itself, so it gets a
    // moment.
    test::spinFor(20ms);
    EXPECT_EQ(start->runtime(), nullptr);
    EXPECT_FALSE(start->starting());
    consented = true;  // granted in the notice; the screen has not appeared again
    // The same step now starts, which shows that consent is asked for at each start and not
    // remembered from its creation.
    start->start();
    ASSERT_TRUE(test::runUntil([&] { return start->runtime() && !start->starting(); }));
    // Exactly one announcement: the refused tries said nothing.
    EXPECT_EQ(announced, QStringList{QStringLiteral("Listening")});
}

TEST_F(VoiceConversationStartTest, ABudgetNoticeAtStartAndTheCapReachedMidConversation) {
    capReached = true;
    auto start = make();
    start->start();
    ASSERT_TRUE(test::runUntil([&] { return !start->starting(); }));
    EXPECT_EQ(start->runtime(), nullptr);
    EXPECT_EQ(start->startError(), QStringLiteral("The monthly budget is used up."));

    capReached = false;
    start->start();
    // Checked before the event loop runs, so start() itself must clear the old error at once.
    EXPECT_EQ(start->startError(), std::nullopt) << "cleared before the check";
    ASSERT_TRUE(test::runUntil([&] { return start->runtime() && !start->starting(); }));
    // One entry after two starts: the one stopped by the budget never got as far as building
    // replies.
    ASSERT_EQ(specs.size(), 1u);
    // Every reply takes its own turn, for the agent's provider.
    ASSERT_TRUE(specs[0].paidTurn);
    EXPECT_EQ(turnsAskedFor, QStringList{specs[0].providerId});
    start->teardown();
}

// The limit is the smaller of the thread's setting and 400: 2000 becomes 400, 250 stays, and no
// setting gives 400. The temperature passes through unchanged. For an unknown provider there are
// no generation settings at all.
TEST_F(VoiceConversationStartTest, SpokenRepliesAreCappedAt400Tokens) {
    struct Row {
        std::optional<qint64> setting;
        const char *provider;
        std::optional<qint64> expected;
        bool none;
    };
    for (const Row &row : {Row{2000, "openai", 400, false}, Row{250, "openai", 250, false},
                           Row{std::nullopt, "openai", 400, false}, Row{2000, "unknown", std::nullopt, true}}) {
        context::ChatGenerationSettings settings;
        settings.maxTokens = row.setting;
        settings.temperature = 0.5;
        // The settings travel as JSON on the thread, so this also covers reading them back.
        thread->setGenerationSettingsJSON(settings.encoded());
        agent->setProviderId(QString::fromLatin1(row.provider));
        const auto generation = make()->spokenGeneration(std::nullopt);
        if (row.none) {
            EXPECT_EQ(generation, std::nullopt);
            continue;
        }
        ASSERT_TRUE(generation.has_value());
        EXPECT_EQ(generation->maxTokens, row.expected);
        EXPECT_EQ(generation->temperature, 0.5);
    }
}

TEST_F(VoiceConversationStartTest, TwoQuickStartsMakeOneRuntime) {
    int made = 0;
    auto start = make({}, false, [&](VoiceModeEngine) {
        ++made;
        return std::make_unique<CountingRuntime>();
    });
    start->start();
    // Comes while the first start is still under way and must be dropped, or two runtimes would
    // share one conversation.
    start->start();
    ASSERT_TRUE(test::runUntil([&] { return start->runtime() && !start->starting(); }));
    // Leaves time for a late second runtime to be counted.
    test::spinFor(20ms);
    EXPECT_EQ(made, 1);
}

TEST_F(VoiceConversationStartTest, OnDeviceTurnsAreSavedIntoTheThread) {
    auto start = make();
    start->start();
    ASSERT_TRUE(test::runUntil([&] { return start->runtime() && !start->starting(); }));
    // Shows that, without an override, the on-device engine runs on the hands-free controller.
    auto *controller = dynamic_cast<voice::VoiceModeController *>(start->runtime());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->engineName(), QStringLiteral("On this device"));
    start->saveTurn({QStringLiteral("user"), QStringLiteral("hello")}, true);
    // The role "narrator" is stored as assistant.
    start->saveTurn({QStringLiteral("narrator"), QStringLiteral("hi there")}, true);
    const auto messages = thread->messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0]->role(), store::MessageRole::user);
    EXPECT_EQ(messages[0]->providerType(), QStringLiteral("voice"));
    EXPECT_EQ(messages[0]->providerModel(), QStringLiteral("On this device"));
    EXPECT_EQ(messages[1]->role(), store::MessageRole::assistant);
    EXPECT_EQ(messages[1]->content(), QStringLiteral("hi there"));

    context->remove(thread);
    ASSERT_TRUE(context->save().has_value());
    // Counted after the removal, so only the late turn could change it. The fixture still holds
    // the thread object, so it could take a message although its record is gone.
    const auto before = thread->messages().size();
    start->saveTurn({QStringLiteral("user"), QStringLiteral("anyone?")}, true);
    EXPECT_EQ(thread->messages().size(), before) << "a deleted thread takes no more turns";
    start->teardown();
}

TEST_F(VoiceConversationStartTest, DeletingTheThreadStopsAnOnDeviceConversation) {
    auto start = make();
    start->start();
    // The null test comes before the read, because there is no flag until a microphone is made.
    ASSERT_TRUE(test::runUntil([&] { return start->runtime() && micOpen && *micOpen; }));
    // The conversation is registered under its thread's id, so cancelling the work of that thread
    // reaches it. Awaiting this must include the stop itself, which is why the checks below do not
    // poll.
    test::await(ownedWork->cancelAndQuiesce({store::WorkSubject::thread(thread->id())}));
    EXPECT_EQ(start->runtime(), nullptr);
    EXPECT_FALSE(*micOpen) << "the microphone stays open for a deleted chat";
}

// No teardown() is called here: leaving the block must be enough to stop the runtime, and to stop
// it only once.
TEST_F(VoiceConversationStartTest, DestroyingTheStartStepStopsTheConversation) {
    int stops = 0;
    {
        auto start = make({}, false, [&](VoiceModeEngine) {
            auto runtime = std::make_unique<CountingRuntime>();
            // Points the counter at a local variable, so the count outlives the runtime. The empty
            // deleter is needed because that variable lives on the stack and must not be deleted.
            runtime->stops = std::shared_ptr<int>(&stops, [](int *) {});
            return runtime;
        });
        start->start();
        ASSERT_TRUE(test::runUntil([&] { return start->runtime() && !start->starting(); }));
    }
    EXPECT_EQ(stops, 1);
}

}  // namespace
