/*
 * Checks the figures of the usage and budget settings: number formats, the budget card, the
 * provider rows and the list of settings categories. The budget card works in a circle: typed text
 * goes to the budget manager, and level, percentage and sentences are worked out from the stored
 * cap and a spending function. Spending and raise are captured by reference, so a test changes the
 * variable and then calls refresh. The last test fills a real store and follows its replies both
 * into the provider list and into the dashboard's own computation.
 */
#include "Pellix_Mac/settings/budgetcardviewmodel.h"
#include "Pellix_Mac/settings/settingsformats.h"
#include "platform/defaults.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <limits>

using namespace pellix;
using namespace pellix::settings;

TEST(UsageFormats, TokensAsTheDashboardWritesThem) {
    // The unit is chosen before rounding: 999999 is still below a million, and 999.999 with one
    // decimal becomes 1000.0K. Above a million there is no larger unit, so 1234567890 reads
    // 1234.6M. A negative count is written as it is.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0"},         {999, "999"},         {-5, "-5"},         {1000, "1.0K"},     {1500, "1.5K"},
        {999999, "1000.0K"}, {1000000, "1.0M"}, {2300000, "2.3M"}, {1234567890, "1234.6M"}};
    for (auto [n, text] : cases) EXPECT_EQ(formatTokens(n), QString::fromLatin1(text)) << n;
}

TEST(BudgetCard, LevelsAreInclusiveAtPointEightAndOne) {
    EXPECT_EQ(budgetLevel(0.0), BudgetLevel::normal);
    // The raw fraction is compared, not a rounded percentage: 0.7998 would round to 80% but stays
    // normal.
    EXPECT_EQ(budgetLevel(0.7998), BudgetLevel::normal);
    EXPECT_EQ(budgetLevel(0.8), BudgetLevel::close);
    EXPECT_EQ(budgetLevel(0.9999), BudgetLevel::close);
    EXPECT_EQ(budgetLevel(1.0), BudgetLevel::exceeded);
    EXPECT_EQ(budgetLevel(1.5), BudgetLevel::exceeded);
}

TEST(BudgetCard, PercentIsTruncatedAndStaysDefinedForHugeFractions) {
    // 87.65 is cut to 87, not rounded to 88. Cutting also keeps the text in step with the level:
    // 0.79998 reads 79% while the level is still normal.
    EXPECT_EQ(budgetPercentText(0.8765), "87%");
    EXPECT_EQ(budgetPercentText(1.5), "150%");
    EXPECT_EQ(budgetPercentText(0.0), "0%");
    EXPECT_EQ(budgetPercentText(0.79998), "79%");
    // A cap of a tiny part of a cent: the plain cast would be undefined here.
    EXPECT_EQ(budgetPercentText(1e300), ">9007199254740992%");
    EXPECT_EQ(budgetPercentText(std::numeric_limits<double>::infinity()), ">9007199254740992%");
    EXPECT_EQ(budgetPercentText(std::numeric_limits<double>::quiet_NaN()), "0%");
}

TEST(BudgetCard, FiguresFollowTheStoredCapAndTheTypedText) {
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    auto manager = std::make_shared<budget::BudgetManager>(defaults);
    double spent = 39.99;
    {
        // The empty third argument means no raise to report. The fixed locale keeps the expected
        // texts the same on every machine.
        BudgetCardViewModel card(manager, [&] { return spent; }, {}, "en_US");
        EXPECT_EQ(card.budgetText(), "") << "no cap: the field shows its placeholder";
        EXPECT_FALSE(card.hasBudget());
        card.setBudgetText("50");
        EXPECT_DOUBLE_EQ(manager->monthlyBudgetUSD(), 50);
        // 39.99 of 50 is 0.7998, just under the level for close, and the text is cut to 79%.
        EXPECT_EQ(card.level(), BudgetLevel::normal);
        EXPECT_EQ(card.percentText(), "79%");
        EXPECT_EQ(card.notice(), "");
        // 40 of 50 is exactly 0.8, which already counts as close. The card learns of the new
        // spending only through refresh.
        spent = 40;
        card.refresh();
        EXPECT_EQ(card.levelName(), "close");
        EXPECT_EQ(card.percentText(), "80%");
        EXPECT_EQ(card.notice(), "You're close to this month's budget.");
        spent = 75;
        card.refresh();
        EXPECT_EQ(card.levelName(), "exceeded");
        // The bar stops at full while the text goes on to 150%.
        EXPECT_DOUBLE_EQ(card.progress(), 1.0);
        EXPECT_EQ(card.percentText(), "150%");
        EXPECT_EQ(card.amountText(), "$75.00 of $50 this month");
        // Text that is no valid cap leaves the stored 50 alone, so a half-typed entry does not
        // lose the old budget.
        card.setBudgetText("-5");
        EXPECT_DOUBLE_EQ(manager->monthlyBudgetUSD(), 50) << "a negative cap stores nothing";
        card.setBudgetText("abc");
        EXPECT_DOUBLE_EQ(manager->monthlyBudgetUSD(), 50);
        EXPECT_EQ(card.budgetText(), "abc") << "the field keeps the user's text";
        card.setBudgetText("   ");
        EXPECT_DOUBLE_EQ(manager->monthlyBudgetUSD(), 0) << "blank switches the cap off";
        EXPECT_FALSE(card.hasBudget());
        // Spending 1 against this cap is a fraction of 1e300, far beyond any integer type.
        card.setBudgetText("1e-300");
        spent = 1;
        card.refresh();
        EXPECT_FALSE(card.percentText().isEmpty()) << "a tiny cap still gives a text";
    }
    // The first card is gone, so this is a cap changed elsewhere and read by a new card. The field
    // writes it with two decimals, the sentence without them.
    manager->setMonthlyBudgetUSD(25);
    BudgetCardViewModel reopened(manager, [] { return 0.0; }, {}, "en_US");
    EXPECT_EQ(reopened.budgetText(), "25.00");
    EXPECT_EQ(reopened.amountText(), "$0.00 of $25 this month");
    EXPECT_EQ(reopened.percentText(), "0%");
}

TEST(BudgetCard, TheRaisedChatCapIsSaidOnlyWhileACapIsSet) {
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    auto manager = std::make_shared<budget::BudgetManager>(defaults);
    manager->setMonthlyBudgetUSD(50);
    // The first value counts the raise steps, the second is the cap they lead to. Zero steps give
    // no sentence, even with a cap set.
    BudgetCardViewModel::Raise raise{0, 50};
    BudgetCardViewModel card(manager, [] { return 12.34; }, [&] { return raise; }, "en_US");
    EXPECT_EQ(card.raisedText(), "");
    EXPECT_EQ(card.amountText(), "$12.34 of $50 this month");
    EXPECT_EQ(card.amountSpoken(), "12.34 US dollars of 50 US dollars this month");
    EXPECT_EQ(card.footnote(), "") << "no other currency to approximate";
    // The sentence needs both figures: the raised 100 for chat and the stored 50 at which the rest
    // still stops.
    raise = {1, 100};
    card.refresh();
    EXPECT_EQ(card.raisedText(), "Chat cap raised to $100 for this month. Agents, roundtables and background tasks "
                                 "still stop at $50. It resets next month.");
    EXPECT_TRUE(card.raisedSpoken().startsWith("Chat cap raised to 100 US dollars"));
    card.setBudgetText("");
    EXPECT_EQ(card.raisedText(), "") << "no cap, no sentence, though raise steps remain";

    // Set again because the emptied field has just switched the cap off.
    manager->setMonthlyBudgetUSD(50);
    BudgetCardViewModel euro(manager, [] { return 10.0; }, {}, "de_DE");
    // Only the mark of an approximation is checked, not the converted amount.
    EXPECT_TRUE(euro.amountText().contains("approx.")) << euro.amountText().toStdString();
    EXPECT_FALSE(euro.footnote().isEmpty());
}

TEST(UsageDashboard, ProviderRowsShareTheLargestBar) {
    ProviderUsageModel model;
    // Checks the model's signals and indexes at each change and aborts the test at the first
    // breach.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The bar is the row's tokens over the largest row's: 300 of 300 is full, 100 of 300 a third.
    model.setRows({{"openai", 300, 1.5}, {"anthropic", 100, 0}});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), ProviderUsageModel::providerRole).toString(), "OpenAI") << "the name every screen shows";
    EXPECT_DOUBLE_EQ(model.data(model.index(0), ProviderUsageModel::shareRole).toDouble(), 1.0);
    EXPECT_NEAR(model.data(model.index(1), ProviderUsageModel::shareRole).toDouble(), 1.0 / 3, 1e-12);
    EXPECT_EQ(model.data(model.index(1), ProviderUsageModel::tokensTextRole).toString(), "100");
    // The largest row is 0 here, so the share has to come out as 0 without a division by it.
    model.setRows({{"my local server", 0, 0}});
    EXPECT_EQ(model.data(model.index(0), ProviderUsageModel::providerRole).toString(), "my local server") << "an id, as it is";
    EXPECT_DOUBLE_EQ(model.data(model.index(0), ProviderUsageModel::shareRole).toDouble(), 0.0) << "0 tokens: an empty bar";
}

#include "Pellix_Mac/shell/sections.h"

TEST(SettingsCategories, TheListFollowsTheAccountTierAndAgents) {
    using shell::MacSettingsCategory;
    auto titles = [](bool tier, bool agents) {
        QStringList out;
        for (auto c : shell::visibleSettingsCategories(tier, agents)) out.append(shell::rawValue(c));
        return out;
    };
    EXPECT_EQ(titles(false, false), (QStringList{"General", "Providers", "MCP Servers", "Computer Use", "Privacy & Data",
                                                 "Local Models", "Local Image Models", "Usage & Costs", "App Guide"}));
    const QStringList on = titles(true, false);
    // The tier adds four entries to the nine. They begin at index 8, the place App Guide has
    // without them.
    ASSERT_EQ(on.size(), 13);
    EXPECT_EQ(on.mid(8, 4), (QStringList{"Pellix Plus", "Share Links", "Sync", "Pellix Included"}));
    const QStringList withAgents = titles(true, true);
    ASSERT_EQ(withAgents.size(), 14);
    // The agents flag adds one more entry, and its place is directly after Sync.
    EXPECT_EQ(withAgents.indexOf("Always-on agents"), withAgents.indexOf("Sync") + 1);
    EXPECT_EQ(shell::settingsCategoryFromRaw("General"), MacSettingsCategory::general);
    // The lookup is exact: another case or an empty name finds no category.
    EXPECT_FALSE(shell::settingsCategoryFromRaw("general"));
    EXPECT_FALSE(shell::settingsCategoryFromRaw(""));
}

#include "budget/pricebook.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/modelcontainer.h"
#include "Pellix_Mac/settings/usagedashboardviewmodel.h"

#include <QTemporaryDir>

TEST(UsageDashboard, ProviderRowsComeFromTheStoresAssistantReplies) {
    // Declared first, so the folder is removed only after the context and container that use it
    // are gone.
    QTemporaryDir dir;
    auto container = *store::ModelContainer::open(dir.filePath("default.store"));
    auto context = std::move(*container->makeContext());
    auto thread = store::ChatThread::make("T1", "Plans", store::currentDate(), store::ThreadMode::singleChat, std::nullopt);
    context->insert(thread);
    // Replies from the user's own server carry its id; the second server was deleted since.
    const QString server = "400a6ccc-98f1-4c1e-9d7a-2f3b5e6a7c81", deleted = "0B7D3E2A-5C4F-4A1B-8E9D-6F7A8B9C0D1E";
    auto custom = store::CustomProvider::make();
    custom->setId(server);
    custom->setName("studio mac");
    context->insert(custom);
    // Appends an assistant reply that carries a total token count; the optional values before it
    // stay empty.
    auto reply = [&](const char *id, const QString &provider, const char *model, qint64 total) {
        thread->appendMessage(store::ChatMessage::make(id, store::MessageRole::assistant, "ok", store::currentDate(),
                                                       provider, QString::fromLatin1(model), std::nullopt,
                                                       std::nullopt, std::nullopt, std::nullopt, total));
    };
    // The openai replies are split around the server's on purpose of the order check: 300 alone
    // would fall behind 400, but 300 and 200 together make 500 and come first.
    reply("M1", "openai", "m", 300);
    reply("M2", server, "qwen", 400);
    reply("M3", "openai", "m", 200);
    reply("M4", deleted, "phi", 50);
    // A user's message has no provider and must not add a fourth row.
    thread->appendMessage(store::ChatMessage::make("U1", store::MessageRole::user, "hi", store::currentDate()));
    ASSERT_TRUE(context->save());

    budget::CacheUsageLedger ledger(std::nullopt);
    ProviderUsageModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Setting the source loads nothing yet; refresh calls it. The lambda borrows the context and
    // the ledger, both declared before the model and so alive for as long as it is.
    model.setSource([&] { return providerUsageFromStore(*context, ledger, budget::EmptyPriceBook::instance()); });
    model.refresh();
    ASSERT_EQ(model.rowCount(), 3);
    auto shown = [&](int row) { return model.data(model.index(row), ProviderUsageModel::providerRole).toString(); };
    EXPECT_EQ(shown(0), "OpenAI");
    EXPECT_EQ(model.data(model.index(0), ProviderUsageModel::tokensTextRole).toString(), "500");
    EXPECT_EQ(shown(1), "studio mac") << "a server's own name, as the user wrote it";
    EXPECT_EQ(model.data(model.index(1), ProviderUsageModel::tokensTextRole).toString(), "400");
    EXPECT_EQ(shown(2), deleted) << "no record left: the id, as it is";

    // The same store through the dashboard's own path. Here a row has a name only if a custom
    // server's record exists, so openai and the deleted server come out empty, while the list
    // model above showed "OpenAI" and the bare id for them.
    const auto d = computeUsageDashboard(usageInputsFromStore(*context), ledger, budget::EmptyPriceBook::instance(),
                                         QLocale(QLocale::English));
    QStringList providers, free;
    for (const auto &p : d.providers) providers << p.name;
    for (const auto &m : d.models)
        if (m.isFree) free << m.price;
    EXPECT_EQ(providers, (QStringList{"", "studio mac", ""}));
    // The free price names the server: by its own name while the record exists, by its id once it
    // is deleted.
    EXPECT_TRUE(free.contains("Free (studio mac)")) << free.join(", ").toStdString();
    EXPECT_TRUE(free.contains("Free (" + deleted + ")")) << free.join(", ").toStdString();
}
