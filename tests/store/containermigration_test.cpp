#include "containerfixture.h"

#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/predicate.h"

#include <QFile>

using namespace pellix::store;
using pellix::store::test::ScriptedFileManager;

namespace {

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class MigrationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ScriptedFileManager fm{dir.path()};
    QString from() const { return fm.own(); }
    QString to() const { return fm.shared(); }
    QString src(const char *name) const { return QDir(from()).filePath(QString::fromUtf8(name)); }
    QString dst(const char *name) const { return QDir(to()).filePath(QString::fromUtf8(name)); }

    // A real store with one saved thread.
    void makeSourceStore(const QString &title) {
        auto c = ModelContainer::open(src("default.store"));
        ASSERT_TRUE(c.has_value());
        auto ctx = (*c)->makeContext();
        ASSERT_TRUE(ctx.has_value());
        auto t = ChatThread::make();
        t->setTitle(title);
        (*ctx)->insert(t);
        ASSERT_TRUE((*ctx)->save().has_value());
    }
    bool migrate() { return AppGroupStoreMigrator::migrateIfNeeded(QStringLiteral("default.store"), from(), to(), fm); }
};

QStringList titlesIn(const QString &path) {
    auto c = ModelContainer::open(path);
    if (!c) return {QStringLiteral("<cannot open>")};
    auto ctx = (*c)->makeContext();
    QStringList titles;
    if (auto rows = (*ctx)->fetch(FetchDescriptor<ChatThread>()))
        for (auto &t : *rows) titles << t->title();
    return titles;
}

TEST_F(MigrationTest, NothingToDoWithoutSourceOrWithExistingDestination) {
    EXPECT_FALSE(migrate());
    EXPECT_FALSE(QFileInfo::exists(to())) << "nothing touched without a source";

    makeSourceStore(QStringLiteral("old"));
    writeFile(dst("default.store"), "already here");
    EXPECT_FALSE(migrate());
    EXPECT_EQ(readFile(dst("default.store")), QByteArray("already here"));
    EXPECT_EQ(ScriptedFileManager::entries(to()), QStringList{QStringLiteral("default.store")});
}

TEST_F(MigrationTest, StoreFileAloneIsCopiedWholeUnderTemporaryNameThenRenamed) {
    makeSourceStore(QStringLiteral("Plans"));
    ASSERT_FALSE(QFileInfo::exists(src("default.store-wal")));  // closed store: log checkpointed away
    ASSERT_TRUE(migrate());
    EXPECT_EQ(fm.operations(), (QStringList{QStringLiteral("copyStore default.store -> temporary"),
                                            QStringLiteral("move temporary -> default.store")}));
    EXPECT_EQ(ScriptedFileManager::entries(to()), QStringList{QStringLiteral("default.store")});
    EXPECT_EQ(titlesIn(dst("default.store")), QStringList{QStringLiteral("Plans")});
    EXPECT_EQ(titlesIn(src("default.store")), QStringList{QStringLiteral("Plans")}) << "the source stays";
}

TEST_F(MigrationTest, FoldersThenLogThenStoreFile) {
    makeSourceStore(QStringLiteral("x"));
    writeFile(src(".default_SUPPORT/blob"), "support");
    writeFile(src("default_ckAssets/asset"), "asset");
    writeFile(src("default.store-wal"), "");
    ASSERT_TRUE(migrate());
    EXPECT_EQ(fm.operations(), (QStringList{QStringLiteral("copy .default_SUPPORT"), QStringLiteral("copy default_ckAssets"),
                                            QStringLiteral("copy default.store-wal"),
                                            QStringLiteral("copyStore default.store -> temporary"),
                                            QStringLiteral("move temporary -> default.store")}));
    EXPECT_EQ(readFile(dst(".default_SUPPORT/blob")), QByteArray("support"));
    EXPECT_EQ(readFile(dst("default_ckAssets/asset")), QByteArray("asset"));
}

TEST_F(MigrationTest, SecondCallCopiesNothingEvenAfterSourceChanged) {
    makeSourceStore(QStringLiteral("first"));
    ASSERT_TRUE(migrate());
    makeSourceStore(QStringLiteral("second"));
    auto before = fm.operations().size();
    EXPECT_FALSE(migrate());
    EXPECT_EQ(fm.operations().size(), before);
    EXPECT_EQ(titlesIn(dst("default.store")), QStringList{QStringLiteral("first")});
}

// A failure anywhere removes every destination of the list and leaves no temporary behind.
TEST_F(MigrationTest, FailedCopyLeavesNothingAtDestination) {
    struct Case {
        const char *name;
        QString failEnding;
        bool failMove;
    };
    const Case cases[] = {
        {"shared-memory file", QStringLiteral("-shm"), false},
        {"store file copy", QStringLiteral("default.store"), false},
        {"store file rename", {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(to()).removeRecursively();
        makeSourceStore(QStringLiteral("x"));
        writeFile(src(".default_SUPPORT/blob"), "support");
        writeFile(src("default.store-wal"), "");
        writeFile(src("default.store-shm"), "");
        fm.failCopyEnding = c.failEnding;
        fm.failMove = c.failMove;
        EXPECT_EQ(AppGroupStoreMigrator::migrate(QStringLiteral("default.store"), from(), to(), fm),
                  AppGroupStoreMigrator::Outcome::failed);
        EXPECT_EQ(ScriptedFileManager::entries(to()), QStringList{});
        EXPECT_TRUE(QFileInfo::exists(src("default.store")));
        EXPECT_EQ(readFile(src(".default_SUPPORT/blob")), QByteArray("support"));
    }
}

// The copy is made while the source still has unsaved-to-file pages in its log.
TEST_F(MigrationTest, CopyOfLiveStoreKeepsRowsStillInItsLog) {
    auto c = ModelContainer::open(src("default.store"));
    ASSERT_TRUE(c.has_value());
    auto ctx = (*c)->makeContext();
    for (int i = 0; i < 3; ++i) {
        auto t = ChatThread::make();
        t->setTitle(QStringLiteral("t%1").arg(i));
        (*ctx)->insert(t);
        ASSERT_TRUE((*ctx)->save().has_value());
    }
    ASSERT_TRUE(QFileInfo(src("default.store-wal")).size() > 0);
    ASSERT_TRUE(migrate());
    EXPECT_EQ(titlesIn(dst("default.store")), (QStringList{QStringLiteral("t0"), QStringLiteral("t1"), QStringLiteral("t2")}));
}

}  // namespace
