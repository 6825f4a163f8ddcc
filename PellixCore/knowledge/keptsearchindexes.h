#pragma once

// Every base's kept index for one service, and for the store kept in files, writing each
// base's index to its file once the base has been still for a while.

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
    QCoro::Task<std::shared_ptr<KeptSearchIndex>> ready(QPointer<store::ModelContext> context, QString knowledgeBaseId);
    // After an import into the base saved its chunks: once the base's saves have settled, its
    // index is read on the pool and written to its file (kept in files only), so that its first
    // search maps the file.
    void keepAfterImport(QPointer<store::ModelContext> context, const QString &knowledgeBaseId);
    // A hit that was gone: the base is read whole at its next search.
    void readAgain(const store::ModelContext &context, const QString &knowledgeBaseId);
    KeptSearchIndex::Memory memory() const;
    // How many times a base's every chunk was read from the store to make its index.
    qint64 wholeReads() const;
    // Resumes once no file is waiting to be written or being written (after an import too).
    QCoro::Task<void> filesKept();

    struct Slot;

private:
    void keepFile(const std::shared_ptr<Slot> &slot);

    std::chrono::milliseconds m_settle;
    std::shared_ptr<KeptSearchJournal> m_journal;
    std::vector<std::weak_ptr<Slot>> m_keeping;
    std::map<QString, async::TaskHandle> m_afterImport;  // by base
    std::shared_ptr<async::IdleReleasingCache<std::shared_ptr<Slot>>> m_cache;
    std::map<QString, std::unique_ptr<store::WriteHookRegistration>> m_hooks;  // by store path
    std::shared_ptr<std::atomic<qint64>> m_wholeReads = std::make_shared<std::atomic<qint64>>(0);
};

}  // namespace pellix::knowledge
