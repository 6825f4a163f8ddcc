/*
 * Checks the channel between senders and one consuming stream: order, the ways it can end, waiting
 * for room, and what is freed when the consumer goes. Producers run either on a std::thread or as
 * coroutines on the test's own thread; the latter start at the call and run until they first have
 * to wait. From then on they move only while the test spins or awaits, which is why many checks
 * follow a spinFor or runUntil. Consumers that take the stream by value end its life with their
 * own, while those that take a reference leave it, and any batch it has already taken, to the
 * test.
 */
#include "async/asyncchannel.h"
#include "async/taskhandle.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace pellix::async;
using namespace std::chrono_literals;

namespace {
// Gathers values until next() answers nothing, which is the normal end. A channel that ends in an
// error throws out of next() and so out of here, and the values gathered so far are lost with it.
QCoro::Task<std::vector<int>> collect(AsyncStream<int> stream) {
    std::vector<int> out;
    while (true) {
        auto v = co_await stream.next();
        if (!v) break;
        out.push_back(*v);
    }
    co_return out;
}
}  // namespace

TEST(AsyncChannel, OrderIsKeptAcrossThreads) {
    auto [tx, rx] = AsyncChannel<int>::make();
    constexpr int n = 20000;
    // The thread gets its own copy of the sender. The test's tx stays alive, so it is finish()
    // that ends the channel and lets collect() return.
    std::thread producer([tx = tx] {
        for (int i = 0; i < n; ++i) tx.send(i);
        tx.finish();
    });
    auto values = pellix::test::await(collect(std::move(rx)));
    producer.join();
    ASSERT_EQ(values.size(), size_t(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(values[i], i);
}

TEST(AsyncChannel, ConsumerResumesOnItsOwnThread) {
    auto [tx, rx] = AsyncChannel<int>::make();
    QThread *seenOn = nullptr;
    auto consume = [&seenOn](AsyncStream<int> s) -> QCoro::Task<void> {
        co_await s.next();
        seenOn = QThread::currentThread();
    };
    std::thread producer([tx = tx] {
        // Gives the consumer time to suspend in next() first, so that the send from this thread is
        // what wakes it.
        std::this_thread::sleep_for(20ms);
        tx.send(1);
    });
    pellix::test::await(consume(std::move(rx)));
    producer.join();
    EXPECT_EQ(seenOn, QCoreApplication::instance()->thread());
}

TEST(AsyncChannel, ErrorEndRethrowsAtTheConsumerAfterTheQueuedValues) {
    auto [tx, rx] = AsyncChannel<int>::make();
    tx.send(1);
    tx.send(2);
    // Ends the channel with the two values still queued. They must come out before the throw, so
    // the consumer returns both what it got and the error text.
    tx.fail(std::runtime_error("stream broke"));
    EXPECT_FALSE(tx.send(3)) << "nothing is accepted after the end";

    auto consume = [](AsyncStream<int> s) -> QCoro::Task<std::pair<std::vector<int>, std::string>> {
        std::vector<int> got;
        std::string error;
        try {
            while (true) {
                auto v = co_await s.next();
                if (!v) break;
                got.push_back(*v);
            }
        } catch (const std::runtime_error &e) {
            error = e.what();
        }
        co_return std::make_pair(got, error);
    };
    auto [got, error] = pellix::test::await(consume(std::move(rx)));
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    EXPECT_EQ(error, "stream broke");
}

TEST(AsyncChannel, DroppingTheConsumerStopsTheProducerThread) {
    auto [tx, rx] = AsyncChannel<int>::make();
    std::atomic<bool> producerSawStop{false};
    std::atomic<int> sent{0};
    // The loop can leave by the stop token or by a refused send, whichever it meets first; both
    // follow from the consumer going away.
    std::thread producer([tx = tx, &producerSawStop, &sent] {
        auto token = tx.stopToken();
        while (!token.stop_requested()) {
            if (!tx.send(sent.load())) break;
            ++sent;
            std::this_thread::sleep_for(1ms);
        }
        producerSawStop = true;
    });
    {
        AsyncStream<int> consumer = std::move(rx);
        // Borrows the stream: taken by value it would be dropped as soon as this coroutine ended,
        // and not at the closing brace below. The first value is 0, as sent is raised only after a
        // send is accepted.
        auto firstOne = [](AsyncStream<int> &s) -> QCoro::Task<std::optional<int>> { co_return co_await s.next(); };
        EXPECT_EQ(pellix::test::await(firstOne(consumer)), 0);
    }  // consumer dropped here
    producer.join();  // would hang if the producer were not told
    EXPECT_TRUE(producerSawStop.load());
    EXPECT_TRUE(tx.consumerGone());
    EXPECT_FALSE(tx.send(99));
}

TEST(AsyncChannel, ProducerGoneWithoutFinishingIsAnErrorNotANormalEnd) {
    auto [tx, rx] = AsyncChannel<int>::make();
    {
        // Moving tx leaves this as the one live sender, so the end of the block drops the last of
        // them without finish() or fail().
        auto sender = std::move(tx);
        sender.send(5);
    }
    auto consume = [](AsyncStream<int> s) -> QCoro::Task<bool> {
        try {
            while (true) {
                const auto v = co_await s.next();
                if (!v) break;
            }
        } catch (const ChannelAbandoned &) {
            // Reached after the queued 5 has been handed out. A normal end would leave the loop
            // and answer false.
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(pellix::test::await(consume(std::move(rx))));
}

TEST(AsyncChannel, CopiesOfTheSenderKeepTheChannelOpenUntilOneFinishes) {
    auto [tx, rx] = AsyncChannel<int>::make();
    auto copy = tx;
    { auto gone = std::move(tx); }
    // The original sender is already destroyed here; the copy alone keeps the channel usable, and
    // its finish() gives collect() a normal end.
    copy.send(1);
    copy.finish();
    EXPECT_EQ(pellix::test::await(collect(std::move(rx))), (std::vector<int>{1}));
}

namespace {
// The caller must know that n values will come: the result of next() is dereferenced unchecked.
// The stream is borrowed, so a batch taken by one call is carried on by the next.
QCoro::Task<std::vector<int>> take(AsyncStream<int> &s, int n) {
    std::vector<int> got;
    for (int i = 0; i < n; ++i) {
        const auto v = co_await s.next();
        got.push_back(*v);
    }
    co_return got;
}
}  // namespace

TEST(AsyncChannel, BoundedPutWaitsUntilTheConsumerHasHandedOutItsBatch) {
    auto [tx, rx] = AsyncChannel<int>::make({4});
    int delivered = 0;
    std::vector<bool> answers;
    // A coroutine lambda reads its captures through the lambda object, so it is kept in a named
    // variable that outlives the suspended producer.
    auto produce = [&](AsyncSender<int> out) -> QCoro::Task<void> {
        for (int i = 0; i < 10; ++i) {
            const bool accepted = co_await out.put(i);
            answers.push_back(accepted);
            // Counts puts that have returned, not values queued: while put(3) waits its value is
            // already in the channel, yet delivered is 3.
            ++delivered;
        }
        out.finish();
    };
    auto producer = produce(tx);
    pellix::test::spinFor(30ms);
    EXPECT_EQ(delivered, 3) << "the fourth value fills the channel and waits";

    // The first next() takes all four; they count until the consumer comes back for more.
    EXPECT_EQ(pellix::test::await(take(rx, 1)), (std::vector<int>{0}));
    for (int i = 100; i < 103; ++i) tx.send(i);  // send() never waits: the backlog is now 7
    pellix::test::spinFor(20ms);
    EXPECT_EQ(delivered, 3);
    EXPECT_EQ(pellix::test::await(take(rx, 3)), (std::vector<int>{1, 2, 3}));
    pellix::test::spinFor(20ms);
    EXPECT_EQ(delivered, 3) << "the batch is handed out, but the consumer has not come back";

    // Back for more: three queued since is above half, so the producer still waits.
    EXPECT_EQ(pellix::test::await(take(rx, 1)), (std::vector<int>{100}));
    pellix::test::spinFor(20ms);
    EXPECT_EQ(delivered, 3);
    // Uses up the second batch. When collect() then asks for more, the backlog falls from 3 to 0,
    // under half of 4, and the producer goes on with 4.
    EXPECT_EQ(pellix::test::await(take(rx, 2)), (std::vector<int>{101, 102}));

    EXPECT_EQ(pellix::test::await(collect(std::move(rx))), (std::vector<int>{4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(delivered, 10);
    // The put that had to wait also answers true, since its consumer was still there when room
    // came.
    EXPECT_EQ(answers, std::vector<bool>(10, true));
}

TEST(AsyncChannel, StopDrainAndDropInTheMiddleOfABatch) {
    {
        // A stop cuts only the wait: what was taken is still handed out, then nothing.
        auto [tx, rx] = AsyncChannel<int>::make();
        for (int i = 1; i <= 3; ++i) tx.send(i);
        std::stop_source stop;
        auto consume = [&](AsyncStream<int> &s) -> QCoro::Task<std::vector<int>> {
            std::vector<int> got;
            const auto v = co_await s.next(stop.get_token());
            got.push_back(*v);
            stop.request_stop();
            // Queued after the stop was requested and still delivered: a stopped next() gives up
            // only when it would have to wait. The channel was not finished, so the empty answer
            // that ends the loop comes from the stop.
            tx.send(4);
            while (true) {
                auto v = co_await s.next(stop.get_token());
                if (!v) break;
                got.push_back(*v);
            }
            co_return got;
        };
        EXPECT_EQ(pellix::test::await(consume(rx)), (std::vector<int>{1, 2, 3, 4}));
        auto afterStop = [&](AsyncStream<int> &s) -> QCoro::Task<std::optional<int>> {
            co_return co_await s.next(stop.get_token());
        };
        EXPECT_EQ(pellix::test::await(afterStop(rx)), std::nullopt) << "a stopped wait answers nothing";
    }
    {
        // drainReady gives the rest of the batch before what was queued since.
        auto [tx, rx] = AsyncChannel<int>::make({8});
        for (int i = 1; i <= 3; ++i) tx.send(i);
        EXPECT_EQ(pellix::test::await(take(rx, 1)), (std::vector<int>{1}));
        tx.send(4);
        // Nothing is awaited here: 2 and 3 are left from the batch taken by the first next(), and
        // 4 was queued behind them. The channel stays usable afterwards, as the 5 shows.
        EXPECT_EQ(rx.drainReady(), (std::vector<int>{2, 3, 4}));
        tx.send(5);
        tx.finish();
        EXPECT_EQ(pellix::test::await(collect(std::move(rx))), (std::vector<int>{5}));
    }
    {
        // Dropping the stream mid-batch frees the values not handed out and tells the
        // producer waiting for room.
        auto [tx, rx] = AsyncChannel<std::shared_ptr<int>>::make({2});
        auto value = std::make_shared<int>(7);
        // Empty while the second put still waits, so the test can tell waiting from a refusal.
        std::optional<bool> answer;
        auto produce = [&](AsyncSender<std::shared_ptr<int>> out) -> QCoro::Task<void> {
            co_await out.put(value);
            answer = co_await out.put(value);
        };
        auto producer = produce(tx);
        pellix::test::spinFor(20ms);
        EXPECT_FALSE(answer.has_value()) << "the second value fills the channel";
        auto first = [](AsyncStream<std::shared_ptr<int>> &s) -> QCoro::Task<bool> {
            const auto v = co_await s.next();
            co_return bool(v);
        };
        EXPECT_TRUE(pellix::test::await(first(rx)));
        // The test's own pointer and the undelivered one make two; the copy handed out died with
        // the coroutine above.
        EXPECT_EQ(value.use_count(), 2) << "one copy left in the batch";
        { auto gone = std::move(rx); }
        EXPECT_EQ(value.use_count(), 1);
        EXPECT_TRUE(pellix::test::runUntil([&] { return answer.has_value(); }, 2s));
        // The second value had been queued, but its put still answers false because the consumer
        // left during the wait.
        EXPECT_EQ(answer, false);
    }
}

TEST(AsyncChannel, AWaitingProducerLearnsThatTheConsumerWentAway) {
    auto [tx, rx] = AsyncChannel<int>::make({2});
    std::optional<bool> lastAnswer;
    // With a capacity of 2 the first put returns and the second waits. lastAnswer is set only
    // after the loop, so it having a value means that a put was refused.
    auto produce = [&](AsyncSender<int> out) -> QCoro::Task<void> {
        while (true) {
            int value = 1;
            const bool accepted = co_await out.put(std::move(value));
            if (!accepted) break;
        }
        lastAnswer = false;
    };
    auto producer = produce(tx);
    pellix::test::spinFor(20ms);
    EXPECT_FALSE(lastAnswer.has_value()) << "the producer waits for room";
    { auto gone = std::move(rx); }
    EXPECT_TRUE(pellix::test::runUntil([&] { return lastAnswer.has_value(); }, 2s));
}

TEST(AsyncChannel, AProducerThatNeverWaitsStillLetsItsLoopRun) {
    // Room enough never to fill: only the time slice makes the producer step aside.
    auto [tx, rx] = AsyncChannel<int>::make({std::numeric_limits<qint64>::max(), nullptr, 4ms});
    bool loopRan = false;
    int putsBeforeLoopRan = -1;
    // Fires only from the event loop, and the producer runs on the same thread, so loopRan can
    // change only if a put gives the loop a turn.
    QTimer::singleShot(0, [&] { loopRan = true; });
    auto produce = [&](AsyncSender<int> out) -> QCoro::Task<void> {
        // The upper bound lets the test fail, not hang, if put() never steps aside; the last index
        // would then be 49,999,999.
        for (int i = 0; i < 50'000'000 && !loopRan; ++i) {
            co_await out.put(i);
            putsBeforeLoopRan = i;
        }
        out.finish();
    };
    auto producer = produce(tx);
    ASSERT_TRUE(pellix::test::runUntil([&] { return loopRan; }, 5s));
    EXPECT_LT(putsBeforeLoopRan, 50'000'000 - 1) << "the producer ran to its end before the loop got a turn";
    rx.drainReady();
}

TEST(AsyncChannel, PutAllQueuesInOrderAllOrNone) {
    {
        // Between single values, in order; the vector comes back empty for reuse.
        auto [tx, rx] = AsyncChannel<int>::make({100});
        std::vector<int> batch{2, 3, 4};
        auto produce = [&](AsyncSender<int> out) -> QCoro::Task<std::vector<bool>> {
            std::vector<bool> answers;
            int first = 1;
            const bool one = co_await out.put(std::move(first));
            answers.push_back(one);
            const bool all = co_await out.putAll(batch);
            answers.push_back(all);
            int last = 5;
            const bool five = co_await out.put(std::move(last));
            answers.push_back(five);
            std::vector<int> more{6, 7};
            // sendAll is the form without a wait, and its values keep their place behind the 5.
            // The empty batch after it queues nothing and still answers true.
            answers.push_back(out.sendAll(more));
            std::vector<int> none;
            const bool nothing = co_await out.putAll(none);
            answers.push_back(nothing);
            out.finish();
            co_return answers;
        };
        // The producer can run to its end before anything is read, as seven values fit well within
        // the room for 100.
        EXPECT_EQ(pellix::test::await(produce(tx)), std::vector<bool>(5, true));
        EXPECT_TRUE(batch.empty());
        EXPECT_EQ(pellix::test::await(collect(std::move(rx))), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    }
    {
        // Into a finished channel nothing goes, and the values are let go.
        auto [tx, rx] = AsyncChannel<std::shared_ptr<int>>::make({100});
        auto value = std::make_shared<int>(1);
        tx.send(value);
        tx.finish();
        // Brings the count to four: value, the one queued before the end, and these two. The
        // refused calls must let both go, which leaves the two checked below.
        std::vector<std::shared_ptr<int>> batch{value, value};
        auto late = [&](AsyncSender<std::shared_ptr<int>> out) -> QCoro::Task<bool> { co_return co_await out.putAll(batch); };
        EXPECT_FALSE(pellix::test::await(late(tx)));
        EXPECT_FALSE(tx.sendAll(batch));
        EXPECT_TRUE(batch.empty());
        EXPECT_EQ(value.use_count(), 2) << "only the value sent before the end is held";
        auto drained = [](AsyncStream<std::shared_ptr<int>> s) -> QCoro::Task<int> {
            int n = 0;
            while (true) {
                const auto v = co_await s.next();
                if (!v) break;
                ++n;
            }
            co_return n;
        };
        // The end does not discard what was queued before it: the single early value still
        // arrives, then the normal end.
        EXPECT_EQ(pellix::test::await(drained(std::move(rx))), 1);
    }
}

TEST(AsyncChannel, PutAllPastTheCapacityWaitsAndADroppedConsumerFreesTheRest) {
    auto [tx, rx] = AsyncChannel<std::shared_ptr<int>>::make({4});
    auto value = std::make_shared<int>(7);
    std::vector<std::optional<bool>> answers(2);
    auto produce = [&](AsyncSender<std::shared_ptr<int>> out) -> QCoro::Task<void> {
        std::vector<std::shared_ptr<int>> batch(6, value);
        answers[0] = co_await out.putAll(batch);
        // Runs only once the first putAll has returned. By then the consumer is gone, so these
        // three are refused and freed too, and the count falls back to one.
        batch.assign(3, value);
        answers[1] = co_await out.putAll(batch);
    };
    auto producer = produce(tx);
    pellix::test::spinFor(20ms);
    EXPECT_FALSE(answers[0].has_value()) << "six values fill a channel of four: the producer waits for room";
    // The test's pointer plus six in the channel. The capacity decides when the producer waits,
    // not how much of a batch is taken, so a batch is not split.
    EXPECT_EQ(value.use_count(), 7) << "but all six were queued";

    // The consumer takes the six, hands out two and goes: the four left are freed, and the
    // producer, let go, finds its next batch refused.
    auto two = [](AsyncStream<std::shared_ptr<int>> &s) -> QCoro::Task<int> {
        int n = 0;
        for (int i = 0; i < 2; ++i) {
            const auto v = co_await s.next();
            n += bool(v);
        }
        co_return n;
    };
    EXPECT_EQ(pellix::test::await(two(rx)), 2);
    { auto gone = std::move(rx); }
    // The second answer is written last, so waiting for it covers the first as well.
    EXPECT_TRUE(pellix::test::runUntil([&] { return answers[1].has_value(); }, 2s));
    EXPECT_EQ(answers[0], false) << "the wait for room ends with the consumer gone";
    EXPECT_EQ(answers[1], false);
    EXPECT_EQ(value.use_count(), 1);
}

TEST(AsyncChannel, AProducerOnTheConsumersThreadHandsOverBeforeTheBacklogGrows) {
    // Room for 800 and no time slice to speak of: only the hand-off keeps what the waiting
    // consumer is given at a time near an eighth of the room.
    auto [tx, rx] = AsyncChannel<int>::make({800, nullptr, std::chrono::hours(1)});
    int put = 0;
    auto produce = [&](AsyncSender<int> out) -> QCoro::Task<void> {
        for (int i = 0; i < 5000; ++i) {
            co_await out.put(i);
            ++put;
        }
        out.finish();
    };
    auto consume = [&](AsyncStream<int> s) -> QCoro::Task<std::pair<int, int>> {
        int ahead = 0, n = 0;
        while (true) {
            auto v = co_await s.next();
            if (!v) break;
            // Values start at 0 and rise by one, so the running count is also the next value
            // expected; this checks the order and counts in one step.
            EXPECT_EQ(*v, n++);
            // Counts the puts that have returned beyond the values the consumer has received. A
            // producer that ran until the channel was full could get almost 800 ahead; an eighth
            // of the room is 100, and the check below allows one more.
            ahead = std::max(ahead, put - n);
        }
        co_return std::make_pair(n, ahead);
    };
    auto consumer = consume(std::move(rx));  // waits before the producer starts
    auto producer = produce(tx);
    const auto [n, ahead] = pellix::test::await(std::move(consumer));
    EXPECT_EQ(n, 5000);
    EXPECT_LE(ahead, 101) << "the producer ran on while its consumer waited to be resumed";
}
