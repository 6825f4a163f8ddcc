// Paid requests from every part of the application at once, through the root, under a small
// monthly cap: discussion reports, agents (quick answers, a standing agent's run) and spoken
// replies take their turns in one lane, so the month passes the cap by one request at most, and
// each one's cost counts.
#include "approottest.h"

#include "agents/quickaskservice.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// A million prompt tokens of gpt-4o, about $2.50 a request, streamed or not, a little late so
// the requests overlap.
test::Reply dearAnswer(const test::ReceivedRequest &r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return billedOpenAIAnswer(nlohmann::json::parse(r.body.toStdString(), nullptr, false).value("stream", false), "gpt-4o", 1000000);
}

// The model requests that reached the server (whatever else a delivery asks for left out).
int completions(const test::ScriptedServer &server) {
    const auto all = server.requests();
    return int(std::count_if(all.begin(), all.end(), [](const auto &r) { return r.target.endsWith("/chat/completions"); }));
}

QCoro::Task<void> readToEnd(async::AsyncStream<QString> stream, std::shared_ptr<int> ended) {
    try {
        while (true) {
            auto next = stream.next();
            const auto piece = co_await std::move(next);
            if (!piece) break;
        }
    } catch (...) {
        // A refused reply ends the same way here: only what reached the server counts.
    }
    ++*ended;
}

}  // namespace

TEST_F(AppRootTest, ReportsAgentsAndSpokenRepliesAtOnceSpendTheCapAndOneRequestAtMost) {
    test::ScriptedServer server;
    server.setHandler(dearAnswer);
    useOpenAIAt(server);
    readyToSend();
    auto thread = chatWith(QStringLiteral("openai"), QStringLiteral("gpt-4o"));
    auto said = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::assistant, QStringLiteral("Ship in May."),
                                         store::currentDate(), std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Ada"));
    said->setThread(thread);
    root->context().insert(said);
    ASSERT_TRUE(root->context().save().has_value());
    budget::StoreMonthSpend spend(root->context().container(), nullptr, budget::EmptyPriceBook::instance());
    auto agent = store::AgentProfile::make();
    agent->setProviderId(QStringLiteral("openai"));
    agent->setModel(QStringLiteral("gpt-4o"));
    agent->setSystemPrompt(QStringLiteral("Be brief."));
    auto standing = store::StandingAgent::make(text::makeUUIDString(), QStringLiteral("Numbers"), QStringLiteral("Work out 19*3."),
                                               QStringLiteral("openai"), QStringLiteral("gpt-4o"), true,
                                               store::StandingAgentFrequency::daily, 9, std::nullopt, std::nullopt,
                                               store::currentDate(), std::nullopt, QStringLiteral("function"), QStringLiteral("#FF9500"));
    root->context().insert(standing);
    ASSERT_TRUE(root->context().save().has_value());
    const auto &lane = root->budgetGate()->paidLane();

    struct Round {
        double budgetUSD;
        int reachedInAll;  // $2.50 a request, until the spend is at the cap
    };
    // $5: 2.50, 5.00. Then $11: 7.50, 10.00, 12.50.
    for (const Round round : {Round{5.0, 2}, Round{11.0, 5}}) {
        SCOPED_TRACE(round.budgetUSD);
        defaults->setValue(QStringLiteral("monthlyBudgetUSD"), round.budgetUSD);
        constexpr int each = 3;
        std::vector<std::unique_ptr<discussion::DiscussionReportGenerator>> generators;
        std::vector<QCoro::Task<discussion::DiscussionReport>> reports;
        std::vector<QCoro::Task<QString>> answers;
        std::vector<std::unique_ptr<voice::ThreadReplyStreamer>> voices;
        auto spoken = std::make_shared<int>(0);
        std::vector<QCoro::Task<void>> replies;
        auto run = root->agents()->standing->run(standing->id(), &root->context(), agents::StandingAgentRunner::Trigger::manual);
        for (int i = 0; i < each; ++i) {
            generators.push_back(root->makeReportGenerator());
            reports.push_back(generators.back()->generateReport(thread, {QStringLiteral("Ada")}, QStringLiteral("openai"),
                                                                QStringLiteral("gpt-4o"), {}));
            answers.push_back(agents::QuickAskService::ask(QStringLiteral("Question %1?").arg(i), *agent, root->agents()->quickAsk));
            voices.push_back(root->voice()->replyStreamer(QStringLiteral("openai"), QStringLiteral("gpt-4o"), std::nullopt));
            replies.push_back(readToEnd(voices.back()->reply({{QStringLiteral("user"), QStringLiteral("Hello %1").arg(i)}}), spoken));
        }
        for (auto &report : reports) test::await(std::move(report));
        int answered = 0;
        for (auto &answer : answers) {
            try {
                answered += test::await(std::move(answer)) == QStringLiteral("Forty-two.");
            } catch (const budget::BudgetGate::BudgetExceededError &) {
                // refused by the cap: nothing was sent
            }
        }
        ASSERT_TRUE(test::runUntil([&] { return *spoken == each; }, std::chrono::seconds(60)));
        const bool delivered = test::await(std::move(run));
        const int reached = completions(server);
        EXPECT_EQ(reached, round.reachedInAll) << "$" << 2.5 * reached << " under a $" << round.budgetUSD << " cap";
        EXPECT_LE(2.5 * (reached - 1), round.budgetUSD) << "more than one request past the cap";
        // Every request that went out is counted in the month's spend, whoever made it.
        EXPECT_NEAR(spend.spendSince(0), 2.5 * reached, 1e-9);
        EXPECT_LE(answered + int(delivered), round.reachedInAll);
        EXPECT_EQ(lane.inFlight(), 0);
        EXPECT_EQ(lane.waiting(), 0);
    }
}
