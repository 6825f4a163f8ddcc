#include "work/workstore.h"

#include "platform/backupexclusion.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

using namespace pellix::work;

namespace {

mode_t modeOf(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

WorkRun run(const QString &id, std::int64_t createdAt) {
    WorkRun r;
    r.id = id;
    r.projectId = QStringLiteral("p");
    r.projectName = QStringLiteral("P");
    r.goal = QStringLiteral("g");
    r.createdAt = r.updatedAt = createdAt;
    r.providerId = QStringLiteral("openai");
    r.model = QStringLiteral("m");
    r.stepLimit = 30;
    r.folderNames = {QStringLiteral("Docs")};
    return r;
}

void writeRaw(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Whether the file system under path keeps user attributes (tmpfs on older kernels does not).
bool keepsUserAttributes(const QString &path) {
    return ::setxattr(QFile::encodeName(path).constData(), "user.pellix.probe", "1", 1, 0) == 0;
}

const QString runA = QStringLiteral("0b5e2f1c-1111-4222-8333-444455556666");
const QString runB = QStringLiteral("1c6f3a2d-2222-4333-8444-555566667777");

}  // namespace

TEST(WorkStore, AFreshStoreTouchesNothing) {
    QTemporaryDir dir;
    const WorkStore store(dir.filePath("Work"));
    EXPECT_TRUE(store.loadRuns().empty());
    EXPECT_TRUE(store.loadProjects().empty());
    EXPECT_EQ(store.snapshotBytes(runA), 0);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("Work")));
}

TEST(WorkStore, PrivateFoldersAndFilesAndTheBackupMark) {
    QTemporaryDir dir;
    const WorkStore store(dir.filePath("Work"));
    store.saveRun(run(runA, 1));
    const QString runFolder = dir.filePath("Work/runs/") + runA;
    EXPECT_EQ(modeOf(runFolder + "/run.json"), mode_t(0600));
    EXPECT_EQ(modeOf(dir.filePath("Work/runs")), mode_t(0700));
    EXPECT_EQ(modeOf(runFolder), mode_t(0700));
    if (keepsUserAttributes(dir.path())) EXPECT_TRUE(pellix::platform::BackupExclusion::isMarked(store.directory()));
    ASSERT_TRUE(store.writeSnapshot(runA, "c1", "0123456789"));
    EXPECT_EQ(modeOf(runFolder + "/snapshots/c1.bin"), mode_t(0600));
    store.writeDiff(runA, "c1", "diff");
    EXPECT_EQ(modeOf(runFolder + "/diffs/c1.txt"), mode_t(0600));
    EXPECT_EQ(store.loadRun(runA).value(), run(runA, 1));
}

TEST(WorkStore, LoadingPassesOverDamagedAndStrayFilesNewestFirst) {
    QTemporaryDir dir;
    const WorkStore store(dir.filePath("Work"));
    store.saveRun(run(runA, 5));
    store.saveRun(run(runB, 9));
    store.saveRun(run("2d7a4b3e-3333-4444-8555-666677778888", 7));
    writeRaw(dir.filePath("Work/runs/3e8b5c4f-4444-4555-8666-777788889999/run.json"), "{not json");
    // Its id maps to another folder name.
    writeRaw(dir.filePath("Work/runs/4f9c6d5a-5555-4666-8777-88889999aaaa/run.json"),
             QByteArray::fromStdString(pellix::text::writeCompactJson(toJson(run(runA, 3)))));
    writeRaw(dir.filePath("Work/runs/.DS_Store"), "junk");
    const auto runs = store.loadRuns();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].id, runB);
    EXPECT_EQ(runs[1].createdAt, 7);
    EXPECT_EQ(runs[2].id, runA);
    EXPECT_FALSE(store.loadRun("4f9c6d5a-5555-4666-8777-88889999aaaa"));
    // An upper-case id is another folder.
    EXPECT_FALSE(store.loadRun(runA.toUpper()));
    store.deleteRun("5a0d7e6b-6666-4777-8888-9999aaaabbbb");
    EXPECT_EQ(store.loadRuns().size(), 3u);
    store.deleteRun(runA);
    EXPECT_EQ(store.loadRuns().size(), 2u);

    writeRaw(dir.filePath("Work/projects.json"), "[{\"id\":1}]");
    EXPECT_TRUE(store.loadProjects().empty());
}

TEST(WorkStore, RefusesIdsThatDoNotNameTheirOwnFolder) {
    QTemporaryDir dir;
    const WorkStore store(dir.filePath("Work"));
    store.saveRun(run(runA, 1));
    ASSERT_TRUE(store.writeSnapshot(runA, "c1", "x"));
    for (const QString &bad : {QString(), QStringLiteral("zz"), QStringLiteral("../x"), QStringLiteral("a/b"),
                               runA + QStringLiteral("/.."), QString(65, QLatin1Char('a'))}) {
        store.deleteRun(bad);
        EXPECT_FALSE(store.writeSnapshot(bad, "c2", "x")) << bad.toStdString();
        EXPECT_FALSE(store.writeSnapshot(runA, bad, "x")) << bad.toStdString();
        EXPECT_TRUE(store.snapshotURL(runA, bad).isEmpty());
        EXPECT_EQ(store.snapshotBytes(bad), 0);
        store.saveRun(run(bad, 1));
    }
    EXPECT_EQ(store.loadRuns().size(), 1u);
    EXPECT_EQ(store.readSnapshot(runA, "c1").value(), QByteArray("x"));
    EXPECT_EQ(QDir(dir.filePath("Work/runs")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{runA});
    EXPECT_EQ(WorkStore::folderSafe(QStringLiteral("AB-zz\uFF11")), QStringLiteral("AB-\uFF11"));
}

TEST(WorkStore, SnapshotsDiffsAndWipe) {
    QTemporaryDir dir;
    const WorkStore store(dir.filePath("Work"));
    ASSERT_TRUE(store.writeSnapshot(runA, "c1", QByteArray(10, 'a')));
    ASSERT_TRUE(store.writeSnapshot(runA, "c2", QByteArray(20, 'b')));
    EXPECT_EQ(store.snapshotBytes(runA), 30);
    EXPECT_EQ(store.snapshotBytes(runB), 0);
    writeRaw(store.diffURL(runA, "c1"), "ok \xFF\xFE");
    EXPECT_EQ(store.readDiff(runA, "c1").value(), QStringLiteral("ok \uFFFD\uFFFD"));
    EXPECT_FALSE(store.readDiff(runA, "c3"));
    store.wipe();
    EXPECT_FALSE(QFileInfo::exists(store.directory()));
    store.saveProjects({WorkProject{"p", "P", 1, {WorkFolder{"f", "Docs", QByteArray("bm"), "/x"}}}});
    ASSERT_EQ(store.loadProjects().size(), 1u);
    EXPECT_EQ(store.loadProjects()[0].folders[0].bookmark, QByteArray("bm"));

    // A root that cannot be made: the snapshot fails with the reason, the diff says nothing.
    writeRaw(dir.filePath("file"), "x");
    const WorkStore blocked(dir.filePath("file/Work"));
    EXPECT_FALSE(blocked.writeSnapshot(runA, "c1", "x"));
    blocked.writeDiff(runA, "c1", "x");
    EXPECT_FALSE(blocked.readDiff(runA, "c1"));
}
