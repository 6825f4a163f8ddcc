// Long-term memory on a real store file and the on-device hashing embedder: de-duplication,
// the score, the filters and the pages of search.
#include "memorystorefixture.h"
#include "async/executor.h"
#include "context/contexterrors.h"
#include "embedding/vectormath.h"
#include "memory/memorypolicy.h"
#include "store/embeddingnorm.h"

#include <cmath>
#include <limits>
#include <random>

using namespace pellix;
using namespace pellix::memory;
using pellix::embedding::Origin;
using pellix::store::MemoryEntry;

namespace {

using MemoryTest = memorytest::MemoryStoreFixture;
using memorytest::day;

// Plants one memory at a chosen cosine to the request's vector and checks which of three things
// happens: the request is dropped, folded into that memory or stored beside it. Only the cosine,
// tag and vector length vary between rows.
TEST_F(MemoryTest, DeduplicationFoldsNearCopiesAndKeepsVectorsApartByTag) {
    const QString text = QStringLiteral("The user prefers green tea in the morning");
    const auto q = vectorOf(text);
    struct Row {
        const char *name;
        double similarity;
        QString provider;
        bool sameLength;
        const char *outcome;  // "nothing", "merge" or "new"
        bool exact = false;   // the cosine, as the service computes it, is the float of `similarity`
    };
    // Both limits are strict. Above 0.85 the request is dropped, above 0.7 and up to 0.85 it is
    // merged, and at 0.7 or below it is new. The last two rows have a cosine of 0.99, which would
    // be dropped if tag and length did not count.
    const std::vector<Row> rows{
        {"0.9 is a near-duplicate", 0.9, QStringLiteral("local"), true, "nothing"},
        {"0.86 is a near-duplicate", 0.86, QStringLiteral("local"), true, "nothing"},
        {"0.85 exactly merges", 0.85, QStringLiteral("local"), true, "merge", true},
        {"0.84 merges", 0.84, QStringLiteral("local"), true, "merge"},
        {"0.71 merges", 0.71, QStringLiteral("local"), true, "merge"},
        {"0.7 exactly is new", 0.7, QStringLiteral("local"), true, "new", true},
        {"0.69 is new", 0.69, QStringLiteral("local"), true, "new"},
        {"another embedder never matches", 0.99, QStringLiteral("contextual"), true, "new"},
        {"another length never matches", 0.99, QStringLiteral("local"), false, "new"},
    };
    // Rounding to float can leave the computed cosine a hair off the one asked for, and then a row
    // would not test the limit itself. This tries targets in steps of 1e-9 on both sides, up to
    // about 4e-6 away, until the computed value equals the float exactly.
    const auto exactly = [&](double similarity) {
        for (int k = 0; k < 4000; ++k)
            for (const int sign : {1, -1})
                if (auto v = at(q, similarity + sign * k * 1e-9); embedding::cosineSimilarity(v, q) == float(similarity))
                    return v;
        // Records the failure without leaving the function, as a value still has to be returned.
        ADD_FAILURE() << "no vector at exactly " << similarity;
        return at(q, similarity);
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto existing = context->fetch(store::FetchDescriptor<MemoryEntry>());
        ASSERT_TRUE(existing.has_value());
        // Each row starts from an empty store, or a memory left by the row before could match the
        // request in place of the planted one.
        for (auto &m : *existing) context->remove(m);
        ASSERT_TRUE(context->save().has_value());
        auto v = row.exact ? exactly(row.similarity) : at(q, row.similarity);
        // An added zero changes neither the direction nor the norm, so the length is the only
        // thing that can keep this vector from matching.
        if (!row.sameLength) v.push_back(0);
        auto old = put(QStringLiteral("OLD"), v, day, std::nullopt, row.provider);
        // Both values are chosen to differ from the request, which has category "chat" and
        // importance 0.5, so that a merge which wrongly overwrote them would show.
        old->setCategory(QStringLiteral("decision"));
        old->setImportance(0.9f);
        ASSERT_TRUE(context->save().has_value());
        auto r = request(text);
        r.tags = {QStringLiteral("x")};
        auto got = pellix::test::await(memory->storeDeduplicated(r, context.get(), std::nullopt, {}));
        const std::string outcome = row.outcome;
        if (outcome == "nothing") {
            // An empty result means that nothing was stored, and the planted memory keeps its
            // content.
            EXPECT_FALSE(got);
            EXPECT_EQ(count(), 1);
            EXPECT_EQ(byId(QStringLiteral("OLD"))->content(), QStringLiteral("OLD"));
        } else if (outcome == "merge") {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->id(), QStringLiteral("OLD"));
            EXPECT_EQ(got->content(), QStringLiteral("OLD\n---\n") + text);
            // The merged entry takes the vector of the incoming text, not one made from the joined
            // content.
            EXPECT_EQ(got->embedding(), q);
            EXPECT_EQ(got->category(), QStringLiteral("decision"));  // "chat" never overwrites
            EXPECT_FLOAT_EQ(got->importance(), 0.9f);                // never lowered
            EXPECT_EQ(got->tags(), QStringList{QStringLiteral("x")});
            EXPECT_EQ(count(), 1);
        } else {
            ASSERT_TRUE(got);
            EXPECT_NE(got->id(), QStringLiteral("OLD"));
            EXPECT_EQ(got->embeddingProvider(), QStringLiteral("local"));
            EXPECT_EQ(count(), 2);
        }
    }
}

// Plants exact copies of the text in another thread and in none. A request naming T1 matches
// neither and is stored, which makes three entries; the same request without a thread is then
// dropped.
TEST_F(MemoryTest, DeduplicationLooksOnlyAtTheGivenThread) {
    const QString text = QStringLiteral("Meeting moved to Thursday at ten");
    put(QStringLiteral("ELSEWHERE"), vectorOf(text), 0, QStringLiteral("T2"));
    put(QStringLiteral("UNTHREADED"), vectorOf(text));
    auto got = pellix::test::await(memory->storeDeduplicated(request(text, QStringLiteral("T1")), context.get(), {}, {}));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sourceThreadId(), QStringLiteral("T1"));
    // Without a thread every recent memory counts: an exact copy is dropped.
    EXPECT_FALSE(pellix::test::await(memory->storeDeduplicated(request(text), context.get(), {}, {})));
    EXPECT_EQ(count(), 3);
}

TEST_F(MemoryTest, AStoreCarryingAnEpochFromBeforeAClearIsRefused) {
    // The epoch is read before the clear, as a caller would do that starts slow work and stores
    // its result later. The guard keeps such a result from bringing back something the user has
    // cleared.
    const qint64 before = memory->clearEpoch();
    memory->advanceClearEpoch();
    auto r = request(QStringLiteral("remember the boat"));
    r.unlessClearedSince = before;
    // The two ways to store report a stale epoch differently: store() throws a cancellation, while
    // storeDeduplicated() returns an empty result, the same answer it gives for a duplicate.
    EXPECT_THROW(pellix::test::await(memory->store(r, context.get(), {}, {})), context::CancellationError);
    EXPECT_FALSE(pellix::test::await(memory->storeDeduplicated(r, context.get(), {}, {})));
    EXPECT_EQ(count(), 0);
    r.unlessClearedSince = memory->clearEpoch();
    EXPECT_TRUE(pellix::test::await(memory->store(r, context.get(), {}, {})));
    r.unlessClearedSince.reset();  // no guard at all
    // The earlier text is in the store by now, so sending it again would be dropped as a near-copy
    // and the missing guard would not be what is tested.
    r.text = QStringLiteral("something else entirely, about bicycles");
    EXPECT_TRUE(pellix::test::await(memory->storeDeduplicated(r, context.get(), {}, {})));
}

// Covers the importance given to a new memory, then how the stored threshold is read and turned
// into a floor for each embedder.
TEST_F(MemoryTest, ImportanceAndSettings) {
    const QString longText(600, QLatin1Char('a'));
    EXPECT_FLOAT_EQ(VectorMemoryService::importanceFor(longText, {QStringLiteral("decision")}, QStringLiteral("summary"), true), 1.0f);
    // "preference" raises the importance to 0.6 as a category, while as a tag it leaves the 0.5
    // seen in the next check. Five hundred characters on their own also stay at 0.5.
    EXPECT_FLOAT_EQ(VectorMemoryService::importanceFor(QStringLiteral("x"), {}, QStringLiteral("preference"), false), 0.6f);
    EXPECT_FLOAT_EQ(VectorMemoryService::importanceFor(QStringLiteral("x"), {QStringLiteral("preference")}, QStringLiteral("chat"), false), 0.5f);
    EXPECT_FLOAT_EQ(VectorMemoryService::importanceFor(QString(500, QLatin1Char('a')), {}, QStringLiteral("chat"), false), 0.5f);
    EXPECT_TRUE(memory->autoStoreEnabled());  // written on construction
    EXPECT_FLOAT_EQ(memory->similarityThreshold(), 0.45f);
    // Reading the default does not write it, so the key stays absent until a threshold is set.
    EXPECT_FALSE(defaults->contains(VectorMemoryService::similarityThresholdKey));
    // A learned model's floor is the threshold; the hashing embedder's maps it onto its scale.
    EXPECT_FLOAT_EQ(memory->similarityFloor(embedding::EmbeddingProvider::openai), 0.45f);
    EXPECT_FLOAT_EQ(memory->similarityFloor(embedding::EmbeddingProvider::local), VectorMemoryService::hashingFloorAtDefault);
    memory->setSimilarityThreshold(0.6f);
    EXPECT_FLOAT_EQ(memory->similarityThreshold(), 0.6f);
    EXPECT_FLOAT_EQ(memory->similarityFloor(embedding::EmbeddingProvider::custom), 0.6f);
    // The hashing floor follows the threshold along a curve that meets it at 0 and 1 and lies
    // below it in between. At 0.6 it is above the floor for the default 0.45, yet still under 0.6
    // itself.
    const float stricter = memory->similarityFloor(embedding::EmbeddingProvider::local);
    EXPECT_GT(stricter, VectorMemoryService::hashingFloorAtDefault);
    EXPECT_LT(stricter, 0.6f);
    for (const float ends : {0.0f, 1.0f}) {
        memory->setSimilarityThreshold(ends);
        EXPECT_FLOAT_EQ(memory->similarityFloor(embedding::EmbeddingProvider::local), ends);
    }
    memory->setSimilarityThreshold(0.6f);
    // These values go straight into the settings, past the setter, so the reader has to cope with
    // them: NaN gives the default 0.45, -3 is raised to 0 and 7 is lowered to 1. The 0.6 set just
    // before differs from all three answers.
    for (const auto &[stored, reads] : std::vector<std::pair<double, float>>{
             {std::numeric_limits<double>::quiet_NaN(), 0.45f}, {-3, 0.0f}, {7, 1.0f}}) {
        defaults->setValue(VectorMemoryService::similarityThresholdKey, stored);
        EXPECT_FLOAT_EQ(memory->similarityThreshold(), reads) << stored;
    }
}

TEST_F(MemoryTest, ScoreWeighsSimilarityRecencyAndImportance) {
    const auto t = now();
    // Takes fractions of a day, and a negative number gives a date in the future.
    const auto ago = [&](double days) { return store::fromMicroseconds(store::toMicroseconds(t) - qint64(days * day)); };
    // The expected numbers add up as 0.6 times the similarity, plus a recency of up to 0.2, plus
    // 0.2 times the importance. Here that is 0.48 + 0.1 + 0.1 = 0.68, the recency being halved at
    // 90 days. A pinned memory keeps the full 0.2, which gives 0.78.
    EXPECT_NEAR(VectorMemoryService::score(0.8f, false, ago(90), 0.5f, t), 0.68, 1e-6);
    EXPECT_NEAR(VectorMemoryService::score(0.8f, true, ago(90), 0.5f, t), 0.78, 1e-6);
    // A date ahead of the clock is fresh, no fresher; an importance that is not a number is 0.5.
    EXPECT_NEAR(VectorMemoryService::recency(false, ago(-30), t), 0.2, 1e-6);
    EXPECT_NEAR(VectorMemoryService::score(0.8f, false, ago(0), std::numeric_limits<float>::quiet_NaN(), t), 0.78, 1e-6);
    // An importance above 1 counts as 1: 0.48 + 0.2 + 0.2 = 0.88.
    EXPECT_NEAR(VectorMemoryService::score(0.8f, false, ago(0), 7.0f, t), 0.88, 1e-6);
}

// Builds one row for each reason to leave a memory out, next to rows that must stay. Several of
// the unwanted ones have a higher cosine than the wanted ones, so a filter that failed would put
// them at or near the top.
TEST_F(MemoryTest, SearchFiltersByFloorAgeTagAndThread) {
    const QString query = QStringLiteral("what does the user drink");
    const auto q = vectorOf(query);
    // The floor for these on-device vectors is the threshold on the hashing embedder's scale.
    const float floor = memory->similarityFloor(embedding::EmbeddingProvider::local);
    // The 0.01 on either side of the floor keeps float rounding from deciding which of the two
    // rows passes.
    put(QStringLiteral("AT-FLOOR"), at(q, floor + 0.01));
    put(QStringLiteral("BELOW"), at(q, floor - 0.01));
    // An unpinned memory of exactly 180 days is already too old, whereas the pinned one passes at
    // 400 days and even ranks first.
    put(QStringLiteral("OLD"), at(q, 0.9), 180 * day);
    auto pinned = put(QStringLiteral("OLD-PINNED"), at(q, 0.9), 400 * day);
    pinned->setIsPinned(true);
    put(QStringLiteral("OTHER-TAG"), at(q, 0.99), 0, std::nullopt, QStringLiteral("openai"));
    put(QStringLiteral("EMPTY-TAG"), at(q, 0.99), 0, std::nullopt, QString());
    auto broken = at(q, 0.9);
    // One infinite component makes the cosine NaN, and such a row must be left out, not sorted
    // among real scores.
    broken[0] = std::numeric_limits<float>::infinity();
    put(QStringLiteral("NOT-FINITE"), broken);
    put(QStringLiteral("T1"), at(q, 0.8), 0, QStringLiteral("T1"));
    put(QStringLiteral("T2"), at(q, 0.8), 0, QStringLiteral("T2"));
    ASSERT_TRUE(context->save().has_value());

    EXPECT_EQ(ids(find(query)), (QStringList{QStringLiteral("OLD-PINNED"), QStringLiteral("T1"), QStringLiteral("T2"),
                                             QStringLiteral("AT-FLOOR")}));
    chat::MemorySearchQuery q1;
    q1.filterByThreadId = QStringLiteral("T1");
    EXPECT_EQ(ids(find(query, 10, q1)), QStringList{QStringLiteral("T1")});
    chat::MemorySearchQuery q2;
    q2.excludingThreadId = QStringLiteral("T1");
    // Excluding a thread keeps the memories that belong to no thread, as OLD-PINNED and AT-FLOOR
    // do here.
    EXPECT_EQ(ids(find(query, 10, q2)), (QStringList{QStringLiteral("OLD-PINNED"), QStringLiteral("T2"), QStringLiteral("AT-FLOOR")}));
    chat::MemorySearchQuery q3;
    q3.filterAgentName = QStringLiteral("Researcher");
    // No entry names an agent, and a missing name does not match the filter.
    EXPECT_TRUE(find(query, 10, q3).empty());

    // A chat kept out of memory leaves the search for other chats.
    auto thread = store::ChatThread::make();
    // Until now neither thread had a chat row. T1 still has none and stays in the results, so a
    // missing chat does not count as one kept out of memory.
    thread->setId(QStringLiteral("T2"));
    thread->setUseMemory(false);
    context->insert(thread);
    ASSERT_TRUE(context->save().has_value());
    chat::MemorySearchQuery q4;
    q4.excludingMemoryOffThreads = true;
    EXPECT_EQ(ids(find(query, 10, q4)), (QStringList{QStringLiteral("OLD-PINNED"), QStringLiteral("T1"), QStringLiteral("AT-FLOOR")}));
    // A stricter threshold is stricter here too: 0.9 puts this floor between 0.8 and 0.9.
    defaults->setValue(VectorMemoryService::similarityThresholdKey, 0.9);
    EXPECT_EQ(ids(find(query)), QStringList{QStringLiteral("OLD-PINNED")});
}

TEST_F(MemoryTest, ASearchThatCannotReadTheChatsKeptOutOfMemoryFails) {
    const QString query = QStringLiteral("the user's allergies");
    put(QStringLiteral("SECRET"), at(vectorOf(query), 0.9), 0, QStringLiteral("PRIVATE"));
    // Done after the memory is stored, and it touches the chats' table alone, so the memories
    // themselves can still be read.
    breakChatReads();
    chat::MemorySearchQuery kept;
    kept.excludingMemoryOffThreads = true;
    kept.query = query;
    kept.topK = 5;
    // Failing is the required answer: returning the match would show a memory whose chat might be
    // one kept out, and an empty list would look like a search that found nothing.
    EXPECT_THROW(pellix::test::await(memory->search(kept, {})), MemoryStoreFailure);
    EXPECT_EQ(byId(QStringLiteral("SECRET"))->accessCount(), 0);
    // Only the read of those chats is missing: a search that does not need it still works.
    EXPECT_EQ(ids(find(query)), QStringList{QStringLiteral("SECRET")});
}

// The two shortcuts treat chats with memory off differently. The search by agent still returns
// OFF, while the search for a thread leaves it out together with the thread's own memories.
TEST_F(MemoryTest, TheAgentAndThreadShortcutsSetTheirFilters) {
    const QString query = QStringLiteral("the project's deadline");
    const auto q = vectorOf(query);
    auto off = store::ChatThread::make();
    off->setId(QStringLiteral("OFF"));
    off->setUseMemory(false);
    context->insert(off);
    put(QStringLiteral("HERE"), at(q, 0.9), 0, QStringLiteral("HERE"))->setSourceAgentName(QStringLiteral("Planner"));
    put(QStringLiteral("OFF"), at(q, 0.85), 0, QStringLiteral("OFF"))->setSourceAgentName(QStringLiteral("Planner"));
    put(QStringLiteral("ELSEWHERE"), at(q, 0.8), 0, QStringLiteral("ELSEWHERE"))->setSourceAgentName(QStringLiteral("Writer"));
    put(QStringLiteral("NO-THREAD"), at(q, 0.75));
    ASSERT_TRUE(context->save().has_value());

    auto forAgent = [&](const QString &agent) {
        return ids(pellix::test::await(memory->searchForAgent(query, agent, 10, {})));
    };
    EXPECT_EQ(forAgent(QStringLiteral("Planner")), (QStringList{QStringLiteral("HERE"), QStringLiteral("OFF")}));
    EXPECT_EQ(forAgent(QStringLiteral("Nobody")), QStringList{});
    EXPECT_EQ(ids(pellix::test::await(memory->searchForThread(query, QStringLiteral("HERE"), 10, {}))),
              (QStringList{QStringLiteral("ELSEWHERE"), QStringLiteral("NO-THREAD")}));
    // HERE and OFF have higher cosines than ELSEWHERE. If the cut to one result came before the
    // filters, one of them would take the place and the list would be empty.
    EXPECT_EQ(ids(pellix::test::await(memory->searchForThread(query, QStringLiteral("HERE"), 1, {}))),
              QStringList{QStringLiteral("ELSEWHERE")});
}

TEST_F(MemoryTest, SearchCountsAccessesAndBreaksTiesByAge) {
    const QString query = QStringLiteral("favourite colour");
    const auto q = vectorOf(query);
    // Stored first, so plain insertion order would put it ahead of the older entry.
    put(QStringLiteral("B-NEWER"), at(q, 0.8), 0);
    auto older = put(QStringLiteral("A-OLDER"), at(q, 0.8), 0);
    older->setCreatedAt(store::fromMicroseconds(store::toMicroseconds(now()) - 10));
    ASSERT_TRUE(context->save().has_value());
    // With nothing asked for, nothing is returned, and the access counts stay at 0 as well.
    EXPECT_TRUE(find(query, 0).empty());
    EXPECT_TRUE(find(query, -4).empty());
    EXPECT_EQ(byId(QStringLiteral("A-OLDER"))->accessCount(), 0);

    // Moves the clock away from the creation time, so the access time checked below can only come
    // from the search.
    clock->advance(std::chrono::seconds(5));
    auto results = find(query, 1);
    EXPECT_EQ(ids(results), QStringList{QStringLiteral("A-OLDER")});
    ASSERT_EQ(results.size(), 1u);
    // The result carries the plain cosine, not the weighted score used for ranking.
    EXPECT_NEAR(results[0].similarity, 0.8, 1e-5);
    EXPECT_EQ(byId(QStringLiteral("A-OLDER"))->accessCount(), 1);
    EXPECT_EQ(byId(QStringLiteral("A-OLDER"))->lastAccessedAt(), now());
    // This entry matched equally well but fell outside topK, and only returned entries count as
    // accessed.
    EXPECT_EQ(byId(QStringLiteral("B-NEWER"))->accessCount(), 0);
}

TEST_F(MemoryTest, ARowPresentThroughoutIsScoredWhenAnEarlierPageLosesARow) {
    const QString query = QStringLiteral("where the spare key is");
    const auto q = vectorOf(query);
    const auto far = at(q, 0.1);
    std::vector<std::shared_ptr<MemoryEntry>> rows;
    for (int i = 0; i < 600; ++i) {
        auto e = MemoryEntry::make();
        // The number is padded to four digits, so ordering by id is the same as ordering by
        // insertion. R0500 is the one row near the query; the others have a cosine of 0.1.
        e->setId(QStringLiteral("R%1").arg(i, 4, 10, QLatin1Char('0')));
        e->setEmbedding(i == 500 ? at(q, 0.9) : far);
        e->setCreatedAt(now());
        e->setUpdatedAt(now());
        context->insert(e);
        rows.push_back(e);
    }
    ASSERT_TRUE(context->save().has_value());
    // Deleted once the first page has been read: offsets would now skip the 501st row.
    auto first = rows.front();
    // The hook only posts the deletion to the main thread's queue, so it runs when the search next
    // gives up that thread, not inside the hook. After it, counting 500 rows from the start would
    // land on R0501 and R0500 would not be scored.
    memory->testHookAfterQueryEmbedding = [this, first]() -> QCoro::Task<void> {
        async::postToMain([this, first] {
            context->remove(first);
            (void)context->save();
        });
        co_return;
    };
    // Drops the test's own references to the entries; only the one to be deleted is still held,
    // here and in the hook.
    rows.clear();
    EXPECT_EQ(ids(find(query, 3)), QStringList{QStringLiteral("R0500")});
    EXPECT_EQ(count(), 599);
}

TEST_F(MemoryTest, ASearchStoppedBetweenPagesFailsAndCountsNothing) {
    const QString query = QStringLiteral("parking spot");
    const auto q = vectorOf(query);
    // One row more than 500, so the search needs a second page and there is a point between pages
    // at which to stop it.
    for (int i = 0; i < 501; ++i) put(QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0')), at(q, 0.9));
    std::stop_source stop;
    memory->testHookAfterQueryEmbedding = [&stop]() -> QCoro::Task<void> {
        async::postToMain([&stop] { stop.request_stop(); });
        co_return;
    };
    chat::MemorySearchQuery sq;
    sq.query = query;
    sq.topK = 5;
    EXPECT_THROW(pellix::test::await(memory->search(sq, stop.get_token())), context::CancellationError);
    // P0000 matched well, yet its count is unchanged: a stopped search leaves no trace of the rows
    // it had already read.
    EXPECT_EQ(byId(QStringLiteral("P0000"))->accessCount(), 0);
}

TEST_F(MemoryTest, BatchStoresOneEntryPerTextAndEmbedsOnTheDeviceInTheBackground) {
    defaults->setValue(embedding::EmbeddingService::providerKey, QStringLiteral("openai"));
    policy = {true, false};  // cloud allowed, not for background work
    // Both texts share one thread and differ in their other members. The selected cloud embedder
    // is not allowed for background work, so the batch is embedded on the device instead of
    // failing.
    pellix::test::await(memory->storeBatch({{QStringLiteral("one"), QStringLiteral("A"), {QStringLiteral("t")}},
                                            {QStringLiteral("two"), std::nullopt, {}}},
                                           QStringLiteral("T"), context.get(), std::nullopt, {}));
    auto rows = context->fetch(store::FetchDescriptor<MemoryEntry>());
    ASSERT_TRUE(rows && rows->size() == 2);
    for (const auto &e : *rows) {
        EXPECT_EQ(e->embeddingProvider(), QStringLiteral("local"));
        EXPECT_EQ(e->embedding(), vectorOf(e->content()));
        EXPECT_EQ(e->sourceThreadId(), QStringLiteral("T"));
        EXPECT_EQ(e->category(), QStringLiteral("chat"));
    }
    // An empty batch finishes without an error and without an entry.
    pellix::test::await(memory->storeBatch({}, std::nullopt, context.get(), std::nullopt, {}));
    EXPECT_EQ(count(), 2);
}

TEST(VectorMath, CosineOfUnlikeOrEmptyVectorsIsZero) {
    // Nine elements go one past a group of eight, so a remainder is covered. b is twice a, which
    // gives a cosine of 1 and a dot product of 2 × 285 = 570. The all-zero vector would otherwise
    // lead to a division by zero.
    const std::vector<float> a{1, 2, 3, 4, 5, 6, 7, 8, 9}, b{2, 4, 6, 8, 10, 12, 14, 16, 18}, zero(9, 0.0f);
    EXPECT_NEAR(embedding::cosineSimilarity(a, b), 1.0, 1e-6);
    EXPECT_EQ(embedding::cosineSimilarity(a, zero), 0);
    EXPECT_EQ(embedding::cosineSimilarity({}, {}), 0);
    EXPECT_EQ(embedding::cosineSimilarity(a, std::vector<float>{1, 2}), 0);
    EXPECT_NEAR(embedding::dot(a, b), 570, 1e-3);
}

// The form with the query's norm taken once agrees with the plain one, over lengths around its
// 32-float blocks, and keeps its answers for zero, unlike and non-finite input.
// The form with the row's norm kept too (store::normOfEmbedding, written with the vector) agrees
// with the plain one over lengths around its blocks, and gives 0 for a zero row or query and NaN
// for a row holding NaN or infinity, as the plain form does.
TEST(VectorMath, CosineWithAKeptRowNormMatchesThePlainForm) {
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    for (const size_t n : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 100u, 512u, 1536u}) {
        SCOPED_TRACE(n);
        std::vector<float> q(n), row(n);
        for (int trial = 0; trial < 20; ++trial) {
            for (auto &v : q) v = normal(random);
            // Scaling the row by 3 leaves the cosine as it is but makes the two norms differ, so a
            // swapped or forgotten norm would show.
            for (auto &v : row) v = normal(random) * 3.0f;
            EXPECT_NEAR(embedding::cosineSimilarity(row, store::normOfEmbedding(row), q, embedding::norm(q)),
                        embedding::cosineSimilarity(row, q), 1e-5);
        }
        const std::vector<float> zero(n, 0.0f);
        EXPECT_EQ(embedding::cosineSimilarity(zero, store::normOfEmbedding(zero), q, embedding::norm(q)), 0);
        EXPECT_EQ(embedding::cosineSimilarity(row, store::normOfEmbedding(row), zero, 0.0f), 0);
        for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
            std::vector<float> odd = row;
            odd[n / 2] = bad;
            // Infinity gives NaN too, because the infinite dot product is divided by an infinite
            // norm.
            EXPECT_TRUE(std::isnan(embedding::cosineSimilarity(odd, q))) << bad;
            EXPECT_TRUE(std::isnan(embedding::cosineSimilarity(odd, store::normOfEmbedding(odd), q, embedding::norm(q)))) << bad;
        }
    }
}

// Many rows scored at once (four at a time from 1,024 floats on) answer as each row alone: over
// lengths around the blocks, row counts that leave a remainder, and rows with a zero, NaN or
// infinite norm among the others.
TEST(VectorMath, ManyRowsAtOnceScoreAsEachAlone) {
    std::mt19937 random(9);
    std::normal_distribution<float> normal;
    for (const size_t n : {1u, 9u, 33u, 512u, 1023u, 1024u, 1031u, 1040u, 1536u}) {
        SCOPED_TRACE(n);
        std::vector<float> q(n);
        for (auto &v : q) v = normal(random);
        const float qNorm = embedding::norm(q);
        std::vector<std::vector<float>> rows(11, std::vector<float>(n));
        for (auto &row : rows)
            for (auto &v : row) v = normal(random) * 2.0f;
        // The three odd rows stand among ordinary ones, so a value leaking from one row into a
        // neighbour scored with it would be noticed. With 3 rows only the zero row takes part,
        // with 8 the NaN row joins, and with 11 the infinite one.
        std::fill(rows[2].begin(), rows[2].end(), 0.0f);
        rows[5][n / 2] = std::numeric_limits<float>::quiet_NaN();
        rows[9][0] = std::numeric_limits<float>::infinity();
        std::vector<const float *> pointers;
        std::vector<float> norms;
        for (const auto &row : rows) {
            // The pointers refer to the rows' own storage, so the rows must not be resized or
            // replaced from here on.
            pointers.push_back(row.data());
            norms.push_back(store::normOfEmbedding(row));
        }
        // Counts around the quarters the rows are paired across (8: two apart, none left over).
        for (const size_t count : {0u, 3u, 4u, 5u, 8u, 11u}) {
            SCOPED_TRACE(count);
            // No cosine can be -7, so a slot that was never written stands out.
            std::vector<float> out(count, -7.0f);
            embedding::cosineSimilarities({pointers.data(), count}, {norms.data(), count}, q, qNorm, out);
            for (size_t r = 0; r < count; ++r) {
                const float alone = embedding::cosineSimilarity(rows[r], norms[r], q, qNorm);
                // NaN is not near anything, not even itself, so it needs its own check.
                if (std::isnan(alone)) {
                    EXPECT_TRUE(std::isnan(out[r])) << r;
                } else {
                    EXPECT_NEAR(out[r], alone, 1e-5) << r;
                }
            }
        }
        std::vector<float> zeroQuery(1, -7.0f);
        embedding::cosineSimilarities({pointers.data(), 1}, {norms.data(), 1}, std::vector<float>(n, 0.0f), 0.0f, zeroQuery);
        EXPECT_EQ(zeroQuery[0], 0.0f);
    }
}

// A memory keeps its embedding's norm, set with the embedding and read back from the file.
TEST_F(MemoryTest, AMemoryKeepsItsEmbeddingsNorm) {
    auto e = store::MemoryEntry::make();
    e->setEmbedding({3, 4});
    // The 3-4-5 triangle gives an exact float. The norm is there as soon as the embedding is set,
    // before any save.
    EXPECT_EQ(e->embeddingNorm(), 5.0f);
    context->insert(e);
    ASSERT_TRUE(context->save().has_value());
    e->setEmbedding({});
    EXPECT_EQ(e->embeddingNorm(), 0.0f);
    e->setEmbedding({0, 0, 2});
    ASSERT_TRUE(context->save().has_value());
    // Reads the column itself from the store, not the entry in memory. The first save wrote 5, so
    // a norm left behind by the second save would be seen here instead of 2.
    const auto read = context->fetchColumns(store::MemoryEntry::description(), {}, {store::MemoryEntry::fEmbeddingNorm});
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(store::StoreCodec<float>::decode((*read)[0][0]), 2.0f);
}

TEST(VectorMath, CosineWithAKnownQueryNormMatchesThePlainForm) {
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    for (const size_t n : {1u, 9u, 31u, 32u, 33u, 100u, 512u, 1536u}) {
        SCOPED_TRACE(n);
        std::vector<float> q(n), row(n);
        for (int trial = 0; trial < 20; ++trial) {
            for (auto &v : q) v = normal(random);
            for (auto &v : row) v = normal(random);
            const float qNorm = embedding::norm(q);
            EXPECT_NEAR(embedding::cosineSimilarity(row, q, qNorm), embedding::cosineSimilarity(row, q), 1e-5);
        }
        EXPECT_EQ(embedding::cosineSimilarity(std::vector<float>(n, 0.0f), q, embedding::norm(q)), 0);
        // A query norm of 0 gives 0 even though q itself is not zero: the norm passed in is what
        // decides, and it is not worked out again.
        EXPECT_EQ(embedding::cosineSimilarity(row, q, 0.0f), 0);
        row[n / 2] = std::numeric_limits<float>::quiet_NaN();
        EXPECT_TRUE(std::isnan(embedding::cosineSimilarity(row, q, embedding::norm(q))));
    }
    const std::vector<float> a{1, 2, 3};
    // Vectors of different length, and empty ones, give 0 whatever norms come with them.
    EXPECT_EQ(embedding::cosineSimilarity(a, std::vector<float>{1, 2}, 1.0f), 0);
    EXPECT_EQ(embedding::cosineSimilarity(a, 1.0f, std::vector<float>{1, 2}, 1.0f), 0);
    EXPECT_EQ(embedding::cosineSimilarity({}, 1.0f, {}, 1.0f), 0);
    EXPECT_EQ(embedding::cosineSimilarity({}, {}, 1.0f), 0);
    EXPECT_NEAR(embedding::norm(a), std::sqrt(14.0f), 1e-6);
}

}  // namespace

// The on-device hashing embedder's cosines run far lower than a learned model's: a memory that
// holds a one-word query scores about 0.3. A small labelled set of memories and short queries,
// each with the memories a person would want found: with the threshold at its default, the
// floor the search applies to this embedder finds every wanted memory and none of the others.
// (The printed cosines are how the floor was chosen.)
TEST_F(MemoryTest, TheHashingEmbeddersFloorFindsShortQueriesOnALabelledSet) {
    const std::vector<std::pair<const char *, QString>> memories{
        {"cat", QStringLiteral("My cat is called Pepper and she is grey.")},
        {"nurse", QStringLiteral("I work as a nurse at the city hospital.")},
        {"sister", QStringLiteral("My sister Anna lives in Lisbon.")},
        {"peanuts", QStringLiteral("I am allergic to peanuts.")},
        {"metric", QStringLiteral("The user prefers metric units.")},
        {"coffee", QStringLiteral("I drink my coffee black, without sugar.")},
        {"meeting", QStringLiteral("Our team meeting is every Tuesday at ten.")},
        {"japanese", QStringLiteral("I am learning Japanese for a trip to Kyoto next spring.")},
    };
    const std::vector<std::pair<QString, QStringList>> queries{
        {QStringLiteral("cat"), {"cat"}},
        {QStringLiteral("Pepper"), {"cat"}},
        {QStringLiteral("grey cat"), {"cat"}},
        {QStringLiteral("what is my cat called"), {"cat"}},
        {QStringLiteral("nurse"), {"nurse"}},
        {QStringLiteral("hospital"), {"nurse"}},
        {QStringLiteral("Anna"), {"sister"}},
        {QStringLiteral("Lisbon"), {"sister"}},
        {QStringLiteral("peanuts"), {"peanuts"}},
        {QStringLiteral("allergic"), {"peanuts"}},
        {QStringLiteral("metric units"), {"metric"}},
        {QStringLiteral("coffee"), {"coffee"}},
        {QStringLiteral("sugar"), {"coffee"}},
        {QStringLiteral("meeting"), {"meeting"}},
        {QStringLiteral("Tuesday"), {"meeting"}},
        {QStringLiteral("Japanese"), {"japanese"}},
        {QStringLiteral("Kyoto"), {"japanese"}},
        {QStringLiteral("dog"), {}},
        {QStringLiteral("football"), {}},
        {QStringLiteral("quarterly plan"), {}},
        {QStringLiteral("pizza recipe"), {}},
        {QStringLiteral("weather tomorrow"), {}},
    };
    for (const auto &[id, text] : memories) {
        // The short key becomes the id, which is what the lists of wanted results name. The
        // content is set afterwards and saved once for the whole set.
        auto e = put(QString::fromLatin1(id), vectorOf(text));
        e->setContent(text);
    }
    ASSERT_TRUE(context->save().has_value());
    // Each starts at the far end of the cosine's range, so the first value seen replaces it.
    float lowestWanted = 1, highestUnwanted = -1;
    for (const auto &[query, wanted] : queries) {
        const auto q = vectorOf(query);
        for (const auto &[id, text] : memories) {
            // These cosines feed only the printed line. What the test asserts is the result of the
            // real search further down, which applies the floor.
            const float cosine = embedding::cosineSimilarity(vectorOf(text), q);
            if (wanted.contains(QString::fromLatin1(id))) lowestWanted = std::min(lowestWanted, cosine);
            else highestUnwanted = std::max(highestUnwanted, cosine);
        }
        // Sorted because the ranking is not what is tested here. find() asks for 10 results and
        // there are 8 memories, so no unwanted match can be hidden by the cut.
        QStringList found = ids(find(query));
        found.sort();
        EXPECT_EQ(found, wanted) << query.toStdString();
    }
    std::printf("[labelled set] lowest wanted cosine %.3f, highest unwanted %.3f, floor %.3f\n", lowestWanted,
                highestUnwanted, memory->similarityFloor(embedding::EmbeddingProvider::local));
    // The chat's recall runs the same search.
    EXPECT_EQ(ids(pellix::test::await(memory->searchForThread(QStringLiteral("Pepper"), QStringLiteral("OTHER"), 5, {}))),
              QStringList{QStringLiteral("cat")});
    // The setting still moves the floor: at its strictest nothing short is found.
    memory->setSimilarityThreshold(1.0f);
    // At a threshold of 1 the floor is 1 as well, and a single word does not reach that against a
    // whole sentence.
    EXPECT_TRUE(find(QStringLiteral("cat")).empty());
}
