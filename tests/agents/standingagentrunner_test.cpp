// Standing agents over a store file of their own, a scripted completion and the real policy.
#include "fixedspend.h"
#include "agents/standingagentrunner.h"

#include "async/sleep.h"
#include "budget/aiconsentmanager.h"
#include "budget/budgetgate.h"
#include "budget/includedconsentgate.h"
#include "budget/monthcalendar.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelliveness.h"
#include "store/ownedwork.h"
#include "store/standingagent.h"
#include "store/storefixture.h"
#include "support/testsupport.h"
#include "text/textutil.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <deque>

using namespace pellix;
using namespace pellix::agents;
using pellix::test::await;
using pellix::test::runUntil;
using pellix::test::spinFor;
using namespace std::chrono_literals;

namespace {

// Exercises the schedule rules on their own and then whole runs of StandingAgentRunner. The
// fixture's services() wires the runner to fakes that read and write fixture members, so a test
// can steer a run through hold, failWith, replies and the flags, even while it is under way, and
// afterwards inspect prompts, filed, remembered and notices. Most tests await a run to its end.
// Those that act in the middle set hold, start the run, and spin with runUntil until its prompt is
// recorded.
store::Date at(const char *iso) { return store::fromQDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate)); }

// The prompt is padded with blanks and a newline on purpose: the delivery test expects the model
// to receive it trimmed, as "Summarise my day".
std::shared_ptr<store::StandingAgent> standing(const QString &id, store::StandingAgentFrequency f, qint64 hour,
                                               std::optional<store::Date> lastRunAt, bool enabled = true) {
    return store::StandingAgent::make(id, QStringLiteral("Morning brief"), QStringLiteral("  Summarise my day \n"),
                                      QStringLiteral("openai"), QStringLiteral("gpt-4o"), enabled, f, hour, lastRunAt,
                                      std::nullopt, store::currentDate(), std::nullopt, QStringLiteral("sun.max"),
                                      QStringLiteral("#FF9500"));
}

class StandingRunnerTest : public store::test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        consent = std::make_shared<budget::AIConsentManager>(defaults, [](const QString &) { return false; },
                                                             std::make_shared<budget::NoIncludedConsentGate>(), clock);
        consent->grantConsent();
        // A fixed noon UTC, which is 13:00 in Berlin. The clock does not move by itself, so a
        // run's lastRunAt can be compared for exact equality.
        clock->setMs(QDateTime::fromString("2026-03-10T12:00:00Z", Qt::ISODate).toMSecsSinceEpoch());
    }

    // The closures capture the fixture, not its values: changing a flag affects a runner that
    // already exists. Replacing one of these functions does not, so a test that needs another
    // completion or deadline edits the returned struct before making its runner.
    StandingAgentRunner::Services services() {
        StandingAgentRunner::Services s;
        // The order of steps matters. The prompt is recorded first, so a test waiting on prompts
        // knows the call has begun. The counts are reported next, before any waiting or failing,
        // so a call that is stopped or fails has still used 120 tokens.
        s.completion = [this](QString, QString, QString system, QString user, std::shared_ptr<llm::TokenCounts> reported,
                              std::stop_token stop) -> QCoro::Task<QString> {
            systems << system;
            prompts << user;
            *reported = {100, 20, 120};  // as the answer starts
            while (hold && !stop.stop_requested()) co_await async::sleepFor(5ms, stop);
            // A stop wins over failWith and over a queued reply, which stays in the queue because
            // nothing has been popped yet.
            if (stop.stop_requested()) throw std::runtime_error("stopped");
            if (failWith) throw std::runtime_error(failWith);
            // Replies are handed out in order, one for each call. Once the queue is empty, a
            // harmless non-blank text is returned, so tests that don't care about the wording
            // still deliver.
            QString next = replies.empty() ? QStringLiteral("All clear today.") : replies.front();
            if (!replies.empty()) replies.pop_front();
            co_return next;
        };
        s.saveUsage = [this](const QString &providerId, const QString &, const llm::TokenCounts &spent) {
            filed.emplace_back(providerId, spent.totalTokens);
        };
        s.consent = consent;
        s.budget = std::make_shared<budget::BudgetGate>(defaults, budget::MonthCalendar(clock), spend,
                                                        [](const QString &) { return false; }, QStringLiteral("en_US"));
        s.backgroundPermitted = [this](const QString &) { return backgroundAllowed; };
        // Two tools, so that the real policy has one to offer and one to hold back. The delivery
        // test expects only the calculator in the prompt.
        s.availableTools = [](QPointer<store::ModelContext>, std::stop_token) -> QCoro::Task<std::vector<llm::LLMTool>> {
            llm::LLMTool calc, write;
            calc.function.name = QStringLiteral("mcp_calculator");
            write.function.name = QStringLiteral("mcp_write_file");
            co_return std::vector<llm::LLMTool>{calc, write};
        };
        s.policy = std::make_shared<toolapproval::ToolApprovalPolicy>(defaults);
        // No tool is run: the name is logged and the result is fixed, whatever the arguments.
        s.execute = [this](QString name, QString, std::stop_token) -> QCoro::Task<QString> {
            executed << name;
            co_return QStringLiteral("{\"result\":\"4\"}");
        };
        s.memoryClearEpoch = [this] { return epoch; };
        s.remember = [this](chat::MemoryStoreRequest r, QPointer<store::ModelContext>, std::stop_token) -> QCoro::Task<void> {
            remembered.push_back(r);
            co_return;
        };
        s.notify = [this](QString id, QString title, QString body) { notices.push_back({id, title, body}); };
        s.appLockEnabled = [this] { return appLock; };
        s.defaults = defaults;
        s.clock = clock;
        s.zone = QTimeZone(QByteArrayLiteral("Europe/Berlin"));
        // The same object the fixture holds, which lets a test cancel a run from outside the
        // runner.
        s.ownedWork = ownedWork;
        return s;
    }

    // Built on first use and then kept, so successive runs in a test share one runner and its
    // record of what is running. Assigning m_runner beforehand makes this return that one instead.
    std::shared_ptr<StandingAgentRunner> runner() {
        if (!m_runner) m_runner = StandingAgentRunner::make(services());
        return m_runner;
    }

    // Returns the very object that was inserted, so the test can read what a run writes to it
    // without fetching again.
    std::shared_ptr<store::StandingAgent> saved(std::shared_ptr<store::StandingAgent> a) {
        context->insert(a);
        EXPECT_TRUE(context->save().has_value());
        return a;
    }

    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<platform::InMemoryDefaults> defaults = std::make_shared<platform::InMemoryDefaults>();
    std::shared_ptr<agents::test::FixedSpend> spend = std::make_shared<agents::test::FixedSpend>();
    std::shared_ptr<budget::AIConsentManager> consent;
    std::shared_ptr<store::OwnedWork> ownedWork = std::make_shared<store::OwnedWork>();
    std::deque<QString> replies;
    QStringList systems, prompts, executed;
    std::vector<chat::MemoryStoreRequest> remembered;
    std::vector<std::pair<QString, qint64>> filed;  // tokens saved on their own
    struct Notice {
        QString id, title, body;
    };
    std::vector<Notice> notices;
    // Null means the call succeeds. Otherwise the text becomes the exception's message, which the
    // failure test expects to find as the agent's failure reason.
    const char *failWith = nullptr;
    // While true, a completion waits in 5 ms steps until this is cleared or its stop token fires.
    bool hold = false;
    bool backgroundAllowed = true;
    bool appLock = false;
    // The delivery test expects this number to travel with the memory request as
    // unlessClearedSince.
    qint64 epoch = 3;
    std::shared_ptr<StandingAgentRunner> m_runner;
};

}  // namespace

// Berlin is UTC+1 in March before the switch; the preferred hour is local.
TEST(StandingAgentSchedule, DueTable) {
    const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));
    using F = store::StandingAgentFrequency;
    struct Case {
        F frequency;
        qint64 hour;
        // Empty for an agent that has never run.
        std::optional<const char *> last;
        const char *now;
        bool enabled;
        bool due;
    };
    // An agent that never ran is due at once, even at 04:00 local with a preferred hour of 9,
    // unless it is disabled. The due moment is inclusive: for 09:00 local, 07:59:59Z is too early
    // and 08:00:00Z is due. Weekly works the same way, so a run on 2 March at 08:00Z is not due on
    // the 8th at 20:00Z but is on the 9th at 08:00Z.
    const std::vector<Case> cases{
        {F::daily, 9, std::nullopt, "2026-03-10T03:00:00Z", true, true},
        {F::daily, 9, std::nullopt, "2026-03-10T03:00:00Z", false, false},
        // Run at 09:05 local; next at 09:00 local the day after, not 20 hours on (05:05).
        {F::daily, 9, "2026-03-10T08:05:00Z", "2026-03-11T04:05:00Z", true, false},
        {F::daily, 9, "2026-03-10T08:05:00Z", "2026-03-11T07:59:59Z", true, false},
        {F::daily, 9, "2026-03-10T08:05:00Z", "2026-03-11T08:00:00Z", true, true},
        // Run late in the evening: 20 hours on is past 09:00, so the day after that.
        {F::daily, 9, "2026-03-10T20:00:00Z", "2026-03-11T16:00:00Z", true, false},
        {F::daily, 9, "2026-03-10T20:00:00Z", "2026-03-12T08:00:00Z", true, true},
        {F::weekly, 9, "2026-03-02T08:00:00Z", "2026-03-08T20:00:00Z", true, false},
        {F::weekly, 9, "2026-03-02T08:00:00Z", "2026-03-09T08:00:00Z", true, true},
        // A last run ahead of the clock (the clock was set back) is due now.
        {F::daily, 9, "2026-03-20T08:00:00Z", "2026-03-10T08:00:00Z", true, true},
    };
    for (const Case &c : cases) {
        auto agent = standing(QStringLiteral("A"), c.frequency, c.hour, c.last ? std::optional(at(*c.last)) : std::nullopt, c.enabled);
        EXPECT_EQ(StandingAgentSchedule::isDue(*agent, at(c.now), berlin), c.due) << c.last.value_or("never") << " " << c.now;
    }
    // A frequency nobody knows runs daily.
    auto odd = standing(QStringLiteral("B"), F::daily, 9, at("2026-03-10T08:05:00Z"));
    // The raw string is set directly because the enum has no such value. The expected time equals
    // that of the daily rows with the same last run.
    odd->setFrequencyRaw(QStringLiteral("hourly"));
    EXPECT_EQ(StandingAgentSchedule::nextRunAt(*odd, berlin), at("2026-03-11T08:00:00Z"));
}

TEST_F(StandingRunnerTest, ARunDeliversToAThreadMemoryAndANotificationWithItsTokens) {
    auto agent = saved(standing(QStringLiteral("A1"), store::StandingAgentFrequency::daily, 9, std::nullopt));
    // Two replies make two model calls: the first asks for a tool, the second, sent after the
    // tool's result, ends the run.
    replies = {R"({"tool": "mcp_calculator", "arguments": {"expression": "2+2"}})", "  Two and two is four.  "};
    EXPECT_EQ(await(runner()->runDueAgents(context.get())), 1);

    EXPECT_EQ(executed, QStringList{QStringLiteral("mcp_calculator")});
    ASSERT_FALSE(systems.isEmpty());
    // Only the start is compared, since the list of offered tools follows the agent's own prompt.
    EXPECT_TRUE(systems[0].startsWith(StandingAgentRunner::systemPrompt(QStringLiteral("Morning brief"))));
    EXPECT_TRUE(systems[0].contains("- mcp_calculator: "));
    EXPECT_FALSE(systems[0].contains("mcp_write_file"));
    EXPECT_EQ(prompts[0], "Summarise my day");
    // The agent was made without a thread. The run has to create one and store its id on the
    // agent, which is how a later run finds it again.
    ASSERT_TRUE(agent->targetThreadId().has_value());
    auto thread = store::liveModel<store::ChatThread>(*context, *agent->targetThreadId());
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->title(), "Morning brief");
    const auto messages = thread->messages();
    // The tool request and its result leave no messages of their own in the thread.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1]->content(), "Two and two is four.");
    // Both calls count towards the reply: 2 × 120 = 240.
    EXPECT_EQ(messages[1]->totalTokens(), 240);
    // The clock gives milliseconds and the store's dates take microseconds, hence the factor of
    // 1000.
    EXPECT_EQ(agent->lastRunAt(), store::fromMicroseconds(clock->nowMs() * 1000));
    ASSERT_EQ(remembered.size(), 1u);
    // The text is trimmed and prefixed with the agent's name in brackets, while the thread and the
    // notification get it without the prefix.
    EXPECT_EQ(remembered[0].text, "[Morning brief] Two and two is four.");
    EXPECT_EQ(remembered[0].unlessClearedSince, 3);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body, "Two and two is four.");
    EXPECT_TRUE(notices[0].id.startsWith("pellix.standingagent."));

    // The next run goes to the same thread; with memory off there, nothing is remembered; with
    // the app lock on, the notification says only where to look.
    thread->setUseMemory(false);
    appLock = true;
    // Run by hand because the agent is no longer due: it has just run, and the clock still stands
    // at the same moment.
    EXPECT_TRUE(await(runner()->run(QStringLiteral("A1"), context.get(), StandingAgentRunner::Trigger::manual)));
    EXPECT_EQ(thread->messages().size(), 4u);
    EXPECT_EQ(remembered.size(), 1u);
    EXPECT_EQ(notices.back().body, QStringLiteral("Open Pellix to read it."));

    // With the lock off again the body is cut by user-perceived characters: an emoji sequence
    // at the 220th stays whole (a cut in UTF-16 units split it).
    appLock = false;
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    // 219 plain letters put the sequence at place 220, the last one that fits. The expected body
    // ends with the whole sequence, drops the words after it and adds no ellipsis.
    replies = {QString(219, QLatin1Char('b')) + family + QStringLiteral(" and after")};
    EXPECT_TRUE(await(runner()->run(QStringLiteral("A1"), context.get(), StandingAgentRunner::Trigger::manual)));
    EXPECT_EQ(notices.back().body, QString(219, QLatin1Char('b')) + family);
}

TEST_F(StandingRunnerTest, FailuresAreRecordedAndLeaveTheAgentDue) {
    auto agent = saved(standing(QStringLiteral("A1"), store::StandingAgentFrequency::daily, 9, std::nullopt));
    using T = StandingAgentRunner::Trigger;
    // A reply of nothing but blanks is trimmed to nothing and counts as a failure, not as an empty
    // message.
    replies = {"   "};
    EXPECT_FALSE(await(runner()->run(QStringLiteral("A1"), context.get(), T::manual)));
    EXPECT_EQ(agent->lastFailureReason(), StandingAgentRunner::emptyReplyFailure);

    failWith = "The server is down.";
    EXPECT_FALSE(await(runner()->run(QStringLiteral("A1"), context.get(), T::manual)));
    EXPECT_EQ(agent->lastFailureReason(), "The server is down.");
    // Must be cleared before the next part, where the run by hand is expected to deliver.
    failWith = nullptr;

    // Work nobody watches keeps to the background rule; a run by hand does not.
    backgroundAllowed = false;
    EXPECT_EQ(await(runner()->runDueAgents(context.get())), 0);
    // Checking the reason as well as the count matters: an agent that was simply not due would
    // also give 0, but would keep the earlier server message.
    EXPECT_TRUE(agent->lastFailureReason()->contains("background tasks are switched off"));
    EXPECT_TRUE(await(runner()->run(QStringLiteral("A1"), context.get(), T::manual)));
    backgroundAllowed = true;

    // A month over its cap refuses before anything is sent.
    defaults->setValue(QStringLiteral("monthlyBudgetUSD"), 1.0);
    // Five spent against a cap of 1.0.
    spend->spent = 5;
    const auto before = prompts.size();
    // The run by hand above delivered and so set a last run. Without this reset the agent would
    // not be due and the budget check would not be reached.
    agent->setLastRunAt(std::nullopt);
    EXPECT_EQ(await(runner()->runDueAgents(context.get())), 0);
    EXPECT_EQ(prompts.size(), before);
    EXPECT_TRUE(agent->lastFailureReason()->contains("budget", Qt::CaseInsensitive)) << agent->lastFailureReason()->toStdString();
    // A refused run leaves the last run empty, so the agent stays due for the next pass.
    EXPECT_FALSE(agent->lastRunAt().has_value());
}

// A run that delivers nothing still used what its calls reported, a call it gave up or that
// failed mid-answer included: those tokens are filed on their own, once; a delivered run's go
// with its reply.
TEST_F(StandingRunnerTest, ARunThatDeliversNothingFilesItsTokensOnTheirOwn) {
    enum class End { delivered, emptyReply, failed, callDeadline, runDeadline, stopped };
    struct Row {
        const char *name;
        End end;
        bool toolFirst;  // a call that answered with a tool request before the one that ends the run
    };
    for (const Row &row : {Row{"delivered after a tool", End::delivered, true}, Row{"an empty reply", End::emptyReply, false},
                           Row{"failed mid-answer after a tool", End::failed, true}, Row{"a call past its deadline", End::callDeadline, false},
                           Row{"the run past its deadline after a tool", End::runDeadline, true},
                           Row{"stopped", End::stopped, false}}) {
        SCOPED_TRACE(row.name);
        // Both lists must start empty in each row: the expected totals are per run, and the
        // completion below uses an empty prompts list to recognise the first call.
        filed.clear();
        prompts.clear();
        // A fresh id for each row keeps its agent and thread apart from those of earlier rows.
        auto agent = saved(standing(text::makeUUIDString(), store::StandingAgentFrequency::daily, 9, std::nullopt));
        auto s = services();
        // Only the deadline a row is about is short. The others are a minute, so they don't end
        // the run first.
        s.deadlines.modelCall = row.end == End::callDeadline ? 50ms : 1min;
        s.runDeadline = row.end == End::runDeadline ? 200ms : 1min;
        // Copied before s.completion is replaced. The wrapper calls this copy, as going through
        // the member would lead back to itself.
        auto inner = s.completion;
        const End end = row.end;
        const bool toolFirst = row.toolFirst;
        s.completion = [this, inner, end, toolFirst](QString p, QString m, QString sys, QString user,
                                                     std::shared_ptr<llm::TokenCounts> reported, std::stop_token stop) {
            // Worked out before inner records the prompt. With a tool first, call one sees an
            // empty list and is not the last, and call two sees one entry and is. Without a tool,
            // the first call is already the last.
            const bool last = !toolFirst || !prompts.isEmpty();
            hold = last && (end == End::callDeadline || end == End::runDeadline || end == End::stopped);
            failWith = last && end == End::failed ? "connection reset" : nullptr;
            // Assigning the whole queue also discards a reply left over from a call that was held
            // and never took one.
            if (toolFirst && !last) replies = {R"({"tool": "mcp_calculator", "arguments": {"expression": "2+2"}})"};
            else replies = {end == End::emptyReply ? QStringLiteral(" ") : QStringLiteral("Done.")};
            return inner(p, m, sys, user, std::move(reported), stop);
        };
        m_runner = StandingAgentRunner::make(s);
        std::stop_source stop;
        // Not awaited yet, so that the row that stops the run can do so while it is under way.
        auto running = m_runner->run(agent->id(), context.get(), StandingAgentRunner::Trigger::manual, stop.get_token());
        if (row.end == End::stopped) {
            // Waits until the call has begun and reported its counts. A stop sent before that
            // could end the run with no tokens to file.
            ASSERT_TRUE(runUntil([&] { return !prompts.isEmpty(); }));
            stop.request_stop();
        }
        EXPECT_EQ(await(std::move(running)), row.end == End::delivered);
        const qint64 used = 120 * (row.toolFirst ? 2 : 1);
        EXPECT_EQ(prompts.size(), row.toolFirst ? 2 : 1);
        if (row.end == End::delivered) {
            // The tokens already stand on the reply, so filing them here as well would count them
            // twice.
            EXPECT_TRUE(filed.empty());
            const auto thread = store::liveModel<store::ChatThread>(*context, agent->targetThreadId().value_or(QString()));
            ASSERT_TRUE(thread);
            EXPECT_EQ(thread->messages().back()->totalTokens(), used);
        } else {
            // One entry holding the sum: after a tool call that is a single 240, not two entries
            // of 120.
            EXPECT_EQ(filed, (std::vector<std::pair<QString, qint64>>{{QStringLiteral("openai"), used}}));
        }
    }
    hold = false;
    failWith = nullptr;
}

TEST_F(StandingRunnerTest, AHungAgentTimesOutWithoutHoldingUpTheNext) {
    saved(standing(QStringLiteral("A1"), store::StandingAgentFrequency::daily, 9, std::nullopt));
    saved(standing(QStringLiteral("A2"), store::StandingAgentFrequency::daily, 9, std::nullopt));
    auto s = services();
    s.runDeadline = 100ms;
    auto inner = s.completion;
    s.completion = [this, inner](QString p, QString m, QString sys, QString user, std::shared_ptr<llm::TokenCounts> reported,
                                 std::stop_token stop) {
        // Worked out anew on each call: the first finds no prompts and hangs, the next finds one
        // and goes through. Since hold is shared, this would also release a first call that was
        // still waiting, so the timeout reason below shows that it had already been given up.
        hold = prompts.isEmpty();  // only the first agent hangs
        return inner(p, m, sys, user, std::move(reported), stop);
    };
    m_runner = StandingAgentRunner::make(s);
    // Counts deliveries only: two agents were due and one of them timed out.
    EXPECT_EQ(await(m_runner->runDueAgents(context.get())), 1);
    auto first = store::liveModel<store::StandingAgent>(*context, QStringLiteral("A1"));
    EXPECT_EQ(first->lastFailureReason(), "The agent did not finish in time.");
    EXPECT_FALSE(m_runner->isRunning(QStringLiteral("A1")));
    EXPECT_TRUE(store::liveModel<store::StandingAgent>(*context, QStringLiteral("A2"))->lastRunAt().has_value());
}

TEST_F(StandingRunnerTest, FolderChangesDuringARunLeaveOneFollowUp) {
    saved(standing(QStringLiteral("A1"), store::StandingAgentFrequency::weekly, 9, store::currentDate()));
    saved(standing(QStringLiteral("A2"), store::StandingAgentFrequency::weekly, 9, std::nullopt));
    FolderTrigger::set(*defaults, QStringLiteral("F1"), QStringLiteral("A1"));
    FolderTrigger::set(*defaults, QStringLiteral("f1"), QStringLiteral("A2"));  // letter case differs
    hold = true;
    auto first = runner()->runAgentsBoundTo(QStringLiteral("F1"), context.get());
    // Minus one marks "not finished", because 0 is a valid count.
    int firstCount = -1;
    // Awaiting inside a coroutine lets the test go on acting while the first call is held, and
    // read its count later.
    auto watch = [&]() -> QCoro::Task<void> { firstCount = co_await std::move(first); };
    auto watching = watch();
    // The changes below must arrive while the run is inside its model call, otherwise they would
    // not be changes during a run.
    ASSERT_TRUE(runUntil([&] { return prompts.size() == 1; }));
    // These return 0 while hold is still set, so they don't wait for the run in progress. If they
    // did, the await could not finish.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(await(runner()->runAgentsBoundTo(QStringLiteral("F1"), context.get())), 0);
    hold = false;
    ASSERT_TRUE(runUntil([&] { return firstCount >= 0; }));
    // The follow-up is not added to the first caller's count.
    EXPECT_EQ(firstCount, 1);
    EXPECT_EQ(prompts.size(), 2);  // the run, and one follow-up for the three changes
    // Gives a surplus follow-up time to start, so that the second check can catch one that comes
    // late.
    spinFor(30ms);
    EXPECT_EQ(prompts.size(), 2);
}

TEST_F(StandingRunnerTest, DeletingAnAgentWaitsForItsRunAndLeavesTheOthersRunning) {
    saved(standing(QStringLiteral("A1"), store::StandingAgentFrequency::daily, 9, std::nullopt));
    saved(standing(QStringLiteral("A2"), store::StandingAgentFrequency::daily, 9, std::nullopt));
    hold = true;
    int done = 0;
    bool secondDelivered = false;
    auto watch = [&](QString id, bool *delivered) -> QCoro::Task<void> {
        // Keeps its own reference to the runner for as long as the run is awaited.
        const auto running = runner();
        const bool ok = co_await running->run(id, context.get(), StandingAgentRunner::Trigger::manual);
        if (delivered) *delivered = ok;
        // Raised after the result is stored, so once done has reached 2, secondDelivered can be
        // read.
        ++done;
    };
    auto first = watch(QStringLiteral("A1"), nullptr);
    auto second = watch(QStringLiteral("A2"), &secondDelivered);
    // Two prompts with neither call released means that both runs are in progress side by side.
    ASSERT_TRUE(runUntil([&] { return prompts.size() == 2; }));
    // Only the first agent's work is named. The agent itself stays in the store, which is why it
    // can still be looked up below.
    await(ownedWork->cancelAndQuiesce({store::WorkSubject::agent(QStringLiteral("A1"))}));
    // Polled rather than checked at once, since the watching coroutine may resume only after the
    // cancel has returned.
    EXPECT_TRUE(runUntil([&] { return done == 1; }));
    EXPECT_FALSE(runner()->isRunning(QStringLiteral("A1")));
    EXPECT_TRUE(runner()->isRunning(QStringLiteral("A2")));
    auto agent = store::liveModel<store::StandingAgent>(*context, QStringLiteral("A1"));
    // A cancelled run is not a failure: no reason is recorded, unlike a run that passes its
    // deadline.
    EXPECT_FALSE(agent->lastFailureReason().has_value());
    // The second agent is still held here, so any notice would have to come from the cancelled
    // run.
    EXPECT_TRUE(notices.empty());
    hold = false;
    EXPECT_TRUE(runUntil([&] { return done == 2; }));
    EXPECT_TRUE(secondDelivered);
}
