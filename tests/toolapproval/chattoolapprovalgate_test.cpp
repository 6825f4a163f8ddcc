/*
 * Runs batches of tool calls through a ChatToolApprovalGate and compares what each awaiting caller
 * gets back. A batch goes in through a coroutine that writes its outcome into a slot; the test
 * then answers with approve, deny, cancelAll or a stop request, and pumps the event loop until
 * that slot fills. An outcome maps call positions to refusal JSON, so an empty map means nothing
 * was refused. The gate shares a ComputerUsePolicy and a ComputerUseActivity with the fixture,
 * which lets the later tests watch reviews reset the action count and light the activity
 * indicator.
 */
#include "support/testsupport.h"
#include "toolapproval/chattoolapprovalgate.h"


#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::toolapproval;
using namespace std::chrono_literals;
using Results = QMap<int, QString>;

namespace {

// The calls and the stop token are taken by value so the coroutine frame owns them across the
// suspension. The gate and the slot are references and must outlive the review. The slot stays
// empty until the review returns, so a filled slot holding an empty map means finished with
// nothing refused.
QCoro::Task<void> reviewInto(ChatToolApprovalGate &g, std::vector<ToolReviewCall> calls, qint64 now, std::stop_token stop,
                             std::optional<Results> &out) {
    out = co_await g.review(std::move(calls), now, std::move(stop));
}
// Two layers of optional keep two questions apart: the outer one says whether the review has
// finished, the inner one holds the refusal, or nothing when the call was approved.
QCoro::Task<void> reviewOneInto(ChatToolApprovalGate &g, QString name, std::stop_token stop,
                                std::optional<std::optional<QString>> &out) {
    QString arguments = QStringLiteral("{}");
    out = co_await g.review(std::move(name), std::move(arguments), std::move(stop));
}

// Member order matters: the gate's initialiser uses the clock, policy and activity, so those are
// declared first.
struct GateFixture : ::testing::Test {
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(1'000'000);
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<ComputerUsePolicy> computerUse = std::make_shared<ComputerUsePolicy>(defaults);
    ComputerUseActivity activity;
    // Names starting with "ask" need the user, and so does every computer-use action.
    ChatToolApprovalGate gate{clock, computerUse, &activity, [](const QString &name, const QString &) {
                                  return name.startsWith(QLatin1String("ask")) || name == QLatin1String("mac_act");
                              }};
    std::vector<QCoro::Task<void>> tasks;
    // Sized up front because each running review holds a reference to its element; growing the
    // vector could move the elements and leave those references dangling. Slots 0 to 5 are valid.
    std::vector<std::optional<Results>> results = std::vector<std::optional<Results>>(6);

    // Lists the slots in use, so that TearDown does not wait for ones that were never going to
    // fill.
    std::vector<int> started;

    void SetUp() override { gate.setEnabled(true); }
    // No waiting review may outlive the results it writes to.
    void TearDown() override {
        gate.cancelAll(QStringLiteral("test over"));
        EXPECT_TRUE(pellix::test::runUntil([&] {
            return std::all_of(started.begin(), started.end(), [&](int slot) { return results[slot].has_value(); });
        }));
    }
    // A QCoro task runs at once up to its first suspension, which is why tests can read pending()
    // right after this call. Use a fresh slot for each review in a test: a slot that is already
    // filled would make done() return true immediately.
    void start(int slot, std::vector<ToolReviewCall> calls, qint64 now = 1'000'000, std::stop_token stop = {}) {
        started.push_back(slot);
        tasks.push_back(reviewInto(gate, std::move(calls), now, stop, results[slot]));
    }
    bool done(int slot) { return pellix::test::runUntil([&] { return results[slot].has_value(); }); }
};

}  // namespace

TEST_F(GateFixture, TheBatchHoldsTheCallsThatNeedTheUserByPosition) {
    start(0, {{"ask_a", "{}"}, {"free", "{}"}, {"ask_b", "{\"x\":1}"}});
    ASSERT_TRUE(gate.pending());
    ASSERT_EQ(gate.pending()->items.size(), 2u);
    EXPECT_EQ(gate.pending()->items[0], (ToolReviewItem{0, "ask_a", "{}"}));
    EXPECT_EQ(gate.pending()->items[1], (ToolReviewItem{2, "ask_b", "{\"x\":1}"}));
    EXPECT_FALSE(gate.pending()->includesComputerUse());
    // A reason made only of blanks counts as no reason, so the default denial text is used.
    gate.deny("   ");
    ASSERT_TRUE(done(0));
    const QString denial = ChatToolApprovalGate::refusalJSON(ChatToolApprovalGate::defaultDenial);
    // Keys are positions in the original batch, 0 and 2; the free call at 1 gets no entry.
    EXPECT_EQ(*results[0], (Results{{0, denial}, {2, denial}}));
    EXPECT_EQ(denial, "{\"error\":\"The user declined this action. Do not retry it; ask what they would like instead.\"}");
    EXPECT_FALSE(gate.pending());

    start(1, {{"free", "{}"}});
    ASSERT_TRUE(done(1));
    EXPECT_TRUE(results[1]->isEmpty());
    EXPECT_FALSE(gate.pending()) << "nothing needing the user publishes nothing";

    start(2, {{"ask_c", "{}"}});
    // The reason is kept untrimmed: its leading space follows the one after the colon, hence two
    // spaces in the expected text.
    gate.deny(" too risky");
    ASSERT_TRUE(done(2));
    EXPECT_EQ(results[2]->value(0), "{\"error\":\"The user declined this action:  too risky\"}");

    // Only blanks and tabs leave a reason empty; a line break is part of what the user wrote.
    const struct {
        // The no-break and ideographic spaces count as blanks too. Once a line break is present,
        // the whole reason is kept, including the blanks around it.
        QString reason;
        QString message;
    } rows[] = {{"\t \u00A0\u3000", ChatToolApprovalGate::defaultDenial},
                {"\n", "The user declined this action: \n"},
                {" \r\n ", "The user declined this action:  \r\n "}};
    int id = 3;
    for (const auto &row : rows) {
        start(id, {{"ask_d", "{}"}});
        gate.deny(row.reason);
        ASSERT_TRUE(done(id));
        EXPECT_EQ(results[id]->value(0), ChatToolApprovalGate::refusalJSON(row.message)) << row.reason.toStdString();
        ++id;
    }
}

TEST_F(GateFixture, BatchesAreAnsweredOldestFirstAndCancelAllDeniesEveryOne) {
    int published = 0;
    QObject::connect(&gate, &ChatToolApprovalGate::pendingChanged, [&] { ++published; });
    start(0, {{"ask_first", "{}"}});
    start(1, {{"ask_second", "{}"}});
    EXPECT_EQ(gate.pending()->items[0].name, "ask_first");
    gate.approve();
    ASSERT_TRUE(done(0));
    EXPECT_TRUE(results[0]->isEmpty());
    EXPECT_EQ(gate.pending()->items[0].name, "ask_second");
    gate.approve();
    ASSERT_TRUE(done(1));
    EXPECT_FALSE(gate.pending());
    // Three signals fit one for each change of the front batch: the first appears, the second
    // takes its place, then none is left. Queuing the second behind the first adds none.
    EXPECT_EQ(published, 3);
    gate.approve();  // nothing waiting: nothing happens
    gate.deny();

    start(2, {{"ask_x", "{}"}});
    start(3, {{"mac_act", "{}"}});
    gate.cancelAll("Stopped by the kill switch (\u2325\u2318.).");
    ASSERT_TRUE(done(2));
    ASSERT_TRUE(done(3));
    EXPECT_EQ(results[2]->value(0), QStringLiteral("{\"error\":\"Stopped by the kill switch (\u2325\u2318.).\"}"));
    EXPECT_EQ(results[3]->value(0), results[2]->value(0));
    EXPECT_FALSE(gate.pending());
}

TEST_F(GateFixture, AStoppedTaskDeniesItsOwnBatchWhereverItStands) {
    std::stop_source stop;
    start(0, {{"ask_first", "{}"}});
    start(1, {{"ask_second", "{}"}}, 1'000'000, stop.get_token());
    start(2, {{"ask_third", "{}"}});
    // The stopped batch is second of three, so it is denied while another is in front. The first
    // stays pending, and after its approval the third comes up, showing that the stopped one has
    // left the queue.
    stop.request_stop();
    ASSERT_TRUE(done(1));
    EXPECT_EQ(results[1]->value(0), "{\"error\":\"The request was cancelled.\"}");
    EXPECT_EQ(gate.pending()->items[0].name, "ask_first");
    gate.approve();
    ASSERT_TRUE(done(0));
    EXPECT_EQ(gate.pending()->items[0].name, "ask_third");
}

// Turned off, nothing that needs the user runs, whatever kind of call it is.
TEST_F(GateFixture, TheGateTurnedOffFailsClosed) {
    gate.setEnabled(false);
    start(0, {{"mac_act", "{}"}, {"ask_write", "{}"}, {"free", "{}"}});
    ASSERT_TRUE(done(0));
    // The free call at position 2 has no entry, so it is not refused even with the gate off.
    // Computer-use calls get their own wording.
    EXPECT_EQ(*results[0],
              (Results{{0, "{\"error\":\"Computer Use needs the user's approval, and no approval screen is available here, so the action was not run.\"}"},
                       {1, "{\"error\":\"This tool needs the user's approval, and no approval screen is available here, so it was not run.\"}"}}));
    EXPECT_FALSE(gate.pending());
}

// The policy sends a call here only when it needs the user: the gate's own predicate cannot wave it through.
TEST_F(GateFixture, TheSingleCallFormAlwaysAsks) {
    // These locals are written by the coroutines and are not tracked in started, so the test
    // itself has to wait for both before it returns.
    std::optional<std::optional<QString>> one, two;
    // The fixture's predicate returns false for this name, yet the call is published for an
    // answer.
    tasks.push_back(reviewOneInto(gate, "mac_open_app", {}, one));
    ASSERT_TRUE(gate.pending());
    EXPECT_EQ(gate.pending()->items[0].name, "mac_open_app");
    gate.approve();
    ASSERT_TRUE(pellix::test::runUntil([&] { return one.has_value(); }));
    EXPECT_EQ(*one, std::nullopt);
    tasks.push_back(reviewOneInto(gate, "mac_act", {}, two));
    gate.deny();
    ASSERT_TRUE(pellix::test::runUntil([&] { return two.has_value(); }));
    EXPECT_EQ(*two, ChatToolApprovalGate::refusalJSON(ChatToolApprovalGate::defaultDenial));
}

TEST_F(GateFixture, AnApprovedComputerUseBatchReArmsAfterALongPause) {
    const qint64 t0 = 5'000'000;
    // Publishes one computer-use batch with the given time and approves it straight away. The
    // fixture's clock is not advanced here, so the pauses come from the times passed in.
    auto approvedAt = [&](int slot, qint64 now) {
        start(slot, {{"mac_act", "{}"}}, now);
        gate.approve();
        return done(slot);
    };
    // One recorded action makes the reset visible: the count has to fall from 1 to 0.
    computerUse->recordAction();
    ASSERT_TRUE(approvedAt(0, t0));
    EXPECT_EQ(computerUse->actionsUsed(), 0) << "the first computer-use review ever re-arms";
    EXPECT_TRUE(activity.isActive());

    computerUse->recordAction();
    ASSERT_TRUE(approvedAt(1, t0 + 299'000));
    EXPECT_EQ(computerUse->actionsUsed(), 1) << "299 s: the same stretch";

    // Each time adds a pause to the previous review's time: 299 s kept the count at 1, and 301 s
    // more clears it, so the limit lies between the two.
    ASSERT_TRUE(approvedAt(2, t0 + 299'000 + 301'000));
    EXPECT_EQ(computerUse->actionsUsed(), 0) << "301 s: a new stretch";

    // The next pause is 299 s, which on its own would keep the count, so the reset that follows
    // comes from the kill switch.
    computerUse->recordAction();
    computerUse->kill();
    ASSERT_TRUE(approvedAt(3, t0 + 299'000 + 301'000 + 299'000));
    EXPECT_FALSE(computerUse->isKilled()) << "a fired kill switch re-arms at once";
    EXPECT_EQ(computerUse->actionsUsed(), 0);
}

TEST_F(GateFixture, AnyComputerUseCallLightsTheIndicatorAndTheIndicatorLingersTwentySeconds) {
    defaults->setValue(ComputerUsePolicy::enabledKey, true);
    // This call needs no approval under the fixture's predicate and finishes unasked, but it still
    // marks activity at 1'000'000 ms. The indicator therefore holds at 1'020'000, 20 s later, and
    // is out at 1'020'500.
    start(0, {{"mac_observe_screen", "{}"}}, 1'000'000);
    ASSERT_TRUE(done(0));
    EXPECT_TRUE(results[0]->isEmpty());
    EXPECT_TRUE(activity.isActive());
    EXPECT_TRUE(activity.refresh(1'020'000, *computerUse, false)) << "20 s exactly";
    EXPECT_FALSE(activity.refresh(1'020'500, *computerUse, false));
    EXPECT_TRUE(activity.refresh(9'000'000, *computerUse, true)) << "a waiting computer-use approval";
    computerUse->recordAction();
    EXPECT_TRUE(activity.refresh(20'000'000, *computerUse, false)) << "new actions count as activity";
    // The kill switch wins even over a waiting approval, passed here as true.
    computerUse->kill();
    EXPECT_FALSE(activity.refresh(20'000'000, *computerUse, true));
    // Stopping also forgets the last touch, so the time since it reads as infinite.
    activity.stop();
    EXPECT_TRUE(std::isinf(activity.secondsSinceLastTouch(0)));
}
