// The GGUF adapter on the real llama.cpp libraries, with the tiny model the peers generate.
#include "localllamasupport.h"

#include "local/ggufcheck.h"
#include "support/manualsleep.h"

using namespace pellix;
using namespace pellix::local;
using namespace pellix::local::test;

namespace {

// Counts the models that are loaded and not yet unloaded.
struct CountedService final : CompletionService {
    CountedService(std::unique_ptr<CompletionService> inner, std::shared_ptr<int> live)
        : inner(std::move(inner)), live(std::move(live)) {
        ++*this->live;
    }
    std::unique_ptr<CompletionService> inner;
    std::shared_ptr<int> live;  // shared: an unload may end after its test
    async::AsyncStream<CompletionPiece> complete(std::vector<ChatTurn> chat, SamplingSettings sampling) override {
        return inner->complete(std::move(chat), sampling);
    }
    QCoro::Task<void> unload() override {
        auto unloading = inner->unload();
        co_await std::move(unloading);
        --*live;
    }
};

struct RealModel : TinyModelFixture {
    int loads = 0;
    std::shared_ptr<int> live = std::make_shared<int>(0);
    std::vector<int> liveAtLoad;  // models still loaded when the next one was made
    pellix::test::ManualSleep idle;
    std::function<void()> pressure;  // what the memory pressure monitor would call

    RealModel() {
        // llama.cpp behind a counter, so a test can tell what was loaded and when.
        const CompletionServiceFactory real = llamaCompletionServices();
        LocalModelEnvironment env = environment([this, real](const QString &path, const LoadConfiguration &config) {
            ++loads;
            liveAtLoad.push_back(*live);
            return std::make_unique<CountedService>(real(path, config), live);
        });
        env.threads = 2;
        env.models = makeLocalModelCache(
            std::chrono::minutes(5),
            {[this](std::function<void()> release) -> async::ReleaseSubscription {
                pressure = std::move(release);
                return {};
            }},
            idle.function());
        makeFactory(std::move(env));
    }

    llm::LLMRequest request(qint64 maxTokens, const QString &model = {}) {
        llm::LLMRequest r = userRequest(model.isEmpty() ? entry.id : model, QStringLiteral("Tell me about otters."));
        r.systemPrompt = QStringLiteral("You are brief.");
        r.generation = llm::GenerationParams{};
        r.generation->maxTokens = maxTokens;
        return r;
    }

    std::shared_ptr<Collected> ask(qint64 maxTokens, const QString &model = {}) {
        return collect(factory->make(QStringLiteral("local"))->stream(request(maxTokens, model), QString()));
    }

    // The reply has ended and the gate is free; the model may stay loaded.
    bool settle(const std::shared_ptr<Collected> &reply) {
        return pellix::test::runUntil([&] { return reply->ended && !gate->isBusy(); }, std::chrono::seconds(60));
    }
    bool unloaded() {
        return pellix::test::runUntil([&] { return *live == 0 && !lane->busy(); }, std::chrono::seconds(20));
    }
};

TEST(LocalAdapterLlama, StreamsThroughTheFactoryAndStopsWithTokenCounts) {
    RealModel m;
    auto client = m.factory->make(QStringLiteral("local"));
    ASSERT_TRUE(dynamic_cast<LocalModelAdapter *>(client.get()));
    EXPECT_EQ(client->providerId(), QStringLiteral("local"));

    const auto reply = collect(client->stream(m.request(12), QString()));
    ASSERT_TRUE(m.settle(reply));
    ASSERT_FALSE(reply->error);
    ASSERT_GE(reply->events.size(), 2u);
    int deltas = 0;
    for (std::size_t i = 0; i + 1 < reply->events.size(); ++i) {
        EXPECT_FALSE(reply->events[i].tokenDelta.isEmpty());
        EXPECT_FALSE(reply->events[i].isStop);
        ++deltas;
    }
    EXPECT_LE(deltas, 12);
    const llm::LLMEvent &stop = reply->events.back();
    EXPECT_TRUE(stop.isStop);
    EXPECT_TRUE(stop.tokenDelta.isEmpty());
    ASSERT_TRUE(stop.promptTokens() && stop.completionTokens() && stop.totalTokens());
    EXPECT_GT(*stop.promptTokens(), 5);  // the ChatML layout of a system and a user message
    EXPECT_EQ(*stop.completionTokens(), deltas);
    EXPECT_EQ(*stop.totalTokens(), *stop.promptTokens() + *stop.completionTokens());
    EXPECT_EQ(m.loads, 1);
}

TEST(LocalAdapterLlama, ASecondRequestWaitsAtTheGateAndRunsAfterTheFirst) {
    RealModel m;
    const auto first = m.ask(64);
    const auto second = m.ask(8);
    ASSERT_TRUE(pellix::test::runUntil([&] { return m.gate->waitingCount() == 1 || first->ended; }));
    EXPECT_EQ(m.gate->waitingCount(), 1u);
    EXPECT_TRUE(second->events.empty());
    ASSERT_TRUE(pellix::test::runUntil([&] { return first->ended; }, std::chrono::seconds(60)));
    // The first reply was whole before the second said anything.
    EXPECT_EQ(first->stops(), 1);
    ASSERT_TRUE(m.settle(second));
    EXPECT_EQ(second->stops(), 1);
    EXPECT_FALSE(second->text().isEmpty());
    EXPECT_EQ(m.loads, 1);  // the second reply used the model the first one loaded
}

TEST(LocalAdapterLlama, CancellingTheWaitingRequestReleasesIt) {
    RealModel m;
    const auto first = m.ask(64);
    std::optional<async::AsyncStream<llm::LLMEvent>> waiting = m.factory->make(QStringLiteral("local"))->stream(m.request(8), QString());
    ASSERT_TRUE(pellix::test::runUntil([&] { return m.gate->waitingCount() == 1 || first->ended; }));
    ASSERT_EQ(m.gate->waitingCount(), 1u);
    waiting.reset();  // the consumer goes away while the request waits
    ASSERT_TRUE(pellix::test::runUntil([&] { return m.gate->waitingCount() == 0; }));
    ASSERT_TRUE(m.settle(first));
    EXPECT_EQ(first->stops(), 1);
    EXPECT_EQ(m.loads, 1);  // the cancelled request loaded nothing
    // The slot is free again for the next one.
    const auto third = m.ask(4);
    ASSERT_TRUE(m.settle(third));
    EXPECT_EQ(third->stops(), 1);
    EXPECT_EQ(m.loads, 1);
}

TEST(LocalAdapterLlama, BadModelFilesEndTheReplyAndLoadNothing) {
    RealModel m;
    const QString model = tinyModel();
    ASSERT_EQ(GGUFCheck::problem(model), std::nullopt);  // the real file passes the check
    QFile whole(model);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();

    struct Case {
        const char *label;
        QByteArray contents;  // empty: the file is removed after the import
        QString start;
        QString detail;
    };
    const std::vector<Case> cases = {
        {"missing", {}, QStringLiteral("⚠️ **Model File Missing**\n\n"), QStringLiteral("Try re-downloading")},
        {"truncated", bytes.left(bytes.size() / 2), QStringLiteral("⚠️ **Local Model Error**\n\n"),
         QStringLiteral("*Error: The model file is incomplete:")},
        {"cut inside the header", bytes.left(64), QStringLiteral("⚠️ **Local Model Error**\n\n"),
         QStringLiteral("*Error: The model file is incomplete: it ends inside its header.*")},
        {"not GGUF", QByteArray("PK\x03\x04 a zip archive, not a model"), QStringLiteral("⚠️ **Local Model Error**\n\n"),
         QStringLiteral("*Error: This file is not a GGUF model")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString source = m.dir.filePath(QStringLiteral("%1.gguf").arg(QString::fromLatin1(c.label).replace(u' ', u'-')));
        // An import takes only a sound file; the damage comes to the installed copy afterwards.
        writeMinimalGGUF(source);
        const auto entry = pellix::test::await(m.manager->importLocalFile(source));
        ASSERT_TRUE(entry.has_value()) << entry.error().toStdString();
        if (c.contents.isEmpty()) {
            ASSERT_TRUE(QFile::remove(m.modelPath(entry->fileName)));
        } else {
            QFile f(m.modelPath(entry->fileName));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.contents);
        }

        const auto reply = collect(m.factory->make(QStringLiteral("local"))->stream(userRequest(entry->id), QString()));
        ASSERT_TRUE(m.settle(reply));
        ASSERT_FALSE(reply->error);
        ASSERT_EQ(reply->events.size(), 2u);
        EXPECT_TRUE(reply->events[0].tokenDelta.startsWith(c.start)) << reply->events[0].tokenDelta.toStdString();
        EXPECT_TRUE(reply->events[0].tokenDelta.contains(c.detail)) << reply->events[0].tokenDelta.toStdString();
        EXPECT_TRUE(reply->events[1].isStop);
    }
    EXPECT_EQ(m.loads, 0);
}

TEST(LocalAdapterLlama, TheModelStaysLoadedAndEveryReplyStartsClean) {
    RealModel m;
    const auto first = m.ask(12);
    ASSERT_TRUE(m.settle(first));
    ASSERT_EQ(first->stops(), 1);
    const QString reply = first->text();
    ASSERT_FALSE(reply.isEmpty());

    // A reply dropped while the model writes, and one that fails: neither may leave anything
    // behind for the next.
    {
        std::optional<async::AsyncStream<llm::LLMEvent>> dropped =
            m.factory->make(QStringLiteral("local"))->stream(m.request(200), QString());
        std::optional<llm::LLMEvent> firstPiece;
        auto read = [&]() -> QCoro::Task<void> { firstPiece = co_await dropped->next(); };
        auto reading = read();
        ASSERT_TRUE(pellix::test::runUntil([&] { return firstPiece.has_value(); }, std::chrono::seconds(30)));
        dropped.reset();
    }
    ASSERT_TRUE(pellix::test::runUntil([&] { return !m.gate->isBusy(); }, std::chrono::seconds(30)));
    llm::LLMRequest tooLong = m.request(12);
    tooLong.messages[0].content = QStringLiteral("otter ").repeated(3000);
    const auto failed = collect(m.factory->make(QStringLiteral("local"))->stream(tooLong, QString()));
    ASSERT_TRUE(m.settle(failed));
    EXPECT_TRUE(failed->text().startsWith(QStringLiteral("⚠️ **Context Limit Exceeded**"))) << failed->text().toStdString();

    // The same request with the same seed gives the same reply as on the freshly loaded model.
    const auto again = m.ask(12);
    ASSERT_TRUE(m.settle(again));
    EXPECT_EQ(again->text().toStdString(), reply.toStdString());
    EXPECT_EQ(m.loads, 1);
    EXPECT_EQ(*m.live, 1);
    EXPECT_TRUE(m.lane->busy());  // held by the loaded model
}

TEST(LocalAdapterLlama, AnotherModelOrAReplacedFileReleasesTheLoadedOneFirst) {
    RealModel m;
    // A second model: the same weights under another name.
    const QString copy = m.dir.filePath(QStringLiteral("second.gguf"));
    ASSERT_TRUE(QFile::copy(tinyModel(), copy));
    const LocalModelEntry second = m.import(copy);
    ASSERT_NE(second.id, m.entry.id);

    const auto steps = {m.entry.id, second.id, second.id, m.entry.id};
    for (const QString &model : steps) {
        const auto reply = m.ask(4, model);
        ASSERT_TRUE(m.settle(reply));
        EXPECT_EQ(reply->stops(), 1);
        EXPECT_FALSE(reply->events.front().isFailureNotice) << reply->text().toStdString();
    }
    EXPECT_EQ(m.loads, 3);  // the repeat of the second model loaded nothing

    // The file is replaced (as a new download installs it, by renaming over): the model that
    // was loaded from the old file is not used for it.
    const QString installed = m.modelPath(m.entry.fileName);
    const QString fresh = installed + QStringLiteral(".new");
    ASSERT_TRUE(QFile::copy(tinyModel(), fresh));
    ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(installed).constData()), 0);
    const auto afterReplace = m.ask(4);
    ASSERT_TRUE(m.settle(afterReplace));
    EXPECT_EQ(afterReplace->stops(), 1);
    EXPECT_EQ(m.loads, 4);
    // Every load found the model before it gone: never two at once.
    EXPECT_EQ(m.liveAtLoad, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(*m.live, 1);
}

TEST(LocalAdapterLlama, IdleTimeAndMemoryPressureReleaseTheModel) {
    RealModel m;
    const auto first = m.ask(4);
    ASSERT_TRUE(m.settle(first));
    ASSERT_TRUE(m.idle.waitForCalls(1));
    EXPECT_EQ(m.idle.calls[0]->duration, std::chrono::minutes(5));
    EXPECT_EQ(*m.live, 1);
    m.idle.fire(0);
    ASSERT_TRUE(m.unloaded());

    // Loaded again on the next request; memory pressure while it writes releases it once the
    // reply is done, without waiting for the idle time.
    const auto second = m.ask(48);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !second->events.empty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(m.loads, 2);
    ASSERT_TRUE(m.pressure);
    m.pressure();
    EXPECT_EQ(*m.live, 1);
    ASSERT_TRUE(m.settle(second));
    EXPECT_EQ(second->stops(), 1);
    ASSERT_TRUE(m.unloaded());
    EXPECT_EQ(m.idle.pending(), 0u);

    // And while it is idle, at once.
    const auto third = m.ask(4);
    ASSERT_TRUE(m.settle(third));
    EXPECT_EQ(m.loads, 3);
    m.pressure();
    ASSERT_TRUE(m.unloaded());
}

}  // namespace

// Quitting mid-reply: stopAll ends every thread llama.cpp runs on before it returns, with no
// turn of the event loop, while the reply's reader still waits. Fifty times, so a sanitizer
// sees the hand-over between the stopping thread and the generating one often.
TEST(LocalAdapterLlama, StoppingAllThreadsMidReplyEndsThemBeforeReturning) {
    TinyModelFixture m;
    const auto threads = std::make_shared<CompletionThreads>();
    LocalModelEnvironment env = m.environment(llamaCompletionServices(threads));
    env.completions = threads;
    env.threads = 2;
    env.models = makeLocalModelCache(std::chrono::minutes(5));  // kept loaded, as the app keeps it
    m.makeFactory(env);
    for (int round = 0; round < 50; ++round) {
        llm::LLMRequest r = userRequest(m.entry.id, QStringLiteral("Tell me a long story about otters."));
        const auto reply = collect(m.factory->make(QStringLiteral("local"))->stream(r, QString()));
        ASSERT_TRUE(pellix::test::runUntil([&] { return !reply->text().isEmpty() || reply->ended; }, std::chrono::seconds(60)))
            << "round " << round;
        ASSERT_FALSE(reply->ended) << "round " << round << ": the reply must still run";
        EXPECT_GE(threads->running(), 1) << "round " << round;
        EXPECT_TRUE(threads->stopAll());
        EXPECT_EQ(threads->running(), 0) << "round " << round;
        // The reader ends on a later turn, and the next round's reply runs on the same model.
        ASSERT_TRUE(pellix::test::runUntil([&] { return reply->ended && !m.gate->isBusy(); }, std::chrono::seconds(30)))
            << "round " << round;
        EXPECT_FALSE(reply->error) << "round " << round;
    }
}
