#include "budget/cacheusageledger.h"
#include "budget/cachingsummary.h"
#include "budget/usagecostestimator.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <thread>

using namespace pellix;
using namespace pellix::budget;
using llm::CacheUsage;

namespace {

// Collects diagnostic lines while alive.
struct LogCapture {
    static inline QStringList *lines = nullptr;
    QStringList captured;
    QtMessageHandler previous;
    LogCapture() {
        lines = &captured;
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
            if (lines) lines->append(msg);
        });
    }
    ~LogCapture() {
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
};

QString id(int i) { return QStringLiteral("MSG-%1").arg(i, 5, 10, QLatin1Char('0')); }

constexpr qint64 t0 = 1'800'000'000'000;  // ms since 1970

struct LedgerFixture : ::testing::Test {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("usage/cache-usage.json")); }

    nlohmann::json fileJson() const {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    }
    void writeFile(const QByteArray &bytes) const {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

}  // namespace

TEST_F(LedgerFixture, RecordsAndSavesCompactJsonWithTimesSince2001) {
    CacheUsageLedger ledger(path(), 100);
    ledger.record(CacheUsage(120, 30, 10), QStringLiteral("A"), t0);
    ledger.record(CacheUsage(5, 0, 0), QStringLiteral("A"), t0 + 1500);  // replaces the first
    ledger.record(CacheUsage(0, 7, 0), QStringLiteral("B"), CacheUsageLedger::referenceDateMs);

    EXPECT_EQ(ledger.usage(QStringLiteral("A")), CacheUsage(5, 0, 0));
    EXPECT_EQ(ledger.usage(QStringLiteral("B")), CacheUsage(0, 7, 0));
    EXPECT_EQ(ledger.usage(QStringLiteral("never")), CacheUsage::none());

    const nlohmann::json json = fileJson();
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json["A"]["u"], (nlohmann::json{{"read", 5}, {"write", 0}, {"write1h", 0}}));
    EXPECT_DOUBLE_EQ(json["A"]["at"].get<double>(), (t0 + 1500 - 978'307'200'000) / 1000.0);
    EXPECT_DOUBLE_EQ(json["B"]["at"].get<double>(), 0.0);
    QFile raw(path());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains('\n'));

    // A second instance reads what the first wrote, odd ids included.
    const QString odd = QStringLiteral("quote\" back\\ caf\u00e9 \n");
    ledger.record(CacheUsage(8, 0, 0), odd, t0);
    CacheUsageLedger reopened(path(), 100);
    EXPECT_EQ(reopened.usage(QStringLiteral("A")), CacheUsage(5, 0, 0));
    EXPECT_EQ(reopened.usage(odd), CacheUsage(8, 0, 0));
    EXPECT_EQ(reopened.count(), 3);
}

TEST_F(LedgerFixture, FileIsPrivateAndWrittenInOneStep) {
    CacheUsageLedger ledger(path(), 100);
    ledger.record(CacheUsage(1, 0, 0), QStringLiteral("A"), t0);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path()).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
    ledger.record(CacheUsage(2, 0, 0), QStringLiteral("B"), t0);
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("cache-usage.json")});
}

TEST_F(LedgerFixture, UsageWithoutReadsOrWritesIsNotKept) {
    CacheUsageLedger ledger(path(), 100);
    ledger.record(CacheUsage(0, 0, 0), QStringLiteral("A"), t0);
    ledger.record(CacheUsage(0, -5, 3), QStringLiteral("A"), t0);
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(ledger.count(), 0);
}

TEST_F(LedgerFixture, EvictionKeepsTheNewestNinetyPercent) {
    struct Case {
        int capacity;
        int records;
        int kept;
    };
    // In memory, so the large rows stay quick; the file path is covered above.
    for (const Case c : {Case{3, 10, 10}, Case{3, 11, 9}, Case{25, 25, 25}, Case{25, 26, 22},
                         Case{20'000, 20'000, 20'000}, Case{20'000, 20'001, 18'000}}) {
        SCOPED_TRACE(testing::Message() << c.capacity << "/" << c.records);
        CacheUsageLedger ledger(std::nullopt, c.capacity);
        // Times run backwards for the even ids, so eviction must go by time, not by order.
        for (int i = 0; i < c.records; ++i)
            ledger.record(CacheUsage(1, 0, 0), id(i), t0 + (i % 2 == 0 ? -i : i) * 1000);
        EXPECT_EQ(ledger.count(), c.kept);
    }

    CacheUsageLedger small(std::nullopt, 3);  // capacity 10
    for (int i = 0; i < 10; ++i) small.record(CacheUsage(1, 0, 0), id(i), t0 + i * 1000);
    small.record(CacheUsage(1, 0, 0), QStringLiteral("late"), t0 + 100'000);
    EXPECT_EQ(small.count(), 9);
    EXPECT_EQ(small.usage(id(0)), CacheUsage::none());
    EXPECT_EQ(small.usage(id(1)), CacheUsage::none());
    EXPECT_EQ(small.usage(id(2)), CacheUsage(1, 0, 0));
    EXPECT_EQ(small.usage(QStringLiteral("late")), CacheUsage(1, 0, 0));
}

TEST_F(LedgerFixture, LoadedTimesCountFrom2001WhenEvicting) {
    // Entry "old" lies in 2001, "new" in 2030; fractions are allowed.
    nlohmann::json json = nlohmann::json::object();
    json["old"] = {{"u", {{"read", 1}, {"write", 0}, {"write1h", 0}}}, {"at", 0.5}};
    for (int i = 0; i < 9; ++i)
        json[id(i).toStdString()] = {{"u", {{"read", 2}, {"write", 1}, {"write1h", 1}}}, {"at", 915'148'800.25 + i}};
    writeFile(QByteArray::fromStdString(json.dump()));

    CacheUsageLedger ledger(path(), 10);
    EXPECT_EQ(ledger.usage(id(3)), CacheUsage(2, 1, 1));
    // An eleventh entry recorded now (2027) trims to 9: "old" and the oldest 2030 entry go.
    ledger.record(CacheUsage(3, 0, 0), QStringLiteral("now"), t0);
    EXPECT_EQ(ledger.count(), 9);
    EXPECT_EQ(ledger.usage(QStringLiteral("old")), CacheUsage::none());
    EXPECT_EQ(ledger.usage(QStringLiteral("now")), CacheUsage::none());  // 2027 is older than 2030
    EXPECT_EQ(ledger.usage(id(0)), CacheUsage(2, 1, 1));
    EXPECT_DOUBLE_EQ(fileJson()[id(8).toStdString()]["at"].get<double>(), 915'148'808.25);
}

TEST_F(LedgerFixture, UnreadableFilesAreIgnoredAndReplaced) {
    const QByteArray corrupt[] = {
        "not json",
        "[1,2,3]",
        R"({"A":{"u":{"read":1,"write":0},"at":1}})",           // write1h missing
        R"({"A":{"u":{"read":1,"write":0,"write1h":0}}})",     // at missing
        R"({"A":{"u":{"read":1,"write":0,"write1h":0},"at":"x"}})",
        R"({"A":{"u":{"read":1,"write":0,"write1h":0},"at":1},"B":3})",  // one bad entry spoils the file
    };
    for (const QByteArray &bytes : corrupt) {
        SCOPED_TRACE(bytes.toStdString());
        writeFile(bytes);
        CacheUsageLedger ledger(path(), 100);
        EXPECT_EQ(ledger.usage(QStringLiteral("A")), CacheUsage::none());
        ledger.record(CacheUsage(4, 0, 0), QStringLiteral("C"), t0);
        const nlohmann::json json = fileJson();
        ASSERT_TRUE(json.is_object());
        EXPECT_EQ(json.size(), 1u);
        EXPECT_TRUE(json.contains("C"));
    }
}

TEST_F(LedgerFixture, RemoveAllDeletesTheFileAndDoesNotReadItAgain) {
    {
        CacheUsageLedger writer(path(), 100);
        writer.record(CacheUsage(9, 0, 0), QStringLiteral("A"), t0);
    }
    CacheUsageLedger ledger(path(), 100);
    EXPECT_EQ(ledger.usage(QStringLiteral("A")), CacheUsage(9, 0, 0));
    ledger.removeAll();
    EXPECT_FALSE(QFile::exists(path()));
    EXPECT_EQ(ledger.usage(QStringLiteral("A")), CacheUsage::none());

    // Removing before the first use: the old file is neither read nor kept.
    {
        CacheUsageLedger writer(path(), 100);
        writer.record(CacheUsage(9, 0, 0), QStringLiteral("A"), t0);
    }
    CacheUsageLedger fresh(path(), 100);
    fresh.removeAll();
    fresh.removeAll();  // a missing file is no error
    fresh.record(CacheUsage(1, 0, 0), QStringLiteral("B"), t0);
    EXPECT_EQ(fresh.usage(QStringLiteral("A")), CacheUsage::none());
    EXPECT_EQ(fileJson().size(), 1u);
}

TEST_F(LedgerFixture, WithoutALocationNothingIsWrittenOrLogged) {
    LogCapture log;
    CacheUsageLedger ledger(std::nullopt, 100);
    ledger.record(CacheUsage(3, 2, 1), QStringLiteral("A"), t0);
    EXPECT_EQ(ledger.usage(QStringLiteral("A")), CacheUsage(3, 2, 1));
    ledger.removeAll();
    EXPECT_TRUE(log.captured.isEmpty());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST_F(LedgerFixture, SaveFailureIsLoggedAndMemoryKeepsTheEntries) {
    // The folder cannot be made: a plain file sits where it should be.
    QFile blocker(dir.filePath(QStringLiteral("usage")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture log;
    CacheUsageLedger ledger(path(), 100);
    ledger.record(CacheUsage(3, 0, 0), QStringLiteral("A"), t0);
    EXPECT_EQ(ledger.usage(QStringLiteral("A")), CacheUsage(3, 0, 0));
    ASSERT_EQ(log.captured.size(), 1);
    EXPECT_TRUE(log.captured[0].startsWith(QStringLiteral("Cache usage ledger could not be saved: ")));

    // Once the way is clear the next record writes everything kept so far.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    ledger.record(CacheUsage(4, 0, 0), QStringLiteral("B"), t0);
    EXPECT_EQ(fileJson().size(), 2u);
}

TEST(CacheUsageLedgerDefault, LivesInTheSupportFolder) {
    QTemporaryDir root;
    const QByteArray savedRoot = qgetenv(platform::DataFolders::overrideVariable);
    qputenv(platform::DataFolders::overrideVariable, root.path().toUtf8());
    const auto file = CacheUsageLedger::defaultFileURL();
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("Pellix-Usage/cache-usage.json")));
    const auto ledger = CacheUsageLedger::makeDefault();
    EXPECT_EQ(ledger->capacity(), 20'000);
    EXPECT_EQ(ledger->fileURL(), file);
    EXPECT_EQ(CacheUsageLedger(std::nullopt, 2).capacity(), 10);
    EXPECT_TRUE(file->startsWith(root.path()));
    ledger->record(CacheUsage(1, 0, 0), QStringLiteral("A"), t0);
    EXPECT_TRUE(QFileInfo(*file).isFile());
    qputenv(platform::DataFolders::overrideVariable, savedRoot);
}

TEST_F(LedgerFixture, ConcurrentRecordsAndLookups) {
    CacheUsageLedger ledger(path(), 50);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                ledger.record(CacheUsage(i + 1, 0, 0), id(t * 100 + i), t0 + i);
                (void)ledger.usage(id(t * 100 + i / 2));
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_LE(ledger.count(), 50);
    CacheUsageLedger reopened(path(), 50);
    EXPECT_EQ(reopened.count(), ledger.count());
}

TEST(CachingSummary, PercentAndSentence) {
    struct Case {
        double saved;
        double actual;
        int percent;
        const char *line;
    };
    const Case cases[] = {
        {0, 0, 0, "Saved by caching ~$0.00 (0%)"},
        {0.42, 0.93, 31, "Saved by caching ~$0.42 (31%)"},
        {1, 7, 13, "Saved by caching ~$1.00 (13%)"},  // 12.5 rounds away from zero
        {-0.25, 4.25, -6, "Caching has cost ~$0.25 more so far (6%): writes are repaid by later reads"},
        {-1, 0.5, 0, "Caching has cost ~$1.00 more so far (0%): writes are repaid by later reads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const CachingSummary summary{c.saved, c.actual, 0, 0};
        EXPECT_EQ(summary.percent(), c.percent);
        EXPECT_EQ(summary.lineText(), QString::fromLatin1(c.line));
    }
}

TEST(CachingSummary, SumsCostsAndSavingsOverMessages) {
    CacheUsageLedger ledger(std::nullopt, 100);
    ledger.record(CacheUsage(800, 0, 0), QStringLiteral("R1"), t0);
    ledger.record(CacheUsage(0, 1000, 0), QStringLiteral("R2"), t0);
    ledger.record(CacheUsage(500, 0, 0), QStringLiteral("R3"), t0);
    const auto anthropic = std::optional<QString>(QStringLiteral("anthropic"));
    const QString sonnet = QStringLiteral("claude-sonnet-4-5");  // $3 / $15
    const QList<UsageMessage> messages{
        {QStringLiteral("U1"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // a user message: nothing
        {QStringLiteral("R1"), anthropic, sonnet, 1000, 100},
        {QStringLiteral("R2"), anthropic, sonnet, 1000, 0},
        // no model: the empty id matches no row, so the provider baseline ($2 / $10) applies
        {QStringLiteral("R3"), anthropic, std::nullopt, 500, 0},
    };
    const CachingSummary summary = CachingSummary::of(messages, ledger, EmptyPriceBook::instance());
    const double q = 3e-6;
    const double actual = (200 * q + 800 * q * 0.1 + 100 * 15e-6) + (1000 * q * 1.25) + (500 * 2e-6 * 0.1);
    const double saved = (800 * q * 0.9) + (-1000 * q * 0.25) + (500 * 2e-6 * 0.9);
    EXPECT_NEAR(summary.actualUSD, actual, 1e-12);
    EXPECT_NEAR(summary.savedUSD, saved, 1e-12);
    EXPECT_EQ(summary.cacheReadTokens, 1300);
    EXPECT_EQ(summary.cacheWriteTokens, 1000);
    EXPECT_TRUE(summary.usedCaching());
    EXPECT_NEAR(summary.withoutCachingUSD(), actual + saved, 1e-12);

    const CachingSummary empty = CachingSummary::of({}, ledger, EmptyPriceBook::instance());
    EXPECT_EQ(empty, (CachingSummary{0, 0, 0, 0}));
    EXPECT_FALSE(empty.usedCaching());
    EXPECT_EQ(empty.lineText(), QStringLiteral("Saved by caching ~$0.00 (0%)"));
}
