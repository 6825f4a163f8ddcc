// The share registry and the pending create over the in-memory store and real files.
#include "share/shareregistry.h"

#include "lockablestore.h"

#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pellix;
using namespace pellix::share;
using account::MemoryPlusStore;
using account::PlusStoreRead;

namespace {

using test::LockableStore;

ShareRecord record(const QString &id, qint64 createdAtMs, std::optional<qint64> expiresAtMs = std::nullopt) {
    return ShareRecord{id, QString(43, u'k'), QString(43, u't'), u"transcript"_qs, u"Title "_qs + id, createdAtMs,
                       expiresAtMs};
}

class Registry : public ::testing::Test {
protected:
    std::shared_ptr<LockableStore> kv = std::make_shared<LockableStore>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(1'000'000'000'000);
    ShareRegistry registry{kv, clock};

    QStringList ids() {
        QStringList out;
        const QList<ShareRecord> records = registry.all().value();
        for (const auto &r : records) out.append(r.id);
        return out;
    }
};

TEST_F(Registry, RecordsAreKeptNewestFirstCappedAtFiftyAndPerAccount) {
    ASSERT_TRUE(registry.bindTo(u"uid-a"_qs));
    ASSERT_TRUE(registry.put(record(u"b"_qs, 20), u"uid-a"_qs));
    ASSERT_TRUE(registry.put(record(u"a"_qs, 10), std::nullopt));
    ASSERT_TRUE(registry.put(record(u"c"_qs, 20), std::nullopt));
    EXPECT_EQ(ids(), (QStringList{u"b"_qs, u"c"_qs, u"a"_qs}));  // equal times keep their order
    ASSERT_TRUE(registry.put(record(u"b"_qs, 5), std::nullopt));  // same id replaces
    EXPECT_EQ(ids(), (QStringList{u"c"_qs, u"a"_qs, u"b"_qs}));
    EXPECT_EQ(registry.boundUid().value(), u"uid-a"_qs);
    EXPECT_EQ(registry.get(u"a"_qs).value(), record(u"a"_qs, 10));
    EXPECT_FALSE(registry.get(u"zz"_qs).value());

    for (int i = 0; i < 60; ++i) ASSERT_TRUE(registry.put(record(u"n"_qs + QString::number(i), 100 + i), std::nullopt));
    const auto all = registry.all().value();
    ASSERT_EQ(all.size(), 50);
    EXPECT_EQ(all.front().id, u"n59"_qs);
    EXPECT_EQ(all.back().id, u"n10"_qs);

    ASSERT_TRUE(registry.markImported(u"pack-1"_qs));
    ASSERT_TRUE(registry.bindTo(u"uid-b"_qs));
    EXPECT_TRUE(registry.all().value().isEmpty());
    EXPECT_TRUE(registry.wasImported(u"pack-1"_qs).value());
    ASSERT_TRUE(registry.bindTo(std::nullopt));
    EXPECT_FALSE(registry.boundUid().value());
    EXPECT_TRUE(registry.wasImported(u"pack-1"_qs).value());
    for (int i = 0; i < 201; ++i) ASSERT_TRUE(registry.markImported(u"p"_qs + QString::number(i)));
    EXPECT_FALSE(registry.wasImported(u"pack-1"_qs).value());
    EXPECT_FALSE(registry.wasImported(u"p0"_qs).value());
    EXPECT_TRUE(registry.wasImported(u"p200"_qs).value());
    ASSERT_TRUE(registry.clear());
    EXPECT_FALSE(registry.wasImported(u"p200"_qs).value());

    // The description never holds the key or the token.
    const ShareRecord r = record(u"x"_qs, 1);
    EXPECT_EQ(r.description(), u"ShareRecord(id: x, kind: transcript)"_qs);
    EXPECT_EQ(r.link(ShareLinks(u"share.example.test"_qs)), u"https://share.example.test/s/x#k="_qs + r.key);
}

TEST_F(Registry, PruningKeepsAWeekOfGraceAndRecordsWithoutExpiry) {
    const qint64 now = clock->nowMs();
    const qint64 week = ShareRegistry::pruneGraceMs;
    ASSERT_TRUE(registry.put(record(u"old"_qs, 1, now - week - 1), std::nullopt));
    ASSERT_TRUE(registry.put(record(u"edge"_qs, 2, now - week), std::nullopt));
    ASSERT_TRUE(registry.put(record(u"none"_qs, 3), std::nullopt));
    EXPECT_EQ(registry.pruneExpired().value(), 1);
    EXPECT_EQ(ids(), (QStringList{u"none"_qs, u"edge"_qs}));
    EXPECT_EQ(registry.pruneExpired().value(), 0);
    ASSERT_TRUE(registry.remove(u"edge"_qs));
    ASSERT_TRUE(registry.remove(u"edge"_qs));
    EXPECT_EQ(ids(), QStringList{u"none"_qs});
}

TEST_F(Registry, AValueThatDoesNotDecodeReadsEmptyButALockedStoreErasesNothing) {
    ASSERT_TRUE(registry.bindTo(u"uid-a"_qs));
    ASSERT_TRUE(registry.put(record(u"a"_qs, 10), std::nullopt));
    ASSERT_TRUE(registry.markImported(u"pack"_qs));
    const auto stored = kv->inner.read(QString::fromLatin1(ShareRegistry::storageKey));

    kv->locked = true;
    EXPECT_FALSE(registry.all());
    EXPECT_FALSE(registry.get(u"a"_qs));
    EXPECT_FALSE(registry.put(record(u"b"_qs, 11), std::nullopt));
    EXPECT_FALSE(registry.bindTo(u"uid-b"_qs));
    EXPECT_FALSE(registry.bindTo(std::nullopt));
    EXPECT_FALSE(registry.remove(u"a"_qs));
    EXPECT_FALSE(registry.pruneExpired());
    EXPECT_FALSE(registry.markImported(u"x"_qs));
    EXPECT_FALSE(registry.clear());
    kv->locked = false;
    EXPECT_EQ(kv->inner.read(QString::fromLatin1(ShareRegistry::storageKey)), stored);
    EXPECT_EQ(ids(), QStringList{u"a"_qs});

    kv->refuseWrites = true;
    EXPECT_FALSE(registry.put(record(u"b"_qs, 11), std::nullopt));
    kv->refuseWrites = false;

    const char *broken[] = {"not json", R"({"records":[{"id":"a"}],"imported":[]})", R"({"records":[]})",
                            R"({"records":[],"imported":[3]})", R"([1])"};
    for (const char *value : broken) {
        ASSERT_TRUE(kv->inner.write(QString::fromLatin1(ShareRegistry::storageKey), QString::fromLatin1(value)));
        EXPECT_TRUE(registry.all().value().isEmpty()) << value;
        EXPECT_FALSE(registry.wasImported(u"pack"_qs).value()) << value;
    }
    ASSERT_TRUE(registry.put(record(u"c"_qs, 12), u"uid-c"_qs));
    EXPECT_EQ(ids(), QStringList{u"c"_qs});
    // Unknown keys are ignored; the optional ones may be missing.
    ASSERT_TRUE(kv->inner.write(
        QString::fromLatin1(ShareRegistry::storageKey),
        uR"({"records":[{"id":"d","key":"k","kind":"decision","title":"t","createdAtMs":5,"extra":1}],"imported":[]})"_qs));
    EXPECT_EQ(registry.get(u"d"_qs).value(), (ShareRecord{u"d"_qs, u"k"_qs, {}, u"decision"_qs, u"t"_qs, 5, {}}));
}

class Pending : public ::testing::Test {
protected:
    static QString base() {
        const QString folder = qEnvironmentVariable("PELLIX_DATA_ROOT", QDir::tempPath());
        QDir().mkpath(folder);
        return QDir(folder).filePath(u"pending-XXXXXX"_qs);
    }
    QTemporaryDir root{base()};
    std::shared_ptr<LockableStore> kv = std::make_shared<LockableStore>();
    QString folder = root.path() + u"/Pellix/PlusShare"_qs;
    PendingShareStore store{kv, folder};
    PendingShareCreate meta{u"idem-key-123"_qs, QString(43, u'k'), 7, u"transcript"_qs, u"Chat"_qs, 1234, u"uid-a"_qs};
    QString blobFile() const { return folder + u"/pending-create.b64"_qs; }
};

TEST_F(Pending, OneSlotInAPrivateFileAndTheKeychain) {
    ASSERT_TRUE(store.put(meta, u"QUJD"_qs));
    EXPECT_EQ(store.meta().value(), meta);
    EXPECT_EQ(store.blobBase64().value(), u"QUJD"_qs);
    struct stat file {}, dir {};
    ASSERT_EQ(::stat(QFile::encodeName(blobFile()).constData(), &file), 0);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &dir), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(meta.description(), u"PendingShareCreate(kind: transcript)"_qs);

    PendingShareCreate second = meta;
    second.uid.reset();
    second.idempotencyKey = u"idem-key-456"_qs;
    ASSERT_TRUE(store.put(second, u"REVG"_qs));
    EXPECT_EQ(store.meta().value(), second);
    EXPECT_EQ(store.blobBase64().value(), u"REVG"_qs);
    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(store.meta().value());
    EXPECT_FALSE(store.blobBase64().value());
    EXPECT_FALSE(QFile::exists(blobFile()));
    ASSERT_TRUE(store.clear());

    // Metadata without its file, or that does not decode, is cleared.
    ASSERT_TRUE(store.put(meta, u"QUJD"_qs));
    ASSERT_TRUE(QFile::remove(blobFile()));
    EXPECT_FALSE(store.meta().value());
    EXPECT_FALSE(kv->inner.read(QString::fromLatin1(PendingShareStore::storageKey)).status == PlusStoreRead::Status::value);
    ASSERT_TRUE(store.put(meta, u"QUJD"_qs));
    ASSERT_TRUE(kv->inner.write(QString::fromLatin1(PendingShareStore::storageKey), uR"({"key":"k"})"_qs));
    EXPECT_FALSE(store.meta().value());
    EXPECT_FALSE(QFile::exists(blobFile()));
}

TEST_F(Pending, ALockedKeychainClearsNothingAndAnUnsavedCreateFails) {
    ASSERT_TRUE(store.put(meta, u"QUJD"_qs));
    kv->locked = true;
    EXPECT_FALSE(store.meta());
    EXPECT_FALSE(store.blobBase64());
    EXPECT_FALSE(store.clear().has_value());
    PendingShareCreate other = meta;
    other.idempotencyKey = u"otherkey"_qs;
    EXPECT_FALSE(store.put(other, u"REVG"_qs));
    kv->locked = false;
    EXPECT_EQ(store.meta().value(), meta);
    EXPECT_EQ(store.blobBase64().value(), u"QUJD"_qs) << "a refused put leaves the waiting attempt whole";

    kv->refuseWrites = true;
    EXPECT_FALSE(store.put(meta, u"REVG"_qs));
    kv->refuseWrites = false;
    EXPECT_FALSE(store.meta().value());  // nothing half-saved stays behind
    EXPECT_FALSE(QFile::exists(blobFile()));

    // A folder that cannot be made leaves the store untouched.
    QFile blocker(root.path() + u"/blocked"_qs);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PendingShareStore blocked(kv, blocker.fileName() + u"/PlusShare"_qs);
    EXPECT_FALSE(blocked.put(meta, u"QUJD"_qs));
    EXPECT_EQ(kv->inner.read(QString::fromLatin1(PendingShareStore::storageKey)).status, PlusStoreRead::Status::absent);
}

}  // namespace
