#pragma once

#include "chat/memoryservices.h"
#include "embedding/embeddingtypes.h"
#include "store/storeerrors.h"
#include "store/storevalue.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

namespace pellix::embedding {
class EmbeddingService;
}
namespace pellix::platform {
class Clock;
class Defaults;
}  // namespace pellix::platform
namespace pellix::store {
class MemoryEntry;
class ModelContext;
}  // namespace pellix::store

namespace pellix::memory {

// Memories per embedder tag.
struct MemoryStats {
    qint64 count = 0;
    std::map<QString, qint64> providers;
    bool operator==(const MemoryStats &) const = default;
};

// What an import stored or merged before it ended, and what ended it early, if anything.
struct MemoryImportResult {
    qint64 count = 0;
    std::exception_ptr error;
};

// What a move of memories to another embedder did. `migrated` counts the entries that got the
// new vector or had gone meanwhile; an entry edited meanwhile keeps its vector and is
// `changedMeanwhile`; `failed` counts vectors the embedder did not give, `firstError` the first
// such failure, so a run that did nothing for want of a key is not mistaken for success.
struct MemoryMigrationResult {
    qint64 migrated = 0;
    qint64 failed = 0;
    qint64 changedMeanwhile = 0;
    std::exception_ptr firstError;
};

// A read of the store that memory could not do without.
class MemoryStoreFailure : public std::runtime_error {
public:
    explicit MemoryStoreFailure(store::StoreError error);
    const store::StoreError &error() const { return m_error; }

private:
    store::StoreError m_error;
};

// One text of a batch store.
struct MemoryBatchItem {
    QString text;
    std::optional<QString> agentName;
    QStringList tags;
};

// What de-duplication looks at of a recent memory.
struct MemoryCandidate {
    QString id;
    std::vector<float> embedding;
    QString embeddingProvider;
};

// The long-term memory: remembered texts as embedded MemoryEntry rows, stored with
// de-duplication and found by similarity, recency and importance. Lives on the main thread with
// the store context it is given; every vector is kept with the tag of the embedder that made
// it, and only vectors of the same tag and length are ever compared.
class VectorMemoryService final : public chat::LongTermMemory {
public:
    static inline const QString autoStoreKey = QStringLiteral("memoryAutoStore");
    static inline const QString similarityThresholdKey = QStringLiteral("memorySimilarityThreshold");
    static constexpr float defaultSimilarityThreshold = 0.45f;
    static constexpr int pageSize = 500;
    static constexpr int candidateCount = 50;
    // Arrays and objects inside each other in an import file; a deeper file is refused.
    static constexpr int maxImportDepth = 64;

    struct Dependencies {
        std::shared_ptr<embedding::EmbeddingService> embedding;
        std::shared_ptr<platform::Defaults> defaults;
        std::shared_ptr<platform::Clock> clock;
        // The context that search and the chat's stores use.
        QPointer<store::ModelContext> context;
    };

    explicit VectorMemoryService(Dependencies dependencies);

    // Awaited right after a search's query is embedded.
    std::function<QCoro::Task<void>()> testHookAfterQueryEmbedding;

    qint64 clearEpoch() const override;
    // Moves the epoch first, so writes that began before a clear are refused or removed by it.
    void advanceClearEpoch();

    bool autoStoreEnabled() const override;
    void setAutoStoreEnabled(bool on);
    // 0 to 1; a stored value that is not a number reads as the default.
    float similarityThreshold() const;
    // The floor a search applies to vectors of the embedder: the threshold as it stands for a
    // learned model; for the hashing embedder ("local"), whose cosines run far lower (a memory
    // holding a one-word query scores about 0.3), the threshold mapped onto its scale, the
    // default onto hashingFloorAtDefault, 0 and 1 onto themselves.
    float similarityFloor(embedding::EmbeddingProvider provider) const;
    // Chosen on a labelled set of memories and short queries (the memory tests hold it).
    static constexpr float hashingFloorAtDefault = 0.22f;
    void setSimilarityThreshold(float value);

    double computeImportance(const QString &text, const QStringList &tags, const QString &category,
                             bool isUserCreated) const override;
    static float importanceFor(const QString &text, const QStringList &tags, const QString &category, bool isUserCreated);

    // The embedder new vectors come from for an origin (none: background).
    embedding::EmbeddingProvider providerFor(std::optional<embedding::Origin> origin) const;

    // Throws the embedding error (nothing written) or context::CancellationError when the epoch
    // moved since unlessClearedSince.
    QCoro::Task<std::shared_ptr<store::MemoryEntry>> store(chat::MemoryStoreRequest request,
                                                          QPointer<store::ModelContext> context,
                                                          std::optional<embedding::Origin> origin, std::stop_token stop);
    // The new entry, the entry merged into, or nothing (a near-duplicate, a clear meanwhile, a
    // merge target that vanished).
    QCoro::Task<std::shared_ptr<store::MemoryEntry>> storeDeduplicated(chat::MemoryStoreRequest request,
                                                                      QPointer<store::ModelContext> context,
                                                                      std::optional<embedding::Origin> origin,
                                                                      std::stop_token stop);
    QCoro::Task<void> storeWithDedup(chat::MemoryStoreRequest request, QPointer<store::ModelContext> context,
                                     std::stop_token stop) override;
    // One embedding call, one save; throws when the embedder answers a count other than the texts'.
    QCoro::Task<void> storeBatch(std::vector<MemoryBatchItem> items, std::optional<QString> threadId,
                                 QPointer<store::ModelContext> context, std::optional<embedding::Origin> origin,
                                 std::stop_token stop);

    // Up to 50, most recently updated first; throws the store's error.
    std::vector<MemoryCandidate> recentEntries(const std::optional<QString> &threadId, store::ModelContext &context) const;

    QCoro::Task<std::vector<chat::MemorySearchResult>> search(chat::MemorySearchQuery query, std::stop_token stop) override;
    // One agent's memories, from every chat, memory-off ones included.
    QCoro::Task<std::vector<chat::MemorySearchResult>> searchForAgent(QString query, QString agentName, int topK,
                                                                      std::stop_token stop);
    // What other chats taught, for the chat being answered: that chat and the chats kept out of
    // memory are left out.
    QCoro::Task<std::vector<chat::MemorySearchResult>> searchForThread(QString query, QString excludingThreadId,
                                                                       int topK, std::stop_token stop);

    // Deletes the memories with the id; says why when they could not be read or the deletion
    // not saved (it then stays pending for the next save).
    std::expected<void, store::StoreError> forget(const QString &entryId, store::ModelContext &context);
    // Moves the epoch, then deletes every memory in pages with a turn of the loop between, so
    // no single turn holds a whole large memory; stops at the first failure and says it.
    QCoro::Task<std::expected<void, store::StoreError>> clearAll(QPointer<store::ModelContext> context);
    // A failed count gives nothing.
    MemoryStats stats(store::ModelContext &context) const;
    // The JSON document of every memory, without vectors; throws MemoryStoreFailure.
    QByteArray exportAll(store::ModelContext &context) const;
    // Embeds and stores every usable element through de-duplication, one after another.
    QCoro::Task<MemoryImportResult> importFromData(QByteArray data, QPointer<store::ModelContext> context,
                                                   std::stop_token stop);

    // Gives every memory not tagged with `to` a vector of `to`, one at a time. Throws the
    // embedder's refusal of `to` for the origin before reading anything, or the store's error.
    // `progress` hears the share done after each vector obtained.
    QCoro::Task<MemoryMigrationResult> migrateEmbeddings(embedding::EmbeddingProvider to,
                                                         QPointer<store::ModelContext> context,
                                                         std::optional<embedding::Origin> origin,
                                                         std::function<void(float)> progress, std::stop_token stop);
    // The same move without progress, for memories a restore brought in: the number that now
    // carry a vector of `to` (or went meanwhile).
    QCoro::Task<qint64> reembed(embedding::EmbeddingProvider to, QPointer<store::ModelContext> context,
                                std::optional<embedding::Origin> origin, std::stop_token stop);

    // Recency and score of a row at `now`, as search ranks it.
    static float recency(bool pinned, store::Date updatedAt, store::Date now);
    static float score(float similarity, bool pinned, store::Date updatedAt, float importance, store::Date now);

private:
    store::Date now() const;
    QCoro::Task<embedding::Embedding> embedText(QString text, std::optional<embedding::Origin> origin,
                                                std::stop_token stop);
    std::shared_ptr<store::MemoryEntry> makeEntry(const chat::MemoryStoreRequest &request,
                                                  const embedding::Embedding &vector) const;
    // The epoch checks around the insert of a text already embedded.
    std::shared_ptr<store::MemoryEntry> storeEmbedded(const chat::MemoryStoreRequest &request,
                                                      const embedding::Embedding &vector,
                                                      QPointer<store::ModelContext> context);
    std::shared_ptr<store::MemoryEntry> insertEntry(const chat::MemoryStoreRequest &request,
                                                    const embedding::Embedding &vector, store::ModelContext &context);

    friend class BackupReembed;

    Dependencies m_deps;
    mutable std::mutex m_epochLock;
    qint64 m_clearEpoch = 0;
};

// After a backup restore: the restored memories move to the embedder now selected, as
// background work. Any failure answers 0, so a restore never fails for want of vectors.
class BackupReembed {
public:
    static QCoro::Task<qint64> run(std::shared_ptr<VectorMemoryService> memory, QPointer<store::ModelContext> context);
};

}  // namespace pellix::memory
