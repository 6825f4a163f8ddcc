/*
 * Tests the small parts a discussion turn is built from: the wait for the user's message, the
 * activity callbacks, the transcript and the memory lines that go into a prompt. UserWait is tried
 * on one thread and then with four senders racing for one waiter. The hook needs no store, while
 * the transcript and memory tests build threads in one. Messages there are created with falling
 * times, so the order in which they were added is never the order expected in the text.
 */
#include "discussion/discussiontranscript.h"
#include "discussion/groupdiscussionactivityhook.h"
#include "discussion/userwait.h"

#include "memory/memorystorefixture.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "support/qtprinters.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pellix;
using namespace pellix::discussion;
using namespace std::chrono_literals;

namespace {

// The outer optional says whether the wait has ended, the inner one what it gave: a text, or
// nothing for a skip or a stop. The wait is passed as a shared pointer by value, so the suspended
// coroutine keeps it alive; `out` is a reference and must outlive the task.
QCoro::Task<void> waitInto(std::shared_ptr<UserWait> wait, std::optional<std::optional<QString>> &out, std::stop_token stop = {}) {
    out = co_await wait->wait(stop);
}

}  // namespace

// A wait has one outcome, fixed by whichever comes first: a text, a skip or a stop. Everything
// later is ignored, and asking again gives the same outcome.
TEST(UserWait, TheFirstDeliveryWinsBeforeOrAfterTheWaitBegins) {
    auto early = UserWait::make();
    // Delivered before anyone waits, the text must be kept for the wait that follows, or a user
    // who types early would lose the message.
    early->deliver(QStringLiteral("typed early"));
    EXPECT_EQ(test::await(early->wait()), QStringLiteral("typed early"));

    auto skipped = UserWait::make();
    std::optional<std::optional<QString>> got;
    auto task = waitInto(skipped, got);
    // The task has already run to its suspension point here, so an empty `got` proves that it is
    // waiting and didn't return at once.
    EXPECT_FALSE(got);
    // An empty delivery is a real answer, the skip. It takes the place of the text sent after it.
    skipped->deliver(std::nullopt);
    skipped->deliver(QStringLiteral("too late"));
    ASSERT_TRUE(test::runUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::nullopt);

    std::stop_source stop;
    auto stopped = UserWait::make();
    std::optional<std::optional<QString>> afterStop;
    auto stopping = waitInto(stopped, afterStop, stop.get_token());
    stop.request_stop();
    ASSERT_TRUE(test::runUntil([&] { return afterStop.has_value(); }));
    EXPECT_EQ(*afterStop, std::nullopt);
    // The stop has settled this wait, so the text is dropped and a second wait() returns at once
    // with nothing.
    stopped->deliver(QStringLiteral("ignored"));
    EXPECT_EQ(test::await(stopped->wait()), std::nullopt);
}

// Races four deliveries against each other. Which one wins is open; what must hold is that the
// waiter goes on exactly once, with a value that one of them sent.
TEST(UserWait, ConcurrentDeliveriesResumeTheWaiterOnceWithOneOfThem) {
    for (int round = 0; round < 50; ++round) {
        auto wait = UserWait::make();
        std::optional<std::optional<QString>> got;
        int resumed = 0;
        // The lambda captures nothing and takes all it needs as parameters. Parameters are kept in
        // the coroutine's frame, whereas captures would live in the lambda object, which is gone
        // after this statement while the coroutine is still suspended.
        auto task = [](std::shared_ptr<UserWait> w, std::optional<std::optional<QString>> &out, int &count) -> QCoro::Task<void> {
            out = co_await w->wait();
            ++count;
        }(wait, got, resumed);
        // Holds the senders in a loop until all four have been created, so they deliver close
        // together rather than in the order of their start.
        std::atomic<bool> go{false};
        std::vector<std::thread> senders;
        for (int i = 0; i < 4; ++i)
            senders.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                // Senders 1 and 3 deliver a text, 0 and 2 a skip, so both kinds of outcome take
                // part in the race.
                wait->deliver(i % 2 ? std::optional<QString>(QStringLiteral("text %1").arg(i)) : std::nullopt);
            });
        go = true;
        for (auto &t : senders) t.join();
        ASSERT_TRUE(test::runUntil([&] { return got.has_value(); }));
        // Gives a wrong second resume the time to happen; checked at once, a count of 1 would
        // prove little.
        test::spinFor(2ms);
        EXPECT_EQ(resumed, 1);
        EXPECT_TRUE(!*got || got->value().startsWith(QStringLiteral("text ")));
    }
}

// Calls the hook in three states: never configured, configured, and emptied by its own end
// callback. The last start must leave no line in the log, which shows that the callbacks are
// looked up at each report.
TEST(GroupDiscussionActivityHook, DefaultsDoNothingAndConfiguredCallbacksAreReadAtEachReport) {
    GroupDiscussionActivityHook hook;
    hook.reportStart(QStringLiteral("t"), 4);
    hook.reportUpdate(QStringLiteral("Alex"), 1, 4, 0);
    hook.reportEnd(QStringLiteral("Discussion paused"));

    QStringList log;
    hook.configure({[&](const QString &title, qint64 limit) { log << QStringLiteral("start %1 %2").arg(title).arg(limit); },
                    [&](const QString &who, qint64 turn, qint64 limit, double consensus) {
                        log << QStringLiteral("update %1 %2/%3 %4").arg(who).arg(turn).arg(limit).arg(consensus);
                    },
                    [&](const std::optional<QString> &status) {
                        log << QStringLiteral("end ") + status.value_or(QStringLiteral("-"));
                        hook.configure({});  // replacing the callbacks from inside one is safe
                    }});
    hook.reportStart(QStringLiteral("Plan"), 5);
    hook.reportUpdate(QStringLiteral("Alex"), 1, 5, 50);
    hook.reportUpdate(QStringLiteral("Sam"), 2, 5, 75);
    hook.reportEnd(QStringLiteral("Discussion paused"));
    hook.reportStart(QStringLiteral("Plan"), 5);
    EXPECT_EQ(log, (QStringList{"start Plan 5", "update Alex 1/5 50", "update Sam 2/5 75", "end Discussion paused"}));
}

namespace {

// Builds threads and memories for the tests below. Nothing here saves the context, so a test has
// to do it before it reads the transcript or searches.
class TranscriptTest : public memory::memorytest::MemoryStoreFixture {
protected:
    std::shared_ptr<store::ChatThread> thread(const QString &id, std::optional<bool> useMemory = std::nullopt) {
        auto t = store::ChatThread::make();
        t->setId(id);
        t->setTitle(id);
        t->setUseMemory(useMemory);
        context->insert(t);
        return t;
    }
    // Gives each message a time one second earlier than the one before, counted across all threads
    // of the test. What is added last is therefore the oldest.
    void add(const std::shared_ptr<store::ChatThread> &t, const QString &role, const QString &content,
             std::optional<QString> agent = std::nullopt, std::optional<QString> providerType = std::nullopt) {
        auto m = store::ChatMessage::make(text::makeUUIDString(), store::MessageRole::user, content,
                                          store::fromMicroseconds(2'000'000'000'000'000 - (++n) * 1'000'000), providerType,
                                          std::nullopt, std::nullopt, agent);
        // The role passed to make() is just a start value; the raw string replaces it, which lets
        // a test use roles the enum doesn't have, such as "narrator".
        m->setRoleRaw(role);
        m->setThread(t);
        context->insert(m);
    }
    void remember(const QString &text, const QString &threadId, const QString &agent, const QString &category) {
        chat::MemoryStoreRequest r;
        r.text = text;
        r.threadId = threadId;
        // An empty name leaves the memory without an agent, which the context line later shows as
        // "Unknown".
        if (!agent.isEmpty()) r.agentName = agent;
        r.category = category;
        r.importance = 0.5;
        test::await(memory->storeWithDedup(std::move(r), context.get(), {}));
    }
    int n = 0;
};

}  // namespace

TEST_F(TranscriptTest, ConversationSoFarKeepsTheLastFifteenLabelledAndCut) {
    auto t = thread(QStringLiteral("T"));
    // Added newest first: the transcript follows createdAt, not the list.
    for (int i = 19; i >= 0; --i) add(t, QStringLiteral("assistant"), QStringLiteral("turn %1").arg(i), QStringLiteral("Alex"));
    ASSERT_TRUE(context->save());
    QString text = conversationSoFarText(*t);
    // Of turns 0 to 19 the newest 15 are kept, so the text starts at turn 5 and still reads from
    // old to new.
    EXPECT_TRUE(text.startsWith(QStringLiteral("## Conversation So Far\n\n[Alex]: turn 5\n\n[Alex]: turn 6")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("[Alex]: turn 19")));
    EXPECT_EQ(text.count(QStringLiteral("[Alex]")), 15);

    auto u = thread(QStringLiteral("U"));
    // A thread without messages gives the heading alone, not an empty text.
    EXPECT_EQ(conversationSoFarText(*u), QStringLiteral("## Conversation So Far\n\n"));
    // One message for each rule: an unknown role is labelled as the user, an unnamed orchestrator
    // notice is left out, an assistant without a name becomes "Unknown Agent", a given agent name
    // wins over the role, 1001 characters are cut and 1000 are not, and blank text is skipped.
    add(u, QStringLiteral("narrator"), QStringLiteral("odd role"));
    add(u, QStringLiteral("assistant"), QStringLiteral("notice"), std::nullopt, QStringLiteral("orchestrator"));
    add(u, QStringLiteral("assistant"), QStringLiteral("nameless"));
    add(u, QStringLiteral("tool"), QStringLiteral("tool said"), QStringLiteral("Kai"));
    add(u, QStringLiteral("assistant"), QString(1001, u'b'), QStringLiteral("Sam"));
    add(u, QStringLiteral("assistant"), QString(1000, u'a'), QStringLiteral("Sam"));
    add(u, QStringLiteral("assistant"), QStringLiteral(" \n \n"), QStringLiteral("Sam"));
    // Trimmed first and cut afterwards: the leading line break doesn't use up one of the 1000
    // characters that are kept.
    add(u, QStringLiteral("user"), QStringLiteral("\n") + QString(5000, u'u') + QStringLiteral("  "));
    ASSERT_TRUE(context->save());
    // Oldest first: the last added is the oldest.
    EXPECT_EQ(conversationSoFarText(*u),
              QStringLiteral("## Conversation So Far\n\n[Host/User]: ") + QString(1000, u'u') + QStringLiteral("...\n\n[Sam]: ") +
                  QString(1000, u'a') + QStringLiteral("\n\n[Sam]: ") + QString(1000, u'b') +
                  QStringLiteral("...\n\n[Kai]: tool said\n\n[Unknown Agent]: nameless\n\n[Host/User]: odd role"));
}

TEST_F(TranscriptTest, ManyEmptyNewestMessagesStillLeaveFifteenLinesAndEqualTimesKeepListOrder) {
    auto t = thread(QStringLiteral("E"));
    // These 300 blank messages are newer than all the real ones. If they counted towards the
    // fifteen, or if the search looked at a fixed number of newest messages, no line would be
    // left.
    for (int i = 0; i < 300; ++i) add(t, QStringLiteral("assistant"), QStringLiteral("  "), QStringLiteral("Bo"));
    for (int i = 19; i >= 0; --i) add(t, QStringLiteral("assistant"), QStringLiteral("turn %1").arg(i), QStringLiteral("Alex"));
    ASSERT_TRUE(context->save());
    const QString text = conversationSoFarText(*t);
    EXPECT_EQ(text.count(QStringLiteral("[Alex]")), 15);
    EXPECT_TRUE(text.endsWith(QStringLiteral("[Alex]: turn 19")));

    QList<std::shared_ptr<store::ChatMessage>> same;
    // S0 to S2 share one time and S3 and S4 a later one. Asking for four drops S0, the first in
    // the list among the oldest, and the rest keep their list order; a limit above the size gives
    // all five.
    for (int i = 0; i < 5; ++i)
        same.append(store::ChatMessage::make(QStringLiteral("S%1").arg(i), store::MessageRole::user, QString::number(i),
                                             store::fromMicroseconds(i < 3 ? 7 : 9)));
    QStringList order;
    for (const auto &m : newestMessages(same, 4)) order << m->id();
    EXPECT_EQ(order, (QStringList{"S1", "S2", "S3", "S4"}));
    EXPECT_EQ(newestMessages(same, 99).size(), 5);
}

// A prompt's memory lines come from two searches, the agent's own memories and then those of other
// chats. The cases check that a shared hit appears once, and that a chat with memory switched off
// gives none.
TEST_F(TranscriptTest, MemoryContextTakesTheAgentsThenOtherChatsUpToThreeLines) {
    auto here = thread(QStringLiteral("HERE"));
    auto other = thread(QStringLiteral("OTHER"));
    auto off = thread(QStringLiteral("OFF"), false);
    ASSERT_TRUE(context->save());
    remember(QStringLiteral("Zara prefers shipping the launch plan in May"), QStringLiteral("OTHER"), QStringLiteral("Zara"), QStringLiteral("decision"));
    // Fits both the query and the agent, so only the setting of the thread it came from can keep
    // it out.
    remember(QStringLiteral("Zara said the launch plan secret codename is Falcon"), QStringLiteral("OFF"), QStringLiteral("Zara"), QStringLiteral("fact"));
    ASSERT_TRUE(context->save());
    const QString block = test::await(memoryContext(memory, QStringLiteral("launch plan"), QStringLiteral("Zara"), QStringLiteral("HERE")));
    EXPECT_EQ(block, QStringLiteral("- [Decision/Zara] Zara prefers shipping the launch plan in May"))
        << "one line for the memory both searches find; none from a chat with memory off";

    for (const char *note : {"launch plan detail: the venue holds two hundred guests",
                             "launch plan detail: caterers need a deposit by Friday",
                             "launch plan detail: press kits are printed in Berlin"})
        remember(QString::fromUtf8(note), QStringLiteral("OTHER"), QString(), QStringLiteral("project notes"));
    ASSERT_TRUE(context->save());
    const QStringList lines = test::await(memoryContext(memory, QStringLiteral("launch plan detail"), QStringLiteral("Nobody"),
                                                        QStringLiteral("HERE")))
                                  .split(u'\n');
    // No memory belongs to "Nobody", so the first search adds nothing and the second alone fills
    // the block: two lines, although three notes match.
    EXPECT_EQ(lines.size(), 2) << "the other chats give two hits";
    for (const QString &line : lines) EXPECT_TRUE(line.startsWith(QStringLiteral("- [Project Notes/Unknown] launch plan detail: "))) << line.toStdString();
    // Without a memory service the context is simply empty, so a caller need not check for it
    // first.
    EXPECT_EQ(test::await(memoryContext(nullptr, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"))), QString());
}
