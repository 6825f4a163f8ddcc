/*
 * Exercises the budget-cap banner and the prompt-caching views twice over: as plain C++ objects,
 * and as QML components loaded from the compiled-in resources. The banner tests share one fixture
 * in which an in-memory settings store, a settable clock and a fixed spend figure feed a gate. The
 * gate's refusal is handed to a block state, and the banner reads that state. Raising, dismissing
 * or restoring through the banner then shows up in the gate, the stored settings and the send or
 * retry counters. The caching tests need only a settings store or a summary value.
 */
#include "budget/budgetblockstate.h"
#include "budget/views/budgetcapbanner.h"
#include "budget/views/promptcachingviews.h"
#include "design/peldesignmodule.h"

#include <QDateTime>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimeZone>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// A statically linked QML module is registered only when something refers to its plugin; without
// these two lines the linker may drop them and the component loads below would fail.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_BudgetPlugin)

using namespace pellix;
using namespace pellix::budget;

namespace {

// Reports the same spend whatever start time it is asked about, so moving the clock to another
// month does not lower it.
class FixedSpend final : public SpendSource {
public:
    double value = 0;
    double spendSince(qint64) override { return value; }
};

qint64 utcMs(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch(); }

// Member order matters: the gate is built from the three objects above it, the state keeps the
// gate's address and a callback that increments sends, and the banner is built from the state.
// Destruction runs in reverse, so each goes before what it refers to.
struct BannerFixture : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(utcMs("2026-03-15T12:00:00Z"));
    std::shared_ptr<FixedSpend> spend = std::make_shared<FixedSpend>();
    BudgetGate gate{defaults, MonthCalendar(clock, QTimeZone("UTC")), spend, {}, QStringLiteral("en_US")};
    int sends = 0;
    BudgetBlockState state{&gate, [this] { ++sends; }};
    BudgetCapBanner banner{state};

    // Needs a budget already set and spend that has reached it, otherwise the gate gives no
    // notice. A failed ASSERT_TRUE here leaves only this helper; the calling test carries on.
    void blockNow() {
        const auto notice = gate.blockNotice(QStringLiteral("openai"), true);
        ASSERT_TRUE(notice);
        state.block(*notice);
    }
};

// Searches the whole object tree by objectName and returns null when nothing matches.
QQuickItem *find(QObject *root, const char *name) { return root->findChild<QQuickItem *>(QString::fromLatin1(name)); }

}  // namespace

TEST_F(BannerFixture, FormFollowsTheBlockAndTheRaise) {
    EXPECT_EQ(banner.form(), BudgetCapBanner::Form::None);
    BudgetManager(defaults).setMonthlyBudgetUSD(10);
    spend->value = 10;
    // Spend of 10 against a cap of 10 is enough for a refusal, yet the form stays None until a
    // notice is recorded by block().
    EXPECT_EQ(banner.form(), BudgetCapBanner::Form::None);
    blockNow();
    EXPECT_EQ(banner.form(), BudgetCapBanner::Form::Block);
    EXPECT_EQ(banner.blockAccessibleLabel(), *state.blockSpokenMessage());
    EXPECT_EQ(banner.raiseTitle(), QStringLiteral("Raise cap for this month (+$10)"));

    // A refusal stays on screen even when the budget is cleared afterwards.
    BudgetManager(defaults).setMonthlyBudgetUSD(0);
    EXPECT_EQ(banner.form(), BudgetCapBanner::Form::Block);
    BudgetManager(defaults).setMonthlyBudgetUSD(10);

    banner.raiseCap();
    EXPECT_EQ(sends, 1);
    // The revision counts changes, not raised steps: the raise makes it 1 and the later restore
    // makes it 2.
    EXPECT_EQ(state.raiseRevision(), 1);
    EXPECT_FALSE(state.blockMessage());
    EXPECT_EQ(banner.form(), BudgetCapBanner::Form::Raised);
    // One step adds $10 to the $10 budget, giving $20.00.
    EXPECT_TRUE(banner.raisedText().startsWith(QStringLiteral("Budget cap raised for this month to $20.00")));
    EXPECT_EQ(gate.raiseButtonTitle(false), QStringLiteral("Raise cap by another $10"));

    // Next month the raised banner is gone by itself.
    clock->setMs(utcMs("2026-04-01T00:00:00Z"));
    // Nothing but the clock has changed, so the form is worked out on each read. Midnight UTC on 1
    // April is the first instant of the new month.
    EXPECT_EQ(banner.form(), BudgetCapBanner::Form::None);
    clock->setMs(utcMs("2026-03-20T00:00:00Z"));
    // Going back to March brings the banner back, which shows that the raise is tied to its month
    // and was not erased by the April read.
    EXPECT_EQ(banner.form(), BudgetCapBanner::Form::Raised);

    banner.restoreCap();
    EXPECT_EQ(state.raiseRevision(), 2);
    EXPECT_EQ(banner.form(), BudgetCapBanner::Form::None);
}

TEST_F(BannerFixture, RaiseRunsThePendingRetryInsteadOfSending) {
    BudgetManager(defaults).setMonthlyBudgetUSD(10);
    spend->value = 11;
    int retries = 0;
    // With a retry attached, raising the cap runs it in place of the fixture's send callback, so
    // the request goes out once and not twice.
    state.block(*gate.blockNotice(QStringLiteral("openai"), true), [&] { ++retries; });
    EXPECT_TRUE(state.hasPendingRetry());
    banner.raiseCap();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(sends, 0);
    EXPECT_FALSE(state.hasPendingRetry());
}

TEST_F(BannerFixture, NotNowLeavesTheCapAndSendsNothing) {
    BudgetManager(defaults).setMonthlyBudgetUSD(10);
    spend->value = 11;
    int retries = 0;
    state.block(*gate.blockNotice(QStringLiteral("openai"), true), [&] { ++retries; });
    banner.dismiss();
    EXPECT_EQ(banner.form(), BudgetCapBanner::Form::None);
    EXPECT_FALSE(state.hasPendingRetry());
    // Neither counter can go below zero, so a zero sum means neither callback ran.
    EXPECT_EQ(sends + retries, 0);
    EXPECT_EQ(gate.raiseSteps(), 0);
    // The key must be absent altogether; a zero step count alone could hide a leftover month
    // entry.
    EXPECT_FALSE(defaults->contains(BudgetGate::raiseMonthKey));
}

TEST_F(BannerFixture, QmlShowsTheFormAndItsButtonsAct) {
    QQmlEngine engine;
    design::installDesign(engine);
    QQmlComponent component(&engine);
    component.loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Budget/qml/BudgetCapBanner.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{"banner", QVariant::fromValue(&banner)}}));
    ASSERT_TRUE(root) << component.errorString().toStdString();

    auto *block = find(root.get(), "budget-block-banner");
    auto *raised = find(root.get(), "budget-raised-banner");
    ASSERT_TRUE(block && raised);
    EXPECT_FALSE(qobject_cast<QQuickItem *>(root.get())->isVisible());

    BudgetManager(defaults).setMonthlyBudgetUSD(10);
    spend->value = 12;
    blockNow();
    // isVisible() also takes the parents into account, so this proves the root, hidden a moment
    // ago, is showing again.
    EXPECT_TRUE(block->isVisible());
    EXPECT_FALSE(raised->isVisible());
    EXPECT_EQ(find(root.get(), "budget-block-message")->property("text").toString(), *state.blockMessage());
    auto *raise = find(root.get(), "budget-raise-cap");
    ASSERT_TRUE(raise);
    EXPECT_EQ(raise->property("text").toString(), QStringLiteral("Raise cap for this month (+$10)"));
    // Emits the button's signal directly, with no window or mouse event. The handlers run before
    // the call returns, so the counter can be checked at once.
    QMetaObject::invokeMethod(raise, "clicked");
    EXPECT_EQ(sends, 1);
    EXPECT_FALSE(block->isVisible());
    EXPECT_TRUE(raised->isVisible());
    // $12.00 is the spend; the raised cap would read $20.00.
    EXPECT_TRUE(find(root.get(), "budget-raised-text")->property("text").toString().contains(QStringLiteral("$12.00")));

    QMetaObject::invokeMethod(find(root.get(), "budget-restore-cap"), "clicked");
    EXPECT_FALSE(raised->isVisible());
    EXPECT_EQ(gate.raiseSteps(), 0);
}

TEST(CachingViews, SwitchDefaultsOnAndWritesTheSharedKey) {
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    AnthropicCachingSettingsSection section(defaults);
    EXPECT_TRUE(section.useCaching());
    section.setUseCaching(false);
    EXPECT_EQ(defaults->value(QStringLiteral("anthropicPromptCaching")), QVariant(false));
    // A second section built on the same store sees the change, so the setting lives in the store
    // and not in the object.
    EXPECT_FALSE(AnthropicCachingSettingsSection(defaults).useCaching());
    section.setUseCaching(true);
    // Switching back on writes an explicit true; a removed key would not compare equal.
    EXPECT_EQ(defaults->value(QStringLiteral("anthropicPromptCaching")), QVariant(true));
}

TEST(CachingViews, SavingsRowShowsOnlyWithCacheTraffic) {
    struct Case {
        CachingSummary summary;
        bool shown;
        CachingSavingsRow::Tone tone;
        const char *text;
    };
    // Traffic in either of the last two fields shows the row, and a money amount without traffic
    // does not. The percentage is the first amount over the sum of both: 2 / (2 + 2) gives 50%.
    // The last case has a sum of zero and must still print 0%.
    const Case cases[] = {
        {{0, 3.5, 0, 0}, false, CachingSavingsRow::Tone::Green, nullptr},
        {{-0.25, 1.25, 0, 1000}, true, CachingSavingsRow::Tone::Orange, "Caching has cost ~$0.25"},
        {{2, 2, 5000, 0}, true, CachingSavingsRow::Tone::Green, "Saved by caching ~$2.00 (50%)"},
        {{0, 0, 5000, 0}, true, CachingSavingsRow::Tone::Green, "Saved by caching ~$0.00 (0%)"},
    };
    for (const Case &c : cases) {
        const CachingSavingsRow row(c.summary);
        EXPECT_EQ(row.shown(), c.shown);
        // The hidden case carries filler tone and text, so neither is compared.
        if (!c.shown) continue;
        EXPECT_EQ(row.tone(), c.tone);
        EXPECT_TRUE(row.text().startsWith(QString::fromUtf8(c.text))) << row.text().toStdString();
    }

    QQmlEngine engine;
    design::installDesign(engine);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Pellix/Budget/qml/CachingSavingsRow.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    for (const Case &c : cases) {
        // Declared before the item that holds its pointer, so the item is destroyed first.
        CachingSavingsRow row(c.summary);
        std::unique_ptr<QObject> item(component.createWithInitialProperties({{"row", QVariant::fromValue(&row)}}));
        ASSERT_TRUE(item) << component.errorString().toStdString();
        EXPECT_EQ(item->objectName(), QStringLiteral("usageCachingSavings"));
        EXPECT_EQ(qobject_cast<QQuickItem *>(item.get())->isVisible(), c.shown);
    }
}
