#include "adapters/adapterstream.h"
#include "adaptertestsupport.h"

#include <gtest/gtest.h>

using namespace pellix;
using namespace pellix::adapters;
using pellix::test::await;
using pellix::test::collect;

namespace {
LLMEvent text(const char *t) {
    LLMEvent e;
    e.tokenDelta = QString::fromUtf8(t);
    return e;
}
}  // namespace

TEST(EventBatch, EventsReadBeforeAReaderThrowsReachTheConsumerAheadOfTheError) {
    // A reader that throws in the middle of a chunk (a line too long) has events it read and
    // has not put: they are the reply's text so far, and must not be lost with the batch.
    auto stream = startProducer([](EventSender out, std::stop_token) -> QCoro::Task<void> {
        EventBatch batch(out);
        batch.add(text("a"), 10);
        auto putting = batch.put();
        co_await std::move(putting);
        batch.add(text("b"), 10);
        batch.add(text("c"), 10);
        throw URLError(URLErrorKind::badServerResponse);
    });
    const auto got = await(collect(std::move(stream)));
    EXPECT_EQ(got.events, (std::vector<LLMEvent>{text("a"), text("b"), text("c")})) << pellix::test::describe(got.events);
    ASSERT_TRUE(got.error);
    EXPECT_THROW(std::rethrow_exception(got.error), URLError);
}
