/*
 * Tests the search for related past conversations that a thread's first user message sets off.
 * Each test builds a thread, calls searchRelatedContext and checks the queries that reached a fake
 * memory, the results kept, the card's visibility and the number of change callbacks. The search
 * runs as a task on a later turn of the event loop, so a test has to spin the loop before it reads
 * an outcome. The fake's delay leaves a window in which a running search can be cancelled,
 * replaced or lose its owner.
 */
#include "chat/relatedcontextsearch.h"

#include "async/sleep.h"
#include "store/chatthread.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// Answers after a delay (cancellable); the delay lets a test change things meanwhile.
class FakeMemory : public chat::MemorySearching {
public:
    std::vector<chat::MemorySearchQuery> queries;
    std::vector<chat::MemorySearchResult> results;
    std::optional<std::string> failure;
    std::chrono::milliseconds delay = 20ms;
    // Counts searches that waited out their delay, including those that then fail. A cancelled
    // search shows up in queries but not here.
    int finished = 0;

    QCoro::Task<std::vector<chat::MemorySearchResult>> search(chat::MemorySearchQuery query,
                                                              std::stop_token stop) override {
        queries.push_back(query);
        // False means the stop token ended the sleep early. Throwing then makes cancellation reach
        // the code under test as an exception, not as an empty result.
        const bool elapsed = co_await async::sleepFor(delay, stop);
        if (!elapsed) throw std::runtime_error("cancelled");
        ++finished;
        if (failure) throw std::runtime_error(*failure);
        std::vector<chat::MemorySearchResult> answer = results;  // g++ 12 moves from a member here
        co_return answer;
    }
};

// Message i gets the id M followed by i, and only message 0 carries firstContent. A useMemory of
// nullopt leaves the thread without a choice of its own, which the tests below treat as allowing
// the search.
std::shared_ptr<store::ChatThread> makeThread(std::optional<bool> useMemory, const QStringList &roles,
                                              const QString &firstContent = QStringLiteral("hello")) {
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("THREAD-1"));
    thread->setUseMemory(useMemory);
    store::MessageList list;
    for (qsizetype i = 0; i < roles.size(); ++i) {
        auto m = store::ChatMessage::make();
        m->setId(QStringLiteral("M%1").arg(i));
        m->setRoleRaw(roles[i]);
        m->setContent(i == 0 ? firstContent : QStringLiteral("more"));
        list << m;
    }
    thread->setMessages(list);
    return thread;
}

chat::MemorySearchResult result(const QString &content) {
    chat::MemorySearchResult r;
    r.entryId = content;
    r.content = content;
    r.similarity = 0.9;
    return r;
}

struct RelatedSearch : ::testing::Test {
    std::shared_ptr<FakeMemory> memory = std::make_shared<FakeMemory>();
    std::shared_ptr<chat::RelatedContextSearch> search = chat::RelatedContextSearch::make(memory);
    int changes = 0;
    void SetUp() override {
        // Captures the fixture, whose counter must still exist whenever the callback runs.
        search->onChange = [this] { ++changes; };
    }
    // Returns once no task is left or the current one is done, whether it succeeded, failed or was
    // cancelled. A failed ASSERT in here leaves just this helper, so the calling test carries on.
    void settle() {
        ASSERT_TRUE(test::runUntil([&] { return !search->relatedTask() || search->relatedTask()->isDone(); }));
    }
};

TEST_F(RelatedSearch, searchesTheFirstTwoHundredCharactersOutsideThisThread) {
    memory->results = {result(QStringLiteral("likes tea")), result(QStringLiteral("lives in Leeds"))};
    // 500 characters with the change of letter at 300. The expected query is exactly 200 times
    // "a", so a longer cut fails on its length and a cut from the end fails on its letters.
    const QString content = QString(300, QLatin1Char('a')) + QString(200, QLatin1Char('b'));
    auto thread = makeThread(std::nullopt, {QStringLiteral("user")}, content);
    search->searchRelatedContext(*thread);
    EXPECT_TRUE(memory->queries.empty()) << "starts on a later turn";
    settle();
    ASSERT_EQ(memory->queries.size(), 1u);
    chat::MemorySearchQuery expected;
    expected.query = QString(200, QLatin1Char('a'));
    expected.excludingThreadId = QStringLiteral("THREAD-1");
    expected.excludingMemoryOffThreads = true;
    expected.topK = 3;
    EXPECT_EQ(memory->queries[0], expected);
    EXPECT_EQ(search->relatedMemories(), memory->results);
    EXPECT_TRUE(search->isRelatedChatsCardVisible());
    EXPECT_EQ(changes, 1);
}

// The name becomes part of the generated test name, so it may hold only letters, digits and
// underscores.
struct SkipCase {
    const char *name;
    std::optional<bool> useMemory;
    QStringList roles;
};

// Uses WithParamInterface because RelatedSearch already derives from Test; TestWithParam would
// bring in a second Test base.
class Skipped : public RelatedSearch, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(Skipped, noSearchIsMade) {
    // A result is ready, so a search made by mistake would fill the list and show the card.
    memory->results = {result(QStringLiteral("x"))};
    auto thread = makeThread(GetParam().useMemory, GetParam().roles);
    search->searchRelatedContext(*thread);
    // There is no task to wait for. 60 ms is three times the fake's 20 ms delay, enough for a
    // wrongly started search to show itself.
    test::spinFor(60ms);
    EXPECT_TRUE(memory->queries.empty());
    EXPECT_FALSE(search->isRelatedChatsCardVisible());
    EXPECT_TRUE(search->relatedMemories().empty());
}

// Each case breaks one condition. The first three allow memory, so the messages alone must prevent
// the search; memoryOff has a fitting single user message, so the setting alone must prevent it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Skipped,
    ::testing::Values(SkipCase{"emptyThread", true, {}},
                      SkipCase{"secondMessage", true, {QStringLiteral("user"), QStringLiteral("assistant")}},
                      SkipCase{"firstMessageNotUser", true, {QStringLiteral("assistant")}},
                      SkipCase{"memoryOff", false, {QStringLiteral("user")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RelatedSearch, memorySwitchedOffCancelsASearchStillRunning) {
    memory->results = {result(QStringLiteral("x"))};
    memory->delay = 200ms;
    auto thread = makeThread(std::nullopt, {QStringLiteral("user")});
    search->searchRelatedContext(*thread);
    // Copied because the second call below empties relatedTask(), while the test still has to
    // follow the old task to its end.
    const async::TaskHandle running = *search->relatedTask();
    // Waits until the fake has the query, so the cancellation hits a search already under way and
    // not one that has yet to start.
    ASSERT_TRUE(test::runUntil([&] { return !memory->queries.empty(); }));
    thread->setUseMemory(false);
    search->searchRelatedContext(*thread);
    EXPECT_TRUE(running.isCancelled());
    EXPECT_FALSE(search->relatedTask().has_value());
    // The cancelled task has to end before the checks below mean anything; until then a late
    // result could still arrive.
    ASSERT_TRUE(test::runUntil([&] { return running.isDone(); }));
    EXPECT_EQ(memory->finished, 0);
    EXPECT_FALSE(search->isRelatedChatsCardVisible());
    EXPECT_EQ(changes, 0);
}

TEST_F(RelatedSearch, aNewSearchReplacesTheOlder) {
    memory->results = {result(QStringLiteral("x"))};
    memory->delay = 100ms;
    auto thread = makeThread(true, {QStringLiteral("user")});
    search->searchRelatedContext(*thread);
    const async::TaskHandle first = *search->relatedTask();
    search->searchRelatedContext(*thread);
    // The replaced search is cancelled at once, within the second call. Just one search then runs
    // to its end, hence one finished and one change below.
    EXPECT_TRUE(first.isCancelled());
    settle();
    EXPECT_EQ(memory->finished, 1);
    EXPECT_EQ(changes, 1);
}

// The search itself succeeds here, since finished becomes 1. An empty result must not trigger
// onChange, as there is nothing new to show.
TEST_F(RelatedSearch, nothingFoundLeavesTheCardHidden) {
    auto thread = makeThread(true, {QStringLiteral("user")});
    search->searchRelatedContext(*thread);
    settle();
    EXPECT_EQ(memory->finished, 1);
    EXPECT_TRUE(search->relatedMemories().empty());
    EXPECT_FALSE(search->isRelatedChatsCardVisible());
    EXPECT_EQ(changes, 0);
}

// Global because Qt's message handler takes no user data. The handler keeps messages of any
// category, so the single expected line also means nothing else was logged meanwhile.
QStringList *capturedLines = nullptr;
void captureHandler(QtMsgType, const QMessageLogContext &, const QString &message) {
    if (capturedLines) capturedLines->append(message);
}

TEST_F(RelatedSearch, aFailingSearchLogsOneLineAndChangesNothing) {
    memory->failure = "embedding failed";
    QStringList lines;
    capturedLines = &lines;
    const auto previous = qInstallMessageHandler(captureHandler);
    auto thread = makeThread(true, {QStringLiteral("user")});
    search->searchRelatedContext(*thread);
    settle();
    // The handler is restored before the pointer is cleared and before lines goes out of scope, so
    // no later message is written to a dead list.
    qInstallMessageHandler(previous);
    capturedLines = nullptr;
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Failed to search related context: embedding failed")));
    EXPECT_FALSE(search->isRelatedChatsCardVisible());
    EXPECT_EQ(changes, 0);
}

TEST_F(RelatedSearch, resultsOfASearchCancelledByItsOwnerAreDropped) {
    memory->results = {result(QStringLiteral("x"))};
    memory->delay = 100ms;
    auto thread = makeThread(true, {QStringLiteral("user")});
    search->searchRelatedContext(*thread);
    const async::TaskHandle running = *search->relatedTask();
    // Cancels through the owner, which stays alive. The search has not had a turn of the loop yet,
    // so this covers a cancellation before the fake is reached.
    search->cancel();
    ASSERT_TRUE(test::runUntil([&] { return running.isDone(); }));
    EXPECT_FALSE(search->isRelatedChatsCardVisible());
    EXPECT_TRUE(search->relatedMemories().empty());
}

TEST_F(RelatedSearch, theOwnerGoingAwayMidSearchIsHarmless) {
    memory->results = {result(QStringLiteral("x"))};
    memory->delay = 50ms;
    auto thread = makeThread(true, {QStringLiteral("user")});
    search->searchRelatedContext(*thread);
    const async::TaskHandle running = *search->relatedTask();
    ASSERT_TRUE(test::runUntil([&] { return !memory->queries.empty(); }));
    // Drops the fixture's reference while the fake is sleeping. The copied handle still allows
    // waiting for the task, and a callback after this point would show up in changes.
    search.reset();
    ASSERT_TRUE(test::runUntil([&] { return running.isDone(); }));
    EXPECT_EQ(changes, 0);
}

}  // namespace
