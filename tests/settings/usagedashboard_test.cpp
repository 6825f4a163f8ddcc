/*
 * Exercises the usage dashboard and the privacy settings with in-memory inputs and hand-written
 * expectations. Most dashboard tests fill a UsageInputs, run it through the fixture's compute and
 * compare the finished display strings, so a change in wording or number format fails here. The
 * last two tests drive the view models instead, replacing their outside effects with lambdas that
 * record calls or hold a callback until the test runs it.
 */
#include "Pellix_Mac/settings/privacysettingsviewmodel.h"
#include "Pellix_Mac/settings/usagedashboardviewmodel.h"
#include "budget/cacheusageledger.h"
#include "budget/includedconsentgate.h"
#include "platform/clock.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::settings;
using budget::UsageMessage;

namespace {

// Noon is the default hour, and QDateTime reads the date and time as local time, so day boundaries
// follow the machine's time zone.
qint64 at(int day, int hour = 12) { return QDateTime(QDate(2026, 11, day), QTime(hour, 0)).toMSecsSinceEpoch(); }

// The total comes before prompt and completion here, while the UsageMessage initialiser takes it
// after them; swapping them compiles silently because the types match. Parts left out stay nullopt
// rather than zero.
UsageMessage reply(std::optional<QString> provider, std::optional<QString> model, std::optional<qint64> total,
                   std::optional<qint64> prompt = std::nullopt, std::optional<qint64> completion = std::nullopt,
                   qint64 createdAt = at(3)) {
    // The counter lives as long as the process, so ids stay distinct across tests, but their
    // numbers depend on which tests ran before. Don't assert on a particular id.
    static int n = 0;
    return {QStringLiteral("M%1").arg(++n), provider, model, prompt, completion, total, "assistant", createdAt};
}

class UsageDashboardTest : public ::testing::Test {
protected:
    // The locale is fixed to English so that digit grouping and month names don't vary with the
    // machine.
    UsageDashboard compute(const UsageInputs &in) {
        return computeUsageDashboard(in, ledger, budget::EmptyPriceBook::instance(), QLocale(QLocale::English));
    }
    // GoogleTest builds a new fixture for each test, so no ledger state carries over from one test
    // to the next.
    budget::CacheUsageLedger ledger{std::nullopt};
};

}  // namespace

TEST_F(UsageDashboardTest, AnEmptyStoreShowsZerosAndTheEmptyTexts) {
    UsageInputs in;
    // The user message carries 50 tokens, which must not reach the totals: only the thread itself
    // is counted.
    in.threads = {{"Only my own messages", {{"U1", {}, {}, {}, {}, 50, "user", at(1)}}}};
    const auto d = compute(in);
    EXPECT_EQ(d.totalTokens, "0");
    EXPECT_EQ(d.promptTokens, "0");
    EXPECT_EQ(d.completionTokens, "0");
    EXPECT_EQ(d.estimatedCost, 0);
    EXPECT_EQ(d.cachingLine, "");
    EXPECT_EQ(d.messageCount, 0);
    EXPECT_EQ(d.threadCount, 1) << "a thread without replies still counts";
    EXPECT_EQ(d.dateRange, "—");
    EXPECT_TRUE(d.models.isEmpty());
    EXPECT_TRUE(d.topThreads.isEmpty());
    EXPECT_TRUE(d.providers.isEmpty());
    EXPECT_EQ(d.runCount, 0);
}

TEST_F(UsageDashboardTest, BadgesAreThreeSeparateSumsInTheTokenFormat) {
    struct Case {
        qint64 total;
        const char *shown;
    };
    // The unit is picked before rounding: 999,999 is below a million, so it is shown in thousands,
    // and 999.999 rounds to 1000.0K. Only 1,000,000 itself moves to M.
    for (const Case c : {Case{1'500, "1.5K"}, Case{999'999, "1000.0K"}, Case{1'000'000, "1.0M"}, Case{999, "999"}}) {
        UsageInputs in;
        in.assistantMessages = {reply("openai", "gpt-4o", c.total)};
        const auto d = compute(in);
        EXPECT_EQ(d.totalTokens, c.shown);
        EXPECT_EQ(d.promptTokens, "0") << "the total is not split up";
        EXPECT_EQ(d.completionTokens, "0");
    }
}

TEST_F(UsageDashboardTest, ModelRowsArePricedOrFreeAndSortedByTheirTotals) {
    UsageInputs in;
    // The replies are listed out of order on purpose: 300, 40 and 12,345 must come back as 12,345,
    // 300 and 40. The reply without a provider also gets a provider entry of its own.
    in.assistantMessages = {
        reply("ollama", "llama3", 300, 200, 100),
        reply(std::nullopt, "my-own-gguf", 40, 30, 10),
        reply("openai", "gpt-unknown-9", 12'345, 10'000, 2'345),
    };
    const auto d = compute(in);
    ASSERT_EQ(d.models.size(), 3);
    EXPECT_EQ(d.models[0].model, "gpt-unknown-9");
    EXPECT_EQ(d.models[0].badge, "Estimate") << "an unknown model is priced at its provider's baseline";
    EXPECT_FALSE(d.models[0].isFree);
    EXPECT_TRUE(d.models[0].price.startsWith("$"));
    EXPECT_EQ(d.models[0].in, "10,000");
    EXPECT_EQ(d.models[0].total, "12,345");
    EXPECT_EQ(d.models[1].price, "Free (ollama)");
    EXPECT_EQ(d.models[2].price, "Free (local)");
    EXPECT_GT(d.estimatedCost, 0);
    ASSERT_EQ(d.providers.size(), 3);
    EXPECT_EQ(d.providers[0].provider, "openai");
}

TEST_F(UsageDashboardTest, TheDateRangeIsOneDayOrTheFirstAndTheLast) {
    UsageInputs one;
    one.assistantMessages = {reply("openai", "gpt-4o", 1, {}, {}, at(3, 9)), reply("openai", "gpt-4o", 1, {}, {}, at(3, 18))};
    EXPECT_EQ(compute(one).dateRange, "Nov 3, 2026");
    UsageInputs two;
    // The later day comes first in the input, so the range has to come from the smallest and
    // largest times, not from list order.
    two.assistantMessages = {reply("openai", "gpt-4o", 1, {}, {}, at(9)), reply("openai", "gpt-4o", 1, {}, {}, at(3))};
    EXPECT_EQ(compute(two).dateRange, "Nov 3, 2026 – Nov 9, 2026");
}

TEST_F(UsageDashboardTest, TopThreadsStopAtTenAndRunsCountInTheSingular) {
    UsageInputs in;
    // Totals rise from 100 to 1,200 in input order, so Thread 12 can lead only if the list is
    // sorted downwards.
    for (int i = 1; i <= 12; ++i)
        in.threads.append({QStringLiteral("Thread %1").arg(i), {reply("openai", "gpt-4o", i * 100)}});
    // The run list and the run token total are separate inputs, and the test sets both: 1,000 +
    // 500 gives the 1,500 shown as 1.5K.
    in.runs = {{"openai", "gpt-4o", 1'000, 500, at(2)}};
    in.runTotalTokens = 1'500;
    auto d = compute(in);
    ASSERT_EQ(d.topThreads.size(), 10);
    EXPECT_EQ(d.topThreads.front().position, "1.");
    EXPECT_EQ(d.topThreads.front().title, "Thread 12");
    EXPECT_EQ(d.topThreads.front().messages, "1 message");
    EXPECT_EQ(d.topThreads.back().position, "10.");
    EXPECT_EQ(d.runsText, "1 run");
    EXPECT_EQ(d.runTokens, "1.5K");
    EXPECT_TRUE(d.runCost.startsWith("$"));
    // An identical run is counted again rather than merged.
    in.runs.append(in.runs.front());
    EXPECT_EQ(compute(in).runsText, "2 runs");
}

TEST(PrivacySettings, TheConsentSheetTablesAndThePolicyLink) {
    // The consent manager and the view model share this store, and the test reads it directly at
    // the end to see what was written.
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    budget::AIConsentManager consent{defaults, [](const QString &) { return false; },
                                     std::make_shared<budget::NoIncludedConsentGate>(),
                                     std::make_shared<platform::TestClock>()};
    // Records the links instead of opening them. It is captured by reference, so it must be
    // declared before the view model.
    QList<QUrl> opened;
    PrivacySettingsViewModel privacy(&consent, defaults, [&](const QUrl &u) { opened.append(u); });
    QStringList ids;
    for (const auto &p : PrivacySettingsViewModel::consentProviders()) ids.append(p.toMap().value("id").toString());
    // Comparing whole lists pins the order of the providers as well as their ids.
    EXPECT_EQ(ids, (QStringList{"openai", "anthropic", "gemini", "openrouter", "ollama", "custom"}));
    EXPECT_EQ(PrivacySettingsViewModel::dataSent().size(), 5);
    ASSERT_EQ(privacy.notDone().size(), 5);
    for (const auto &row : privacy.notDone())
        EXPECT_FALSE(row.toMap().value("text").toString().contains("iCloud")) << "this build has no iCloud";
    // Without the account tier no row names a plan; with it, the first says what the included provider sends.
    const auto namesAPlan = [&] {
        // The rows are fetched anew on each call, so the same lambda can check the text before and
        // after the sync source changes.
        for (const auto &row : privacy.notDone()) {
            const QString text = row.toMap().value("text").toString();
            if (text.contains("Plus") || text.contains("Pellix Included")) return true;
        }
        return false;
    };
    EXPECT_FALSE(namesAPlan());
    privacy.setSyncSource([] { return SettingsCopy::SyncDisclosure{.accountTier = true}; });
    EXPECT_TRUE(namesAPlan());
    EXPECT_TRUE(privacy.notDone().front().toMap().value("text").toString().endsWith(
        "(Pellix Included, part of Plus, sends your account token to Pellix's server and has its own notice.)"));

    privacy.openPrivacyPolicy();
    // Stops the test here if nothing was opened, since front() on an empty list is undefined.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().scheme(), "https");
    EXPECT_FALSE(consent.hasConsented()) << "the link changes nothing";

    EXPECT_FALSE(privacy.allowCloudBackground());
    privacy.setAllowCloudBackground(true);
    // Reads the stored key by its literal name, so renaming the key fails here even if the setter
    // and getter still agree.
    EXPECT_TRUE(defaults->boolValue("allowCloudModelsForBackgroundTasks"));
}

TEST(UsageDashboardViewModel, AUsefulPriceRefreshCountsOnceAndRecomputes) {
    auto ledger = std::make_shared<budget::CacheUsageLedger>(std::nullopt);
    int reads = 0;
    // Holds the refresh callback so the test decides when new prices arrive, and can check the
    // state before and after.
    std::function<void()> pending;
    ProviderUsageModel providers;
    UsageDashboardViewModel vm(
        [&] {
            // Counts how often the view model asks for its inputs, which tells a real
            // recomputation from a reused result.
            ++reads;
            UsageInputs in;
            in.assistantMessages = {reply("openai", "gpt-4o", 2'300'000)};
            return in;
        },
        ledger, std::make_shared<budget::EmptyPriceBook>(), &providers,
        [&](std::function<void()> refreshed) { pending = std::move(refreshed); });
    vm.shown();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(vm.totalTokens(), "2.3M");
    EXPECT_EQ(providers.rowCount(), 1) << "the provider card follows the same reading";
    EXPECT_EQ(vm.priceRefreshCount(), 0);
    // Calling an empty std::function throws, so the test must stop here if no refresh was
    // requested.
    ASSERT_TRUE(pending) << "showing asks for fresh prices";
    pending();
    EXPECT_EQ(vm.priceRefreshCount(), 1);
    EXPECT_EQ(reads, 2) << "fresh prices recompute every figure";
}
