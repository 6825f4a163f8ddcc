// A clear of all memories while a store waits for its vector: the clear wins.
#include "memorystorefixture.h"

#include "context/contexterrors.h"
#include "testserver/scriptedserver.h"

#include <QTimer>

using namespace pellix;
using namespace pellix::memory;
using pellix::test::Reply;
using pellix::test::ScriptedServer;

namespace {

using MemoryClearTest = memorytest::MemoryStoreFixture;

TEST_F(MemoryClearTest, AStoreWhoseVectorArrivesAfterAClearWritesNothing) {
    ScriptedServer server;
    // The head comes at once and the vector 300 ms later, which leaves a gap for the clear.
    server.setHandler([](const pellix::test::ReceivedRequest &) {
        return Reply::chunkedHead(200, {{"Content-Type", "application/json"}})
            .pause(std::chrono::milliseconds(300))
            .chunk(R"({"object":"list","data":[{"object":"embedding","index":0,"embedding":[0.6,0.8]}]})")
            .endChunks();
    });
    secrets->values[QStringLiteral("openai")] = QStringLiteral("sk-test");
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("openai"));
    policy = {true, true};
    openAIBase = QUrl(server.url(QStringLiteral("/v1")));
    // The embedder and the memory service are made anew, the second on top of the first, so that
    // both use the settings above.
    embedder = makeService();
    memory = std::make_shared<VectorMemoryService>(VectorMemoryService::Dependencies{embedder, defaults, clock, context.get()});

    for (const bool dedup : {false, true}) {
        SCOPED_TRACE(dedup ? "storeWithDedup" : "store");
        auto r = request(QStringLiteral("a note written before the clear"));
        // Taken before the store begins; a later advance of the epoch tells the store that its
        // note is out of date.
        r.unlessClearedSince = memory->clearEpoch();
        bool cleared = false;
        // 50 ms falls well inside the 300 ms pause, while the await below runs the event loop.
        QTimer::singleShot(50, [&] {
            memory->advanceClearEpoch();
            cleared = true;
        });
        // The clear is reported in two ways: the deduplicating store returns nothing, the plain
        // one throws a cancellation.
        if (dedup) {
            EXPECT_FALSE(pellix::test::await(memory->storeDeduplicated(r, context.get(), std::nullopt, {})));
        } else {
            EXPECT_THROW(pellix::test::await(memory->store(r, context.get(), std::nullopt, {})), context::CancellationError);
        }
        EXPECT_TRUE(cleared);
        EXPECT_EQ(count(), 0);
    }
    // One request for each pass: the vector was asked for both times, so the clear came during the
    // wait and did not prevent it.
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
