// Watched-folder records and their index files, over temporary directories.
#include "knowledge/knowledgeindexstore.h"
#include "knowledge/watchedfolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellix::knowledge;

namespace {

// Omitted time parts default to zero, so utc(2025, 3, 3) is midnight and matches
// "2025-03-03T00:00:00Z" in the saved text.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// WriteOnly truncates an existing file but does not create missing parent folders. The bytes are
// flushed when f goes out of scope, so a reader called afterwards sees them.
bool write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a missing record shows up as a failed comparison
// with the expected text.
QByteArray read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A record without files and with the bookmark "bm". Later tests replace parts of its saved form
// by exact text, "files":{} and "bookmark":"Ym0=" (the base64 of "bm"), so changing these defaults
// would leave those replacements without effect.
WatchedFolder folderWith(const QString &id, const QDateTime &added) {
    WatchedFolder f;
    f.id = id;
    f.bookmark = QByteArray("bm");
    f.displayPath = QStringLiteral("/home/me/Notes");
    f.knowledgeBaseId = QStringLiteral("7D1C4C1A-0D7B-4B57-9C43-2E8B1D6E9A10");
    f.exclusionPatterns = WatchedFolder::defaultExclusions();
    f.addedAt = added;
    return f;
}

// By file name the order is A, B, C. The loading test gives them dates in another order, so the
// two sortings can be told apart.
const QString idA = QStringLiteral("0F5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B");
const QString idB = QStringLiteral("1A5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B");
const QString idC = QStringLiteral("2B5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B");

// One row of the table below: the folder's patterns, a path relative to the folder, and whether
// that path must be excluded.
struct ExclusionCase {
    QStringList patterns;
    QString path;
    bool excluded;
};

TEST(WatchedFolderTest, ExclusionPatternsFollowTheGlobRules) {
    const std::vector<ExclusionCase> cases = {
        {{"*.log"}, "a/b/trace.log", true},
        {{"*.log"}, "ERROR.LOG", true},
        {{"node_modules/**"}, "node_modules/x/y.js", true},
        {{"node_modules/**"}, "node_modules", false},
        {{"node_modules/**"}, "src/node_modules/x.js", false},
        {{"**/node_modules/**"}, "src/node_modules/x.js", true},
        {{"**/build/**"}, "build/a", true},
        {{"**/build/**"}, "x/y/build/a", true},
        {{"**/build/**"}, "rebuild/a", true},
        {{"docs/*.md"}, "docs/a.md", true},
        {{"docs/*.md"}, "docs/sub/a.md", false},
        {{"a?c"}, "a/c", false},
        {{"a?c"}, "abc", true},
        {{"build"}, "x/Build", true},
        {{"build/"}, "build", false},
        {{"/build/**"}, "build/a", false},
        {{""}, "anything", false},
        {{}, "anything", false},
        {{"[ab].md"}, "[ab].md", true},
        {{"[ab].md"}, "a.md", false},
        {{"*.log"}, "trace.log\n", false},
    };
    for (const auto &c : cases) {
        WatchedFolder f;
        f.exclusionPatterns = c.patterns;
        // The patterns and the path are streamed because all rows share this one expectation;
        // without them a failure would not tell which row broke.
        EXPECT_EQ(f.isExcluded(c.path), c.excluded) << c.patterns.join(u',').toStdString() << " " << c.path.toStdString();
    }
}

TEST(WatchedFolderTest, DerivedMembers) {
    WatchedFolder f;
    // A trailing slash must not give an empty name. The root has no last component at all, so
    // there the path itself serves as the name.
    f.displayPath = QStringLiteral("/Users/me/Notes/");
    EXPECT_EQ(f.folderName(), "Notes");
    f.displayPath = QStringLiteral("/");
    EXPECT_EQ(f.folderName(), "/");
    EXPECT_EQ(f.indexedChunkCount(), 0);
    // The map key is the relative path. The fourth value is the chunk count, so the two files add
    // up to 3 + 4 = 7 chunks.
    f.files.insert(QStringLiteral("a.md"), {1, utc(2025, 1, 1), QString(64, u'a'), 3, utc(2025, 1, 2)});
    f.files.insert(QStringLiteral("b.md"), {1, utc(2025, 1, 1), QString(64, u'a'), 4, utc(2025, 1, 2)});
    EXPECT_EQ(f.indexedChunkCount(), 7);
    EXPECT_EQ(f.indexedFileCount(), 2);
    WatchedFolder g = f;
    // Only one time inside one file entry differs, which shows that comparing folders goes down
    // into the entries of the files map.
    g.files[QStringLiteral("a.md")].indexedAt = utc(2025, 1, 3);
    EXPECT_NE(f, g);
}

TEST(WatchedFolderTest, BookmarksReachTheSameFolderOnTheSameFileSystemOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Notes")));
    const QString path = dir.filePath(QStringLiteral("Notes"));
    WatchedFolder f;
    // The optional is dereferenced unchecked because the folder was created just above; the calls
    // further down show which paths give no bookmark.
    f.bookmark = *WatchedFolder::makeBookmark(path);
    EXPECT_EQ(f.resolveURL(), path);

    // Another file system's id at the same path: an empty mount point reads as gone.
    WatchedFolder elsewhere = f;
    // XOR with a value other than zero changes the byte whatever it held, so the altered bookmark
    // can never equal the real one by chance.
    elsewhere.bookmark[5] = char(elsewhere.bookmark[5] ^ 0x5A);
    EXPECT_EQ(elsewhere.resolveURL(), std::nullopt);

    // A bookmark does not follow a rename: once nothing is at the old path, it resolves to
    // nothing, although the folder still exists beside it.
    ASSERT_TRUE(QDir(dir.path()).rename(QStringLiteral("Notes"), QStringLiteral("Renamed")));
    EXPECT_EQ(f.resolveURL(), std::nullopt);
    // A plain file now has the folder's old path. Existence alone is therefore not enough:
    // resolving and making a bookmark both require a directory.
    ASSERT_TRUE(write(path, "a file now"));
    EXPECT_EQ(f.resolveURL(), std::nullopt);
    EXPECT_FALSE(WatchedFolder::makeBookmark(path).has_value());
    EXPECT_FALSE(WatchedFolder::makeBookmark(dir.filePath(QStringLiteral("missing"))).has_value());
    WatchedFolder damaged;
    // Four bytes are too few to hold the byte at index 5 that was altered above. A cut-off
    // bookmark must give no path instead of being read past its end.
    damaged.bookmark = QByteArray("PXB1");
    EXPECT_EQ(damaged.resolveURL(), std::nullopt);
}

TEST(KnowledgeIndexStoreTest, TheFileIsOneCompactLineInNameOrder) {
    QTemporaryDir dir;
    // None of the folders a, b and knowledge-index exists yet, so the first save has to create the
    // whole chain.
    KnowledgeIndexStore store(dir.filePath(QStringLiteral("a/b/knowledge-index")));
    WatchedFolder f = folderWith(idA, utc(2025, 3, 2, 9, 30));
    f.displayPath = QStringLiteral("/home/me/Notes");
    f.bookmark = QByteArray("bookmark bytes");
    const QString hash = QString(64, u'c');
    f.files.insert(QStringLiteral("notes/plan.md"), {2048, utc(2025, 3, 1, 8, 0, 0), hash, 3, utc(2025, 3, 2, 9, 30, 5)});
    f.lastScanStartedAt = utc(2025, 3, 2, 9, 30, 1);
    f.lastScanFinishedAt = utc(2025, 3, 2, 9, 30, 6);
    ASSERT_TRUE(store.save(f).has_value());
    // The whole text is compared, so member order, spacing and escaping are all part of the
    // format. Names are sorted, slashes are written as \/, and the bookmark is base64. An empty
    // lastScanSkipped is still written, whereas lastScanError is left out when it has no value.
    const QByteArray expected =
        "{\"addedAt\":\"2025-03-02T09:30:00Z\",\"bookmark\":\"Ym9va21hcmsgYnl0ZXM=\","
        "\"displayPath\":\"\\/home\\/me\\/Notes\","
        "\"exclusionPatterns\":[\"node_modules\\/**\",\".git\\/**\",\"*.log\",\"DerivedData\\/**\",\".build\\/**\","
        "\"Pods\\/**\"],"
        "\"files\":{\"notes\\/plan.md\":{\"chunkCount\":3,\"contentHash\":\"" +
        hash.toLatin1() +
        "\",\"indexedAt\":\"2025-03-02T09:30:05Z\",\"modifiedAt\":\"2025-03-01T08:00:00Z\",\"size\":2048}},"
        "\"id\":\"0F5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B\",\"knowledgeBaseId\":\"7D1C4C1A-0D7B-4B57-9C43-2E8B1D6E9A10\","
        "\"lastScanFinishedAt\":\"2025-03-02T09:30:06Z\",\"lastScanSkipped\":[],"
        "\"lastScanStartedAt\":\"2025-03-02T09:30:01Z\"}";
    EXPECT_EQ(read(store.directory() + QStringLiteral("/") + idA + QStringLiteral(".json")), expected);
    // The round trip compares equal only because the times above are whole seconds; the writer
    // drops anything finer.
    EXPECT_EQ(store.load(idA), f);

    // Escapes and an error member; fractions of a second are dropped.
    f.lastScanError = QStringLiteral("Tab\there \"quoted\" \\ é\x01");
    // 750 ms are cut off, not rounded, so the text says 09:30:00Z and the loaded time differs from
    // the one in memory.
    f.addedAt = utc(2025, 3, 2, 9, 30, 0, 750);
    ASSERT_TRUE(store.save(f).has_value());
    const QByteArray text = read(store.directory() + QStringLiteral("/") + idA + QStringLiteral(".json"));
    EXPECT_TRUE(text.contains("\"lastScanError\":\"Tab\\there \\\"quoted\\\" \\\\ \xC3\xA9\\u0001\",\"lastScanFinishedAt\""));
    EXPECT_TRUE(text.startsWith("{\"addedAt\":\"2025-03-02T09:30:00Z\""));
    EXPECT_FALSE(text.endsWith('\n'));
    EXPECT_EQ(store.load(idA)->addedAt, utc(2025, 3, 2, 9, 30));
}

TEST(KnowledgeIndexStoreTest, TheReaderKeepsOnlyWholeRecordsUnderTheirOwnNames) {
    QTemporaryDir dir;
    KnowledgeIndexStore store(dir.path());
    // A directory that does not exist counts as an empty store, not as a failure.
    EXPECT_TRUE(KnowledgeIndexStore(dir.filePath(QStringLiteral("missing"))).loadAll().folders.empty());
    // The dates run B (1 March), C (2 March), A (3 March), unlike the file names, so the order
    // checked after loading can only come from addedAt.
    ASSERT_TRUE(store.save(folderWith(idA, utc(2025, 3, 3))).has_value());
    ASSERT_TRUE(store.save(folderWith(idB, utc(2025, 3, 1))).has_value());
    ASSERT_TRUE(store.save(folderWith(idC, utc(2025, 3, 2))).has_value());
    const QByteArray good = read(dir.filePath(idA + QStringLiteral(".json")));
    // Changes every occurrence of from in a copy of A's record. Text that is not found leaves the
    // copy intact, so from must match the saved form to the letter, or the supposedly damaged
    // entry would be a good one.
    const auto variant = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray b = good;
        b.replace(from, to);
        return b;
    };
    const QString other = QStringLiteral("3C5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B");
    const auto name = [&](const QString &id) { return dir.filePath(id + QStringLiteral(".json")); };
    // unreadable says whether loadAll must report the file. The others are passed over without a
    // word.
    struct Entry {
        QString file;
        QByteArray bytes;
        bool unreadable;
    };
    const QByteArray otherId = other.toLatin1();
    // The damaged rows have a UUID as their name and the .json ending, so they count as records
    // and are reported. Names of another form are ignored, as is a sound record whose id differs
    // from its file name. The damage covers broken JSON, a missing files member, bad base64, a
    // date that is no date, and a time without a zone. Keep the damaged rows sorted by name,
    // because the reported list is compared in table order.
    const std::vector<Entry> entries = {
        {name(QStringLiteral("4D5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B")), "{not json", true},
        {name(QStringLiteral("5E5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B")), variant("\"files\":{},", ""), true},
        {name(QStringLiteral("6F5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B")), variant("\"bookmark\":\"Ym0=\"", "\"bookmark\":\"*!\""), true},
        {name(QStringLiteral("7A5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B")), variant("2025-03-03T00:00:00Z", "yesterday"), true},
        {name(QStringLiteral("8B5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B")), variant("2025-03-03T00:00:00Z", "2025-03-03T00:00:00"), true},
        {dir.filePath(QStringLiteral("UPPER.JSON")), good, false},
        {dir.filePath(QStringLiteral("notes.txt")), "hello", false},
        // A copy of A under another name would list the folder twice.
        {name(other), good, false},
        {dir.filePath(QStringLiteral("not-a-uuid.json")), variant(idA.toLatin1(), "not-a-uuid"), false},
    };
    for (const auto &e : entries) ASSERT_TRUE(write(e.file, e.bytes));
    // What a crash mid-save leaves: a temporary that no reader considers, removed at load.
    const QString stale = dir.filePath(QStringLiteral(".") + idA + QStringLiteral(".json.k3x9.tmp"));
    // Twenty bytes of a good record stand for a write that was cut short. The leading dot and the
    // .tmp ending tell it apart from a record.
    ASSERT_TRUE(write(stale, good.left(20)));

    const auto loaded = store.loadAll();
    ASSERT_EQ(loaded.folders.size(), 3u);
    EXPECT_EQ(loaded.folders[0].id, idB);
    EXPECT_EQ(loaded.folders[1].id, idC);
    EXPECT_EQ(loaded.folders[2].id, idA);
    std::vector<QString> unreadable;
    for (const auto &u : loaded.unreadable) unreadable.push_back(u.fileName);
    std::vector<QString> expected;
    for (const auto &e : entries)
        if (e.unreadable) expected.push_back(QFileInfo(e.file).fileName());
    EXPECT_EQ(unreadable, expected);
    EXPECT_FALSE(QFile::exists(stale));
    // Damaged files stay on disk for the user to see.
    for (const auto &e : entries) EXPECT_TRUE(QFile::exists(e.file));
    // The file exists and parses, but it holds A's id, so loading by name applies the same rule as
    // loadAll.
    EXPECT_EQ(store.load(other), std::nullopt);
}

TEST(KnowledgeIndexStoreTest, OptionalMembersUnknownMembersAndUnsafeKeys) {
    QTemporaryDir dir;
    KnowledgeIndexStore store(dir.path());
    WatchedFolder f = folderWith(idA, utc(2025, 3, 3));
    ASSERT_TRUE(store.save(f).has_value());
    QByteArray b = read(dir.filePath(idA + QStringLiteral(".json")));
    // The insertion adds an unknown member, a null error and four file entries. Only ok.md has a
    // usable key: the others climb out of the folder, start at the root or contain an empty
    // component. Its 2.0 tests a whole number written with a fraction.
    b.replace("\"files\":{}", "\"extra\":[1,2],\"lastScanError\":null,\"files\":{"
                               "\"ok.md\":{\"size\":1,\"chunkCount\":2.0,\"contentHash\":\"h\",\"indexedAt\":\"2025-03-03T01:00:00.5+01:00\",\"modifiedAt\":\"2025-03-03T00:00:00Z\"},"
                               "\"../escape.md\":{\"size\":1,\"chunkCount\":1,\"contentHash\":\"h\",\"indexedAt\":\"2025-03-03T00:00:00Z\",\"modifiedAt\":\"2025-03-03T00:00:00Z\"},"
                               "\"\\/abs.md\":{\"size\":1,\"chunkCount\":1,\"contentHash\":\"h\",\"indexedAt\":\"2025-03-03T00:00:00Z\",\"modifiedAt\":\"2025-03-03T00:00:00Z\"},"
                               "\"a\\/\\/b.md\":{\"size\":1,\"chunkCount\":1,\"contentHash\":\"h\",\"indexedAt\":\"2025-03-03T00:00:00Z\",\"modifiedAt\":\"2025-03-03T00:00:00Z\"}}");
    ASSERT_TRUE(write(dir.filePath(idA + QStringLiteral(".json")), b));
    const auto loaded = store.load(idA);
    ASSERT_TRUE(loaded.has_value());
    // A null error reads the same as an absent one.
    EXPECT_EQ(loaded->lastScanError, std::nullopt);
    // Bad keys cost only their own entries; the rest of the record still loads.
    EXPECT_EQ(loaded->files.keys(), QStringList{QStringLiteral("ok.md")});
    EXPECT_EQ(loaded->files.value(QStringLiteral("ok.md")).chunkCount, 2);
    // 01:00:00.5 at +01:00 is 00:00:00.500 UTC. The reader keeps the fraction that the writer
    // would drop.
    EXPECT_EQ(loaded->files.value(QStringLiteral("ok.md")).indexedAt, utc(2025, 3, 3, 0, 0, 0, 500));
    ASSERT_TRUE(store.save(*loaded).has_value());
    // Unknown members are not carried along, so a load followed by a save loses them.
    EXPECT_FALSE(read(dir.filePath(idA + QStringLiteral(".json"))).contains("extra"));

    // Sizes that do not fit, and an error of another type, make the record unreadable.
    for (const QByteArray &bad : {QByteArray("\"size\":1,"), QByteArray("\"lastScanError\":null,")}) {
        QByteArray c = b;
        // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold. The other
        // pass puts a number where the error text belongs. Unlike a bad key, either one rejects
        // the whole record.
        c.replace(bad, bad == "\"size\":1," ? QByteArray("\"size\":9223372036854775808,") : QByteArray("\"lastScanError\":3,"));
        EXPECT_FALSE(KnowledgeIndexStore::decode(c).has_value()) << bad.constData();
    }

    // Ids that are not UUIDs never become file names.
    WatchedFolder sneaky = folderWith(QStringLiteral("../../outside"), utc(2025, 3, 3));
    // The id becomes part of the file name, so save must refuse it before any path is built from
    // it; "../../outside" would otherwise lead out of the store's directory.
    EXPECT_FALSE(store.save(sneaky).has_value());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("../../outside.json"))));
    // An id that merely ends in A's UUID must not be cut down to it; A's file has to survive this
    // call and the next.
    store.remove(QStringLiteral("../") + idA);
    store.remove(QStringLiteral("0A0A0A0A-3A2D-4E6F-8A9B-1C2D3E4F5A6B"));  // no file: nothing happens
    EXPECT_TRUE(QFile::exists(dir.filePath(idA + QStringLiteral(".json"))));
    store.remove(idA);
    EXPECT_FALSE(QFile::exists(dir.filePath(idA + QStringLiteral(".json"))));
}

// A process killed while it saves leaves the old record or the new one, never a part, and
// the next load clears what it left behind.
TEST(KnowledgeIndexStoreTest, AWriterKilledMidSaveLeavesAWholeRecord) {
    QTemporaryDir dir;
    KnowledgeIndexStore store(dir.path());
    WatchedFolder small = folderWith(idA, utc(2025, 3, 3));
    small.files.insert(QStringLiteral("one.md"), {1, utc(2025, 1, 1), QString(64, u'a'), 1, utc(2025, 1, 2)});
    WatchedFolder large = small;
    // With 20000 more entries, one save of large takes longer and gives the kill a better chance
    // of landing inside it. The total of 20001 files identifies this record later.
    for (int i = 0; i < 20000; ++i)
        large.files.insert(QStringLiteral("dir/file-%1.md").arg(i), {i, utc(2025, 1, 1), QString(64, u'b'), 2, utc(2025, 1, 2)});
    // Saved before the first fork, so a whole record exists even if a child dies before finishing
    // its own first save.
    ASSERT_TRUE(store.save(small).has_value());
    // The kill comes 3000 + attempt * 4000 microseconds after the fork, from 3 ms on the first
    // attempt to 23 ms on the last, so it hits different moments of the saving.
    for (int attempt = 0; attempt < 6; ++attempt) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end, so only the signal stops the child. It never returns into the
            // test, where its copy of dir would delete the directory the parent is still using.
            for (int i = 0;; ++i) (void)store.save(i % 2 ? large : small);
            ::_exit(0);
        }
        ::usleep(useconds_t(3000 + attempt * 4000));
        ::kill(child, SIGKILL);
        // The child is reaped before anything is loaded. Otherwise it could still be writing while
        // loadAll reads and clears temporaries.
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto loaded = store.loadAll();
        EXPECT_TRUE(loaded.unreadable.empty()) << attempt;
        ASSERT_EQ(loaded.folders.size(), 1u) << attempt;
        const qsizetype files = loaded.folders.front().files.size();
        // Either the small record or the large one; any other count would mean a mixture or a
        // part.
        EXPECT_TRUE(files == 1 || files == 20001) << files;
        // Temporaries have names that start with a dot, so without QDir::Hidden a leftover would
        // escape this count.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << attempt;
    }
}

TEST(KnowledgeIndexStoreTest, ContentHashReadsTheWholeFile) {
    QTemporaryDir dir;
    const auto sha = [](const QByteArray &b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    };
    // An empty file, exactly 1 MiB, and one byte more. A reader working in power-of-two blocks up
    // to that size ends on a full block in the second case and has a single byte left over in the
    // third.
    for (const qsizetype size : {qsizetype(0), qsizetype(1 << 20), qsizetype((1 << 20) + 1)}) {
        QByteArray bytes(size, '\0');
        // The i / 255 term keeps the bytes from repeating every 256: byte 0 is 0 but byte 256 is
        // 1. Blocks that were skipped or swapped would therefore change the hash.
        for (qsizetype i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 255);
        const QString path = dir.filePath(QStringLiteral("f%1").arg(size));
        ASSERT_TRUE(write(path, bytes));
        EXPECT_EQ(KnowledgeIndexStore::contentHash(path).value_or(QString()), sha(bytes)) << size;
    }
    // f0 is the empty file from the loop's first pass. Its digest is written out so that the
    // algorithm and the lower-case hex form are checked without the helper above.
    EXPECT_EQ(KnowledgeIndexStore::contentHash(dir.filePath(QStringLiteral("f0"))).value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_FALSE(KnowledgeIndexStore::contentHash(dir.filePath(QStringLiteral("missing"))).has_value());
    // A directory has no content hash, just like a missing file.
    EXPECT_FALSE(KnowledgeIndexStore::contentHash(dir.path()).has_value());
}

}  // namespace
