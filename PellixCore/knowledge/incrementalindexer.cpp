/*
 * Brings a knowledge base into step with a folder on disk and embeds text only when a file's
 * content hash is new. A scan lists the tree on the pool, removes from the base what the listing
 * no longer has, then takes the listed files one by one: a test of size and time, a read that
 * hashes, and an import of the extracted text. The folder's record carries the state from scan to
 * scan and is saved after removals, at checkpoints and at the end if it changed. The store's
 * context can vanish during a wait, so it is checked again before its next use. Everything below
 * the root is opened through one function that refuses links.
 */
#include "knowledge/incrementalindexer.h"

#include "async/poolwork.h"
#include "documenttext/documenttextextractor.h"
#include "knowledge/knowledgebaseservice.h"
#include "platform/regularfile.h"
#include "store/knowledgebase.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcIndexer, "pellix.knowledge.indexer")

namespace pellix::knowledge {

namespace {

using documenttext::DocumentTextExtractor;
using platform::FileDescriptor;

const QString couldNotRead = QStringLiteral("Could not read the file.");
const QString notUTF8 = QStringLiteral("The name is not valid UTF-8, so it is not indexed.");
const QString notListed = QStringLiteral("Could not list this folder; what was indexed in it stays as it was.");
const QString interrupted = QStringLiteral("Indexing was interrupted; the file keeps its earlier index until the next scan.");

// Cuts to whole milliseconds: 1,999,999 ns becomes 1 ms.
QDateTime timeOf(const struct timespec &t) {
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000, Qt::UTC);
}

qint64 secondOf(const QDateTime &t) { return t.toSecsSinceEpoch(); }

// Stateless makes a sequence cut off at the end of the name an error, where the decoder would
// otherwise hold it back and wait for more bytes.
std::optional<QString> strictUTF8(const char *name) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(name));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QString join(const QString &dir, const QString &name) { return dir.isEmpty() ? name : dir + QLatin1Char('/') + name; }

struct Candidate {
    // The name as the disk spells it, since this is what gets opened later. The normalized form
    // below serves only for sorting.
    QString relativePath;
    QByteArray sortKey;  // NFC as UTF-8: byte order is code point order
    qint64 size;
    QDateTime modifiedAt;
};

// What one read of a file gave: its hash, and its text when the hash is new.
struct FileRead {
    // Starts as unreadable, so every early return on a failed call is reported as such without
    // setting anything. The scan notes an unreadable file as skipped but passes over a changed one
    // in silence.
    enum class Kind { read, unreadable, changed } kind = Kind::unreadable;
    QString hash;
    qint64 size = 0;
    QDateTime modifiedAt;
    std::optional<DocumentTextExtractor::Outcome> outcome;
};

// Runs on the pool and touches no store. Text is extracted only when the hash differs from
// earlierHash, so a file that was merely touched costs a read but no extraction.
FileRead readFile(const QString &root, const QString &relativePath, qint64 maxBytes, const QString &earlierHash) {
    FileRead out;
    const FileDescriptor rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.isOpen()) return out;
    // O_NONBLOCK keeps the open from hanging if the path has become a pipe with no writer since
    // the listing. The fstat below then refuses anything but a regular file, and the flag is
    // cleared before reading.
    const FileDescriptor fd(IncrementalIndexer::openBeneath(rootFd.get(), relativePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat before {};
    if (!fd.isOpen() || ::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode) ||
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return out;
    if (before.st_size > maxBytes) {
        out.kind = FileRead::Kind::changed;  // it grew since the listing: the next scan sorts it out
        return out;
    }
    QByteArray bytes;
    // One byte more than the size, so the end of the file shows up as a read of 0 without growing
    // the buffer: 10 bytes get a buffer of 11, the first read fills 10 and the next returns 0.
    bytes.resize(qsizetype(before.st_size) + 1);
    qsizetype got = 0;
    ContentHasher hasher;
    for (;;) {
        // Only a file that grew while being read gets here. Growth stops at maxBytes + 1, where
        // the resize changes nothing and the next line ends the loop. With a limit of 100 and a
        // file of 100, the buffer stays at 101; once 101 bytes are in, the count no longer matches
        // the first size and the file counts as changed.
        if (got == bytes.size()) bytes.resize(std::min<qsizetype>(bytes.size() * 2, maxBytes + 1));
        if (got == bytes.size()) break;
        const ssize_t n = ::read(fd.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return out;
        if (n == 0) break;
        // Hashed from the same buffer the text is taken from, so hash and text describe the same
        // bytes.
        hasher.add(bytes.constData() + got, n);
        got += n;
    }
    bytes.truncate(got);
    struct stat after {};
    if (::fstat(fd.get(), &after) != 0) return out;
    // Written to while read: the hash and the text may belong to no version of the file.
    if (got != before.st_size || after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
        out.kind = FileRead::Kind::changed;
        return out;
    }
    out.kind = FileRead::Kind::read;
    out.hash = hasher.hex();
    out.size = after.st_size;
    out.modifiedAt = timeOf(after.st_mtim);
    if (out.hash != earlierHash) out.outcome = DocumentTextExtractor::extract(relativePath, bytes);
    return out;
}

}  // namespace

// The caller owns the returned descriptor. The path is checked before any system call, and both
// ways of opening below refuse a link in any component, not just the last.
int IncrementalIndexer::openBeneath(int rootFd, const QString &relativePath, int flags) {
    if (!isCleanRelativePath(relativePath)) return -1;
    const QByteArray path = QFile::encodeName(relativePath);
    struct open_how how {};
    how.flags = quint64(flags | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW covers only the last component. These flags extend the refusal to the folders on
    // the way and make the kernel reject a path that would leave rootFd.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, rootFd, path.constData(), &how, sizeof how);
        if (fd >= 0) return int(fd);
        if (errno == EINTR || errno == EAGAIN) continue;
        // Only a missing or forbidden openat2 leads to the walk below. Other errors, such as a
        // link on the way or a file that is gone, are the answer itself and must not be tried
        // again by other means.
        if (errno != ENOSYS && errno != EPERM) return -1;
        break;
    }
    // Without openat2 (an old kernel, a filter): one component at a time, none a link.
    FileDescriptor dir(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    const QList<QByteArray> parts = path.split('/');
    // For "a/b/c.txt" this opens a, then b from a, and leaves c.txt to the last line. The next
    // folder is opened before the assignment replaces the one it is opened from. A failure ends
    // the loop with dir closed.
    for (qsizetype i = 0; i + 1 < parts.size() && dir.isOpen(); ++i)
        dir = FileDescriptor(::openat(dir.get(), parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.isOpen()) return -1;
    return ::openat(dir.get(), parts.last().constData(), flags | O_NOFOLLOW | O_CLOEXEC);
}

// Walks the tree folder by folder from a queue and gathers every regular file first. Sorting, the
// limits and the file types come afterwards, because the file limit means nothing until the order
// is fixed.
IncrementalIndexer::Listing IncrementalIndexer::enumerateFiles(const QString &root, const QStringList &exclusionPatterns,
                                                               qint64 maxFileBytes, int maxFiles,
                                                               const std::function<bool(const QString &)> &canList) {
    Listing out;
    const ExclusionMatcher excluded(exclusionPatterns);
    const FileDescriptor rootFd(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<Candidate> candidates;
    // The empty path stands for the root; join leaves out the slash for it, so its entries become
    // "a.txt" and not "/a.txt".
    std::deque<QString> pending{QString()};
    while (!pending.empty()) {
        const QString dirPath = std::move(pending.front());
        pending.pop_front();
        int fd = -1;
        if (rootFd.isOpen() && (!canList || canList(dirPath)))
            fd = dirPath.isEmpty() ? ::fcntl(rootFd.get(), F_DUPFD_CLOEXEC, 0)
                                   : openBeneath(rootFd.get(), dirPath, O_RDONLY | O_DIRECTORY);
        // The stream takes over fd and closedir closes it, which is why the root is listed through
        // a duplicate: rootFd must stay open for the folders below. If fdopendir fails, fd is
        // still ours to close.
        DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0) ::close(fd);
            // Noted twice for two uses: unlisted keeps the scan from removing entries below this
            // folder, while skipped tells the reader of the report.
            out.unlisted.append(dirPath);
            out.skipped.push_back({dirPath.isEmpty() ? QStringLiteral("All files") : dirPath, notListed});
            continue;
        }
        while (const dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (name[0] == '.') continue;  // hidden, and "." and ".."
            const auto decoded = strictUTF8(name);
            if (!decoded) {
                // Two such names could share one key, and the record's text must be UTF-8.
                out.skipped.push_back({join(dirPath, QString::fromUtf8(name)), notUTF8});
                continue;
            }
            const QString relative = join(dirPath, *decoded);
            struct stat info {};
            // Does not follow links, so a link shows up as a link, is neither a folder nor a
            // regular file below, and drops out.
            if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (excluded.matches(relative)) continue;  // an excluded folder is not walked
            if (S_ISDIR(info.st_mode)) {
                pending.push_back(relative);
            } else if (S_ISREG(info.st_mode)) {
                candidates.push_back({relative, relative.normalized(QString::NormalizationForm_C).toUtf8(),
                                      qint64(info.st_size), timeOf(info.st_mtim)});
            }
        }
        ::closedir(dir);
    }
    // The limit is taken in sorted order, so the same files stay indexed from scan to scan.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.sortKey < b.sortKey; });
    bool limitNoted = false;
    for (const Candidate &c : candidates) {
        // Counts accepted files only, so oversized and unsupported ones use up none of the limit.
        // Once it is reached, one note naming the first file left out stands for all the rest.
        if (qsizetype(out.files.size()) >= qsizetype(std::max(0, maxFiles))) {
            if (!limitNoted)
                out.skipped.push_back({c.relativePath, QStringLiteral("Folder has more than %1 files; the rest are not indexed.")
                                                           .arg(maxFiles)});
            limitNoted = true;
            continue;
        }
        // A file left out here is missing from the listing, so one that was indexed while smaller
        // is removed from the base by the scan.
        if (c.size > maxFileBytes) {
            out.skipped.push_back({c.relativePath, QStringLiteral("Larger than %1 MB.").arg(maxFileBytes / 1048576)});
            continue;
        }
        if (DocumentTextExtractor::supports(c.relativePath)) {
            out.files.push_back({c.relativePath, c.size, c.modifiedAt});
            continue;
        }
        // Called with no bytes just to get the reason for the refusal. Any other outcome leaves
        // the file out without a note.
        const auto outcome = DocumentTextExtractor::extract(c.relativePath, QByteArray());
        if (outcome.kind == DocumentTextExtractor::Outcome::Kind::unsupported)
            out.skipped.push_back({c.relativePath, outcome.payload});
    }
    return out;
}

namespace {

struct ScanState {
    IncrementalIndexer::Services services;
    QDateTime now() const { return services.now ? services.now() : QDateTime::currentDateTimeUtc(); }
    void save(const WatchedFolder &folder) const {
        // maySave is asked at each save, not once per scan, because the answer can change while
        // the scan waits.
        if (!services.store || (services.maySave && !services.maySave())) return;
        if (auto saved = services.store->save(folder); !saved)
            qCWarning(lcIndexer, "Could not save the index of a watched folder: %s", qPrintable(saved.error()));
    }
};

std::shared_ptr<store::KnowledgeBase> fetchBase(store::ModelContext &context, const QString &id) {
    auto rows = context.fetch(store::FetchDescriptor<store::KnowledgeBase>(store::Predicate::equal(QStringLiteral("id"), id)));
    return rows && !rows->empty() ? rows->front() : nullptr;
}

// The slash keeps siblings apart: folder "a/b" covers "a/b/x.txt" but not "a/bc.txt". An empty
// folder is the root and covers everything, so a root that can't be listed removes nothing.
bool underAny(const QString &path, const QStringList &folders) {
    for (const QString &folder : folders)
        if (folder.isEmpty() || path.startsWith(folder + QLatin1Char('/'))) return true;
    return false;
}

}  // namespace

// The arguments are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the first wait.
QCoro::Task<IncrementalIndexer::Outcome> IncrementalIndexer::scan(WatchedFolder folder, Services services, Limits limits,
                                                                  std::function<void(const Progress &)> progress,
                                                                  std::stop_token stop) {
    // Cancelled before it began (its owner may be gone with its clock and store): nothing is
    // read, listed or saved.
    if (stop.stop_requested()) {
        Report cancelled;
        cancelled.cancelled = true;
        co_return Outcome{std::move(folder), std::move(cancelled)};
    }
    const ScanState state{std::move(services)};
    QElapsedTimer clock;
    clock.start();
    Report report;
    // Kept to tell at the end whether the scan changed anything worth writing.
    const WatchedFolder before = folder;
    folder.lastScanStartedAt = state.now();
    folder.lastScanError.reset();

    const auto root = folder.resolveURL();
    if (!root) {
        // Returns before the listing, so an unreachable folder loses none of its entries; only the
        // error and the times are recorded.
        folder.lastScanError = inaccessible;
        folder.lastScanFinishedAt = state.now();
        state.save(folder);
        report.error = inaccessible;
        co_return Outcome{std::move(folder), std::move(report)};
    }
    // Becomes null when the context is destroyed, which can happen at any co_await below. The
    // service is held by a shared pointer and stays alive throughout.
    const QPointer<store::ModelContext> context = state.services.context;
    const auto knowledge = state.services.knowledge;
    if (!context || !knowledge) {
        report.cancelled = true;
        co_return Outcome{std::move(folder), std::move(report)};
    }

    const QString baseId = folder.knowledgeBaseId;
    if (!fetchBase(*context, baseId)) {
        // Deleted behind the folder's back: made again, empty and on-device, and so is the record.
        context->insert(store::KnowledgeBase::make(baseId, folder.folderName(), store::fromQDateTime(state.now()),
                                                   QStringLiteral("local"), 0, 0));
        (void)context->save();
        // With the old entries left in place, untouched files would pass as unchanged and the new
        // base would stay empty.
        folder.files.clear();
    }

    const QStringList patterns = folder.exclusionPatterns;
    const auto canList = state.services.canList;
    const QString rootPath = *root;
    // Named tasks, not temporaries inside co_await: g++ 12 may end their captures too early.
    auto listingTask = async::onPool<Listing>([rootPath, patterns, limits, canList] {
        return enumerateFiles(rootPath, patterns, limits.maxFileBytes, limits.maxFiles, canList);
    });
    auto listing = co_await std::move(listingTask);
    report.skipped = std::move(listing.skipped);
    if (!context) {
        report.cancelled = true;
        co_return Outcome{std::move(folder), std::move(report)};
    }

    QSet<QString> listed;
    listed.reserve(qsizetype(listing.files.size()));
    for (const DiskFile &f : listing.files) listed.insert(f.relativePath);
    // A copy of the keys, since the loop removes entries from the map.
    const QStringList known = folder.files.keys();
    for (const QString &key : known) {
        if (listed.contains(key) || underAny(key, listing.unlisted)) continue;
        knowledge->removeDocument(key, baseId, *context);
        folder.files.remove(key);
        ++report.removed;
    }
    // Saved at once: else, after a crash, a file moved back with its old time reads as unchanged.
    if (report.removed > 0) state.save(folder);

    int processed = 0;
    const int total = int(listing.files.size());
    // The base can only go while the scan waits (everything else runs on this thread), so it
    // is looked up again after each wait rather than for every file.
    bool waited = true;
    for (int i = 0; i < total; ++i) {
        const DiskFile &file = listing.files[size_t(i)];
        if (stop.stop_requested() || !context || (waited && !store::liveModel<store::KnowledgeBase>(*context, baseId))) {
            report.cancelled = true;
            break;
        }
        waited = false;
        // Sent before the file is handled, so done counts the files before it: three files give 0,
        // 1 and 2 of 3, and 3 of 3 is not sent.
        if (progress) progress(Progress{i, total, file.relativePath});
        const auto earlierIt = folder.files.constFind(file.relativePath);
        // A copy rather than an iterator, because it is used after the waits and while the map is
        // changed.
        const std::optional<IndexedFileState> earlier =
            earlierIt == folder.files.constEnd() ? std::nullopt : std::optional(*earlierIt);
        // The file keeps whole seconds; a change within the second it was indexed needs the hash.
        if (earlier && earlier->size == file.size && secondOf(earlier->modifiedAt) == secondOf(file.modifiedAt) &&
            secondOf(file.modifiedAt) < secondOf(earlier->indexedAt)) {
            // Not even opened. A file time of second 99 indexed in second 100 ends here; one of
            // second 100 indexed in second 100 does not, since a later write in that second would
            // look the same.
            ++report.unchanged;
            continue;
        }
        if (state.services.canRead && !state.services.canRead(file.relativePath)) {
            report.skipped.push_back({file.relativePath, couldNotRead});
            continue;
        }
        const QString earlierHash = earlier ? earlier->contentHash : QString();
        const QString relativePath = file.relativePath;
        const qint64 maxBytes = limits.maxFileBytes;
        auto reading = async::onPool<FileRead>(
            [rootPath, relativePath, maxBytes, earlierHash] { return readFile(rootPath, relativePath, maxBytes, earlierHash); });
        const FileRead read = co_await std::move(reading);
        waited = true;
        if (!context) {
            report.cancelled = true;
            break;
        }
        if (read.kind == FileRead::Kind::unreadable) {
            report.skipped.push_back({relativePath, couldNotRead});
            continue;
        }
        if (read.kind == FileRead::Kind::changed) continue;  // still being written: the next scan takes it
        if (earlier && earlier->contentHash == read.hash) {
            // Touched but not changed: the new size and time are stored, while the chunk count and
            // the time of indexing stay, as nothing was embedded.
            folder.files.insert(relativePath, {read.size, read.modifiedAt, read.hash, earlier->chunkCount, earlier->indexedAt});
            ++report.unchanged;
            continue;
        }
        using Kind = DocumentTextExtractor::Outcome::Kind;
        // Set whenever this line is reached: extraction is left out only for a hash equal to the
        // earlier one, and that case has just been handled.
        const auto &outcome = *read.outcome;
        if (outcome.kind == Kind::text) {
            auto importing = knowledge->importTextCore(outcome.payload, relativePath, baseId, context, std::nullopt, stop);
            const auto result = co_await std::move(importing);
            if (result.blockedReason) {
                // Noted for the whole folder and ends the loop, so the remaining files are not
                // tried. Files imported before it keep their entries, and the save below still
                // happens.
                report.skipped.push_back({QStringLiteral("All files"), *result.blockedReason});
                report.cloudBlocked = true;
                break;
            }
            if (result.error) {
                report.skipped.push_back({relativePath, *result.error});  // nothing stored: the earlier state stays
            } else if (result.added == 0) {
                // No entry is written, so the next scan finds the earlier state, or none, and
                // takes the file up again.
                report.skipped.push_back({relativePath, interrupted});
            } else {
                // Written only after the import has finished: a crash before this leaves the file
                // looking new or changed, and it is imported again.
                folder.files.insert(relativePath, {read.size, read.modifiedAt, read.hash, result.added, state.now()});
                ++(earlier ? report.updated : report.added);
            }
        } else {
            // The file used to have text and now has none to offer, so its old chunks must not go
            // on turning up in searches.
            if (earlier && context) {
                knowledge->removeDocument(relativePath, baseId, *context);
                folder.files.remove(relativePath);
            }
            report.skipped.push_back({relativePath, outcome.kind == Kind::empty ? QStringLiteral("No text content.")
                                                                                 : outcome.payload});
        }
        // Counts files that reached extraction and fell through to here; unchanged and unreadable
        // ones left the loop's turn earlier. At 20, the twentieth such file triggers a save. A
        // setting of 0 or less saves after each.
        if (++processed >= std::max(1, limits.checkpointEvery)) {
            state.save(folder);
            processed = 0;
        }
    }

    folder.lastScanFinishedAt = state.now();
    folder.lastScanSkipped.clear();
    // The record keeps the first 200 lines; the report returned to the caller has them all.
    for (size_t i = 0; i < report.skipped.size() && i < 200; ++i) folder.lastScanSkipped.append(skippedLine(report.skipped[i]));
    // A scan that changed no entry writes nothing: the file keeps the times of the last scan that did.
    if (!folder.sameBesideScanTimes(before)) state.save(folder);
    report.duration = double(clock.nsecsElapsed()) / 1e9;
    report.totalChunks = folder.indexedChunkCount();
    co_return Outcome{std::move(folder), std::move(report)};
}

void IncrementalIndexer::forget(const WatchedFolder &folder, const Services &services) {
    // The record below is removed even when the base is already gone or the store's services are
    // missing.
    if (services.context && services.knowledge && fetchBase(*services.context, folder.knowledgeBaseId))
        services.knowledge->deleteKnowledgeBase(folder.knowledgeBaseId, *services.context);
    if (services.store) services.store->remove(folder.id);
}

}  // namespace pellix::knowledge
