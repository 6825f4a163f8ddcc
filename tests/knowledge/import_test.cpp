/*
 * Drives the knowledge base service against a real store and checks both what the base's counters
 * claim and which chunks are stored. A test adds a base, imports text into it through the
 * fixture's context, then reads the chunks back and compares them with the counts or with the
 * import's result. The result separates three outcomes: chunks added, a refusal by policy, and an
 * embedding error. Policy, custom endpoint and file reader belong to the fixture, so a test that
 * changes one of them builds the service again before using it.
 */
#include "knowledgefixture.h"

#include "testserver/scriptedserver.h"

#include <QFile>

#include <nlohmann/json.hpp>

using namespace pellix;
using namespace pellix::knowledge;
using pellix::knowledge::test::KnowledgeFixture;
using pellix::test::Reply;
using pellix::test::ScriptedServer;

namespace {

using Result = KnowledgeBaseService::ImportResult;

// The service under test and the context it writes through are shared by the steps of one test, so
// later imports see what earlier ones stored.
struct ImportTest : KnowledgeFixture {
    std::unique_ptr<KnowledgeBaseService> kb;
    void SetUp() override {
        KnowledgeFixture::SetUp();
        kb = makeKnowledge();
    }
    // Waits for the import to finish, so the store can be inspected right after the call. The base
    // is not created here: a test must have added it first, otherwise nothing is stored.
    Result import(const QString &text, const QString &source, const QString &base = QStringLiteral("KB")) {
        return pellix::test::await(kb->importTextChecked(text, source, base, context.get(), embedding::Origin::interactive));
    }
};

// Counts after each step on a real store: what the base says and what the file holds.
TEST_F(ImportTest, CountsFollowImportReimportAndRemoval) {
    auto base = addBase(QStringLiteral("KB"));
    struct Step {
        const char *name;
        std::function<void()> run;
        qint64 chunkCount, documentCount, storedA, storedB;
    };
    Result last;
    // The steps build on each other and the numbers are the state after each one. Importing a.md
    // with five chunks and b.md with two gives 7 chunks in 2 documents; importing a.md again with
    // three replaces its five, so 3 + 2 = 5 chunks, still in 2 documents.
    const std::vector<Step> steps = {
        {"a new document of five chunks", [&] { last = import(textOf(5), QStringLiteral("a.md")); }, 5, 1, 5, 0},
        {"a second document", [&] { last = import(textOf(2, u'v'), QStringLiteral("b.md")); }, 7, 2, 5, 2},
        {"re-import of a with three chunks", [&] { last = import(textOf(3, u'u'), QStringLiteral("a.md")); }, 5, 2, 3, 2},
        {"blank text leaves a as it is", [&] { last = import(QStringLiteral(" \n "), QStringLiteral("a.md")); }, 5, 2, 3, 2},
        {"removing a name without chunks", [&] { kb->removeDocument(QStringLiteral("c.md"), QStringLiteral("KB"), *context); }, 5, 2, 3, 2},
        {"removing b", [&] { kb->removeDocument(QStringLiteral("b.md"), QStringLiteral("KB"), *context); }, 3, 1, 3, 0},
        {"removing a with the count already at 0",
         [&] {
             // Puts the counter out of step with the store: a.md still has three chunks while the
             // base claims no documents. Removing it must leave the count at 0, not take it to -1.
             base->setDocumentCount(0);
             (void)context->save();
             kb->removeDocument(QStringLiteral("a.md"), QStringLiteral("KB"), *context);
         },
         0, 0, 0, 0},
    };
    for (const auto &step : steps) {
        step.run();
        EXPECT_EQ(base->chunkCount(), step.chunkCount) << step.name;
        EXPECT_EQ(base->documentCount(), step.documentCount) << step.name;
        // The cast makes both sides signed, since size() is unsigned and the expected number is
        // not.
        EXPECT_EQ(qint64(chunksOf(QStringLiteral("KB"), QStringLiteral("a.md")).size()), step.storedA) << step.name;
        EXPECT_EQ(qint64(chunksOf(QStringLiteral("KB"), QStringLiteral("b.md")).size()), step.storedB) << step.name;
        // No step may leave unsaved edits in the context, the ones that change nothing included.
        EXPECT_FALSE(context->hasChanges()) << step.name;
    }
}

TEST_F(ImportTest, ChunksCarryTheBasesProviderStringAndTheirOrder) {
    // This name is carried through to the chunks unchanged, although the vectors themselves come
    // from the on-device embedder.
    addBase(QStringLiteral("KB"), QStringLiteral("someday-provider"));
    const Result r = import(textOf(3), QStringLiteral("notes/plan.md"));
    // Compares the whole result: three chunks added, no refusal and no error.
    EXPECT_EQ(r, (Result{3, std::nullopt, std::nullopt}));
    const auto chunks = chunksOf(QStringLiteral("KB"));
    ASSERT_EQ(chunks.size(), 3u);
    for (qint64 i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[size_t(i)]->chunkIndex(), i);
        EXPECT_EQ(chunks[size_t(i)]->embeddingProvider(), QStringLiteral("someday-provider"));
        // Embedded on the device: the hashing embedder's 512 buckets.
        EXPECT_EQ(chunks[size_t(i)]->embedding().size(), 512u);
        // The creation time must equal the fixture's time exactly, so a time taken from elsewhere
        // would show up here.
        EXPECT_EQ(chunks[size_t(i)]->createdAt(), store::fromQDateTime(now));
    }
}

TEST_F(ImportTest, ARefusedCloudProviderStoresNothingAndSaysWhy) {
    policy = {false, false};
    // SetUp built its service under the earlier policy, hence a new one after the change.
    kb = makeKnowledge();
    auto base = addBase(QStringLiteral("KB"), QStringLiteral("openai"));
    const Result r = import(textOf(2), QStringLiteral("a.md"));
    EXPECT_EQ(r.added, 0);
    ASSERT_TRUE(r.blockedReason.has_value());
    // The expected text is asked of the embedder for the same provider and origin, so the test
    // holds whatever the wording is.
    EXPECT_EQ(*r.blockedReason, *embedder->denialReason(embedding::EmbeddingProvider::openai, embedding::Origin::interactive));
    EXPECT_TRUE(chunksOf(QStringLiteral("KB")).empty());
    EXPECT_EQ(base->chunkCount(), 0);
    // The plain variant returns just the number of chunks, so a refusal shows as 0 without its
    // reason.
    EXPECT_EQ(pellix::test::await(kb->importText(textOf(2), QStringLiteral("a.md"), QStringLiteral("KB"), context.get(),
                                                 embedding::Origin::interactive)),
              0);
}

// Passages a restore brought back without vectors: embedded with their base's provider, those of
// a base whose provider is refused in the background left as they are, embedded ones untouched.
TEST_F(ImportTest, ChunksWithoutVectorsAreEmbeddedWithTheirBasesProviderWhereAllowed) {
    policy = {false, false};
    kb = makeKnowledge();
    addBase(QStringLiteral("KB"));
    addBase(QStringLiteral("CLOUD"), QStringLiteral("openai"));
    ASSERT_EQ(import(textOf(1), QStringLiteral("kept.md")).added, 1);
    // Taken before the run, to prove later that a chunk which already had a vector was not
    // embedded again.
    const auto kept = chunksOf(QStringLiteral("KB")).front()->embedding();
    ASSERT_FALSE(kept.empty());
    for (const auto &[base, name] : {std::pair{QStringLiteral("KB"), QStringLiteral("restored.md")},
                                     std::pair{QStringLiteral("CLOUD"), QStringLiteral("cloud.md")}})
        context->insert(store::KnowledgeChunk::make(name, base, name, QStringLiteral("Otters sleep holding hands."), 0,
                                                    std::vector<float>{}, QStringLiteral("stale"), store::currentDate()));
    ASSERT_TRUE(context->save().has_value());

    // Three chunks are stored but one is counted: kept.md has its vector, cloud.md is refused, and
    // restored.md is embedded.
    EXPECT_EQ(pellix::test::await(kb->embedChunksWithoutVectors(context.get())), 1);
    // A new context reads from the store, so the checks below see what was saved and not objects
    // still held in memory.
    context = std::move(*container->makeContext());
    const auto restored = chunksOf(QStringLiteral("KB"), QStringLiteral("restored.md"));
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored.front()->embedding(),
              pellix::test::await(embedder->embed(QStringLiteral("Otters sleep holding hands."), embedding::EmbeddingProvider::local,
                                                  std::nullopt, {}))
                  .vector);
    // The chunk was inserted with "stale" as its provider; embedding it also renews that field, so
    // the name matches the vector.
    EXPECT_EQ(restored.front()->embeddingProvider(), QStringLiteral("local"));
    EXPECT_EQ(chunksOf(QStringLiteral("KB"), QStringLiteral("kept.md")).front()->embedding(), kept);
    const auto cloud = chunksOf(QStringLiteral("CLOUD"));
    ASSERT_EQ(cloud.size(), 1u);
    EXPECT_TRUE(cloud.front()->embedding().empty());
    // Nothing left to embed: a second run does nothing.
    EXPECT_EQ(pellix::test::await(kb->embedChunksWithoutVectors(context.get())), 0);
}

// An endpoint that answers three chunks and then fails: the document keeps its old chunks.
TEST_F(ImportTest, AFailingChunkKeepsTheOldChunksAndReportsTheError) {
    ScriptedServer server;
    // Atomic, so the count is right whichever thread the handler runs on.
    std::atomic<int> served{0};
    server.setHandler([&](const pellix::test::ReceivedRequest &) {
        // The test compares the count before the increment: requests one to three see 0, 1 and 2
        // and succeed, the fourth sees 3 and fails. With one request per chunk, the first import
        // uses two answers, and the second gets one vector before it fails.
        if (served++ >= 3) return Reply::text(500, R"({"error":{"message":"the model fell over"}})");
        // The vector has length 1, as 0.36 + 0.64 = 1.
        nlohmann::json item{{"object", "embedding"}, {"index", 0}, {"embedding", {0.6, 0.8, 0.0}}};
        return Reply::text(200, QByteArray::fromStdString(nlohmann::json{{"object", "list"}, {"data", {item}}}.dump()));
    });
    useCustom(server.url(QStringLiteral("/v1")));
    kb = makeKnowledge();
    auto base = addBase(QStringLiteral("KB"), QStringLiteral("custom"));
    const Result first = import(textOf(2), QStringLiteral("a.md"));
    ASSERT_EQ(first.added, 2);
    const auto before = chunksOf(QStringLiteral("KB"));

    const Result second = import(textOf(5, u'z'), QStringLiteral("a.md"));
    EXPECT_EQ(second.added, 0);
    // A failing endpoint is reported as an error; the blocked reason is kept for refusals by
    // policy.
    EXPECT_FALSE(second.blockedReason.has_value());
    ASSERT_TRUE(second.error.has_value());
    EXPECT_FALSE(second.error->isEmpty());
    const auto after = chunksOf(QStringLiteral("KB"));
    ASSERT_EQ(after.size(), 2u);
    // Equal ids show that the stored chunks are the old ones, not new ones made in their place.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(after[i]->id(), before[i]->id());
    EXPECT_EQ(base->chunkCount(), 2);
    EXPECT_EQ(base->documentCount(), 1);
    // A lower bound, because a failed request may be tried again.
    EXPECT_GE(served.load(), 4);
}

TEST_F(ImportTest, DeletionDetachesExactlyTheStoredThreadsOnIt) {
    addBase(QStringLiteral("KB"));
    addBase(QStringLiteral("OTHER"));
    ASSERT_EQ(import(textOf(2), QStringLiteral("a.md")).added, 2);
    ASSERT_EQ(import(textOf(1), QStringLiteral("o.md"), QStringLiteral("OTHER")).added, 1);
    for (const char *id : {"T1", "T2", "T3"}) {
        auto thread = store::ChatThread::make();
        thread->setId(QString::fromLatin1(id));
        context->insert(thread);
    }
    ASSERT_TRUE(context->save().has_value());
    kb->setSelectedKnowledgeBase(QStringLiteral("KB"), QStringLiteral("T1"));
    kb->setSelectedKnowledgeBase(QStringLiteral("OTHER"), QStringLiteral("T2"));
    kb->setSelectedKnowledgeBase(QStringLiteral("KB"), QStringLiteral("GONE"));  // a thread no longer stored

    // Deletion clears the selection of stored threads that point at this base, which here is T1
    // alone. T2 points at another base, T3 had no selection, and GONE keeps its entry because no
    // stored thread leads to it.
    kb->deleteKnowledgeBase(QStringLiteral("KB"), *context);
    EXPECT_EQ(kb->selectedKnowledgeBaseId(QStringLiteral("T1")), std::nullopt);
    EXPECT_EQ(kb->selectedKnowledgeBaseId(QStringLiteral("T2")), QStringLiteral("OTHER"));
    EXPECT_EQ(kb->selectedKnowledgeBaseId(QStringLiteral("T3")), std::nullopt);
    EXPECT_EQ(kb->selectedKnowledgeBaseId(QStringLiteral("GONE")), QStringLiteral("KB"));
    EXPECT_TRUE(chunksOf(QStringLiteral("KB")).empty());
    EXPECT_EQ(chunksOf(QStringLiteral("OTHER")).size(), 1u);
    EXPECT_EQ(store::liveModel<store::KnowledgeBase>(*context, QStringLiteral("KB")), nullptr);

    kb->setSelectedKnowledgeBase(std::nullopt, QStringLiteral("T2"));
    // Clearing a selection removes the key itself and does not leave an empty value behind.
    EXPECT_FALSE(defaults->contains(QStringLiteral("kb.thread.T2")));
    // An import into a base that is gone stores nothing.
    EXPECT_EQ(import(textOf(1), QStringLiteral("late.md")).added, 0);
    EXPECT_TRUE(chunksOf(QStringLiteral("KB")).empty());
}

TEST_F(ImportTest, APickedFileIsReadWithinTheSizeBound) {
    QFile utf8(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(utf8.open(QIODevice::WriteOnly));
    utf8.write(QStringLiteral("Caf\u00e9 notes").toUtf8());
    utf8.close();
    QFile latin1(dir.filePath(QStringLiteral("latin1.txt")));
    ASSERT_TRUE(latin1.open(QIODevice::WriteOnly));
    // In UTF-8 the byte E9 opens a sequence of three bytes; here the text ends after it, so
    // decoding must fail and not yield a replacement character.
    latin1.write(QByteArray("caf\xe9"));
    latin1.close();
    QFile big(dir.filePath(QStringLiteral("big.txt")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte over the bound, the smallest size that must be refused.
    ASSERT_TRUE(big.resize(KnowledgeBaseService::maxDocumentBytes + 1));  // sparse
    big.close();

    EXPECT_EQ(kb->extractText(utf8.fileName()), QStringLiteral("Caf\u00e9 notes"));
    EXPECT_EQ(kb->extractText(latin1.fileName()), std::nullopt);
    EXPECT_EQ(kb->extractText(big.fileName()), std::nullopt);
    EXPECT_EQ(kb->extractText(dir.filePath(QStringLiteral("missing.txt"))), std::nullopt);

    // With a reader injected, it decides; the bound still applies before it is asked.
    QStringList asked;
    extractor = [&](const QString &path, std::stop_token) {
        asked << path;
        return documenttext::DocumentTextExtractor::Outcome::text(QStringLiteral("read: ") + QFileInfo(path).fileName());
    };
    kb = makeKnowledge();
    EXPECT_EQ(kb->extractText(latin1.fileName()), QStringLiteral("read: latin1.txt"));
    EXPECT_EQ(kb->extractText(big.fileName()), std::nullopt);
    // One path only: the oversized file was turned away before the reader was called.
    EXPECT_EQ(asked, QStringList{latin1.fileName()});
    // The file is the one that was read as plain UTF-8 above. When the reader reports it
    // unreadable, the result is empty, with no second attempt by the built-in way.
    extractor = [](const QString &, std::stop_token) { return documenttext::DocumentTextExtractor::Outcome::unreadable(QStringLiteral("locked")); };
    kb = makeKnowledge();
    EXPECT_EQ(kb->extractText(utf8.fileName()), std::nullopt);
}

}  // namespace
