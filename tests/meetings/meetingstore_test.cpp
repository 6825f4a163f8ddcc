/*
 * Exercises MeetingStore on a real file system: one folder per meeting id, holding meeting.json
 * and perhaps audio. Each test starts with a root that does not exist yet, saves or plants files
 * below it, and compares loadAll, which gives readable records, with storedIds, which also names
 * damaged ones. The ids matter most, since they become folder names: one of the wrong form must
 * not reach any path.
 */
#include "meetings/meetingstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/qtprinters.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pellix::meetings {
namespace {

MeetingRecord record(const QString &id, const char *created) {
    MeetingRecord r;
    r.id = id;
    r.title = QStringLiteral("Sync");
    r.createdAt = QDateTime::fromString(QString::fromLatin1(created), Qt::ISODate);
    r.engine = QStringLiteral("pocketsphinx");
    r.locale = QStringLiteral("en_US");
    return r;
}

const QString idA = QStringLiteral("11111111-2222-4333-8444-555555555555");
const QString idB = QStringLiteral("aaaaaaaa-2222-4333-8444-555555555555");
// Upper case on purpose: the store accepts both cases, and in byte order digits come before
// capitals and capitals before small letters. The listing by id is therefore idA, idC, idB.
const QString idC = QStringLiteral("CCCCCCCC-2222-4333-8444-555555555555");

// Gives -1 if the path cannot be read, which matches no expected mode. The mask drops the file
// type and leaves the permission bits.
int mode(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

// Plants a file without going through the store, making its folder if needed. A failed ASSERT in
// here ends only this helper, not the test that called it.
void write(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class MeetingStoreTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Two levels that do not exist yet, so the first save has to create the parents too.
    MeetingStore store{tmp.path() + QStringLiteral("/data/meetings")};
};

TEST_F(MeetingStoreTest, MissingRootListsNothing) {
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_TRUE(store.storedIds().empty());
    // No audio counts as size zero and not as an error, and the removal below must put up with a
    // root that is not there.
    EXPECT_EQ(store.audioFileSize(idA), 0);
    store.remove(idA);
}

TEST_F(MeetingStoreTest, SavesPrivatelyAndListsNewestFirst) {
    ASSERT_TRUE(store.save(record(idA, "2025-03-01T09:00:00Z")));
    ASSERT_TRUE(store.save(record(idB, "2025-03-01T11:00:00Z")));
    ASSERT_TRUE(store.save(record(idC, "2025-03-01T10:00:00Z")));
    EXPECT_EQ(mode(*store.folder(idA)), 0700);
    EXPECT_EQ(mode(*store.folder(idA) + "/meeting.json"), 0600);
    // Saved in the order 9:00, 11:00, 10:00, so neither the order of saving nor the order of ids
    // would give the expected 11, 10, 9.
    const auto all = store.loadAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, idB);
    EXPECT_EQ(all[1].id, idC);
    EXPECT_EQ(all[2].id, idA);
    EXPECT_EQ(store.storedIds(), (std::vector<QString>{idA, idC, idB}));
}

TEST_F(MeetingStoreTest, UnreadableAndStrayEntriesAreSkippedButDamagedOnesStayListed) {
    ASSERT_TRUE(store.save(record(idA, "2025-03-01T09:00:00Z")));
    // Valid JSON, but without the other required fields, so decode refuses it. The id stays in
    // storedIds while loadAll leaves it out.
    write(store.directory() + "/" + idB + "/meeting.json", R"({"id":"broken"})");
    write(store.directory() + "/stray.txt", "x");
    // A record whose id is not its folder's name.
    auto moved = record(idA, "2025-03-01T12:00:00Z");
    // The record reads well but names idA, while its folder is idC. Accepting it would list one id
    // twice.
    write(store.directory() + "/" + idC + "/meeting.json", *moved.encoded());
    const auto all = store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, idA);
    EXPECT_FALSE(store.load(idB));
    EXPECT_FALSE(store.load(idC));
    EXPECT_EQ(store.storedIds(), (std::vector<QString>{idA, idC, idB}));  // byte order
}

TEST_F(MeetingStoreTest, IdsOutsideTheRecorderFormNeverNameAPath) {
    ASSERT_TRUE(store.save(record(idA, "2025-03-01T09:00:00Z")));
    // Besides the path forms, one entry has the right length of 36 but ends in a zero character,
    // which would cut the name short in a C string. Another is a good id with a step up added to
    // it.
    const QString bad[] = {QString(), QStringLiteral(".."), QStringLiteral("../.."), QStringLiteral("a/b"),
                           idA.left(35) + QChar(0),
                           idA + QStringLiteral("/..")};
    for (const QString &id : bad) {
        EXPECT_FALSE(store.folder(id)) << id.toStdString();
        EXPECT_FALSE(store.audioURL(id));
        EXPECT_FALSE(store.save(record(id, "2025-03-01T09:00:00Z")));
        // Returns nothing to check. The last lines of the test show that the one real meeting came
        // through these calls unharmed.
        store.remove(id);
        QTemporaryDir stage;
        write(stage.path() + "/m.json", *record(idA, "2025-03-01T09:00:00Z").encoded());
        EXPECT_FALSE(store.installStaged(stage.path() + "/m.json", id));
    }
    EXPECT_TRUE(QFileInfo::exists(*store.folder(idA) + "/meeting.json"));
    EXPECT_EQ(store.loadAll().size(), 1u);
}

TEST_F(MeetingStoreTest, NonFiniteDurationFailsAndKeepsTheOldRecord) {
    ASSERT_TRUE(store.save(record(idA, "2025-03-01T09:00:00Z")));
    auto r = record(idA, "2025-03-01T09:00:00Z");
    // JSON cannot hold this value, so the save has to fail before it touches the file. The record
    // read back still has the duration of 0 from the first save.
    r.duration = std::nan("");
    EXPECT_FALSE(store.save(r));
    ASSERT_TRUE(store.load(idA));
    EXPECT_EQ(store.load(idA)->duration, 0);
}

TEST_F(MeetingStoreTest, RemoveTakesTheFolderWithItsAudio) {
    ASSERT_TRUE(store.save(record(idA, "2025-03-01T09:00:00Z")));
    // The folder exists from the save above. The audio is just another file in it, so removing the
    // meeting has to take the folder with its contents.
    write(*store.audioURL(idA), QByteArray(1234, 'x'));
    EXPECT_EQ(store.audioFileSize(idA), 1234);
    store.remove(idA);
    EXPECT_FALSE(QFileInfo::exists(*store.folder(idA)));
    // An id that was not saved is no error for remove.
    store.remove(idB);
}

TEST_F(MeetingStoreTest, InstallStagedCreatesOrSwapsKeepingAudio) {
    QTemporaryDir stage;
    write(stage.path() + "/one.json", *record(idA, "2025-03-01T09:00:00Z").encoded());
    ASSERT_TRUE(store.installStaged(stage.path() + "/one.json", idA));
    // The staged file is moved into place and not left behind.
    EXPECT_FALSE(QFileInfo::exists(stage.path() + "/one.json"));
    // The staged file was written with ordinary permissions, so the install has to narrow them
    // itself.
    EXPECT_EQ(mode(*store.folder(idA) + "/meeting.json"), 0600);
    write(*store.audioURL(idA), "audio");
    auto renamed = record(idA, "2025-03-01T09:00:00Z");
    renamed.title = QStringLiteral("Restored");
    write(stage.path() + "/two.json", *renamed.encoded());
    ASSERT_TRUE(store.installStaged(stage.path() + "/two.json", idA));
    EXPECT_EQ(store.load(idA)->title, QStringLiteral("Restored"));
    // The five bytes of audio are still there: the second install swaps the record alone and not
    // the folder around it.
    EXPECT_EQ(store.audioFileSize(idA), 5);
}

}  // namespace
}  // namespace pellix::meetings
