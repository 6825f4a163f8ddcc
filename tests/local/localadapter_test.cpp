// The GGUF adapter on the real llama.cpp libraries, with the tiny model the peers generate.
#include "localtestsupport.h"

#include "local/ggufcheck.h"
#include "local/llamalibrary.h"
#include "local/localadaptermakers.h"
#include "peers/llama/llamaserverpeer.h"
#include "providers/llmclientfactory.h"

using namespace pellix;
using namespace pellix::local;
using namespace pellix::local::test;

namespace {

QString tinyModel() {
    QString why;
    const QString server = pellix::test::LlamaServerPeer::findServer(&why);
    if (server.isEmpty()) return {};
    return pellix::test::LlamaServerPeer::ensureTinyModel(server, &why);
}

struct RealModel : AdapterFixture {
    int loads = 0;
    LocalModelEntry entry;
    std::unique_ptr<providers::LLMClientFactory> factory;

    RealModel() {
        const QString model = tinyModel();
        EXPECT_FALSE(model.isEmpty()) << "the tiny model could not be made; run scripts/bootstrap.sh";
        EXPECT_TRUE(LlamaLibrary::problem().isEmpty()) << LlamaLibrary::problem().toStdString();
        const auto imported = pellix::test::await(manager->importLocalFile(model));
        EXPECT_TRUE(imported.has_value());
        if (imported) entry = *imported;
        catalog->setContextSize(2048, entry.id);  // the tiny model's own window
        // llama.cpp behind a counter, so a test can tell that nothing was loaded.
        const CompletionServiceFactory real = llamaCompletionServices();
        LocalModelEnvironment env = environment([this, real](const QString &path, const LoadConfiguration &config) {
            ++loads;
            return real(path, config);
        });
        env.threads = 2;
        providers::LLMClientFactory::Context context;
        context.makers = onDeviceAdapterMakers([env] { return env; });
        factory = std::make_unique<providers::LLMClientFactory>(std::move(context));
    }

    llm::LLMRequest request(qint64 maxTokens) {
        llm::LLMRequest r = userRequest(entry.id, QStringLiteral("Tell me about otters."));
        r.systemPrompt = QStringLiteral("You are brief.");
        r.generation = llm::GenerationParams{};
        r.generation->maxTokens = maxTokens;
        return r;
    }

    std::shared_ptr<Collected> ask(qint64 maxTokens) { return collect(factory->make(QStringLiteral("local"))->stream(request(maxTokens), QString())); }

    bool settle(const std::shared_ptr<Collected> &reply) {
        return pellix::test::runUntil([&] { return reply->ended && !lane->busy() && !gate->isBusy(); },
                                      std::chrono::seconds(60));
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
    EXPECT_EQ(m.loads, 2);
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
    EXPECT_EQ(m.loads, 2);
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

}  // namespace
