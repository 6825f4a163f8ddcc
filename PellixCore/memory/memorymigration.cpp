// Moving memories to another embedder.
#include "memory/vectormemoryservice.h"

#include "embedding/embeddingservice.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"

namespace pellix::memory {

// Lists the rows that carry another embedder's tag, then embeds and updates them one at a time.
// Rows that already have the target's tag are left out, so a later run picks up only what is still
// to be moved. A refused provider or a failed first read throws; a failure on a single row is
// counted and the run goes on.
QCoro::Task<MemoryMigrationResult> VectorMemoryService::migrateEmbeddings(embedding::EmbeddingProvider to,
                                                                         QPointer<store::ModelContext> context,
                                                                         std::optional<embedding::Origin> origin,
                                                                         std::function<void(float)> progress,
                                                                         std::stop_token stop) {
    using store::MemoryEntry;
    // Asked before anything is read, so a provider that is not permitted fails the whole move at
    // once instead of once for each row.
    if (auto reason = m_deps.embedding->denialReason(to, origin))
        throw embedding::EmbeddingError(embedding::EmbeddingError::Kind::cloudNotPermitted, *reason);
    MemoryMigrationResult result;
    if (!context) co_return result;
    const QString tag = embedding::rawValue(to);
    auto rows = context->fetchColumns(MemoryEntry::description(), {},
                                      {MemoryEntry::fId, MemoryEntry::fContent, MemoryEntry::fEmbeddingProvider});
    if (!rows) throw MemoryStoreFailure(rows.error());
    // Holds ids and texts rather than entries, since entries may be changed or deleted during the
    // awaits below. The text is kept to compare with the row later.
    std::vector<std::pair<QString, QString>> work;
    for (const auto &row : *rows)
        if (store::StoreCodec<QString>::decode(row[2]) != tag)
            work.emplace_back(store::StoreCodec<QString>::decode(row[0]), store::StoreCodec<QString>::decode(row[1]));
    // Lets go of the fetched rows before the long run of embedding calls; the work list has what
    // the loop needs.
    rows->clear();
    if (work.empty()) co_return result;

    qint64 done = 0;
    for (const auto &[id, content] : work) {
        std::optional<embedding::Embedding> vector;
        std::exception_ptr failure;
        try {
            auto embedding = m_deps.embedding->embed(content, to, origin, stop);
            vector = co_await std::move(embedding);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            ++result.failed;
            // Only the first error is kept, as the one to show; the failed count covers the
            // others.
            if (!result.firstError) result.firstError = failure;
            continue;
        }
        // The context may have gone while the vector was being made. Leaving the loop still
        // returns the counts reached so far.
        if (!context) break;
        store::FetchDescriptor<MemoryEntry> fetch(store::Predicate::equal(QStringLiteral("id"), id));
        fetch.fetchLimit = 1;
        auto found = context->fetch(fetch);
        if (found && !found->empty()) {
            const auto &entry = found->front();
            // Merged or edited since the list was made: the vector in hand is of the old text.
            if (entry->content() != content) {
                ++result.changedMeanwhile;
                continue;
            }
            // Tagged with what answered: a contextual request served by the on-device fallback is
            // local, and is picked up again by the next move to contextual.
            entry->setEmbedding(vector->vector);
            // Vector and tag have to change together: search compares a row with a query only when
            // both tag and vector length match.
            entry->setEmbeddingProvider(embedding::rawValue(vector->provider));
        }
        ++result.migrated;
        ++done;
        if (progress) progress(float(done) / float(work.size()));
    }
    // One save after the loop covers the moved rows instead of one for each row.
    if (context) (void)context->save();
    co_return result;
}

// Runs the migration without progress reports and passes on only the number moved; failures of
// single rows do not reach the caller.
QCoro::Task<qint64> VectorMemoryService::reembed(embedding::EmbeddingProvider to, QPointer<store::ModelContext> context,
                                                std::optional<embedding::Origin> origin, std::stop_token stop) {
    auto moving = migrateEmbeddings(to, std::move(context), origin, {}, stop);
    auto moved = co_await std::move(moving);
    co_return std::move(moved.migrated);
}

// Moves the memories to the currently selected embedder as a best effort: anything thrown, a
// refused provider included, ends as 0. Holding the service by shared pointer keeps it alive
// across the await.
QCoro::Task<qint64> BackupReembed::run(std::shared_ptr<VectorMemoryService> memory,
                                       QPointer<store::ModelContext> context) {
    if (!memory) co_return 0;
    std::optional<qint64> count;
    try {
        auto moving = memory->reembed(memory->m_deps.embedding->selectedProvider(), std::move(context), std::nullopt, {});
        count = co_await std::move(moving);
    } catch (...) {
    }
    co_return count.value_or(0);
}

}  // namespace pellix::memory
