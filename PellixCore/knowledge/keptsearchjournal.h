#pragma once

// What the kept search indexes keep of the store's saves: the pks each tracked base's saves
// wrote, the write hook that hears them, how many saves touched each base kept in files, and
// the list of changes beside each base's file (written before a save commits, read by a first
// search), with putting a written file and its list in place.

#include "knowledge/keptsearchindex.h"

#include <QHash>
#include <QLatin1StringView>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pellix::store {
class WriteHook;
}  // namespace pellix::store

namespace pellix::knowledge {

class KeptSearchJournal {
public:
    struct Entry {
        std::vector<qint64> pks;
        bool whole = false;
    };
    mutable std::mutex lock;
    QHash<QString, Entry> tracked;  // by key; only bases with an index
    std::map<QString, std::weak_ptr<KeptSearchIndex>> live;
    const QString filesStore;
    const QString filesDirectory;
    QHash<QString, quint64> writes;  // by base, of filesStore
    bool closed = false;             // its service is gone, and with it the hook: no file is put in place

    KeptSearchJournal(QString store, QString directory) : filesStore(std::move(store)), filesDirectory(std::move(directory)) {}

    // A base of one store file.
    static QString keyOf(const QString &path, const QString &knowledgeBaseId);
    // Hears every save of a chunk's base, source, text or vector to the store file at path.
    static std::shared_ptr<store::WriteHook> hook(std::shared_ptr<KeptSearchJournal> journal, QString path);

    // From now on the base's saves are noted; what came before is in what is read next.
    void track(const QString &key);
    void untrack(const QString &key);
    void remember(const QString &key, const std::shared_ptr<KeptSearchIndex> &index);
    void note(const QString &key, qint64 pk);
    void readAgain(const QString &key);
    Entry take(const QString &key);

    bool keepsFilesOf(const QString &storePath) const { return !filesStore.isEmpty() && storePath == filesStore; }
    // The base's file, and the list beside it of the chunks saved since it was written.
    QString fileFor(const QString &knowledgeBaseId, QLatin1StringView suffix = QLatin1StringView(".index")) const;
    QString changesFor(const QString &knowledgeBaseId) const { return fileFor(knowledgeBaseId, QLatin1StringView(".changes")); }
    quint64 writesTo(const QString &knowledgeBaseId) const;
    // Before a save that changes the base commits: its pks join the list beside its file, so
    // that a start reads those rows again; when they cannot, the file goes.
    void willWrite(const QString &knowledgeBaseId, std::vector<qint64> pks);
    // And after: a file made from a read that began before the commit is not put in place.
    void wrote(const QString &knowledgeBaseId);
    // On the pool: the index written beside its file, with an empty list of changes, and both
    // put in place when no save has touched the base since `at`.
    bool keep(const KeptSearchIndex &index, const QString &knowledgeBaseId, quint64 at);
    // The list beside a base's file: the file's mark and the pks saved since.
    static std::optional<std::pair<KeptSearchIndex::Mark, std::vector<qint64>>> readChanges(const QString &path);

    static constexpr char changesMagic[8] = {'P', 'L', 'X', 'K', 'S', 'C', '2', '\n'};
    static constexpr size_t changesHeader = 24;  // the magic and the file's mark
    static constexpr qint64 mostChangesBytes = qint64(changesHeader) + (qint64(1) << 20) * qint64(sizeof(qint64));
};

}  // namespace pellix::knowledge
