/*
 * Gives each memory test a store file in its own temporary directory, with a container, one
 * context and a memory service wired to a hashing embedder and a settable clock. Tests write rows
 * directly with put() or through the service, then look at the outcome with find(), byId() and
 * count(). The service and the tests share the single context, so each sees the other's unsaved
 * changes. Vectors are built by at() from one that vectorOf() returns, which lets a test choose
 * the cosine instead of hunting for texts that happen to have it.
 */
#pragma once

#include "embedding/embeddingfixture.h"
#include "memory/vectormemoryservice.h"
#include "platform/clock.h"
#include "store/chatthread.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/writehook.h"
#include "support/refusingmemorywrites.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <cmath>
#include <memory>

namespace pellix::memory::memorytest {

using embedding::Origin;
using store::MemoryEntry;

using RefusingMemoryWrites = pellix::test::RefusingMemoryWrites;

inline constexpr qint64 day = 86'400'000'000;  // microseconds

// A memory service over a fresh store file, the hashing embedder and a clock of the test's own.
struct MemoryStoreFixture : embedding::test::EmbeddingFixture {
    // Members are destroyed in reverse order, so the service goes first, then the context and the
    // container, and the directory last. Moving this declaration down would delete the store file
    // while it is still open.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<embedding::EmbeddingService> embedder;
    std::shared_ptr<VectorMemoryService> memory;

    // A fatal failure here makes GoogleTest skip the test body, so tests may use the context and
    // the service without checking them.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto c = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(c.has_value());
        container = *c;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
        embedder = makeService();
        // The service gets the context as a plain pointer, so the context must exist before it and
        // outlive it.
        memory = std::make_shared<VectorMemoryService>(
            VectorMemoryService::Dependencies{embedder, defaults, clock, context.get()});
    }

    // The clock counts milliseconds and the store microseconds, hence the factor 1000.
    store::Date now() const { return store::fromMicroseconds(clock->nowMs() * 1000); }

    std::vector<float> vectorOf(const QString &text) {
        return pellix::test::await(embedder->embed(text, embedding::EmbeddingProvider::local, Origin::interactive)).vector;
    }

    // A unit vector whose cosine with `to` is `similarity`.
    static std::vector<float> at(const std::vector<float> &to, double similarity) {
        // The vector passed in must not be all zero, since it is divided by its length.
        double n = 0;
        for (float v : to) n += double(v) * v;
        n = std::sqrt(n);
        std::vector<double> unit(to.size()), other(to.size(), 0.0);
        for (size_t i = 0; i < to.size(); ++i) unit[i] = to[i] / n;
        // Some direction orthogonal to `to`.
        size_t k = 0;
        while (std::abs(unit[k]) > 0.5) ++k;
        // The axis chosen has a component of at most 0.5 in the unit vector, so after the
        // projection is taken off at least 0.75 of its squared length remains. Dividing by that
        // length is then well conditioned. At most three components can exceed 0.5, so four or
        // more dimensions always offer such an axis.
        other[k] = 1;
        double d = unit[k];
        double m = 0;
        for (size_t i = 0; i < to.size(); ++i) {
            other[i] -= d * unit[i];
            m += other[i] * other[i];
        }
        m = std::sqrt(m);
        std::vector<float> out(to.size());
        // The two parts are perpendicular unit vectors, so the squares of their weights must add
        // up to 1: a similarity of 0.6 gives the other part 0.8, as 0.36 + 0.64 = 1.
        const double s = std::sqrt(1 - similarity * similarity);
        for (size_t i = 0; i < to.size(); ++i) out[i] = float(similarity * unit[i] + s * other[i] / m);
        return out;
    }

    // Saves at once with the id as content too. A setter called on the returned entry afterwards
    // is a new pending change and needs its own save to reach the file.
    std::shared_ptr<MemoryEntry> put(const QString &id, std::vector<float> vector, qint64 ageUs = 0,
                                     std::optional<QString> thread = {}, QString provider = QStringLiteral("local")) {
        auto e = MemoryEntry::make();
        e->setId(id);
        e->setContent(id);
        e->setEmbedding(std::move(vector));
        e->setEmbeddingProvider(provider);
        e->setSourceThreadId(thread);
        e->setCreatedAt(store::fromMicroseconds(store::toMicroseconds(now()) - ageUs));
        e->setUpdatedAt(e->createdAt());
        e->setImportance(0.5f);
        context->insert(e);
        EXPECT_TRUE(context->save().has_value());
        return e;
    }

    // The query text and topK inside q are overwritten by the arguments; only its filters take
    // effect.
    std::vector<chat::MemorySearchResult> find(const QString &query, int topK = 10, chat::MemorySearchQuery q = {}) {
        q.query = query;
        q.topK = topK;
        return pellix::test::await(memory->search(q, {}));
    }

    static QStringList ids(const std::vector<chat::MemorySearchResult> &results) {
        QStringList out;
        for (const auto &r : results) out << r.entryId;
        return out;
    }

    chat::MemoryStoreRequest request(const QString &text, std::optional<QString> thread = {}) {
        chat::MemoryStoreRequest r;
        r.text = text;
        r.threadId = std::move(thread);
        r.category = QStringLiteral("chat");
        r.importance = 0.5;
        return r;
    }

    // Null stands for both a missing entry and a failed fetch.
    std::shared_ptr<MemoryEntry> byId(const QString &id) {
        auto rows = context->fetch(store::FetchDescriptor<MemoryEntry>(store::Predicate::equal(QStringLiteral("id"), id)));
        return rows && !rows->empty() ? rows->front() : nullptr;
    }

    // Takes the chats' table away behind the context's back, so every read of chats fails.
    void breakChatReads() {
        // Opens a second connection, without the create flag, so a wrong path is an error and not
        // a new empty database.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(container->path().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        char *err = nullptr;
        const int rc = sqlite3_exec(db, "ALTER TABLE ChatThread RENAME TO ChatThreadGone", nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
        sqlite3_close(db);
    }

    qint64 count() { return context->fetchCount(MemoryEntry::description(), {}).value_or(-1); }
};

}  // namespace pellix::memory::memorytest
