/*
 * Gives each test a fresh on-disk store and a way to build the knowledge service over the
 * inherited embedding service. SetUp opens the container and one context, which addBase writes
 * through and chunksOf reads through. Tests fill in the extractor and folder lookup before calling
 * makeKnowledge, which takes them as they are at that moment.
 */
#pragma once

#include "embedding/embeddingfixture.h"
#include "knowledge/knowledgebaseservice.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"

#include <QTemporaryDir>

#include <memory>

namespace pellix::knowledge::test {

// The embedding fixture over a store file of the test's own, and the knowledge service on both.
struct KnowledgeFixture : embedding::test::EmbeddingFixture {
    // Declared first so it is destroyed last, after the fixture has let go of its context and
    // container.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<embedding::EmbeddingService> embedder;
    KnowledgeBaseService::Extractor extractor;
    KnowledgeBaseService::FolderLookup folders;
    // Fixed, so results that depend on time repeat; addBase stamps bases with store::currentDate()
    // instead.
    QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        auto c = store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        ASSERT_TRUE(c.has_value());
        container = *c;
        auto ctx = container->makeContext();
        ASSERT_TRUE(ctx.has_value());
        context = std::move(*ctx);
    }

    std::unique_ptr<KnowledgeBaseService> makeKnowledge() {
        embedder = makeService();
        KnowledgeBaseService::Dependencies d;
        d.embedding = embedder;
        d.defaults = defaults;
        d.extractor = extractor;
        d.folders = folders;
        // Reads the member at each call, so a test can move the clock after building the service,
        // which must not use it once the fixture is gone.
        d.now = [this] { return now; };
        return std::make_unique<KnowledgeBaseService>(std::move(d));
    }

    std::shared_ptr<store::KnowledgeBase> addBase(const QString &id, const QString &provider = QStringLiteral("local")) {
        auto base = store::KnowledgeBase::make(id, QStringLiteral("Base ") + id, store::currentDate(), provider, 0, 0);
        context->insert(base);
        // A failed save marks the test failed but does not stop it; the base is returned anyway.
        EXPECT_TRUE(context->save().has_value());
        return base;
    }

    std::vector<std::shared_ptr<store::KnowledgeChunk>> chunksOf(const QString &baseId, const QString &source = {}) {
        std::vector<store::Predicate> parts{store::Predicate::equal(QStringLiteral("knowledgeBaseId"), baseId)};
        // An empty source means every source of the base, so chunks of different sources can share
        // an index.
        if (!source.isEmpty()) parts.push_back(store::Predicate::equal(QStringLiteral("sourceName"), source));
        auto rows = context->fetch(store::FetchDescriptor<store::KnowledgeChunk>(store::Predicate::allOf(parts),
                                                                                 {{QStringLiteral("chunkIndex")}}));
        // A failed fetch looks the same as no matching chunks.
        return rows ? *rows : std::vector<std::shared_ptr<store::KnowledgeChunk>>{};
    }

    // Text that cuts into exactly `count` chunks: sentences of 780 characters.
    static QString textOf(int count, QChar letter = u'w') {
        QStringList parts;
        // 779 letters and the full stop make 780; joined without separators, textOf(3) is 2340
        // characters.
        for (int i = 0; i < count; ++i) parts.append(QString(779, letter) + QLatin1Char('.'));
        return parts.join(QString());
    }
};

}  // namespace pellix::knowledge::test
