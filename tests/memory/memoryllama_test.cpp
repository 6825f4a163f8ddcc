// The provider rule of memory with a real OpenAI-compatible embedder: llama-server with
// embeddings on, as "openai" and as the custom endpoint.
#include "memorystorefixture.h"

#include "peers/llama/llamaserverpeer.h"

using namespace pellix;
using namespace pellix::memory;
using pellix::embedding::EmbeddingError;
using pellix::embedding::EmbeddingProvider;
using pellix::store::MemoryEntry;
using pellix::test::LlamaServerPeer;

namespace {

const QString serverKey = QStringLiteral("peer-key-123456");

class MemoryLlamaTest : public memorytest::MemoryStoreFixture {
protected:
    static inline std::unique_ptr<LlamaServerPeer> peer;

    static void SetUpTestSuite() {
        LlamaServerPeer::Options options;
        options.apiKey = serverKey;
        options.extraArguments = {QStringLiteral("--embedding"), QStringLiteral("--pooling"), QStringLiteral("mean")};
        peer = std::make_unique<LlamaServerPeer>(options);
        if (!peer->start()) {
            ADD_FAILURE() << "llama-server did not start: " << peer->errorString().toStdString();
            peer.reset();
        }
    }
    static void TearDownTestSuite() { peer.reset(); }

    void SetUp() override {
        ASSERT_TRUE(peer) << "run scripts/bootstrap.sh to build llama-server";
        openAIBase = QUrl(peer->baseUrl().toString() + QStringLiteral("/v1"));
        memorytest::MemoryStoreFixture::SetUp();
        defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("openai"));
    }

    std::shared_ptr<MemoryEntry> remember(const QString &text, bool userCreated) {
        chat::MemoryStoreRequest r = request(text);
        r.isUserCreated = userCreated;
        return pellix::test::await(memory->store(r, context.get(), std::nullopt, {}));
    }
};

}  // namespace

TEST_F(MemoryLlamaTest, ACloudEmbedderIsUsedOnlyWhereThePolicyAllowsIt) {
    // No consent: on the device, tagged as such, for the user's own memory too.
    policy = {false, false};
    EXPECT_EQ(remember(QStringLiteral("The otters built a boat."), true)->embeddingProvider(), QStringLiteral("local"));

    // Consent but no key: the store fails, nothing falls back and nothing is written.
    policy = {true, false};
    EXPECT_THROW(remember(QStringLiteral("Knowledge in chunks."), true), EmbeddingError);
    EXPECT_EQ(count(), 1);

    // With the key: background work stays on the device while the switch is off; the user's
    // own memory goes to the server.
    secrets->values[QStringLiteral("openai")] = serverKey;
    EXPECT_EQ(remember(QStringLiteral("Background note about boats."), false)->embeddingProvider(), QStringLiteral("local"));
    auto cloud = remember(QStringLiteral("The otters built a boat."), true);
    EXPECT_EQ(cloud->embeddingProvider(), QStringLiteral("openai"));
    EXPECT_EQ(cloud->embedding().size(), 32u);

    // A query now embeds on the server: only the server's vector can match it.
    defaults->setValue(VectorMemoryService::similarityThresholdKey, 0.0);
    EXPECT_EQ(ids(find(QStringLiteral("The otters built a boat."))), QStringList{cloud->id()});

    // Moving the rest to the server makes them findable again.
    auto moved = pellix::test::await(
        memory->migrateEmbeddings(EmbeddingProvider::openai, context.get(), embedding::Origin::interactive, {}, {}));
    EXPECT_EQ(moved.migrated, 2);
    EXPECT_EQ(moved.failed, 0);
    EXPECT_EQ(find(QStringLiteral("boats")).size(), 3u);
    EXPECT_EQ(memory->stats(*context).providers, (std::map<QString, qint64>{{QStringLiteral("openai"), 3}}));
}

TEST_F(MemoryLlamaTest, TheCustomEndpointFollowsTheSameRule) {
    useCustom(peer->baseUrl().toString() + QStringLiteral("/v1"));
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("custom"));
    struct Row {
        const char *name;
        embedding::CloudPolicy policy;
        bool key;
        bool userCreated;
        const char *tag;  // nothing: the store fails and writes nothing
    };
    const std::vector<Row> rows{
        {"no consent", {false, true}, true, true, "local"},
        {"no key: the server refuses", {true, true}, false, true, nullptr},
        {"background with the switch off", {true, false}, true, false, "local"},
        {"background with the switch on", {true, true}, true, false, "custom"},
        {"the user's own", {true, false}, true, true, "custom"},
    };
    QStringList served;
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        policy = row.policy;
        if (row.key) secrets->values[QStringLiteral("box")] = serverKey;
        else secrets->values.erase(QStringLiteral("box"));
        const qint64 before = count();
        const QString text = QStringLiteral("Otter note %1 about the boat.").arg(++n);
        if (!row.tag) {
            EXPECT_THROW(remember(text, row.userCreated), EmbeddingError);
            EXPECT_EQ(count(), before);
            continue;
        }
        auto stored = remember(text, row.userCreated);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->embeddingProvider(), QString::fromLatin1(row.tag));
        if (stored->embeddingProvider() == QStringLiteral("custom")) {
            EXPECT_EQ(stored->embedding().size(), 32u);
            served << stored->id();
        }
    }
    // A query embeds at the endpoint: only its vectors can match.
    defaults->setValue(VectorMemoryService::similarityThresholdKey, 0.0);
    QStringList found = ids(find(QStringLiteral("Otter note about the boat.")));
    found.sort();
    served.sort();
    EXPECT_EQ(found, served);
}
