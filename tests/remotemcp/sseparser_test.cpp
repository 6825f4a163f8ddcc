/*
 * Feeds byte chunks to the event stream parser and compares the events, the stream's last id and
 * retry, and the limit errors with exact expectations. The parser carries state from one feed to
 * the next: a half line, an open block, the byte count. The order of calls within a test therefore
 * matters, and a new parser is made where earlier input would disturb the result.
 */
#include "remotemcp/mcpsseparser.h"

#include <gtest/gtest.h>

using pellix::remotemcp::MCPSSEError;
using pellix::remotemcp::MCPSSEEvent;
using pellix::remotemcp::MCPSSEFailure;
using pellix::remotemcp::MCPSSEParser;

namespace {
// The defaults are 1 MiB a line, 4 MiB an event and 64 MiB a stream, far more than any test feeds,
// so a limit left at its default is never the one that trips.
MCPSSEParser parser(qint64 line = 1 << 20, qint64 event = 1 << 22, qint64 stream = 1 << 26) {
    return MCPSSEParser(MCPSSEParser::Limits(line, event, stream));
}
// Takes the parser by reference so that a test can first feed bytes that must pass and then go on
// with the same state up to the limit.
MCPSSEError failureOf(MCPSSEParser &p, QByteArrayView bytes) {
    try {
        p.feed(bytes);
    } catch (const MCPSSEFailure &f) {
        return f.error;
    }
    // The recorded failure is what fails the test: the value returned after it only satisfies the
    // return type and may equal the error the caller expects.
    ADD_FAILURE() << "no failure";
    return MCPSSEError::streamTooLarge;
}
MCPSSEEvent message(const QString &data) { return MCPSSEEvent{std::nullopt, QStringLiteral("message"), data, std::nullopt}; }
}  // namespace

TEST(MCPSSEParser, LinesEndAtCrLfLfAndLoneCrAlsoAcrossChunks) {
    struct Case {
        const char *name;
        std::vector<QByteArray> chunks;
        std::vector<MCPSSEEvent> events;
    };
    // In "crlf split" each CR ends its line at once and the LF opening the next chunk is
    // swallowed. Were that LF a line of its own, the blank line after `data: a` would deliver "a"
    // alone. `data : x` names a field with a space in it, which is ignored. The BOM literals are
    // split because `\xBF` followed by `da` would be read as one longer hex escape.
    const std::vector<Case> cases{
        {"crlf", {"data: a\r\ndata: b\r\n\r\n"}, {message("a\nb")}},
        {"crlf split", {"data: a\r", "\ndata: b\r", "\n\r", "\n"}, {message("a\nb")}},
        {"lone cr", {"data: a\rdata: b\r\r"}, {message("a\nb")}},
        {"cr cr dispatches", {"data: x\r\r"}, {message("x")}},
        {"data without colon", {"data\n\n"}, {message("")}},
        {"empty data", {"data:\n\n"}, {message("")}},
        {"two spaces keep one", {"data:  x\n\n"}, {message(" x")}},
        {"empty event name", {"event:\ndata: x\n\n"}, {message("x")}},
        {"named event", {"event: ping\ndata: x\n\n"}, {MCPSSEEvent{std::nullopt, "ping", "x", std::nullopt}}},
        {"comments only", {": hi\n:\n\n"}, {}},
        {"space before colon", {"data : x\n\n"}, {}},
        {"bom on first line", {"\xEF\xBB\xBF" "data: x\n\n"}, {message("x")}},
        {"bom alone is a blank line", {"\xEF\xBB\xBF\ndata: y\n\n"}, {message("y")}},
        {"bom later is part of the name", {"data: a\n\n\xEF\xBB\xBF" "data: b\n\n"}, {message("a")}},
        {"invalid utf8 repaired", {"data: \xFF\n\n"}, {message(QString(QChar(0xFFFD)))}},
        {"unfinished line and event are not delivered", {"data: a\n", "data: b"}, {}},
    };
    for (const auto &c : cases) {
        // A new parser for each case, as a BOM counts only at the start of a stream and the last
        // case leaves a line and a block open.
        auto p = parser();
        std::vector<MCPSSEEvent> got;
        for (const auto &chunk : c.chunks)
            for (auto &e : p.feed(chunk)) got.push_back(e);
        EXPECT_EQ(got, c.events) << c.name;
    }
}

TEST(MCPSSEParser, IdAndRetryFollowTheirRules) {
    auto p = parser();
    // A block without data dispatches nothing but still sets the stream's last id and retry.
    EXPECT_TRUE(p.feed("id: 7\nretry: 10000\n\n").empty());
    EXPECT_EQ(p.lastEventId(), QStringLiteral("7"));
    EXPECT_EQ(p.lastRetryMilliseconds(), 10000);
    auto events = p.feed("data: x\n\n");
    ASSERT_EQ(events.size(), 1u);
    // An event carries only the id and retry of its own block; the 7 and 10000 from the earlier
    // block stay on the parser.
    EXPECT_FALSE(events[0].id);
    EXPECT_FALSE(events[0].retryMilliseconds);

    // The value must be digits only once a single leading space is removed, so `retry:  5` fails
    // on its second space. The last number is one above the qint64 maximum. No blank line follows:
    // a retry counts as soon as its line ends.
    for (const char *bad : {"retry: 10s\n", "retry: -5\n", "retry: +5\n", "retry:  5\n", "retry:\n", "retry: 1.5\n",
                            "retry: 9223372036854775808\n"}) {
        p.feed(bad);
        EXPECT_EQ(p.lastRetryMilliseconds(), 10000) << bad;
    }
    p.feed("retry: 0005\n");
    EXPECT_EQ(p.lastRetryMilliseconds(), 5);
    p.feed("retry: 9223372036854775807\n");
    EXPECT_EQ(p.lastRetryMilliseconds(), std::numeric_limits<qint64>::max());

    // The explicit length of 8 keeps the NUL, where a plain literal would stop after `id: a`. An
    // id with a NUL in it is ignored, so 7 stays.
    p.feed(QByteArray("id: a\0b\n", 8));
    EXPECT_EQ(p.lastEventId(), QStringLiteral("7"));
    events = p.feed("id\ndata: y\n\n");
    ASSERT_EQ(events.size(), 1u);
    // The id is present but empty, which differs from the nullopt of a block with no id line.
    EXPECT_EQ(events[0].id, QString());
    EXPECT_EQ(p.lastEventId(), QString());
    events = p.feed("id: 9\nretry: 3\ndata: z\n\n");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (MCPSSEEvent{QStringLiteral("9"), "message", "z", 3}));
}

TEST(MCPSSEParser, LineLimitIsExact) {
    auto p = parser(4);
    EXPECT_EQ(p.feed("data\n").size(), 0u);  // exactly four bytes
    // The line end is not counted, and a line too long fails before its end arrives: five bytes
    // and no LF are enough.
    EXPECT_EQ(failureOf(p, "data:"), MCPSSEError::lineTooLong);
}

TEST(MCPSSEParser, EventLimitCountsDataBytesPlusOnePerLine) {
    auto p = parser(100, 6);
    EXPECT_EQ(p.feed("data: ab\ndata: c\n\n").size(), 1u);  // 5
    auto q = parser(100, 6);
    EXPECT_EQ(q.feed("data: abc\ndata: d\n\n").size(), 1u);  // (3+1) + (1+1) = 6
    auto r = parser(100, 6);
    EXPECT_EQ(failureOf(r, "data: abc\ndata: de\n"), MCPSSEError::eventTooLarge);  // 7
    // Counted in UTF-8 bytes, not characters.
    auto s = parser(100, 3);
    // Two characters of two bytes each cost 4 + 1 = 5, over the limit of 3; counted as characters
    // they would cost 2 + 1 = 3 and pass.
    EXPECT_EQ(failureOf(s, "data: \xC3\xA9\xC3\xA9\n"), MCPSSEError::eventTooLarge);
}

TEST(MCPSSEParser, StreamLimitIsExactAndSpansFinish) {
    auto p = parser(100, 100, 10);
    EXPECT_NO_THROW(p.feed("data: 1\n\n"));  // 9 bytes
    p.finish();
    EXPECT_NO_THROW(p.feed("\n"));  // byte number 10 is processed
    EXPECT_EQ(failureOf(p, "x"), MCPSSEError::streamTooLarge);

    // A failing call returns none of the events it completed.
    auto q = parser(100, 100, 12);
    EXPECT_EQ(failureOf(q, "data: 1\n\ndata: 2\n\n"), MCPSSEError::streamTooLarge);
}

TEST(MCPSSEParser, FinishDropsTheBlockButKeepsAHalfCrLf) {
    auto p = parser();
    p.feed("id: 4\nevent: x\ndata: a\r");
    p.finish();
    // The id took effect when its line ended, so dropping the block does not undo it.
    EXPECT_EQ(p.lastEventId(), QStringLiteral("4"));
    // The LF completes the CR from before finish(), so it ends no line (and dispatches nothing).
    EXPECT_TRUE(p.feed("\n").empty());
    EXPECT_TRUE(p.feed("\n").empty());  // a blank line now, but the block was dropped
    const auto events = p.feed("data: b\n\n");
    ASSERT_EQ(events.size(), 1u);
    // The plain event shows that the dropped block left neither its type `x` nor its id behind.
    EXPECT_EQ(events[0], message("b"));
}
