#include "store/aspectfill.h"
#include "store/audiotapformat.h"
#include "store/budgetinput.h"
#include "store/localmodelfileimport.h"
#include "store/offsetselection.h"
#include "store/onetimeregistration.h"
#include "store/perbodymemo.h"
#include "store/safenumeric.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

using namespace pellix::store;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
QStringList leftovers(const QString &dir) {
    return QDir(dir).entryList({QStringLiteral(".import-*")}, QDir::Files | QDir::Hidden);
}
}  // namespace

TEST(SafeNumericTest, Int64AndEpochConversions) {
    struct Case {
        double in;
        qint64 out;
    };
    for (auto c : {Case{2.5, 3}, Case{-2.5, -3}, Case{2.4999, 2}, Case{kNaN, 0}, Case{1e19, 9'000'000'000'000'000'000},
                   Case{-inf, -9'000'000'000'000'000'000}, Case{inf, 9'000'000'000'000'000'000},
                   Case{9.2e18, 9'000'000'000'000'000'000}, Case{-0.4, 0}, Case{4e15, 4'000'000'000'000'000}})
        EXPECT_EQ(SafeNumeric::int64(c.in), c.out) << c.in;

    EXPECT_EQ(SafeNumeric::epochMs(fromMicroseconds(1'500)), 2) << "1.5 ms rounds away from zero";
    EXPECT_EQ(SafeNumeric::epochMs(fromMicroseconds(-1'500)), -2);
    EXPECT_EQ(SafeNumeric::epochMs(fromMicroseconds(1'700'000'000'123'400)), 1'700'000'000'123);

    struct DateCase {
        double ms;
        std::optional<qint64> us;
    };
    for (auto c : {DateCase{8.64e15, qint64(8'640'000'000'000'000'000)}, DateCase{-8.64e15, -qint64(8'640'000'000'000'000'000)},
                   DateCase{8.64e15 + 1000, std::nullopt}, DateCase{kNaN, std::nullopt}, DateCase{inf, std::nullopt},
                   DateCase{0, 0}, DateCase{1.5, 1'500}}) {
        const auto d = SafeNumeric::date(c.ms);
        ASSERT_EQ(d.has_value(), c.us.has_value()) << c.ms;
        if (d) EXPECT_EQ(toMicroseconds(*d), *c.us) << c.ms;
    }
}

TEST(SafeNumericTest, ImportanceStarsAndClampedInts) {
    const float fnan = std::nanf("");
    EXPECT_EQ(SafeNumeric::clampedImportance(fnan), 0.5f);
    EXPECT_EQ(SafeNumeric::clampedImportance(-3), 0.0f);
    EXPECT_EQ(SafeNumeric::clampedImportance(3), 1.0f);
    EXPECT_EQ(SafeNumeric::clampedImportance(0.25f), 0.25f);
    struct Star {
        float importance;
        int count, stars;
    };
    for (auto c : {Star{0.5f, 5, 3}, Star{0.49f, 5, 2}, Star{fnan, 5, 3}, Star{7, 5, 5}, Star{-1, 5, 0}, Star{0.9f, 0, 0},
                   Star{1, 0, 0}, Star{0.1f, 5, 1}})
        EXPECT_EQ(SafeNumeric::stars(c.importance, c.count), c.stars) << c.importance << "/" << c.count;
    struct Clamp {
        double v;
        qint64 lo, hi, out;
    };
    for (auto c : {Clamp{7.5, 1, 5, 5}, Clamp{-0.5, 0, 10, 0}, Clamp{kNaN, 3, 9, 3}, Clamp{4.5, 0, 10, 5},
                   Clamp{-inf, -2, 2, -2}, Clamp{inf, -2, 2, 2}, Clamp{-4.5, -10, 10, -5}})
        EXPECT_EQ(SafeNumeric::clampedInt(c.v, c.lo, c.hi), c.out) << c.v;
}

TEST(BudgetInputTest, ParsesPerLocale) {
    using R = BudgetInput::Result;
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    struct Case {
        const char *text;
        const QLocale *locale;
        R result;
    };
    const Case table[] = {
        {"   ", &us, R::empty()},
        {"\n\t", &de, R::empty()},
        {"-5", &us, R::invalid()},
        {"-5", &de, R::invalid()},
        {"0", &us, R::value(0)},
        {"a", &us, R::invalid()},
        {"1.234,5", &de, R::value(1234.5)},
        {"1,234.5", &us, R::value(1234.5)},
        {" 12,75 ", &de, R::value(12.75)},
        {"12.75", &de, R::value(12.75)},  // falls back to the plain literal
        {"1e400", &us, R::invalid()},
        {"kNaN", &us, R::invalid()},
        {"inf", &de, R::invalid()},
        {"12abc", &us, R::invalid()},
        {"250000000", &us, R::value(250000000)},
    };
    for (const auto &c : table) {
        const R got = BudgetInput::parse(QString::fromUtf8(c.text), *c.locale);
        EXPECT_TRUE(got == c.result) << c.text << " in " << c.locale->name().toStdString() << " gave kind "
                                     << int(got.kind) << " " << got.amount;
    }
}

TEST(SmallHelpersTest, OffsetsMemoAudioAndAspect) {
    const QList<QString> elements = {"a", "b", "c"};
    std::function<QString(const QString &)> id = [](const QString &s) { return s.toUpper(); };
    EXPECT_EQ((OffsetSelection::ids<QString, QString>({4, 0}, elements, id)), (QList<QString>{"A"}));
    EXPECT_EQ((OffsetSelection::ids<QString, QString>({2, 0, 1, -1}, elements, id)), (QList<QString>{"A", "B", "C"}));

    PerBodyMemo<int> memo;
    int calls = 0;
    EXPECT_EQ(memo.value([&] { return ++calls * 10; }), 10);
    EXPECT_EQ(memo.value([&] { return ++calls * 10; }), 10);
    EXPECT_EQ(memo.computations(), 1);
    memo.reset();
    EXPECT_EQ(memo.value([&] { return ++calls * 10; }), 20);
    EXPECT_EQ(memo.computations(), 2);

    struct Audio {
        double rate;
        quint32 channels;
        bool usable;
    };
    for (auto c : {Audio{48000, 2, true}, Audio{0, 2, false}, Audio{-1, 2, false}, Audio{inf, 2, false},
                   Audio{kNaN, 2, false}, Audio{44100, 0, false}})
        EXPECT_EQ(AudioTapFormat::isUsable(c.rate, c.channels), c.usable) << c.rate << " " << c.channels;

    EXPECT_EQ(AspectFill::rect({200, 100}, {100, 100}), QRectF(-50, 0, 200, 100));
    EXPECT_EQ(AspectFill::rect({100, 400}, {100, 100}), QRectF(0, -150, 100, 400));
    EXPECT_EQ(AspectFill::rect({0, 100}, {80, 60}), QRectF(0, 0, 80, 60));
    EXPECT_EQ(AspectFill::rect({10, 10}, {0, 60}), QRectF(0, 0, 0, 60));
}

TEST(OneTimeRegistrationTest, RunsOncePerKeyUntilReset) {
    int runs = 0;
    const QString key = QStringLiteral("test.once.key");
    EXPECT_TRUE(OneTimeRegistration::perform(key, [&] { ++runs; }));
    EXPECT_FALSE(OneTimeRegistration::perform(key, [&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(OneTimeRegistration::perform(QStringLiteral("test.once.other"), [&] { ++runs; }));
    OneTimeRegistration::reset(key);
    // The work runs outside the lock, so it may use the registration itself.
    EXPECT_TRUE(OneTimeRegistration::perform(key, [&] {
        ++runs;
        EXPECT_FALSE(OneTimeRegistration::perform(key, [&] { ++runs; }));
        OneTimeRegistration::reset(QStringLiteral("test.once.other"));
    }));
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(OneTimeRegistration::perform(QStringLiteral("test.once.other"), [] {}));
}

TEST(LocalModelFileImportTest, ReplacesWholeFilesOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.filePath("src.gguf"), dst = dir.filePath("models/dst.gguf");
    ASSERT_TRUE(QDir(dir.path()).mkpath("models"));
    const QByteArray big(9 << 20, 'x');  // more than one copy chunk
    writeFile(src, big);

    EXPECT_EQ(LocalModelFileImport::copyReplacing(src, dst), big.size());
    EXPECT_EQ(readFile(dst), big);
    writeFile(src, "new");
    EXPECT_EQ(LocalModelFileImport::copyReplacing(src, dst), 3);
    EXPECT_EQ(readFile(dst), "new");
    EXPECT_TRUE(leftovers(dir.filePath("models")).isEmpty());

    // A failed copy leaves the old destination in place and no temporary file behind.
    EXPECT_THROW(LocalModelFileImport::copyReplacing(dir.filePath("missing.gguf"), dst), LocalModelFileImport::ImportError);
    EXPECT_EQ(readFile(dst), "new");
    EXPECT_TRUE(leftovers(dir.filePath("models")).isEmpty());
    // The destination is a folder: the move fails after the copy was written.
    ASSERT_TRUE(QDir(dir.path()).mkpath("models/taken"));
    writeFile(dir.filePath("models/taken/keep"), "k");
    EXPECT_THROW(LocalModelFileImport::copyReplacing(src, dir.filePath("models/taken")), LocalModelFileImport::ImportError);
    EXPECT_TRUE(leftovers(dir.filePath("models")).isEmpty());
    EXPECT_EQ(readFile(dir.filePath("models/taken/keep")), "k");
    // No folder for the destination at all.
    EXPECT_THROW(LocalModelFileImport::copyReplacing(src, dir.filePath("nowhere/x.gguf")), LocalModelFileImport::ImportError);
}
