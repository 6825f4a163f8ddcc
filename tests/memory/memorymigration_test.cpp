// Moving memories to another embedder, on the real memory service and store.
#include "memorystorefixture.h"

using namespace pellix;
using namespace pellix::memory;
using pellix::embedding::EmbeddingError;
using pellix::embedding::EmbeddingProvider;
using pellix::embedding::Origin;
using pellix::store::MemoryEntry;

namespace {

using MemoryMigrationTest = memorytest::MemoryStoreFixture;

// Follows one set of three memories through refusal, failure, a partial move and its completion.
// Each run builds on the tags the previous one left, so the steps cannot be reordered.
TEST_F(MemoryMigrationTest, AFailedVectorIsSkippedCountedAndReported) {
    std::vector<float> progress;
    // Progress values from successive runs pile up in the one vector, so it has to be cleared
    // before a run whose values are checked.
    auto migrate = [&](EmbeddingProvider to, std::optional<Origin> origin) {
        return pellix::test::await(memory->migrateEmbeddings(to, context.get(), origin,
                                                             [&](float f) { progress.push_back(f); }, {}));
    };
    for (const auto &[id, content] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("A"), QStringLiteral("first note")}, {QStringLiteral("B"), QStringLiteral("   ")},
             {QStringLiteral("C"), QStringLiteral("third note")}}) {
        // The vector {1, 0} serves as a marker: finding it later proves that an entry was not
        // re-embedded. put() saves with the id as content, so the content set afterwards needs the
        // save below the loop.
        auto e = put(id, {1, 0}, 0, std::nullopt, QStringLiteral("openai"));
        e->setContent(content);
    }
    ASSERT_TRUE(context->save().has_value());

    // Not allowed: refused before anything is read; with consent but no key, nothing is done
    // and the run says why.
    policy = {false, false};
    EXPECT_THROW(migrate(EmbeddingProvider::openai, Origin::interactive), EmbeddingError);
    policy = {true, false};
    EXPECT_THROW(migrate(EmbeddingProvider::openai, std::nullopt), EmbeddingError);  // background
    // A missing key does not throw as a refused policy does. All three entries are counted as
    // failed, the first error is kept in the result, and the progress callback is not called.
    auto noKey = migrate(EmbeddingProvider::custom, Origin::interactive);
    EXPECT_EQ(noKey.migrated, 0);
    EXPECT_EQ(noKey.failed, 3);
    ASSERT_TRUE(noKey.firstError);
    EXPECT_TRUE(progress.empty());

    auto moved = migrate(EmbeddingProvider::local, Origin::interactive);
    EXPECT_EQ(moved.migrated, 2);
    EXPECT_EQ(moved.failed, 1);
    // The divisor is the number of entries to move, and only a moved one advances the progress.
    // With B failing, the values are 1/3 and 2/3, and the run ends without reaching 1.
    EXPECT_EQ(progress, (std::vector<float>{1.0f / 3, 2.0f / 3}));
    EXPECT_EQ(byId(QStringLiteral("A"))->embeddingProvider(), QStringLiteral("local"));
    EXPECT_EQ(byId(QStringLiteral("A"))->embedding(), vectorOf(QStringLiteral("first note")));
    EXPECT_EQ(byId(QStringLiteral("B"))->embeddingProvider(), QStringLiteral("openai"));
    EXPECT_EQ(byId(QStringLiteral("B"))->embedding(), (std::vector<float>{1, 0}));
    // The migration saves its own work; the caller has nothing left to write.
    EXPECT_FALSE(context->hasChanges());

    progress.clear();
    // This change is not saved first, yet the migration picks up the new content, because it works
    // through the same context.
    byId(QStringLiteral("B"))->setContent(QStringLiteral("second note"));
    auto again = migrate(EmbeddingProvider::local, Origin::interactive);
    EXPECT_EQ(again.migrated, 1);  // only the one left behind
    EXPECT_EQ(progress, std::vector<float>{1.0f});
    progress.clear();
    // With everything already tagged local there is no work, so the callback is not called, not
    // even with a final 1.
    EXPECT_EQ(migrate(EmbeddingProvider::local, Origin::interactive).migrated, 0);
    EXPECT_TRUE(progress.empty());
}

// Changes the store from inside the progress callback, which runs while the migration still has
// entries to go. Of the four, C comes out as changed meanwhile and the other three as migrated,
// the deleted B among them.
TEST_F(MemoryMigrationTest, AnEntryEditedMeanwhileKeepsItsVectorAndADeletedOneCounts) {
    for (const char *id : {"A", "B", "C", "D"}) {
        auto e = put(QString::fromLatin1(id), {1, 0}, 0, std::nullopt, QStringLiteral("contextual-old"));
        e->setContent(QStringLiteral("note ") + QString::fromLatin1(id));
    }
    ASSERT_TRUE(context->save().has_value());
    bool first = true;
    auto result = pellix::test::await(memory->migrateEmbeddings(
        EmbeddingProvider::local, context.get(), Origin::interactive,
        [&](float) {
            // std::exchange returns the old value, so the body runs on the first call and later
            // calls return at once. The assertion below it leaves just this lambda when it fails,
            // not the test.
            if (!std::exchange(first, false)) return;
            context->remove(byId(QStringLiteral("B")));
            // The new content has the shape that a merge in storeDeduplicated produces. A vector
            // made from the earlier text would no longer fit it, which is why C must keep its old
            // vector and tag.
            byId(QStringLiteral("C"))->setContent(QStringLiteral("note C\n---\nmerged"));
            ASSERT_TRUE(context->save().has_value());
        },
        {}));
    EXPECT_EQ(result.migrated, 3);
    EXPECT_EQ(result.changedMeanwhile, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(byId(QStringLiteral("C"))->embeddingProvider(), QStringLiteral("contextual-old"));
    EXPECT_EQ(byId(QStringLiteral("D"))->embeddingProvider(), QStringLiteral("local"));
    EXPECT_EQ(count(), 3);
}

TEST_F(MemoryMigrationTest, AContextualRequestAnsweredOnTheDeviceIsTaggedLocal) {
    put(QStringLiteral("A"), {1, 0}, 0, std::nullopt, QStringLiteral("openai"))->setContent(QStringLiteral("some note"));
    ASSERT_TRUE(context->save().has_value());
    // The empty progress callback is allowed; the result alone reports what was done.
    auto result = pellix::test::await(
        memory->migrateEmbeddings(EmbeddingProvider::contextual, context.get(), Origin::interactive, {}, {}));
    EXPECT_EQ(result.migrated, 1);
    // No contextual model is installed: the fallback made it, and it says so.
    EXPECT_EQ(byId(QStringLiteral("A"))->embeddingProvider(), QStringLiteral("local"));
}

TEST_F(MemoryMigrationTest, ARestoreMovesMemoriesToTheSelectedEmbedderInTheBackground) {
    for (const auto &[id, content] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("A"), QStringLiteral("first note")}, {QStringLiteral("B"), QStringLiteral("   ")},
             {QStringLiteral("C"), QStringLiteral("third note")}}) {
        put(id, {1, 0}, 0, std::nullopt, QStringLiteral("openai"))->setContent(content);
    }
    ASSERT_TRUE(context->save().has_value());
    auto restore = [&] { return pellix::test::await(BackupReembed::run(memory, context.get())); };
    // Lists the tags in the fixed order A, B, C, so one comparison covers all three entries. Each
    // must exist, since the result of byId() is used without a null check.
    auto tags = [&] {
        QStringList out;
        for (const char *id : {"A", "B", "C"}) out << byId(QString::fromLatin1(id))->embeddingProvider();
        return out;
    };
    const QStringList untouched{QStringLiteral("openai"), QStringLiteral("openai"), QStringLiteral("openai")};

    // Background work: with consent but background cloud use off, the cloud target is refused;
    // with it on but no key, every vector fails. Either way the restore hears 0.
    embedder->setSelectedProvider(EmbeddingProvider::custom);
    policy = {true, false};
    EXPECT_EQ(restore(), 0);
    EXPECT_EQ(tags(), untouched);
    policy = {true, true};
    EXPECT_EQ(restore(), 0);
    EXPECT_EQ(tags(), untouched);

    // The failed attempts left the old tags in place, so the same entries are still due and a
    // later run with a working embedder can move them.
    embedder->setSelectedProvider(EmbeddingProvider::local);
    EXPECT_EQ(restore(), 2);  // the blank one has no vector
    EXPECT_EQ(tags(), (QStringList{QStringLiteral("local"), QStringLiteral("openai"), QStringLiteral("local")}));
    EXPECT_EQ(byId(QStringLiteral("C"))->embedding(), vectorOf(QStringLiteral("third note")));
    EXPECT_EQ(embedder->selectedProvider(), EmbeddingProvider::local);
    // B is still tagged openai and still blank, so it is tried again and fails again; the 0 counts
    // moved entries, not those left to do.
    EXPECT_EQ(pellix::test::await(memory->reembed(EmbeddingProvider::local, context.get(), Origin::interactive, {})), 0);
}

}  // namespace
