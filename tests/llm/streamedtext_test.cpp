#include "llm/streamedtext.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using pellix::llm::LLMEvent;

LLMEvent piece(const char *text, bool failure = false, bool stop = false) {
    LLMEvent e;
    e.tokenDelta = QString::fromUtf8(text);
    e.isFailureNotice = failure;
    e.isStop = stop;
    return e;
}

pellix::async::AsyncStream<LLMEvent> streamOf(const std::vector<LLMEvent> &events) {
    auto [sender, stream] = pellix::async::AsyncChannel<LLMEvent>::make();
    for (const auto &e : events) sender.send(e);
    sender.finish();
    return std::move(stream);
}

TEST(StreamedText, ReadsToTheEndTheStopOrTheCapAndKeepsNoticesApartWhenAsked) {
    const std::vector<LLMEvent> events{piece("Hel"), piece("lo", false, true), piece(" after")};
    struct Case {
        const char *name;
        pellix::llm::StreamedTextOptions options;
        const char *text;
    };
    const Case table[] = {
        {"to the stop event", {true, false, 0}, "Hello"},
        {"past the stop event", {false, false, 0}, "Hello after"},
        {"to the cap", {false, false, 4}, "Hello"},
    };
    for (const auto &c : table) {
        const auto read = pellix::test::await(pellix::llm::readStreamedText(streamOf(events), {}, c.options));
        EXPECT_EQ(read.text, QString::fromUtf8(c.text)) << c.name;
        EXPECT_FALSE(read.stopped) << c.name;
    }

    const std::vector<LLMEvent> failing{piece("partial "), piece("[Error: refused]", true)};
    auto mixed = pellix::test::await(pellix::llm::readStreamedText(streamOf(failing)));
    EXPECT_EQ(mixed.text, QStringLiteral("partial [Error: refused]"));
    EXPECT_TRUE(mixed.sawFailureNotice);
    pellix::llm::StreamedTextOptions apart;
    apart.keepFailureNoticesApart = true;
    auto kept = pellix::test::await(pellix::llm::readStreamedText(streamOf(failing), {}, apart));
    EXPECT_EQ(kept.text, QStringLiteral("partial "));
    EXPECT_EQ(kept.failureNotice, QStringLiteral("[Error: refused]"));
}

TEST(StreamedText, AStopEndsTheReadAsIncompleteAndAStreamErrorReachesTheCaller) {
    std::stop_source stop;
    auto [open, waiting] = pellix::async::AsyncChannel<LLMEvent>::make();
    open.send(piece("so far"));
    auto reading = pellix::llm::readStreamedText(std::move(waiting), stop.get_token());
    pellix::test::spinFor(std::chrono::milliseconds(20));  // read what came, now waiting for more
    stop.request_stop();
    const auto read = pellix::test::await(std::move(reading));
    EXPECT_TRUE(read.stopped);
    open.finish();

    auto [failing, stream] = pellix::async::AsyncChannel<LLMEvent>::make();
    failing.fail(std::runtime_error("reset"));
    EXPECT_THROW(pellix::test::await(pellix::llm::readStreamedText(std::move(stream))), std::runtime_error);
}

}  // namespace
