// The broadcaster: first values, newest-only listeners, dropped listeners, release, and the
// first-value race (run it under TSan too).
#include "account/broadcaster.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pellix;
using namespace pellix::account;

namespace {

template <class T>
std::optional<T> next(async::AsyncStream<T> &stream) {
    return test::await([](async::AsyncStream<T> &s) -> QCoro::Task<std::optional<T>> { co_return co_await s.next(); }(stream),
                       std::chrono::seconds(10));
}

TEST(Broadcaster, FirstValuesNewestOnlyAndSendsWithoutListeners) {
    Broadcaster<int> b(1);
    auto early = b.stream();
    EXPECT_EQ(next(early), 1);
    b.send(2);
    b.send(3);
    EXPECT_EQ(next(early), 3);  // two before a read: only the newer
    auto late = b.stream();
    EXPECT_EQ(next(late), 3);
    b.send(4);
    EXPECT_EQ(next(late), 4);
    EXPECT_EQ(next(early), 4);
    Broadcaster<int> lonely(0);
    lonely.send(9);
    EXPECT_EQ(lonely.current(), 9);
    EXPECT_EQ(lonely.listenerCount(), 0u);
}

TEST(Broadcaster, AListenerThatStopsIsDroppedAndTheOthersGoOn) {
    Broadcaster<int> b(0);
    auto kept = b.stream();
    EXPECT_EQ(next(kept), 0);
    {
        auto dropped = b.stream();
        EXPECT_EQ(b.listenerCount(), 2u);
    }
    EXPECT_TRUE(test::runUntil([&] { return b.listenerCount() == 1; }));
    b.send(5);
    EXPECT_EQ(next(kept), 5);
}

TEST(Broadcaster, ReleasingItEndsItsListenersStreams) {
    auto b = std::make_unique<Broadcaster<int>>(7);
    auto stream = b->stream();
    EXPECT_EQ(next(stream), 7);
    b.reset();
    EXPECT_EQ(next(stream), std::nullopt);
}

TEST(Broadcaster, AFirstValueIsNeverOlderThanTheLastSendBeforeRegistering) {
    Broadcaster<int> b(0);
    std::atomic<int> returned{0};
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        for (int v = 1; !stop.load(); ++v) {
            b.send(v);
            returned.store(v);
        }
    });
    struct Registered {
        int sentBefore;
        async::AsyncStream<int> stream;
    };
    std::vector<std::thread> registrars;
    std::mutex lock;
    std::vector<Registered> registered;
    for (int t = 0; t < 4; ++t)
        registrars.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const int before = returned.load();
                auto s = b.stream();
                std::lock_guard guard(lock);
                registered.push_back({before, std::move(s)});
            }
        });
    for (auto &t : registrars) t.join();
    stop = true;
    sender.join();
    // Each listener keeps one value: the newest queued, which must be the last value sent
    // (a first value queued after an overtaking send would be left behind instead).
    const int last = returned.load();
    for (auto &r : registered) {
        const auto held = next(r.stream);
        ASSERT_TRUE(held);
        EXPECT_GE(*held, r.sentBefore);
        EXPECT_EQ(*held, last);
    }
}

}  // namespace
