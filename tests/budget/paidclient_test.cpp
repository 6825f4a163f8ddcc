// A client whose requests are the month's paid requests: each waits its turn, reads the cap in
// it, and has its tokens recorded before the next one goes, however its answer ends.
#include "budget/paidclient.h"
#include "budget/requestturn.h"

#include "llm/streamedtext.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::budget;
using test::ScriptedLLMClient;

namespace {

class Spend final : public SpendSource {
public:
    double value = 0;
    double spendSince(qint64) override { return value; }
};

llm::LLMEvent usage(qint64 prompt, qint64 completion) {
    llm::LLMEvent e;
    e.extra().promptTokens = prompt;
    e.extra().completionTokens = completion;
    return e;
}

llm::LLMEvent stopWithUsage(qint64 prompt) {
    auto e = ScriptedLLMClient::stop();
    e.extra().promptTokens = prompt;
    return e;
}

QCoro::Task<bool> readsOne(async::AsyncStream<llm::LLMEvent> &stream) {
    auto next = stream.next();
    const auto event = co_await std::move(next);
    co_return event.has_value();
}

struct PaidClientTest : ::testing::Test {
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<Spend> spend = std::make_shared<Spend>();
    std::shared_ptr<BudgetGate> gate = std::make_shared<BudgetGate>(
        defaults, MonthCalendar(std::make_shared<platform::TestClock>(1'780'000'000'000)), spend,
        [](const QString &id) { return id == QStringLiteral("lan-box"); }, QStringLiteral("en_US"));
    std::shared_ptr<ScriptedLLMClient> inner = std::make_shared<ScriptedLLMClient>();
    std::vector<PaidUsage> recorded;
    // Each answer's tokens cost a dollar a thousand prompt tokens once recorded.
    std::shared_ptr<PaidMeter> meter = std::make_shared<PaidMeter>(PaidMeter{gate, [this](const PaidUsage &u) {
                                                                                 recorded.push_back(u);
                                                                                 spend->value += double(u.promptTokens.value_or(0)) / 1000;
                                                                             }});

    PaidClient client(const QString &provider = QStringLiteral("openai"), bool raise = false) {
        return PaidClient(inner, provider, meter, raise);
    }
    static llm::LLMRequest request() {
        llm::LLMRequest r;
        r.model = QStringLiteral("gpt-4o");
        return r;
    }
    void setBudget(double usd) { BudgetManager(defaults).setMonthlyBudgetUSD(usd); }
};

}  // namespace

// However the answer ends, and however far the reader reads, what the provider reported is
// recorded once, with the provider and model asked, before the turn is let go; in a turn whose
// caller saves its tokens itself it is not recorded but told to the caller once, so a caller
// that ends up saving nothing can file it.
TEST_F(PaidClientTest, TheReportedTokensAreRecordedHoweverTheAnswerEnds) {
    struct Case {
        const char *name;
        ScriptedLLMClient::Reply reply;
        bool readPastStop;
        std::optional<qint64> prompt, completion;
        bool fails;
    };
    const auto failure = std::make_exception_ptr(std::runtime_error("server error"));
    const std::vector<Case> cases{
        {"usage on the stop event", {{ScriptedLLMClient::text("Hi"), stopWithUsage(300)}, nullptr, false}, false, 300, std::nullopt, false},
        // The reader stops reading at the stop event; the usage after it is still read.
        {"usage after the stop, reader gone", {{ScriptedLLMClient::text("Hi"), ScriptedLLMClient::stop(), usage(200, 7)}, nullptr, false},
         false, 200, 7, false},
        {"usage after the stop, read to the end", {{ScriptedLLMClient::text("Hi"), ScriptedLLMClient::stop(), usage(200, 7)}, nullptr, false},
         true, 200, 7, false},
        {"later counts replace earlier ones", {{usage(10, 1), ScriptedLLMClient::text("Hi"), usage(40, 9), ScriptedLLMClient::stop()}, nullptr, false},
         true, 40, 9, false},
        {"a failed answer's usage", {{usage(120, 0), ScriptedLLMClient::text("Hi")}, failure, false}, true, 120, 0, true},
        {"nothing reported", {{ScriptedLLMClient::text("Hi"), ScriptedLLMClient::stop()}, nullptr, false}, true, std::nullopt, std::nullopt, false},
    };
    std::vector<PaidUsage> held;
    meter->heldUsage = [&](const PaidUsage &u) { held.push_back(u); };
    for (const double budgetUSD : {0.0, 50.0}) {  // counted with a cap and without one
        setBudget(budgetUSD);
        for (const bool callerSaves : {false, true}) {
            for (const auto &c : cases) {
                SCOPED_TRACE(std::string(c.name) + (budgetUSD > 0 ? ", capped" : ", no cap") +
                             (callerSaves ? ", in a turn whose caller saves" : ""));
                recorded.clear();
                held.clear();
                inner->replies = {c.reply};
                const auto turn = callerSaves ? RequestTurn::queued(gate, QStringLiteral("openai"), false) : nullptr;
                auto paid = callerSaves ? PaidClient(inner, QStringLiteral("openai"), meter, turn, false) : client();
                llm::StreamedTextOptions options;
                options.endAtStop = !c.readPastStop;
                bool failed = false;
                try {
                    const auto read = test::await(llm::readStreamedText(paid.stream(request(), QStringLiteral("k")), {}, options));
                    EXPECT_EQ(read.text, QStringLiteral("Hi"));
                } catch (const std::runtime_error &) {
                    failed = true;
                }
                EXPECT_EQ(failed, c.fails);
                const bool reported = c.prompt || c.completion;
                std::vector<PaidUsage> &heard = callerSaves ? held : recorded;
                if (callerSaves) {
                    // The caller's turn is held until it saves; the request has ended by then.
                    if (reported) EXPECT_TRUE(test::runUntil([&] { return !held.empty(); }));
                    else test::spinFor(std::chrono::milliseconds(100));
                    turn->end();
                    EXPECT_TRUE(recorded.empty());
                }
                ASSERT_TRUE(test::runUntil([&] { return gate->paidLane().inFlight() == 0; }));
                if (!callerSaves) EXPECT_TRUE(held.empty());
                if (!reported) {
                    EXPECT_TRUE(heard.empty());
                    continue;
                }
                ASSERT_EQ(heard.size(), 1u);
                EXPECT_EQ(heard[0].providerId, QStringLiteral("openai"));
                EXPECT_EQ(heard[0].model, QStringLiteral("gpt-4o"));
                EXPECT_EQ(heard[0].promptTokens, c.prompt);
                EXPECT_EQ(heard[0].completionTokens, c.completion);
            }
        }
    }
}

// Requests sent together go one at a time: the second reads the cap with the first's tokens
// counted and is refused with the gate's text, its provider never asked; the chat's raise counts
// only where it is honoured. A reader that leaves mid-answer drops the transfer and the turn.
TEST_F(PaidClientTest, EachRequestReadsTheCapInItsTurn) {
    setBudget(1);
    inner->replies = {{{ScriptedLLMClient::text("A")}, nullptr, true}};
    auto first = client();
    auto second = client();
    auto firstStream = std::make_optional(first.stream(request(), {}));
    auto secondRead = llm::readStreamedText(second.stream(request(), {}));
    ASSERT_TRUE(test::runUntil([&] { return inner->held.size() == 1; }));
    EXPECT_EQ(gate->paidLane().waiting(), 1);
    EXPECT_EQ(inner->requests.size(), 1u) << "sent beside a request whose tokens are unknown";
    inner->held[0].send(stopWithUsage(1500));
    inner->held[0].finish();
    (void)test::await(llm::readStreamedText(std::move(*firstStream)));
    try {
        (void)test::await(std::move(secondRead));
        ADD_FAILURE() << "the used-up cap let the second request go";
    } catch (const BudgetGate::BudgetExceededError &e) {
        EXPECT_EQ(e.reason(), gate->blockNotice(QStringLiteral("openai"), false)->display);
    }
    EXPECT_EQ(inner->requests.size(), 1u);

    // The chat's cap with this month's raise lets a chat-cap request go; a usual one stays refused.
    gate->raiseCapForThisMonth();
    inner->replies = {{{ScriptedLLMClient::text("B"), stopWithUsage(100)}, nullptr, false}};
    EXPECT_EQ(test::await(llm::readStreamedText(client(QStringLiteral("openai"), true).stream(request(), {}))).text, QStringLiteral("B"));
    EXPECT_THROW((void)test::await(llm::readStreamedText(client().stream(request(), {}))), BudgetGate::BudgetExceededError);
    EXPECT_EQ(inner->requests.size(), 2u);

    // Gone mid-answer: the provider's stream is dropped, what it reported is kept, the lane is free.
    spend->value = 0;
    recorded.clear();
    inner->replies = {{{usage(5, 0), ScriptedLLMClient::text("C")}, nullptr, true}};
    {
        auto stream = client().stream(request(), {});
        ASSERT_TRUE(test::runUntil([&] { return inner->held.size() == 2; }));
        EXPECT_TRUE(test::await(readsOne(stream)));
    }
    ASSERT_TRUE(test::runUntil([&] { return inner->held[1].consumerGone() && gate->paidLane().inFlight() == 0; }));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].promptTokens, 5);
}

// Nothing on this machine or the local network is billed: its requests neither wait nor count.
TEST_F(PaidClientTest, AProviderThatCostsNothingIsPassedThrough) {
    setBudget(1);
    spend->value = 5;
    auto held = gate->holdPaidRequest(QStringLiteral("openai"));
    for (const char *id : {"local", "apple", "pellix_included", "lan-box"}) {
        SCOPED_TRACE(id);
        inner->replies = {{{ScriptedLLMClient::text("ok"), stopWithUsage(100)}, nullptr, false}};
        EXPECT_EQ(test::await(llm::readStreamedText(client(QString::fromLatin1(id)).stream(request(), {}))).text, QStringLiteral("ok"));
    }
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(gate->paidLane().inFlight(), 1);
}
