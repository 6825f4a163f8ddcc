// The cloud providers against a real llama-server with embeddings on, and the contextual
// provider on llama.cpp in process with the same tiny model.
#include "embeddingfixture.h"

#include "embedding/hashingembedder.h"
#include "local/llamalibrary.h"
#include "local/localmodelmanager.h"
#include "peers/llama/llamaserverpeer.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace pellix;
using namespace pellix::embedding;
using namespace pellix::embedding::test;
using pellix::test::LlamaServerPeer;
using Kind = EmbeddingError::Kind;

namespace {

// The suite's server is started with this key, so a call succeeds only when the test has stored
// the same key in secrets under the provider it uses: "openai" or "box".
const QString serverKey = QStringLiteral("peer-key-123456");

// Results are matched to this list by index, so the order matters, and the tests write out the
// count 3 and pick texts[0] and texts[1] directly. The texts differ clearly, so a vector returned
// at the wrong index lowers the cosine.
const QStringList texts = {
    QStringLiteral("The otters built a boat."),
    QStringLiteral("Knowledge bases keep documents in chunks."),
    QStringLiteral("Ein deutscher Satz über das Wetter."),
};

class LlamaEmbeddingTest : public EmbeddingFixture {
protected:
    // One server process serves the whole suite, because starting it for each test would be slow.
    // It is null when the start failed.
    static inline std::unique_ptr<LlamaServerPeer> peer;
    static inline QString model;

    static void SetUpTestSuite() {
        LlamaServerPeer::Options options;
        options.apiKey = serverKey;
        options.extraArguments = {QStringLiteral("--embedding"), QStringLiteral("--pooling"), QStringLiteral("mean")};
        peer = std::make_unique<LlamaServerPeer>(options);
        // ADD_FAILURE records the reason and lets the function go on to reset the peer. Each test
        // then stops at the null check in SetUp and does not call a server that is not running.
        if (!peer->start()) {
            ADD_FAILURE() << "llama-server did not start: " << peer->errorString().toStdString();
            peer.reset();
            return;
        }
        QString why;
        // The reason in why is not reported here. A failure shows up as an empty path, which SetUp
        // checks.
        model = LlamaServerPeer::ensureTinyModel(LlamaServerPeer::findServer(&why), &why);
    }
    static void TearDownTestSuite() { peer.reset(); }

    // A fatal assertion in SetUp keeps the test body from running, which is why the bodies use
    // peer and model without checking them again.
    void SetUp() override {
        ASSERT_TRUE(peer) << "run scripts/bootstrap.sh to build llama-server";
        ASSERT_FALSE(model.isEmpty());
    }

    QString base(const QString &path = QStringLiteral("/v1")) const { return peer->baseUrl().toString() + path; }

    // The caller must have called useCustom first and, for a successful answer, stored serverKey
    // under "box".
    std::vector<Embedding> serverVectors(EmbeddingService &service) {
        return pellix::test::await(service.embedBatch(texts, EmbeddingProvider::custom, Origin::interactive));
    }
};

}  // namespace

TEST_F(LlamaEmbeddingTest, BatchesThroughOpenAIAndCustomAsUnitVectorsInOrder) {
    openAIBase = QUrl(base());
    secrets->values[QStringLiteral("openai")] = serverKey;
    auto service = makeService();
    const auto viaOpenAI = pellix::test::await(service->embedBatch(texts, EmbeddingProvider::openai, Origin::interactive));
    ASSERT_EQ(viaOpenAI.size(), 3u);
    for (const Embedding &e : viaOpenAI) {
        EXPECT_EQ(e.provider, EmbeddingProvider::openai);
        ASSERT_EQ(e.vector.size(), 32u);
        // This is the sum of squares with no square root taken. It equals 1 exactly when the
        // length is 1, so the result can be compared with 1 directly; the tolerance covers float
        // rounding over 32 values.
        double length = 0;
        for (const float x : e.vector) length += double(x) * x;
        EXPECT_NEAR(length, 1.0, 1e-4);
    }
    // Each text's own vector: one text alone gives what it gave in the batch.
    const auto second = pellix::test::await(service->embed(texts[1], EmbeddingProvider::openai, Origin::interactive));
    EXPECT_GT(cosine(second.vector, viaOpenAI[1].vector), 0.9999);
    // Without this line a model that gave nearly the same vector for every text would pass the
    // check above, and a mix-up in order would go unseen.
    EXPECT_LT(cosine(viaOpenAI[0].vector, viaOpenAI[1].vector), 0.9999);

    // The same server as a custom provider, with "/v1" and "/v1/".
    secrets->values[QStringLiteral("box")] = serverKey;
    for (const QString &path : {QStringLiteral("/v1"), QStringLiteral("/v1/")}) {
        SCOPED_TRACE(path.toStdString());
        // The service was made before this change. It picks up the new address because it reads
        // its settings at each use.
        useCustom(base(path));
        const auto viaCustom = serverVectors(*service);
        ASSERT_EQ(viaCustom.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(viaCustom[i].provider, EmbeddingProvider::custom);
            EXPECT_GT(cosine(viaCustom[i].vector, viaOpenAI[i].vector), 0.9999);
        }
    }
}

// The order of the three steps matters. The first needs the key to be absent; the later two store
// it, so their failures come from the path and the text length and not from another 401.
TEST_F(LlamaEmbeddingTest, RefusesWhatTheServerRefuses) {
    auto service = makeService();
    // No key: the server answers 401.
    useCustom(base());
    auto error = embeddingError(service->embedBatch(texts, EmbeddingProvider::custom, Origin::interactive));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::apiError);
    EXPECT_TRUE(error->errorDescription().startsWith(QStringLiteral("Embedding API error: the custom provider: ")));

    // Without "/v1" the server's own endpoint answers a bare list.
    secrets->values[QStringLiteral("box")] = serverKey;
    useCustom(base(QString()));
    error = embeddingError(service->embedBatch(texts, EmbeddingProvider::custom, Origin::interactive));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::invalidResponse);

    // A text longer than the server's batch fails there, every attempt.
    useCustom(base());
    // The pauses between attempts are recorded here, so the list is emptied to make the count
    // below cover this one call.
    waits.clear();
    error = embeddingError(service->embed(QStringLiteral("otters and boats ").repeated(300), EmbeddingProvider::custom,
                                          Origin::interactive));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::apiError) << error->errorDescription().toStdString();
    // Two pauses mean three attempts: one pause before each retry and none after the last failure.
    EXPECT_EQ(waits.size(), 2u);
}

// The same file in process gives the server's vectors; a file that is not a whole GGUF loads
// nothing and the local embedder answers.
TEST_F(LlamaEmbeddingTest, InProcessEqualsTheServerAndFallsBackOnABrokenFile) {
    ASSERT_TRUE(local::LlamaLibrary::problem().isEmpty()) << local::LlamaLibrary::problem().toStdString();
    QTemporaryDir dir;
    const QString cut = dir.filePath(QStringLiteral("cut.gguf"));
    {
        // The inner scope closes both files at its end, so the cut file is completely written
        // before the service looks at it.
        QFile whole(model), half(cut);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly) && half.open(QIODevice::WriteOnly));
        // The first half keeps the real beginning of the model, so the file cannot be told from a
        // whole one by its opening bytes alone.
        half.write(whole.read(whole.size() / 2));
    }
    std::atomic<int> loads{0};
    // The lambda below captures this variable by reference, so assigning another path later
    // changes what the same service finds at its next use.
    std::optional<QString> file = model;
    const local::EmbeddingModelLoader real = local::llamaEmbeddingModels();
    contextual.modelFile = [&] { return file; };
    // The real loader does the work; the wrapper only counts how often it is reached.
    contextual.loader = [&](const QString &path, const local::EmbeddingLoadConfiguration &config) {
        ++loads;
        return real(path, config);
    };
    contextual.load.threads = 2;
    secrets->values[QStringLiteral("box")] = serverKey;
    useCustom(base());
    auto service = makeService();

    const auto server = serverVectors(*service);
    const auto inProcess = pellix::test::await(service->embedBatch(texts, EmbeddingProvider::contextual));
    ASSERT_EQ(inProcess.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(inProcess[i].provider, EmbeddingProvider::contextual);
        ASSERT_EQ(inProcess[i].vector.size(), 32u);
        // The bound is looser than the 0.9999 used between two answers of one server, because here
        // two separate runs of the model are compared.
        EXPECT_GE(cosine(inProcess[i].vector, server[i].vector), 0.999) << i;
    }
    EXPECT_EQ(loads.load(), 1);

    file = cut;
    const auto fallback = pellix::test::await(service->embed(texts[0], EmbeddingProvider::contextual));
    EXPECT_EQ(fallback.provider, EmbeddingProvider::local);
    EXPECT_EQ(fallback.vector, *HashingEmbedder::embed(texts[0]));
    // The count has not moved, so the cut file was turned down before the loader was called.
    EXPECT_EQ(loads.load(), 1);
}

// One loaded model serves many threads at once, each on a context of its own.
TEST_F(LlamaEmbeddingTest, EmbedsConcurrentlyOnOneModel) {
    const auto loaded = local::llamaEmbeddingModels()(model, {1, false});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().toStdString();
    const std::shared_ptr<local::EmbeddingModel> shared = *loaded;
    // The reference vectors are made before any thread starts; after that the threads only read
    // them.
    const auto alone = shared->embed(texts);
    // The threads only count, and the assertions run after the joins. In all, 4 threads times 5
    // rounds times 3 texts gives 60 comparisons.
    std::atomic<int> mismatches{0}, missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                const auto got = shared->embed(texts);
                for (std::size_t i = 0; i < got.size(); ++i) {
                    // The missing case must come first, since the other branch dereferences both
                    // optionals.
                    if (!got[i] || !alone[i]) ++missing;
                    else if (cosine(*got[i], *alone[i]) < 0.99999) ++mismatches;
                }
            }
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(mismatches.load(), 0);

    // Two batches of the service at once share one load.
    std::atomic<int> loads{0};
    contextual.modelFile = [&] { return std::optional(model); };
    // The loader hands out the model loaded above, so what is tested here is how often the service
    // asks for one.
    contextual.loader = [&](const QString &, const local::EmbeddingLoadConfiguration &)
        -> std::expected<std::shared_ptr<local::EmbeddingModel>, QString> {
        ++loads;
        return shared;
    };
    auto service = makeService();
    bool firstDone = false, secondDone = false;
    std::vector<Embedding> first, second;
    // A coroutine lambda reaches its captures through the closure object, so run must outlive both
    // tasks. The results go into variables of the test, which also have to live until both flags
    // are set.
    auto run = [&](std::vector<Embedding> &out, bool &done) -> QCoro::Task<void> {
        auto batch = service->embedBatch(texts, EmbeddingProvider::contextual);
        out = co_await std::move(batch);
        done = true;
    };
    // A QCoro task starts running when it is called, up to its first suspension, so both batches
    // can be under way before the wait below.
    auto a = run(first, firstDone);
    auto b = run(second, secondDone);
    ASSERT_TRUE(pellix::test::runUntil([&] { return firstDone && secondDone; }, std::chrono::seconds(60)));
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].provider, EmbeddingProvider::contextual);
        EXPECT_GT(cosine(first[i].vector, second[i].vector), 0.99999);
    }
    EXPECT_LE(loads.load(), 2);  // two first uses may both load; the first stored wins
}

// Short texts share an evaluation, each as a sequence of its own: every vector is the one the
// text gets alone, whatever stands beside it; an empty text and one longer than the context get
// none and change nothing for the rest.
TEST_F(LlamaEmbeddingTest, TextsEvaluatedTogetherGetTheVectorsTheyGetAlone) {
    const auto loaded = local::llamaEmbeddingModels()(model, {2, false});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().toStdString();
    const std::shared_ptr<local::EmbeddingModel> m = *loaded;
    QStringList batch;
    // Each note holds one to seven repeats of "rowed ": one for i = 0, seven for i = 6, one again
    // for i = 7. The lengths vary within the batch while the number keeps every text different.
    for (int i = 0; i < 40; ++i)
        batch << QStringLiteral("Note %1: the otters %2 the boat.").arg(i).arg(QStringLiteral("rowed ").repeated(1 + i % 7));
    // Inserting in ascending order leaves the earlier positions in place, so the special texts
    // stay at 5, 9 and 20 in a final list of 43.
    batch.insert(5, QString());
    batch.insert(9, QStringLiteral("otters and boats ").repeated(1500));
    // This one is much longer than the notes, 12 times 41 characters, but must still get its
    // vector: the loop below skips only 5 and 9.
    batch.insert(20, texts[1].repeated(12));
    const auto together = m->embed(batch);
    ASSERT_EQ(together.size(), std::size_t(batch.size()));
    EXPECT_FALSE(together[5].has_value());
    EXPECT_FALSE(together[9].has_value());
    for (qsizetype i = 0; i < batch.size(); ++i) {
        if (i == 5 || i == 9) continue;
        const auto alone = m->embed({batch[i]});
        ASSERT_TRUE(alone[0] && together[std::size_t(i)]) << i;
        EXPECT_GT(cosine(*alone[0], *together[std::size_t(i)]), 0.9999) << i;
    }
    // The two notes differ, so their vectors must too; otherwise the comparisons above would prove
    // nothing.
    EXPECT_LT(cosine(*together[0], *together[1]), 0.9999);
}

// The contextual model is the installed one whose file says it is made for embeddings; a chat
// model beside it is never taken.
TEST_F(LlamaEmbeddingTest, TakesTheManagersInstalledEmbeddingModel) {
    QTemporaryDir dir;
    QString why;
    const QString embedder = LlamaServerPeer::ensureGeneratedModel(
        LlamaServerPeer::findServer(&why), dir.filePath(QStringLiteral("pellix-tiny-embed.gguf")),
        {QStringLiteral("--pooling"), QStringLiteral("mean")}, &why);
    ASSERT_FALSE(embedder.isEmpty()) << why.toStdString();
    local::LocalModelManager::Options o;
    o.catalog = std::make_shared<local::LocalModelCatalog>(defaults);
    // All directories lie in the temporary one, so models installed on the machine play no part in
    // the result.
    o.modelsDirectory = dir.filePath(QStringLiteral("models"));
    o.legacyDirectory = dir.filePath(QStringLiteral("legacy"));
    o.temporaryDirectory = dir.filePath(QStringLiteral("tmp"));
    QDir().mkpath(o.temporaryDirectory);
    auto manager = std::make_shared<local::LocalModelManager>(std::move(o));
    // The installed model is looked up again later, not fixed here: the same service changes its
    // answer after the second import below.
    contextual.modelFile = ContextualEmbedder::installedModel(manager);
    auto service = makeService();

    // The plain model goes in alone first. Importing both at once would not show that this one is
    // passed over when it is the only choice.
    ASSERT_TRUE(pellix::test::await(manager->importLocalFile(model)).has_value());
    EXPECT_FALSE(service->availableProviders().contains(EmbeddingProvider::contextual));
    EXPECT_EQ(pellix::test::await(service->embed(texts[0], EmbeddingProvider::contextual)).provider, EmbeddingProvider::local);

    ASSERT_TRUE(pellix::test::await(manager->importLocalFile(embedder)).has_value());
    EXPECT_TRUE(service->availableProviders().contains(EmbeddingProvider::contextual));
    const auto vector = pellix::test::await(service->embed(texts[0], EmbeddingProvider::contextual));
    EXPECT_EQ(vector.provider, EmbeddingProvider::contextual);
    EXPECT_EQ(vector.vector.size(), 32u);
}
