// What the kept search indexes keep of the store's saves: the hook that hears them, the pks
// noted per tracked base, and the list of changes beside each base's file with putting a
// written file and its list in place.

#include "knowledge/keptsearchjournal.h"

#include "knowledge/keptsearchfile.h"
#include "platform/paths.h"
#include "store/knowledgechunk.h"
#include "store/writehook.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellix::knowledge {

namespace {

using keptsearchfile::checksumOf;
using keptsearchfile::Fd;
using store::KnowledgeChunk;

// A rename or unlink is durable only once its folder is.
void syncFolder(const QString &path) {
    // A folder that cannot be opened is left unsynced without a report; the rename or unlink
    // itself has already happened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The fields whose change a kept index must hear of: the base (a row's move), its source, its
// text and its vector (not only its norm: a new vector often has the same one).
const std::vector<store::WriteWatch> &chunkWatches() {
    // The base id has to stay first: forEachBase takes the front of each row's values to be its
    // base.
    static const std::vector<store::WriteWatch> watches = {
        {&KnowledgeChunk::description(),
         {KnowledgeChunk::fKnowledgeBaseId, KnowledgeChunk::fSourceName, KnowledgeChunk::fContent, KnowledgeChunk::fEmbedding}}};
    return watches;
}

// Calls each with the base before and the base after the write, so a row moved from one base to
// another reaches both. A row changed in place gives its base twice with the same pk, so callers
// must bear duplicates. A side with no values is passed over.
template <class Each>
void forEachBase(const std::vector<store::RowWrite> &writes, Each &&each) {
    for (const store::RowWrite &w : writes)
        for (const auto *values : {&w.before, &w.after})
            if (!values->empty())
                if (const auto *base = std::get_if<QString>(&values->front())) each(*base, w.pk);
}

class ChunkObserver final : public store::WriteObserver {
public:
    // The initializers lean on the members' order: m_files asks m_journal about m_path, by which
    // time both parameters have been moved from.
    ChunkObserver(std::shared_ptr<KeptSearchJournal> journal, QString path)
        : m_journal(std::move(journal)), m_path(std::move(path)), m_files(m_journal->keepsFilesOf(m_path)) {}
    // Never refuses the save: when a list of changes cannot be extended, willWrite drops the
    // base's file instead.
    std::expected<void, QString> willCommit(sqlite3 *, const std::vector<store::RowWrite> &writes) override {
        if (!m_files) return {};
        // Grouped first, so that a base gets one list entry, and one sync, for the whole save.
        std::map<QString, std::vector<qint64>> bases;
        forEachBase(writes, [&](const QString &base, qint64 pk) { bases[base].push_back(pk); });
        for (const auto &[base, pks] : bases) m_journal->willWrite(base, pks);
        return {};
    }
    // Noted only after the commit: take empties the entry, so a pk noted sooner could be taken
    // while its row still read old.
    void didCommit(const std::vector<store::RowWrite> &writes) override {
        QSet<QString> bases;
        forEachBase(writes, [&](const QString &base, qint64 pk) {
            m_journal->note(KeptSearchJournal::keyOf(m_path, base), pk);
            bases.insert(base);
        });
        if (m_files)
            for (const QString &base : bases) m_journal->wrote(base);
    }

private:
    std::shared_ptr<KeptSearchJournal> m_journal;
    QString m_path;
    bool m_files;
};

class ChunkHook final : public store::WriteHook {
public:
    ChunkHook(std::shared_ptr<KeptSearchJournal> journal, QString path) : m_journal(std::move(journal)), m_path(std::move(path)) {}
    const std::vector<store::WriteWatch> &watches() const override { return chunkWatches(); }
    std::unique_ptr<store::WriteObserver> makeObserver() override { return std::make_unique<ChunkObserver>(m_journal, m_path); }

private:
    std::shared_ptr<KeptSearchJournal> m_journal;
    QString m_path;
};

}  // namespace

// The control character keeps the two parts from running together: without it "a" with "bc" and
// "ab" with "c" would share a key.
QString KeptSearchJournal::keyOf(const QString &path, const QString &knowledgeBaseId) { return path + QChar(0x1f) + knowledgeBaseId; }

std::shared_ptr<store::WriteHook> KeptSearchJournal::hook(std::shared_ptr<KeptSearchJournal> journal, QString path) {
    return std::make_shared<ChunkHook>(std::move(journal), std::move(path));
}

// Replaces an entry already there, with its pks and its whole flag, so it must come before the
// read that makes the index; a save after this call is noted, and one noted earlier is forgotten.
void KeptSearchJournal::track(const QString &key) {
    const std::lock_guard guard(lock);
    tracked.insert(key, Entry{});
}

void KeptSearchJournal::untrack(const QString &key) {
    const std::lock_guard guard(lock);
    tracked.remove(key);
    live.erase(key);
}

// Held weakly, so being listed here does not keep an index in memory.
void KeptSearchJournal::remember(const QString &key, const std::shared_ptr<KeptSearchIndex> &index) {
    const std::lock_guard guard(lock);
    live[key] = index;
}

// A base that is not tracked has no index to bring up to date, so its pks are dropped rather than
// piling up.
void KeptSearchJournal::note(const QString &key, qint64 pk) {
    const std::lock_guard guard(lock);
    if (const auto it = tracked.find(key); it != tracked.end()) it->pks.push_back(pk);
}

void KeptSearchJournal::readAgain(const QString &key) {
    const std::lock_guard guard(lock);
    if (const auto it = tracked.find(key); it != tracked.end()) it->whole = true;
}

// Leaves an empty entry behind, so the base stays tracked and saves from now on gather for the
// next call. Noted pks 9, 4, 9 come out as 4, 9. An untracked key gives the same empty entry as a
// base with no changes.
KeptSearchJournal::Entry KeptSearchJournal::take(const QString &key) {
    const std::lock_guard guard(lock);
    const auto it = tracked.find(key);
    if (it == tracked.end()) return {};
    Entry out = std::exchange(*it, Entry{});
    std::sort(out.pks.begin(), out.pks.end());
    out.pks.erase(std::unique(out.pks.begin(), out.pks.end()), out.pks.end());
    return out;
}

// The hash gives every base a name of 64 hex digits, whatever characters or length its id has.
QString KeptSearchJournal::fileFor(const QString &knowledgeBaseId, QLatin1StringView suffix) const {
    const QByteArray name = QCryptographicHash::hash(knowledgeBaseId.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(filesDirectory).filePath(QString::fromLatin1(name) + suffix);
}

quint64 KeptSearchJournal::writesTo(const QString &knowledgeBaseId) const {
    const std::lock_guard guard(lock);
    return writes.value(knowledgeBaseId);
}

// The lock is held through the file work, so keep cannot put a new pair in place between the check
// for a file and the append to its list.
void KeptSearchJournal::willWrite(const QString &knowledgeBaseId, std::vector<qint64> pks) {
    const std::lock_guard guard(lock);
    // Counted even when there is no file yet, since one may be being written from rows this save
    // is about to change.
    ++writes[knowledgeBaseId];
    const QByteArray file = QFile::encodeName(fileFor(knowledgeBaseId));
    const QByteArray changes = QFile::encodeName(changesFor(knowledgeBaseId));
    if (::access(file.constData(), F_OK) != 0) return;
    bool listed = false;
    std::sort(pks.begin(), pks.end());
    pks.erase(std::unique(pks.begin(), pks.end()), pks.end());
    // Opened without O_CREAT: a list made here would lack the header with its file's mark, so a
    // missing list counts as a failure.
    if (const int fd = ::open(changes.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
        struct stat st {};
        // One entry: its count, its pks, and their checksum, so that one cut short is seen.
        std::vector<quint64> entry;
        entry.reserve(pks.size() + 2);
        entry.push_back(pks.size());
        entry.insert(entry.end(), pks.begin(), pks.end());
        // The sum covers the count and the pks. For pks 4 and 9 the entry is 2, 4, 9 and the sum:
        // four numbers, 32 bytes.
        entry.push_back(checksumOf(entry.data(), entry.size() * sizeof(quint64)));
        const auto bytes = qint64(entry.size() * sizeof(quint64));
        // A long list would be read again whole anyway.
        listed = ::fstat(fd, &st) == 0 && st.st_size >= qint64(changesHeader) && st.st_size + bytes <= mostChangesBytes &&
                 ::write(fd, entry.data(), size_t(bytes)) == bytes && ::fdatasync(fd) == 0;
        ::close(fd);
    }
    // The index goes before its list, so a stop between the two cannot leave an index whose
    // changes went unlisted.
    if (!listed) {
        ::unlink(file.constData());
        ::unlink(changes.constData());
        syncFolder(filesDirectory);
    }
}

// The second count of one save. With the count at 4, willWrite makes it 5; a read begun before the
// commit sees old rows and passes 5 to keep; this makes it 6, and keep refuses.
void KeptSearchJournal::wrote(const QString &knowledgeBaseId) {
    const std::lock_guard guard(lock);
    ++writes[knowledgeBaseId];
}

// The slow writing is done without the lock, into part files, and only the two renames hold it. On
// false the part files are removed.
bool KeptSearchJournal::keep(const KeptSearchIndex &index, const QString &knowledgeBaseId, quint64 at) {
    if (!platform::DataFolders::ensurePrivateFolder(filesDirectory)) return false;
    // A fresh random mark goes into both the index and its list, so a list can be matched to the
    // very file it was started for.
    const KeptSearchIndex::Mark mark{QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    const QString file = fileFor(knowledgeBaseId), changes = changesFor(knowledgeBaseId);
    // The part files lie in the same folder as the final ones, so rename replaces the old file in
    // one step.
    QByteArray filePart = QFile::encodeName(file + QStringLiteral(".part-XXXXXX"));
    QByteArray changesPart = QFile::encodeName(changes + QStringLiteral(".part-XXXXXX"));
    const int fd = ::mkostemp(filePart.data(), O_CLOEXEC);  // 0600
    if (fd < 0) return false;
    // Synced before the rename, so the final name does not come to stand for contents still
    // unwritten.
    bool kept = index.save(fd, knowledgeBaseId, mark) && ::fdatasync(fd) == 0;
    // The close comes first in the condition so that it runs even after a failed write.
    kept = ::close(fd) == 0 && kept;
    const int listFd = kept ? ::mkostemp(changesPart.data(), O_CLOEXEC) : -1;
    if (listFd >= 0) {
        char head[changesHeader];
        std::memcpy(head, changesMagic, 8);
        std::memcpy(head + 8, &mark.high, 8);
        std::memcpy(head + 16, &mark.low, 8);
        kept = ::write(listFd, head, sizeof head) == ssize_t(sizeof head) && ::fdatasync(listFd) == 0;
        kept = ::close(listFd) == 0 && kept;
    } else {
        kept = false;
        changesPart.clear();
    }
    if (kept) {
        const std::lock_guard guard(lock);
        // The list goes first: a stop between the renames leaves the older index beside a list
        // with another mark, a mismatch that can be seen, rather than a new index with an old
        // list.
        kept = !closed && writes.value(knowledgeBaseId) == at && ::rename(changesPart.constData(), QFile::encodeName(changes).constData()) == 0 &&
               ::rename(filePart.constData(), QFile::encodeName(file).constData()) == 0;
    }
    if (!kept) {
        ::unlink(filePart.constData());
        if (!changesPart.isEmpty()) ::unlink(changesPart.constData());
    } else {
        syncFolder(filesDirectory);
    }
    return kept;
}

std::optional<std::pair<KeptSearchIndex::Mark, std::vector<qint64>>> KeptSearchJournal::readChanges(const QString &path) {
    Fd list{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    // The size is bounded before the buffer is made, so an overgrown list costs no memory.
    if (list.fd < 0 || ::fstat(list.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < qint64(changesHeader) ||
        st.st_size > mostChangesBytes)
        return std::nullopt;
    std::vector<char> bytes(size_t(st.st_size));
    if (::pread(list.fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()) || std::memcmp(bytes.data(), changesMagic, 8) != 0)
        return std::nullopt;
    std::pair<KeptSearchIndex::Mark, std::vector<qint64>> out;
    std::memcpy(&out.first.high, bytes.data() + 8, 8);
    std::memcpy(&out.first.low, bytes.data() + 16, 8);
    // Only a list whose every entry reads whole and true: one cut short by a crash may have
    // lost pks, whose rows the file would then hold stale.
    for (size_t at = changesHeader; at < bytes.size();) {
        quint64 count = 0;
        // The shortest entry is a count and a sum, 16 bytes.
        if (bytes.size() - at < 2 * sizeof count) return std::nullopt;
        std::memcpy(&count, bytes.data() + at, sizeof count);
        // Compared by division, so a huge count cannot overflow. With 32 bytes left the limit is
        // 32 / 8 - 2 = 2 pks.
        if (count > (bytes.size() - at) / sizeof(quint64) - 2) return std::nullopt;
        // The bytes the sum covers, which is also where the sum itself begins.
        const size_t entry = (size_t(count) + 1) * sizeof(quint64);
        quint64 sum = 0;
        std::memcpy(&sum, bytes.data() + at + entry, sizeof sum);
        if (sum != checksumOf(bytes.data() + at, entry)) return std::nullopt;
        const size_t had = out.second.size();
        out.second.resize(had + size_t(count));
        std::memcpy(out.second.data() + had, bytes.data() + at + sizeof count, size_t(count) * sizeof(qint64));
        at += entry + sizeof sum;
    }
    // A row named twice counts once.
    std::sort(out.second.begin(), out.second.end());
    out.second.erase(std::unique(out.second.begin(), out.second.end()), out.second.end());
    return out;
}

}  // namespace pellix::knowledge
