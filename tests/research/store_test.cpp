/*
 * Checks how reports are kept on disk, one JSON file for each, named after the report's id. Each
 * call to store() builds a new ResearchStore over the same folder, so a saved report reaches the
 * next call through the file and not through memory. writeRaw places files that save would not
 * produce, which is how foreign, damaged and forged ones get in front of loadAll, load and remove.
 */
#include "reportfixture.h"

#include "research/researchstore.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pellix::research;
using namespace pellix::research::testing;

namespace {

class ResearchStoreTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString folder() const { return temp.path() + QStringLiteral("/research"); }
    ResearchStore store() const { return ResearchStore(folder()); }

    // Creates the folder first, since a test may call this before any save. The file closes when
    // the function returns, so the bytes are written out before a store reads them.
    void writeRaw(const QString &name, const QByteArray &bytes) {
        QDir().mkpath(folder());
        QFile f(folder() + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    static ResearchReport report(const char *id, const char *created) {
        ResearchReport r = sampleReport();
        r.id = QString::fromLatin1(id);
        r.createdAt = at(created);
        return r;
    }
};

constexpr const char *idA = "11111111-2222-4333-8444-555555555555";
constexpr const char *idB = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr const char *idC = "CCCCCCCC-0000-4000-8000-000000000000";

}  // namespace

TEST_F(ResearchStoreTest, SavesLoadsListsNewestFirstAndDeletes) {
    // Reading a folder that does not exist gives an empty list and does not create it.
    EXPECT_TRUE(store().loadAll().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder()));

    ASSERT_TRUE(store().save(report(idA, "2026-01-01T00:00:00Z")).has_value());
    ASSERT_TRUE(store().save(report(idB, "2026-03-01T00:00:00Z")).has_value());
    ASSERT_TRUE(store().save(report(idC, "2026-02-01T00:00:00Z")).has_value());
    // Saving under an id already in use replaces the file, so the count below is 3 and not 4.
    ResearchReport second = report(idA, "2026-01-01T00:00:00Z");
    second.question = QStringLiteral("Second version");
    ASSERT_TRUE(store().save(second).has_value());

    // An empty permission set is expected, meaning neither the group nor others may read the file.
    EXPECT_EQ(QFile(folder() + u'/' + QLatin1String(idA) + QStringLiteral(".json")).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
    const QList<ResearchReport> all = store().loadAll();
    ASSERT_EQ(all.size(), 3);
    // Saved as January, March, February and listed as March, February, January, so the order comes
    // from createdAt and not from the order of saving.
    EXPECT_EQ(all[0].id, QLatin1String(idB));
    EXPECT_EQ(all[1].id, QLatin1String(idC));
    EXPECT_EQ(all[2], second);
    EXPECT_EQ(store().load(QLatin1String(idA)), second);

    store().remove(QLatin1String(idC));
    // No file has this id; removing it has no effect, and the count afterwards falls by one only.
    store().remove(QStringLiteral("dddddddd-bbbb-4ccc-8ddd-eeeeeeeeeeee"));
    EXPECT_FALSE(store().load(QLatin1String(idC)));
    EXPECT_EQ(store().loadAll().size(), 2);
}

TEST_F(ResearchStoreTest, SkipsOtherFilesDamagedOnesAndRenamedIdsStayUnderTheirOwnId) {
    ASSERT_TRUE(store().save(report(idA, "2026-01-01T00:00:00Z")).has_value());
    const QByteArray good = QByteArray::fromStdString(encodeReport(report(idB, "2026-02-01T00:00:00Z")));
    writeRaw(QStringLiteral("renamed.json"), good);
    writeRaw(QStringLiteral("upper.JSON"), QByteArray::fromStdString(encodeReport(report(idC, "2026-02-01T00:00:00Z"))));
    writeRaw(QStringLiteral("notes.txt"), good);
    writeRaw(QStringLiteral("broken.json"), "{\"id\":");
    auto j = *pellix::text::readJson(good.toStdString());
    // The JSON is still well formed, but a required member is gone, so this file is skipped
    // although its name is a proper id.
    j.erase("unverifiedClaims");
    writeRaw(QStringLiteral("dddddddd-0000-4000-8000-000000000000.json"), QByteArray::fromStdString(j.dump()));

    const QList<ResearchReport> all = store().loadAll();
    // What remains is the file of idA and renamed.json. The file upper.JSON holds a complete
    // report, so its absence shows that the extension is matched by case.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, QLatin1String(idB));
    EXPECT_EQ(all[1].id, QLatin1String(idA));
    // Listing goes by a file's contents, but load and remove go by its name: idB is in the list,
    // yet no file is called after it, so renamed.json is neither loaded nor deleted.
    EXPECT_FALSE(store().load(QLatin1String(idB)));
    EXPECT_FALSE(store().load(QStringLiteral("dddddddd-0000-4000-8000-000000000000")));
    store().remove(QLatin1String(idB));
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/renamed.json")));
}

// A hand-edited id must never name a path: delete would reach outside the folder.
TEST_F(ResearchStoreTest, OnlyUuidIdsNameFiles) {
    // This is the path that the id "../x" would lead to from the research folder once ".json" is
    // appended.
    const QString outside = temp.path() + QStringLiteral("/x.json");
    QFile victim(outside);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();

    // Besides the paths and the empty id: one digit short, a "g" that is no hex digit, and a dash
    // moved by one place with the total length unchanged.
    for (const char *id : {"../x", "", "11111111-2222-4333-8444-55555555555", "11111111-2222-4333-8444-55555555555g",
                           "111111112-222-4333-8444-555555555555", "../../../../../../../../../../../tmp/xx"}) {
        ResearchReport r = report(idA, "2026-01-01T00:00:00Z");
        r.id = QString::fromLatin1(id);
        EXPECT_FALSE(store().save(r).has_value()) << id;
        EXPECT_FALSE(ResearchStore::isReportId(r.id)) << id;
    }
    EXPECT_TRUE(ResearchStore::isReportId(QLatin1String(idB)));
    EXPECT_TRUE(ResearchStore::isReportId(QLatin1String(idC)));

    // Here the file name is ordinary and the bad id sits inside the report. loadAll has to drop
    // it, or a caller would receive an id that could be passed on to remove.
    ResearchReport forged = report(idA, "2026-01-01T00:00:00Z");
    forged.id = QStringLiteral("../x");
    writeRaw(QStringLiteral("forged.json"), QByteArray::fromStdString(encodeReport(forged)));
    EXPECT_TRUE(store().loadAll().isEmpty());
    store().remove(QStringLiteral("../x"));
    EXPECT_FALSE(store().load(QStringLiteral("../x")));
    EXPECT_TRUE(QFile::exists(outside));
}

TEST_F(ResearchStoreTest, OversizedFilesAreSkippedUnread) {
    ResearchReport big = report(idA, "2026-01-01T00:00:00Z");
    // Each "x" takes one byte, so the text alone fills the limit and the JSON around it goes past.
    // Saving still succeeds, because the limit applies on reading.
    big.markdown = QString(ResearchStore::maxFileBytes, u'x');
    ASSERT_TRUE(store().save(big).has_value());
    ASSERT_TRUE(store().save(report(idB, "2026-01-01T00:00:00Z")).has_value());
    const QList<ResearchReport> all = store().loadAll();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].id, QLatin1String(idB));
    EXPECT_FALSE(store().load(QLatin1String(idA)));
}

TEST(ResearchStoreFolder, LiesBesideTheStoreFile) {
    EXPECT_EQ(ResearchStore::defaultDirectory(QStringLiteral("/data/pellix/default.store")),
              QStringLiteral("/data/pellix/research"));
    EXPECT_TRUE(ResearchStore::defaultDirectory(std::nullopt).endsWith(QStringLiteral("/research")));
    // Working out the default folder does not create it.
    EXPECT_FALSE(QFileInfo::exists(ResearchStore::defaultDirectory(std::nullopt)));
}
