#pragma once

// Every base's kept index for one service, and for the store kept in files, writing each
// base's index to its file once the base has been still for a while.

#include "async/asyncevent.h"
#include "async/idlereleasingcache.h"
#include "async/taskhandle.h"
#include "knowledge/keptsearchindex.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::store {
class ModelContext;
class WriteHookRegistration;
}  // namespace pellix::store

namespace pellix::knowledge {

class KeptSearchJournal;

// Every base's kept index for one service: made by a base's first search, brought up to date by
// the next one with what the saves since changed (a write hook on the store file hears every
// context's saves in this process), and given back after a while unused.
//
// With files, the indexes of one store's bases are also saved beside it once they have been
// still for a while, and a base's first search maps its file instead of reading every chunk.
// Before any save that changes a base's chunks commits, the hook adds their pks to the list
// beside the base's file (a first search reads those rows again over the mapped file) or, when
// it cannot, removes the file; a save that ran while a file was being written keeps that file
// from being put in place.
class KeptSearchIndexes {
public:
    struct Files {
        QString storePath;  // the store file whose bases are kept in files; empty: none
        QString directory;  // where the files go
        std::chrono::milliseconds settle = std::chrono::seconds(2);
    };
    // The folder for the files of the store at storePath, beside it.
    static QString defaultDirectory(const QString &storePath);

    explicit KeptSearchIndexes(std::chrono::milliseconds idle);
    KeptSearchIndexes(std::chrono::milliseconds idle, Files files);
    ~KeptSearchIndexes();

    // The base's index as the store holds it now; nothing when the store could not be read.
    // With a query, when the index had to be made for it, its hits too: ranked on the pool as
    // soon as the index was made, and dropped when a save was heard meanwhile.
    struct Ready {
        std::shared_ptr<KeptSearchIndex> index;
        std::optional<std::vector<KeptSearchIndex::Hit>> hits;
    };
    QCoro::Task<Ready> ready(QPointer<store::ModelContext> context, QString knowledgeBaseId,
                             std::optional<KeptSearchIndex::Query> rankAhead = std::nullopt);
    // As an import into the base begins: the base's index is made on the pool meanwhile (from
    // its file, else read from the store) and kept, unless it is kept already. A search asked
    // while it is made waits for it.
    void importing(QPointer<store::ModelContext> context, const QString &knowledgeBaseId);
    // After the import saved its chunks: the base's index is brought up to date with them, so
    // that the search asked as the import returns ranks over it; once the base's saves have
    // settled, it is written to its file (kept in files only).
    QCoro::Task<void> imported(QPointer<store::ModelContext> context, QString knowledgeBaseId);
    // A hit that was gone: the base is read whole at its next search.
    void readAgain(const store::ModelContext &context, const QString &knowledgeBaseId);
    KeptSearchIndex::Memory memory() const;
    // How many times a base's every chunk was read from the store to make its index.
    qint64 wholeReads() const;
    // Resumes once no file is waiting to be written or being written (after an import too).
    QCoro::Task<void> filesKept();

    // Where a first search's load from a base's file stands on the pool: the file opened, its
    // list of changes read (none listed), the load's hits ranked. Called there with each, so a
    // test can land a save at that point; nothing by default.
    enum class LoadStep { opened, listRead, ranked };
    static void setLoadStepForTests(void (*hook)(LoadStep));

    struct Slot;
    struct Shared;
    using Makings = std::map<QString, async::AsyncEvent>;  // by key: the making of a base's index now

private:
    // The store's saves heard from now on.
    void hear(const store::ModelContext &context);
    void keepFile(const std::shared_ptr<Slot> &slot);
    void keepAfterImport(QPointer<store::ModelContext> context, const QString &knowledgeBaseId);
    Shared shared() const;

    std::chrono::milliseconds m_settle;
    std::shared_ptr<KeptSearchJournal> m_journal;
    std::vector<std::weak_ptr<Slot>> m_keeping;
    std::map<QString, async::TaskHandle> m_afterImport;  // by base
    std::vector<async::TaskHandle> m_importing;          // indexes made as imports begin
    std::shared_ptr<async::IdleReleasingCache<std::shared_ptr<Slot>>> m_cache;
    std::map<QString, std::unique_ptr<store::WriteHookRegistration>> m_hooks;  // by store path
    std::shared_ptr<std::atomic<qint64>> m_wholeReads = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<Makings> m_makings;
};

}  // namespace pellix::knowledge
