// The view stores: the file's form, its modes and backup mark, what loads as empty, two threads.
#include "worksync/workviewstore.h"

#include "platform/backupexclusion.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <thread>

using namespace pellix;
using namespace pellix::worksync;

namespace {

// Gives most fields a value other than their default, so a field lost on the way through a file
// shows up as an inequality. stepCount is 4 although one step is listed, which proves that the
// count is stored and not derived from the list. state and stateRaw must name the same state, or a
// loaded view would not compare equal.
WorkRunView makeView(int i, std::int64_t updatedAt) {
    WorkRunView v;
    v.id = QStringLiteral("6f1c2a4e-1b2c-4d5e-8f90-%1").arg(i, 12, 10, QLatin1Char('0'));
    v.project = QStringLiteral("Project %1").arg(i);
    v.goal = QStringLiteral("Goal\nwith lines");
    v.stateRaw = QStringLiteral("waitingApproval");
    v.state = work::WorkRunState::waitingApproval;
    v.createdAt = 1;
    v.updatedAt = updatedAt;
    v.finishedAt = 9;
    v.plan = {QStringLiteral("one"), QStringLiteral("two")};
    v.steps = {{1, QStringLiteral("list_dir"), QStringLiteral("List"), QStringLiteral("done"), 5}};
    v.stepCount = 4;
    v.changes = {{QStringLiteral("Docs/a.txt"), QStringLiteral("create"), true}};
    v.summary = QStringLiteral("sum");
    v.error = QStringLiteral("err");
    v.approval = WorkApprovalView{QStringLiteral("0b7e5c3a-9d21-4f6a-8e3b-7c6d5e4f3a21"), 1, QStringLiteral("write_file"),
                                  QStringLiteral("Write"), QStringLiteral("Create a"), QString(64, QLatin1Char('d')), 3};
    return v;
}

// An unreadable file and an empty one both give an empty array.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps only the permission bits; -1 stands for a failed stat and cannot equal a real mode.
int modeOf(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The file is closed when f goes out of scope, so the bytes are written out before the test calls
// load.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

TEST(WorkViewStore, MemoryStoreKeepsTheLastList) {
    MemoryWorkViewStore store;
    EXPECT_TRUE(store.load().empty());
    store.save({makeView(1, 1), makeView(2, 2)});
    EXPECT_EQ(store.load(), (std::vector<WorkRunView>{makeView(1, 1), makeView(2, 2)}));
    // A save replaces the list and does not add to it, so an empty list clears the store.
    store.save({});
    EXPECT_TRUE(store.load().empty());
}

TEST(WorkViewStore, FileRoundTripAndItsModes) {
    QTemporaryDir dir;
    // Neither folder level exists yet; save has to create both.
    const QString folder = dir.filePath(QStringLiteral("views/sub"));
    const QString path = folder + QStringLiteral("/runs.json");
    WorkFileViewStore store(path);
    EXPECT_TRUE(store.load().empty());
    EXPECT_FALSE(QFileInfo::exists(folder));  // a load creates nothing

    WorkRunView placeholder = makeView(3, 3);
    // This flag is not kept in the file: it goes in as true and is expected back as false, while
    // the rest of the view survives.
    placeholder.waitingForMacToRefresh = true;
    store.save({makeView(1, 10), makeView(2, 20), placeholder});
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    const auto loaded = store.load();
    placeholder.waitingForMacToRefresh = false;
    EXPECT_EQ(loaded, (std::vector<WorkRunView>{makeView(1, 10), makeView(2, 20), placeholder}));
    // Looks at the raw bytes, because a member that the reader ignores would not show up in the
    // comparison above.
    EXPECT_FALSE(readAll(path).contains("origin"));

    // An empty list is written as "[]"; the file is not deleted.
    store.save({});
    EXPECT_EQ(readAll(path), QByteArray("[]"));
    EXPECT_TRUE(store.load().empty());
}

TEST(WorkViewStore, AFolderMadeOpenBeforehandBecomesPrivateAndIsMarked) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    WorkFileViewStore store(folder + QStringLiteral("/runs.json"));
    store.save({makeView(1, 1)});
    EXPECT_EQ(modeOf(folder), 0700);
    // The mark is a user attribute where the file system keeps them.
    const QString probe = dir.filePath(QStringLiteral("probe"));
    ASSERT_TRUE(QDir().mkpath(probe));
    // Marking a folder of the test's own first tells a file system without user attributes from a
    // store that failed to mark. The mode has already been checked by then, so a skip does not
    // hide it.
    if (!platform::BackupExclusion::mark(probe)) GTEST_SKIP() << "no user attributes here";
    EXPECT_TRUE(platform::BackupExclusion::isMarked(folder));
}

TEST(WorkViewStore, WhatLoadsAsEmptyOrSkipped) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("runs.json"));
    WorkFileViewStore store(path);

    writeFile(path, R"({"id":"6f1c2a4e-1b2c-4d5e-8f90-000000000001"})");
    EXPECT_TRUE(store.load().empty());
    writeFile(path, "not json");
    EXPECT_TRUE(store.load().empty());

    // The second element has no valid id; the third is of a newer format.
    writeFile(path, R"([{"id":"6f1c2a4e-1b2c-4d5e-8f90-000000000001","state":"running"},{"id":"x"},)"
                    R"({"id":"6f1c2a4e-1b2c-4d5e-8f90-000000000003","v":2,"project":"P","plan":["a"]}])");
    auto views = store.load();
    // Two of three elements remain. The one with id "x" is dropped, and the one with "v":2 is kept
    // as a reduced view: its project is read, its plan is not, and needsNewerVersion is set.
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].state, work::WorkRunState::running);
    EXPECT_TRUE(views[1].needsNewerVersion);
    EXPECT_EQ(views[1].project, QStringLiteral("P"));
    EXPECT_TRUE(views[1].plan.isEmpty());

    // An element past 65,536 bytes is skipped, the others stay.
    const std::string big = std::string(R"([{"id":"6f1c2a4e-1b2c-4d5e-8f90-000000000004","goal":")") + std::string(70'000, 'g') +
                            R"("},{"id":"6f1c2a4e-1b2c-4d5e-8f90-000000000005"}])";
    // The first element's goal alone is 70,000 bytes, so that element is over the limit while the
    // file as a whole is well under its own.
    writeFile(path, QByteArray::fromStdString(big));
    views = store.load();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_TRUE(views[0].id.endsWith(QStringLiteral("5")));

    // A file of 4 MiB + 1 is not one this store wrote.
    QByteArray padded = R"([{"id":"6f1c2a4e-1b2c-4d5e-8f90-000000000006"})";
    // Spaces are legal between JSON tokens, so only the size can cause the refusal. The count
    // leaves room for the closing bracket: what is there, plus the spaces, plus one byte makes
    // maxFileBytes + 1.
    padded += QByteArray(WorkFileViewStore::maxFileBytes + 1 - padded.size() - 1, ' ');
    padded += ']';
    ASSERT_EQ(padded.size(), WorkFileViewStore::maxFileBytes + 1);
    writeFile(path, padded);
    EXPECT_TRUE(store.load().empty());
    // Removes one space before the bracket, which brings the file to exactly maxFileBytes; the
    // limit itself is still accepted.
    padded.remove(padded.size() - 2, 1);
    writeFile(path, padded);
    EXPECT_EQ(store.load().size(), 1u);
}

// Without write permission on the folder no entry can be created or renamed, yet the existing file
// could still be overwritten in place. A store that wrote in place would therefore fail this test.
TEST(WorkViewStore, AFailedWriteKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ro"));
    const QString path = folder + QStringLiteral("/runs.json");
    WorkFileViewStore store(path);
    store.save({makeView(1, 1)});
    const QByteArray before = readAll(path);
    ::chmod(QFile::encodeName(folder).constData(), 0500);
    // Root ignores permission bits, so the failure cannot be provoked there.
    if (::access(QFile::encodeName(folder).constData(), W_OK) == 0) GTEST_SKIP() << "running as a user that writes anywhere";
    store.save({makeView(2, 2)});
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The folder is writable again at this point, so QTemporaryDir can delete what is in it.
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(store.load(), std::vector<WorkRunView>{makeView(1, 1)});
}

TEST(WorkViewStore, TwoThreadsOnOneStore) {
    QTemporaryDir dir;
    WorkFileViewStore store(dir.filePath(QStringLiteral("runs.json")));
    // The lists differ in length and content, so a mixture of two saves equals neither.
    const std::vector<WorkRunView> a{makeView(1, 1)}, b{makeView(2, 2), makeView(3, 3)};
    std::atomic<bool> torn{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) store.save(i % 2 ? a : b);
    });
    for (int i = 0; i < 200; ++i) {
        const auto got = store.load();
        // Empty is allowed because a load may come before the writer's first save.
        if (!got.empty() && got != a && got != b) torn = true;
    }
    // The thread uses store, a and b by reference, so it has to end before they go out of scope,
    // and before the final read.
    writer.join();
    EXPECT_FALSE(torn);
    const auto last = store.load();
    EXPECT_TRUE(last == a || last == b);
}
