// Scans of real trees on disk into a real store, embedded by the on-device hashing embedder.
#include "knowledgefixture.h"

#include "knowledge/incrementalindexer.h"
#include "knowledge/knowledgeindexstore.h"
#include "support/qtprinters.h"
#include "testserver/scriptedserver.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pellix;
using namespace pellix::knowledge;
using pellix::knowledge::test::KnowledgeFixture;

namespace pellix::knowledge {
// Lets GoogleTest print a skipped entry as path and reason when a comparison fails. It is found
// through the argument's type, so it must stay in the namespace that encloses IncrementalIndexer.
inline void PrintTo(const IncrementalIndexer::Skipped &s, std::ostream *os) {
    *os << '(' << s.path.toStdString() << ", " << s.reason.toStdString() << ')';
}
}  // namespace pellix::knowledge

namespace {

using Skipped = IncrementalIndexer::Skipped;

// Holds a real folder, its index record and the hooks a scan calls. The record in folder passes
// from one scan to the next, so a test describes a history: write files, scan, change something,
// scan again. The hooks count saves, note which files were opened, and can refuse a listing or a
// read.
struct IndexerTest : KnowledgeFixture {
    // Separate from the directory that holds the index store, so the store's own files do not turn
    // up in a listing.
    QTemporaryDir tree;
    QString root;
    std::shared_ptr<KnowledgeBaseService> kb;
    WatchedFolder folder;
    std::optional<KnowledgeIndexStore> store;
    QStringList reads;  // files the scan opened
    int saves = 0;
    // Paths relative to the root, as the scan passes them to its hooks; an empty string stands for
    // the root itself.
    QSet<QString> unlistable, unreadable;
    std::vector<IncrementalIndexer::Progress> progress;
    // Runs in the middle of a scan, which lets a test look at the saved record before the scan is
    // done.
    std::function<void(const IncrementalIndexer::Progress &)> onProgress;
    IncrementalIndexer::Limits limits;

    void SetUp() override {
        KnowledgeFixture::SetUp();
        ASSERT_TRUE(tree.isValid());
        ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("Notes")));
        ASSERT_TRUE(QDir(tree.path()).mkpath(QStringLiteral("outside")));
        // The root is a subfolder, so that "outside" beside it can hold files that links and ".."
        // try to reach.
        root = tree.filePath(QStringLiteral("Notes"));
        kb = std::shared_ptr<KnowledgeBaseService>(makeKnowledge());
        store.emplace(dir.filePath(QStringLiteral("knowledge-index")));
        folder.id = QStringLiteral("0F5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B");
        folder.knowledgeBaseId = QStringLiteral("KB-NOTES");
        folder.displayPath = root;
        // Made from the existing folder, hence after mkpath. The scan finds the folder through the
        // bookmark; spoiling it makes the folder inaccessible even though the path is still there.
        folder.bookmark = *WatchedFolder::makeBookmark(root);
        folder.exclusionPatterns = WatchedFolder::defaultExclusions();
        folder.addedAt = QDateTime::currentDateTimeUtc();
    }

    // A file written an hour ago, unless told otherwise.
    void put(const QString &relative, const QByteArray &bytes, int secondsAgo = 3600, const QString &base = {}) {
        const QString path = QDir(base.isEmpty() ? root : base).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // Set after closing, since writing would move the modification time to the present again.
        age(path, secondsAgo);
    }
    // A negative number of seconds gives a time in the future. Links are not followed, so the time
    // of a link itself would be changed and not that of its target.
    static void age(const QString &path, int secondsAgo) {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - secondsAgo;
        // A quarter of a second, so that a modification time has a fraction to lose when the
        // record is saved and loaded.
        times[0].tv_nsec = times[1].tv_nsec = 250'000'000;
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    IncrementalIndexer::Services services() {
        IncrementalIndexer::Services s;
        s.knowledge = kb;
        s.context = context.get();
        s.store = store;
        // Counts how often the scan asks to save and always agrees, so the counter tells how many
        // times the record was due to be written.
        s.maySave = [this] {
            ++saves;
            return true;
        };
        s.canList = [this](const QString &p) { return !unlistable.contains(p); };
        // The path is noted before the answer is given, so a refused file counts as a read too.
        s.canRead = [this](const QString &p) {
            reads.append(p);
            return !unreadable.contains(p);
        };
        return s;
    }

    // Clears the counters first, so reads, saves and progress describe the latest scan only. The
    // returned record replaces folder even when the scan reports an error, and the next scan
    // starts from it.
    IncrementalIndexer::Report scan() {
        reads.clear();
        saves = 0;
        progress.clear();
        auto outcome = pellix::test::await(IncrementalIndexer::scan(folder, services(), limits,
                                                                    [this](const IncrementalIndexer::Progress &p) {
                                                                        progress.push_back(p);
                                                                        if (onProgress) onProgress(p);
                                                                    },
                                                                    {}));
        folder = outcome.folder;
        return outcome.report;
    }

    QStringList keys() const { return folder.files.keys(); }
    // The distinct document names that have chunks in the base, sorted. Comparing them with keys()
    // checks that record and store agree: a file in one but not the other fails the test.
    QStringList sources() {
        QSet<QString> names;
        for (const auto &c : chunksOf(folder.knowledgeBaseId)) names.insert(c->sourceName());
        QStringList out(names.begin(), names.end());
        out.sort();
        return out;
    }
};

TEST_F(IndexerTest, FirstScanThenAnUnchangedOneThatReadsNothing) {
    put(QStringLiteral("b.md"), textOf(2).toUtf8());
    put(QStringLiteral("A.md"), "upper");
    put(QStringLiteral("a/b.md"), "nested");
    put(QStringLiteral("a.md"), "lower");
    put(QStringLiteral("archive.zip"), "PK");
    put(QStringLiteral("empty.txt"), "  \n ");
    put(QStringLiteral(".hidden/x.md"), "hidden");
    put(QStringLiteral(".dot.md"), "hidden");
    put(QStringLiteral("node_modules/pkg/index.js"), "excluded");
    put(QStringLiteral("node_modules/top.js"), "excluded");
    put(QStringLiteral("logs/ERROR.LOG"), "excluded");

    const auto first = scan();
    // Of the eleven files, four are indexed and two are skipped with a reason. The other five,
    // hidden or excluded, appear in neither the record nor the skipped list.
    EXPECT_EQ(first.added, 4);
    EXPECT_EQ(first.updated + first.removed + first.unchanged, 0);
    EXPECT_FALSE(first.cancelled);
    EXPECT_EQ(first.skipped, (std::vector<Skipped>{{"archive.zip", ".zip files are not indexed."}, {"empty.txt", "No text content."}}));
    EXPECT_EQ(keys(), (QStringList{"A.md", "a.md", "a/b.md", "b.md"}));
    EXPECT_EQ(sources(), keys());
    EXPECT_EQ(folder.files.value("b.md").chunkCount, 2);
    // b.md gives two chunks, the three short files one each: 2 + 3 = 5.
    EXPECT_EQ(first.totalChunks, 5);
    EXPECT_EQ(folder.lastScanSkipped, (QStringList{QStringLiteral("archive.zip \u2014 .zip files are not indexed."),
                                                   QStringLiteral("empty.txt \u2014 No text content.")}));
    // Five files are worked through: the four indexed ones and empty.txt, which must be opened to
    // learn that it has no text. The archive is rejected by its type and takes no part in the
    // progress.
    ASSERT_EQ(progress.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // Reported before the file is handled, so done runs from 0 to 4 and does not reach the
        // total.
        EXPECT_EQ(progress[size_t(i)].done, i);
        EXPECT_EQ(progress[size_t(i)].total, 5);
    }
    // Files are taken in code point order: capitals come before small letters, and "a.md" before
    // "a/b.md" because '.' sorts before '/'.
    EXPECT_EQ(progress[0].currentPath, "A.md");
    EXPECT_EQ(progress[2].currentPath, "a/b.md");
    EXPECT_TRUE(folder.lastScanStartedAt && folder.lastScanFinishedAt);

    // Read back from disk, as after a relaunch: times lose their fraction, files stay unchanged.
    folder = *store->load(folder.id);
    const auto second = scan();
    EXPECT_EQ(second.unchanged, 5 - 1);  // empty.txt has no state and is read again
    EXPECT_EQ(second.added + second.updated + second.removed, 0);
    EXPECT_EQ(reads, QStringList{"empty.txt"});
    // Nothing changed, so nothing is written: the file keeps the first scan's record.
    EXPECT_EQ(saves, 0);
    const auto kept = store->load(folder.id);
    ASSERT_TRUE(kept);
    // The scan times are left out of the comparison, as the second scan changed them in memory
    // only.
    EXPECT_TRUE(kept->sameBesideScanTimes(folder));

    // An error left by an earlier scan is cleared, and that is a change worth saving.
    folder.lastScanError = IncrementalIndexer::inaccessible;
    // The error has to be on disk as well, or the check after the third scan would pass without
    // that scan saving anything.
    ASSERT_TRUE(store->save(folder));
    const auto third = scan();
    EXPECT_EQ(third.unchanged, 5 - 1);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(store->load(folder.id)->lastScanError.has_value());
}

TEST_F(IndexerTest, EditsDeletionsAndExclusions) {
    put(QStringLiteral("keep.md"), "keep this");
    put(QStringLiteral("edit.md"), "first words");
    put(QStringLiteral("same.md"), "same words");
    put(QStringLiteral("gone.md"), "going");
    put(QStringLiteral("drafts/d.md"), "draft");
    ASSERT_EQ(scan().added, 5);
    const IndexedFileState same = folder.files.value("same.md");
    // Kept to compare ids: an edited file must get new chunks, not the old ones with new text.
    const auto editChunks = chunksOf(folder.knowledgeBaseId, "edit.md");

    // Half an hour old: newer than the recorded time, yet well before the second of indexing, so
    // the change is noticed by its time alone.
    put(QStringLiteral("edit.md"), "second words, longer", 1800);
    put(QStringLiteral("same.md"), "same words", 1800);  // the same bytes, a new time
    QFile::remove(QDir(root).filePath("gone.md"));
    folder.exclusionPatterns.append(QStringLiteral("drafts/**"));
    const auto r = scan();
    EXPECT_EQ(r.updated, 1);
    // gone.md was deleted and drafts/d.md is now excluded; both count as removed, although the
    // draft still exists on disk.
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.unchanged, 2);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(keys(), (QStringList{"edit.md", "keep.md", "same.md"}));
    EXPECT_EQ(sources(), keys());
    const auto edited = chunksOf(folder.knowledgeBaseId, "edit.md");
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_NE(edited[0]->id(), editChunks[0]->id());
    EXPECT_EQ(edited[0]->content(), "second words, longer");
    const IndexedFileState now = folder.files.value("same.md");
    // A new time makes the scan open the file, and the equal hash ends the work there: chunks and
    // indexedAt stay, and only the modification time is renewed, which spares the next scan
    // another read.
    EXPECT_EQ(now.contentHash, same.contentHash);
    EXPECT_EQ(now.indexedAt, same.indexedAt);
    EXPECT_EQ(now.chunkCount, same.chunkCount);
    EXPECT_GT(now.modifiedAt, same.modifiedAt);
    // keep.md is missing here because its time did not change, so it was not opened.
    EXPECT_EQ(reads, (QStringList{"edit.md", "same.md"}));
}

TEST_F(IndexerTest, AFileChangedInTheSecondItWasIndexedIsHashedAgain) {
    // A modification time a little ahead: its second is never before the scan's, however slowly
    // the scan starts on a loaded machine (written "now", a scan in the next second missed it).
    put(QStringLiteral("fresh.md"), "just written", -2);
    ASSERT_EQ(scan().added, 1);
    // Its second is not before its indexedAt second: a later write in that second would look the same.
    const auto again = scan();
    // Opened and hashed, yet still counted as unchanged, since the content is the same.
    EXPECT_EQ(again.unchanged, 1);
    EXPECT_EQ(reads, QStringList{"fresh.md"});
}

TEST_F(IndexerTest, LimitsOfCountAndSize) {
    struct Case {
        const char *name;
        int maxFiles;
        qint64 maxFileBytes;
        QStringList indexed;
        std::vector<Skipped> skipped;
    };
    put(QStringLiteral("a.md"), "a");
    put(QStringLiteral("b.md"), QByteArray(1000, 'b'));
    put(QStringLiteral("c.md"), QByteArray(1001, 'c'));
    put(QStringLiteral("big.zip"), QByteArray(1001, 'z'));
    // The sorted order is a.md, b.md, big.zip, c.md. With room for two files the archive is the
    // first one beyond the limit and the only one named. With room for three, the archive is
    // dropped for its type without using a place, so c.md is the third. In the last case the limit
    // is 1000 bytes: b.md fits exactly, c.md is one byte over, and the archive is refused for its
    // size before its type. The limit is shown in whole megabytes, hence "0 MB".
    const std::vector<Case> cases = {
        {"two files", 2, 1 << 20, {"a.md", "b.md"}, {{"big.zip", "Folder has more than 2 files; the rest are not indexed."}}},
        {"no files at all", 0, 1000, {}, {{"a.md", "Folder has more than 0 files; the rest are not indexed."}}},
        // The count comes before the type: the archive is beyond the limit, not unsupported.
        {"two files", 2, 1 << 20, {"a.md", "b.md"}, {{"big.zip", "Folder has more than 2 files; the rest are not indexed."}}},
        {"three files", 3, 1 << 20, {"a.md", "b.md", "c.md"}, {{"big.zip", ".zip files are not indexed."}}},
        {"1000 bytes", 5, 1000, {"a.md", "b.md"}, {{"big.zip", "Larger than 0 MB."}, {"c.md", "Larger than 0 MB."}}},
    };
    // One record through all cases: what falls out of a limit is removed again.
    for (const auto &c : cases) {
        limits.maxFiles = c.maxFiles;
        limits.maxFileBytes = c.maxFileBytes;
        const auto r = scan();
        // The second case empties the record, so the third has to index a.md and b.md afresh; the
        // last one removes the c.md that the fourth added.
        EXPECT_EQ(keys(), c.indexed) << c.name;
        EXPECT_EQ(sources(), c.indexed) << c.name;
        EXPECT_EQ(r.skipped, c.skipped) << c.name;
    }
}

TEST_F(IndexerTest, TheCountLimitCutsInSortedOrderAtFiveThousandFiles) {
    // Empty files: nothing to embed, so 5,001 of them scan quickly, and each has one line.
    for (int i = 0; i <= 5000; ++i) {
        // Padding to four digits makes the sorted order the numeric one, so f5000.md is last and
        // the one cut off.
        QFile f(QDir(root).filePath(QStringLiteral("f%1.md").arg(i, 4, 10, QLatin1Char('0'))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const auto r = scan();
    // 5000 files without text plus one line for the limit.
    ASSERT_EQ(r.skipped.size(), 5001u);
    int limitLines = 0;
    for (const auto &s : r.skipped)
        if (s.reason == "Folder has more than 5000 files; the rest are not indexed.") {
            ++limitLines;
            EXPECT_EQ(s.path, "f5000.md");
        }
    EXPECT_EQ(limitLines, 1);
    // The report lists every skipped file, while the record that is saved keeps no more than 200
    // lines.
    EXPECT_EQ(folder.lastScanSkipped.size(), 200);
    EXPECT_EQ(progress.size(), 5000u);
}

TEST_F(IndexerTest, LinksAreNeverFollowedAndOddNamesAreSkipped) {
    // Lies beside the root, not in it, so its text can enter the index only through a link.
    put(QStringLiteral("secret.md"), "outside secret", 3600, tree.filePath("outside"));
    put(QStringLiteral("inner/note.md"), "a note");
    ASSERT_EQ(::symlink(QFile::encodeName(tree.filePath("outside/secret.md")).constData(),
                        QFile::encodeName(QDir(root).filePath("link.md")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(tree.filePath("outside")).constData(),
                        QFile::encodeName(QDir(root).filePath("linkdir")).constData()), 0);
    // The byte FF does not occur in valid UTF-8. The file is created with plain system calls,
    // which take the name's bytes as they are.
    const QByteArray badName = QFile::encodeName(root) + "/bad\xff" + "name.md";
    const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "bad", 3), 3);
    ::close(fd);

    const auto r = scan();
    EXPECT_EQ(keys(), QStringList{"inner/note.md"});
    EXPECT_EQ(sources(), QStringList{"inner/note.md"});
    // The single entry is the odd name: links are passed over without a line of their own.
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].reason, "The name is not valid UTF-8, so it is not indexed.");
    for (const auto &c : chunksOf(folder.knowledgeBaseId)) EXPECT_FALSE(c->content().contains("secret"));
    ASSERT_TRUE(store->save(folder).has_value());

    // A folder swapped for a link after the listing: the read is refused, not redirected.
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    // Three ways out of the root are refused: a link as a folder within the path, a link as the
    // file itself, and a step up with "..". The nested ordinary file below shows that the
    // descriptor works and that deeper paths do open.
    EXPECT_LT(IncrementalIndexer::openBeneath(rootFd, QStringLiteral("linkdir/secret.md"), O_RDONLY), 0);
    EXPECT_LT(IncrementalIndexer::openBeneath(rootFd, QStringLiteral("link.md"), O_RDONLY), 0);
    EXPECT_LT(IncrementalIndexer::openBeneath(rootFd, QStringLiteral("../outside/secret.md"), O_RDONLY), 0);
    const int ok = IncrementalIndexer::openBeneath(rootFd, QStringLiteral("inner/note.md"), O_RDONLY);
    EXPECT_GE(ok, 0);
    ::close(ok);
    ::close(rootFd);
}

TEST_F(IndexerTest, WhatCannotBeListedOrReadKeepsItsEarlierIndex) {
    put(QStringLiteral("top.md"), "top");
    put(QStringLiteral("sub/a.md"), "in sub");
    put(QStringLiteral("sub/deeper/b.md"), "deeper");
    put(QStringLiteral("other.md"), "other");
    ASSERT_EQ(scan().added, 4);

    unlistable.insert(QStringLiteral("sub"));
    unreadable.insert(QStringLiteral("other.md"));
    // The change is needed for the test: with an unchanged time the file would not be opened, and
    // the refusal to read it would not be met.
    put(QStringLiteral("other.md"), "other, changed", 1800);
    auto r = scan();
    // Files that could not be seen are not taken for deleted. Both files below sub keep their
    // entries, the deeper one too, though only sub itself could not be listed.
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(keys(), (QStringList{"other.md", "sub/a.md", "sub/deeper/b.md", "top.md"}));
    EXPECT_EQ(sources(), keys());
    EXPECT_EQ(r.skipped, (std::vector<Skipped>{{"sub", "Could not list this folder; what was indexed in it stays as it was."},
                                               {"other.md", "Could not read the file."}}));

    // Now the root itself cannot be listed. Nothing was seen at all, and still all four entries
    // must stay.
    unlistable = {QString()};
    r = scan();
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(keys().size(), 4);
    EXPECT_EQ(r.skipped.at(0).path, "All files");
}

TEST_F(IndexerTest, AnUnreachableFolderOrAnotherFileSystemChangesNothingButTheError) {
    put(QStringLiteral("a.md"), "a");
    ASSERT_EQ(scan().added, 1);
    const auto files = folder.files;
    const auto skippedBefore = folder.lastScanSkipped;
    // XOR with a value other than zero changes the byte for certain, so the bookmark no longer
    // matches the folder.
    folder.bookmark[5] = char(folder.bookmark[5] ^ 0x5A);  // the drive that held it is gone
    const auto r = scan();
    EXPECT_EQ(r.error, IncrementalIndexer::inaccessible);
    EXPECT_EQ(r.duration, 0);
    EXPECT_TRUE(r.skipped.empty());
    EXPECT_EQ(folder.lastScanError, IncrementalIndexer::inaccessible);
    EXPECT_EQ(folder.files, files);
    EXPECT_EQ(folder.lastScanSkipped, skippedBefore);
    // The error is written to disk too, even though the scan did nothing else.
    EXPECT_EQ(store->load(folder.id)->lastScanError, IncrementalIndexer::inaccessible);
}

// A scan cancelled before it began (its owner gone with the clock and the store it was given)
// touches none of them: no clock read, no listing, no save, the record as it was.
TEST_F(IndexerTest, AScanCancelledBeforeItBeginsReadsNothing) {
    put(QStringLiteral("a.md"), "a");
    int clockReads = 0, listings = 0;
    auto s = services();
    // Replaces the clock in this copy of the services, so that a single read of it would be
    // counted.
    s.now = [&] {
        ++clockReads;
        return QDateTime::currentDateTimeUtc();
    };
    s.canList = [&](const QString &) {
        ++listings;
        return true;
    };
    saves = 0;
    std::stop_source stop;
    stop.request_stop();
    const auto before = folder;
    // Called directly, because the scan() helper would use its own hooks and a token that cannot
    // be stopped, and would overwrite folder.
    auto outcome = pellix::test::await(IncrementalIndexer::scan(folder, s, limits, nullptr, stop.get_token()));
    EXPECT_TRUE(outcome.report.cancelled);
    EXPECT_EQ(outcome.report.added, 0);
    EXPECT_EQ(clockReads, 0);
    EXPECT_EQ(listings, 0);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(outcome.folder.lastScanStartedAt, before.lastScanStartedAt);
    EXPECT_EQ(outcome.folder.files, before.files);
    // There was no earlier scan in this test, so a record on disk could only come from the
    // cancelled one.
    EXPECT_FALSE(store->load(folder.id).has_value());
}

TEST_F(IndexerTest, ABaseDeletedBehindTheFolderIsMadeAgainAndTheFilesWithIt) {
    put(QStringLiteral("a.md"), "a");
    ASSERT_EQ(scan().added, 1);
    // Takes the chunks away while the record still lists a.md as indexed. Going by time and hash
    // alone, the next scan would call the file unchanged and leave the new base empty.
    kb->deleteKnowledgeBase(folder.knowledgeBaseId, *context);
    const auto r = scan();
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.unchanged, 0);
    const auto base = store::liveModel<store::KnowledgeBase>(*context, folder.knowledgeBaseId);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->embeddingProvider(), "local");
    // The new base is named after the last part of the folder's path.
    EXPECT_EQ(base->name(), "Notes");
    EXPECT_EQ(sources(), QStringList{"a.md"});
}

TEST_F(IndexerTest, RemovalsAreSavedBeforeAnyFileIsHandled) {
    put(QStringLiteral("a.md"), "a");
    put(QStringLiteral("b.md"), "b");
    ASSERT_EQ(scan().added, 2);
    QFile::remove(QDir(root).filePath("a.md"));
    put(QStringLiteral("b.md"), "b changed", 1800);
    std::optional<QStringList> onDisk;
    onProgress = [&](const IncrementalIndexer::Progress &) {
        // Only the first progress call is captured, which comes before b.md is handled. If the
        // removal were saved later, a.md would still be on disk at this point and would return
        // after a crash.
        if (!onDisk) onDisk = store->load(folder.id)->files.keys();
    };
    EXPECT_EQ(scan().removed, 1);
    EXPECT_EQ(onDisk, QStringList{"b.md"});
}

TEST_F(IndexerTest, CheckpointsEveryTwentyProcessedFiles) {
    for (int i = 0; i < 45; ++i) put(QStringLiteral("n%1.md").arg(i, 2, 10, QLatin1Char('0')), QByteArray("note ") + QByteArray::number(i));
    std::vector<qsizetype> savedSizes;
    onProgress = [&](const IncrementalIndexer::Progress &p) {
        // One file past each checkpoint: with 21 files done the disk still holds the 20 of the
        // last save, and with 41 done it holds 40.
        if (p.done == 21 || p.done == 41) savedSizes.push_back(store->load(folder.id)->files.size());
    };
    ASSERT_EQ(scan().added, 45);
    // Saved after 20 files, after 40 and at the end, which covers the last five.
    EXPECT_EQ(saves, 3);
    EXPECT_EQ(savedSizes, (std::vector<qsizetype>{20, 40}));
}

TEST_F(IndexerTest, ARefusedOrFailingEmbedderKeepsTheEarlierState) {
    put(QStringLiteral("a.md"), "a");
    put(QStringLiteral("b.md"), "b");
    ASSERT_EQ(scan().added, 2);
    const auto before = folder.files;

    // The cloud provider is not allowed for background work.
    policy = {true, false};
    kb = std::shared_ptr<KnowledgeBaseService>(makeKnowledge());
    // Changes the provider of a base that already has chunks; the changed files below then need an
    // embedding that the policy refuses.
    store::liveModel<store::KnowledgeBase>(*context, folder.knowledgeBaseId)->setEmbeddingProvider("openai");
    ASSERT_TRUE(context->save().has_value());
    put(QStringLiteral("a.md"), "a changed", 1800);
    put(QStringLiteral("b.md"), "b changed", 1800);
    auto r = scan();
    EXPECT_TRUE(r.cloudBlocked);
    EXPECT_FALSE(r.cancelled);
    // A refusal concerns the whole base, so it gives one line for the folder and not one for each
    // of the two changed files.
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0].path, "All files");
    // The record keeps the old times and hashes, so the files still count as changed and are
    // picked up again by a later scan.
    EXPECT_EQ(folder.files, before);
    EXPECT_TRUE(folder.lastScanSkipped.last().startsWith(QStringLiteral("All files \u2014 ")));

    // An endpoint that fails: nothing stored, and the file is tried again next time.
    pellix::test::ScriptedServer server;
    server.setHandler([](const pellix::test::ReceivedRequest &) { return pellix::test::Reply::text(500, "{}"); });
    useCustom(server.url(QStringLiteral("/v1")));
    policy = {true, true};
    kb = std::shared_ptr<KnowledgeBaseService>(makeKnowledge());
    store::liveModel<store::KnowledgeBase>(*context, folder.knowledgeBaseId)->setEmbeddingProvider("custom");
    ASSERT_TRUE(context->save().has_value());
    r = scan();
    EXPECT_EQ(r.updated, 0);
    // Here each file fails by itself and has its own line, unlike the refusal above. The two edits
    // from before are still waiting, so nothing needs to be written again for this scan.
    EXPECT_EQ(r.skipped.size(), 2u);
    EXPECT_EQ(folder.files, before);
    // The earlier chunks stay in place, so the base can still be searched with the previous text
    // of both files.
    EXPECT_EQ(sources(), (QStringList{"a.md", "b.md"}));
}

}  // namespace
