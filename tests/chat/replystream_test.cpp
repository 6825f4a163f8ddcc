/*
 * Tests the state machine that turns a model's stream of events into a growing chat message.
 * Events go through handle, which splits visible text from thinking, gathers tool calls, counts
 * and images, and writes to a target now and then; endPass writes what is left. A reply may take
 * several passes, each opened by beginPass, with some state carried over and some reset. Time
 * comes from a test clock, so refresh and speed rules are checked to the millisecond. Failure,
 * interruption and the size cap are reported by the caller between the last event and endPass.
 */
#include "chat/replystream.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <memory>
#include <vector>

using namespace pellix;
using namespace std::chrono_literals;
using chat::ReplyStreamState;
using chat::StreamingMessage;

namespace {

// The view model's side: records every write.
class RecordingTarget final : public chat::ReplyStreamTarget {
public:
    std::optional<StreamingMessage> message = StreamingMessage{QStringLiteral("M1")};
    std::vector<StreamingMessage> writes;
    std::vector<double> speeds;
    qint64 tokenCount = 0;
    std::optional<qint64> startMs;

    const std::optional<StreamingMessage> &streamingMessage() const override { return message; }
    // Whole-message writes and in-place edits both add a copy to writes, so its size is the number
    // of updates a view would have seen.
    void setStreamingMessage(const StreamingMessage &m) override {
        writes.push_back(m);
        message = m;
    }
    // Points into message itself: an edit through it is visible at once, but is recorded only when
    // streamingMessageChanged follows. Null tells the code under test that there is no message to
    // edit.
    StreamingMessage *editableStreamingMessage() override { return message ? &*message : nullptr; }
    // Dereferences message, so it may be called only while one is set.
    void streamingMessageChanged() override { writes.push_back(*message); }
    void setTokensPerSecond(double speed) override { speeds.push_back(speed); }
    void setStreamTokenCount(qint64 count) override { tokenCount = count; }
    qint64 streamTokenCount() const override { return tokenCount; }
    std::optional<qint64> streamStartTimeMs() const override { return startMs; }
};

llm::LLMEvent text(const QString &delta, bool stop = false) {
    llm::LLMEvent e;
    e.tokenDelta = delta;
    e.isStop = stop;
    return e;
}

class ReplyStreamTest : public ::testing::Test {
protected:
    // Shared with state and moved by feed alone. It must be declared before state, as members are
    // initialised in declaration order and state takes the clock.
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    RecordingTarget target;
    ReplyStreamState state{clock};

    void SetUp() override {
        target.startMs = clock->nowMs();
        state.beginPass();
    }
    // The clock moves before the event is handled, so "after" is the gap in front of this event.
    // With the default of 0 ms no interval passes.
    ReplyStreamState::Step feed(const llm::LLMEvent &e, std::chrono::milliseconds after = 0ms) {
        clock->advance(after);
        return state.handle(e, target);
    }
};

// ---- The think-tag splitter.

struct SplitCase {
    const char *name;
    std::vector<QString> deltas;
    QString visible;
    QString thinking;
};

class ReplyStreamSplitTest : public ReplyStreamTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ReplyStreamSplitTest, SplitsVisibleTextFromThinking) {
    const SplitCase &c = GetParam();
    // Fed without time passing, so no refresh falls due; the content checked at the end is what
    // endPass wrote.
    for (const QString &d : c.deltas) feed(text(d));
    state.endPass(target);
    EXPECT_EQ(state.passText(), c.visible);
    EXPECT_EQ(state.thinkingText(), c.thinking);
    ASSERT_TRUE(target.message);
    EXPECT_EQ(target.message->content, c.visible);
}

// Held-back characters go to whichever side the splitter is on when the pass ends: "a <" stays
// visible, while "</thi" inside a block ends up as thinking. Blocks do not nest, so in
// "<think>a<think>b</think>c" the first closing tag ends the block and the inner opening tag is
// kept as thinking. In "a<" followed by "<think>b" the first "<" is released as text because the
// second one starts the real tag. "Hello  world" keeps the spaces from both sides of the removed
// block.
INSTANTIATE_TEST_SUITE_P(
    ReplyStream, ReplyStreamSplitTest,
    ::testing::Values(
        SplitCase{"TagsSplitAcrossThreeDeltas", {"Hello <thi", "nk>deep</th", "ink> world"}, "Hello  world", "deep"},
        SplitCase{"LoneLessThanFlushedAtEnd", {"a <"}, "a <", ""},
        SplitCase{"UnclosedBlockKeepsPartialCloseAsThinking", {"x<think>inner</thi"}, "x", "inner</thi"},
        SplitCase{"CloseTagOutsideIsText", {"</think>plain"}, "</think>plain", ""},
        SplitCase{"OpenTagInsideIsThinking", {"<think>a<think>b</think>c"}, "c", "a<think>b"},
        SplitCase{"CaseSensitive", {"<Think>x</THINK>"}, "<Think>x</THINK>", ""},
        SplitCase{"OneCharacterPerDelta", {"<", "t", "h", "i", "n", "k", ">", "z", "<", "/", "t", "hink", ">", "!"},
                  "!", "z"},
        SplitCase{"PartialThatFailsIsReleased", {"<thin", "x"}, "<thinx", ""},
        SplitCase{"DoubleLessThan", {"a<", "<think>b"}, "a<", "b"},
        SplitCase{"EmptyBlock", {"<think></think>"}, "", ""},
        SplitCase{"SurrogatePairsAroundTags", {u8"😀<thi", u8"nk>😀</think", u8">é"}, u8"😀é", u8"😀"},
        SplitCase{"TwoBlocksInOneDelta", {"a<think>1</think>b<think>2</think>c"}, "abc", "12"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReplyStreamTest, ThreeDeltaExampleTurnsThinkingOnAtOnceAndOffAtTheNextVisibleRefresh) {
    feed(text("Hello <thi"), 10ms);
    EXPECT_FALSE(target.message->isThinking);
    EXPECT_EQ(state.passText(), "Hello ");

    feed(text("nk>deep</th"), 10ms);
    EXPECT_TRUE(target.message->isThinking);  // written at once, before any refresh
    EXPECT_EQ(target.message->content, "");   // no refresh yet
    EXPECT_EQ(state.thinkingText(), "deep");

    // This event comes 220 ms into the pass and so brings the first refresh. It closes the block
    // and shows " world", which together turn thinking off.
    feed(text("ink> world"), 200ms);
    EXPECT_FALSE(target.message->isThinking);
    EXPECT_EQ(target.message->content, "Hello  world");
    EXPECT_EQ(target.message->thinkingContent, "deep");
    EXPECT_EQ(target.tokenCount, 2);  // the first and the third delta showed text
}

// Thinking goes off when three things meet: the splitter is outside a block, the event showed
// visible text, and a refresh is due. Each step below lacks one of them until "d", which arrives
// 210 ms after the last refresh. The text "c" is not lost meanwhile; it waits in the pass text.
TEST_F(ReplyStreamTest, RefreshInsideABlockOrWithoutVisibleTextKeepsThinkingOn) {
    feed(text("<think>a"), 200ms);
    EXPECT_TRUE(target.message->isThinking);
    EXPECT_EQ(target.message->thinkingContent, "a");
    feed(text("b</think>"), 200ms);  // closed, but this event showed nothing
    EXPECT_TRUE(target.message->isThinking);
    EXPECT_EQ(target.message->thinkingContent, "ab");
    feed(text("c"), 10ms);  // visible, but no refresh
    EXPECT_TRUE(target.message->isThinking);
    feed(text("d"), 200ms);
    EXPECT_FALSE(target.message->isThinking);
    EXPECT_EQ(target.message->thinkingContent, "ab");
    state.endPass(target);
    EXPECT_EQ(target.message->content, "cd");
}

TEST_F(ReplyStreamTest, HoldsBackOnlyAPartialTagOfAtMostSevenCharacters) {
    // The "<" could begin a tag, so it is withheld until the next delta decides. Followed by "abc"
    // it cannot be one and comes out in front of them.
    feed(text("a <"));
    EXPECT_EQ(state.passText(), "a ");
    feed(text("abc<think"));
    EXPECT_EQ(state.passText(), "a <abc");  // "<" released, "<think" held
    feed(text(">x</think"));
    EXPECT_EQ(state.thinkingText(), "x");  // all seven of "</think" held
    // The end of the pass settles the held characters. The block is still open, so "</think" goes
    // to the thinking and the visible text stays as it was.
    state.endPass(target);
    EXPECT_EQ(state.thinkingText(), "x</think");
    EXPECT_EQ(state.passText(), "a <abc");
}

TEST_F(ReplyStreamTest, InsideFlagAndThinkingCarryOverPasses) {
    feed(text("<think>abc"));
    state.endPass(target);
    // The caller's step between passes: the finished pass is moved to the reply text and then
    // cleared. The message shows reply text followed by pass text, so skipping the clear would
    // show a pass twice.
    state.replyText() += state.passText();
    state.clearPassText();
    state.beginPass();
    // Starts inside the block opened in the previous pass, since beginPass resets neither the
    // inside flag nor the thinking. So "def" joins "abc" and only "ghi" is visible.
    feed(text("def</think>ghi"), 200ms);
    EXPECT_EQ(state.thinkingText(), "abcdef");
    EXPECT_EQ(state.passText(), "ghi");
    EXPECT_EQ(target.message->content, "ghi");
}

TEST_F(ReplyStreamTest, ReplyTextPrecedesPassTextInTheMessage) {
    state.replyText() = QStringLiteral("earlier\n\n*[Calling tool: t]*\n");
    feed(text("now"), 200ms);
    EXPECT_EQ(target.message->content, "earlier\n\n*[Calling tool: t]*\nnow");
    state.endPass(target);
    EXPECT_EQ(target.message->content, "earlier\n\n*[Calling tool: t]*\nnow");
}

TEST_F(ReplyStreamTest, ThinkingDeltaGoesToThinkingAndTurnsThinkingOn) {
    llm::LLMEvent empty;
    // An empty thinking delta must count as none; otherwise it would switch the message to
    // thinking with nothing to show.
    empty.extra().thinkingDelta = QString();
    feed(empty);
    EXPECT_FALSE(target.message->isThinking);
    EXPECT_TRUE(target.writes.empty());

    llm::LLMEvent e;
    e.extra().thinkingDelta = QStringLiteral("ponder");
    feed(e);
    EXPECT_TRUE(target.message->isThinking);
    EXPECT_EQ(state.thinkingText(), "ponder");
    feed(e);
    EXPECT_EQ(target.writes.size(), 1u);  // already on: not written again
    // Thinking deltas do not count as tokens; the counter follows events that showed text.
    EXPECT_EQ(target.tokenCount, 0);
}

// ---- Retry notices, stop, counts.

TEST_F(ReplyStreamTest, RetryNoticeShortCircuitsTheEventAndClearsAtTheNextRefresh) {
    // Carries text, a stop flag and a prompt count as well, so anything handled beyond the notice
    // would show up in one of the checks below.
    llm::LLMEvent e = text("lost", true);
    e.extra().retryNotice = llm::RetryNotice{1, 3, 2.0, QStringLiteral("Server busy")};
    e.extra().promptTokens = 7;
    EXPECT_EQ(feed(e, 500ms), ReplyStreamState::Step::next);  // not even isStop counts
    EXPECT_EQ(target.message->retryNotice, e.retryNotice()->message());
    EXPECT_EQ(state.passText(), "");
    EXPECT_EQ(target.message->promptTokens, std::nullopt);
    EXPECT_EQ(target.tokenCount, 0);
    EXPECT_TRUE(target.speeds.empty());  // no refresh on that event

    // No time is added here. The 500 ms before the notice still count because that event did not
    // refresh, so this one does and clears the notice.
    feed(text("a"));  // more than the interval since the last refresh
    EXPECT_EQ(target.message->retryNotice, std::nullopt);
    EXPECT_EQ(target.message->content, "a");
}

TEST_F(ReplyStreamTest, StopEventUsesItsText) {
    EXPECT_EQ(feed(text("a")), ReplyStreamState::Step::next);
    // The step tells the caller to end the pass, but the event's own "b" has been taken in first.
    EXPECT_EQ(feed(text("b", true)), ReplyStreamState::Step::endPass);
    state.endPass(target);
    EXPECT_EQ(target.message->content, "ab");
}

// An event's counts are its request's so far: within a pass the last of each kind holds (a
// provider reports the prompt early and again at the end), and the passes of a reply add up.
TEST_F(ReplyStreamTest, TokenCountsAreThePassesLastAddedUpOverPasses) {
    llm::LLMEvent early, b, end;
    early.extra().promptTokens = 10;
    early.extra().totalTokens = 4;
    b.tokenDelta = QStringLiteral("x");
    end.extra().promptTokens = 10;
    end.extra().completionTokens = 3;
    end.extra().totalTokens = 13;
    feed(early);
    EXPECT_EQ(target.message->promptTokens, 10);
    EXPECT_EQ(target.message->completionTokens, std::nullopt);
    feed(b);
    // The final total of 13 replaces the early 4 rather than adding to it, and the repeated prompt
    // count of 10 stays 10.
    feed(end);
    EXPECT_EQ(target.message->promptTokens, 10) << "the early count was counted again";
    EXPECT_EQ(target.message->completionTokens, 3);
    EXPECT_EQ(target.message->totalTokens, 13);
    EXPECT_EQ(target.writes.size(), 2u);  // one write per event that changed a count

    // A second pass of the same reply (after its tools) adds its own.
    state.beginPass();
    llm::LLMEvent second;
    second.extra().promptTokens = 25;
    feed(second);
    EXPECT_EQ(target.message->promptTokens, 35);
    EXPECT_EQ(target.message->completionTokens, 3);
    second.extra().completionTokens = 2;
    feed(second);
    EXPECT_EQ(target.message->promptTokens, 35);
    EXPECT_EQ(target.message->completionTokens, 5);

    state.beginPass();
    llm::LLMEvent huge;
    // Added to the 35 so far this would overflow qint64, so the sum has to stop at the largest
    // value.
    huge.extra().promptTokens = std::numeric_limits<qint64>::max();
    feed(huge);
    EXPECT_EQ(target.message->promptTokens, std::numeric_limits<qint64>::max());
}

// Unlike the token counts, cache usage adds up event by event. In the first step the third number
// is limited to the write count, 150 becoming 100; the second adds 10 to make 110. Negative
// numbers in the last step count as zero, so the totals stay put.
TEST_F(ReplyStreamTest, CacheTotalsAreSummedWithinBounds) {
    struct Step {
        llm::CacheUsage usage;
        qint64 read, write, write1h;
    };
    const std::vector<Step> steps = {
        {llm::CacheUsage(0, 100, 150), 0, 100, 100},
        {llm::CacheUsage(5, 20, 10), 5, 120, 110},
        {llm::CacheUsage(-3, -1, 0), 5, 120, 110},
    };
    for (const Step &s : steps) {
        llm::LLMEvent e;
        e.extra().cacheUsage = s.usage;
        feed(e);
        EXPECT_EQ(state.cacheTotals(), llm::CacheUsage(s.read, s.write, s.write1h));
    }
    EXPECT_TRUE(target.writes.empty());  // cache usage alone writes nothing on the message
}

// Fragments belong together by their place in the event's list, not by id. At place 0 the name
// grows from "get_" and "weather" and the arguments join into one JSON object, while the later id
// "B" does not replace "A". Place 1 begins without id or name and gets both from the third event;
// place 2 first appears there.
TEST_F(ReplyStreamTest, FragmentsMergeByPosition) {
    auto call = [](const char *id, const char *name, const char *args) {
        return llm::LLMToolCall{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(args)};
    };
    llm::LLMEvent a, b, c;
    a.extra().toolCalls = std::vector{call("A", "get_", "{\"city\""), call("", "", "{}")};
    b.extra().toolCalls = std::vector{call("", "weather", ":\"Oslo\"")};
    c.extra().toolCalls = std::vector{call("B", "", "}"), call("C", "second", ""), call("D", "third", "{}")};
    feed(a);
    feed(b);
    feed(c);
    const auto calls = state.executableCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], call("A", "get_weather", "{\"city\":\"Oslo\"}"));
    EXPECT_EQ(calls[1], call("C", "second", "{}"));  // the empty id took the later one
    EXPECT_EQ(calls[2], call("D", "third", "{}"));

    state.endPass(target);
    // The new pass drops the gathered calls, so a tool already run is not offered again.
    state.beginPass();
    EXPECT_TRUE(state.executableCalls().empty());
}

// ---- Refresh and speed.

TEST_F(ReplyStreamTest, EventsEveryTenthOfASecondRefreshEverySecondEvent) {
    std::vector<int> changedAt;
    QString last;
    for (int i = 1; i <= 9; ++i) {
        feed(text(QString::number(i)), 100ms);
        if (target.message->content != last) changedAt.push_back(i);
        last = target.message->content;
    }
    EXPECT_EQ(changedAt, (std::vector<int>{2, 4, 6, 8}));
    EXPECT_EQ(target.message->content, "12345678");
    state.endPass(target);
    EXPECT_EQ(target.message->content, "123456789");
}

TEST_F(ReplyStreamTest, RefreshNeedsMoreThanTheInterval) {
    // Exactly 150 ms is not enough; the next event at 151 ms refreshes and brings out both
    // letters.
    feed(text("a"), 150ms);
    EXPECT_EQ(target.message->content, "");
    feed(text("b"), 1ms);
    EXPECT_EQ(target.message->content, "ab");
}

// The speed is the number of events with text, this one included, divided by the seconds since the
// start: (9 + 1) / 2 = 5. Up to and including half a second it is reported as 0, which keeps early
// figures from jumping.
TEST_F(ReplyStreamTest, SpeedRule) {
    struct Case {
        std::optional<qint64> startAgoMs;
        qint64 tokens;
        double speed;
    };
    const std::vector<Case> cases = {
        {400, 10, 0.0},    // under half a second
        {500, 10, 0.0},    // not more than half a second
        {2000, 9, 5.0},    // 9 events + this one over 2 s
        {std::nullopt, 99, 0.0},  // no start time counts as now
    };
    for (const Case &c : cases) {
        // feed moves the clock by 200 ms before handling, so these are added here to make the age
        // exactly startAgoMs when the speed is worked out.
        target.startMs = c.startAgoMs ? std::optional(clock->nowMs() + 200 - *c.startAgoMs) : std::nullopt;
        target.tokenCount = c.tokens;
        target.speeds.clear();
        feed(text("t"), 200ms);
        ASSERT_EQ(target.speeds.size(), 1u);
        EXPECT_DOUBLE_EQ(target.speeds.front(), c.speed) << c.tokens;
    }
}

// The view may have no streaming message while events still arrive. Splitting, token counting and
// the speed must go on, since the caller reads the texts from the state afterwards. The checks
// cover a retry notice, a refresh and the end of a pass, all three of which would otherwise write.
TEST_F(ReplyStreamTest, WithoutAStreamingMessageNothingIsWrittenAndTheRestGoesOn) {
    target.message.reset();
    llm::LLMEvent e = text("<think>a</think>b");
    e.extra().promptTokens = 3;
    e.extra().inlineImages = std::vector{llm::InlineImage{QStringLiteral("image/png"), QStringLiteral("AAAA")}};
    llm::LLMEvent retry;
    retry.extra().retryNotice = llm::RetryNotice{1, 2, 1, QStringLiteral("busy")};
    feed(retry);
    feed(e, 200ms);
    state.endPass(target);
    EXPECT_TRUE(target.writes.empty());
    EXPECT_EQ(state.passText(), "b");
    EXPECT_EQ(state.thinkingText(), "a");
    EXPECT_EQ(target.tokenCount, 1);
    EXPECT_EQ(target.speeds.size(), 1u);
}

TEST_F(ReplyStreamTest, InlineImagesBecomeAttachmentsAtRefreshAndEnd) {
    llm::LLMEvent e;
    e.extra().inlineImages = std::vector{llm::InlineImage{QStringLiteral("image/png"), QStringLiteral("AAAA")},
                                 llm::InlineImage{QStringLiteral("image/jpeg"), QStringLiteral("BBBB")}};
    // Images are collected in the state until a refresh or the end of the pass, so 10 ms into the
    // pass the message has none.
    feed(e, 10ms);
    EXPECT_TRUE(target.message->inlineImages.isEmpty());
    feed(text("x"), 200ms);
    ASSERT_EQ(target.message->inlineImages.size(), 2);
    const store::ChatAttachment &first = target.message->inlineImages[0];
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(first.id)
                    .hasMatch());
    EXPECT_NE(first.id, target.message->inlineImages[1].id);
    EXPECT_EQ(first.fileName, std::nullopt);
    EXPECT_EQ(first.previewBase64, std::nullopt);
    EXPECT_EQ(first.mimeType, "image/png");
    EXPECT_EQ(first.base64Data, "AAAA");

    // The event is reused with one new image. The refresh appends it to the two already on the
    // message, giving 3.
    e.extra().inlineImages = std::vector{llm::InlineImage{QStringLiteral("image/gif"), QStringLiteral("CCCC")}};
    feed(e, 10ms);
    feed(text("y"), 200ms);  // the list was emptied: nothing doubled
    EXPECT_EQ(target.message->inlineImages.size(), 3);
    // The same event once more adds its image again, as images are not compared with earlier ones.
    // No refresh follows, so endPass has to deliver the fourth.
    feed(e, 10ms);
    state.endPass(target);
    EXPECT_EQ(target.message->inlineImages.size(), 4);
    EXPECT_EQ(target.message->inlineImages[3].mimeType, "image/gif");
}

// ---- Failures.

TEST_F(ReplyStreamTest, FailedPassAppendsTheErrorAfterWhatArrived) {
    feed(text("partial <"));
    // Called before endPass, yet the held "<" must come out in front of the error, or it would
    // land behind it. The error is set off by a blank line, and a failure does not count as an
    // interruption.
    state.failPass(QStringLiteral("The server closed the connection."), target);
    state.endPass(target);
    EXPECT_EQ(target.message->content, "partial <\n\n[Error: The server closed the connection.]");
    EXPECT_FALSE(state.wasInterrupted());
}

TEST_F(ReplyStreamTest, InterruptedPassIsMarkedForTheWholeTurn) {
    feed(text("half an ans"));
    state.interruptedPass(target);
    state.endPass(target);
    EXPECT_EQ(target.message->content, "half an ans\n\n*[The reply was cut off before it finished.]*");
    EXPECT_TRUE(state.wasInterrupted());
    // The mark belongs to the turn, so beginning another pass must not clear it.
    state.beginPass();
    EXPECT_TRUE(state.wasInterrupted());
}

TEST(ReplyStreamCap, AReplyPastItsCapEndsCutOffWithWhatArrivedAndNoTool) {
    auto clock = std::make_shared<platform::TestClock>();
    RecordingTarget target;
    // The cap of 21 is used up exactly: "hmm " is 4, the call's id, name and arguments are 2 + 3 +
    // 2 = 7, and the digits are 10. Reaching the cap is allowed; the next delta goes past it and,
    // with no room left, adds nothing.
    ReplyStreamState state(clock, 21);
    state.beginPass();
    llm::LLMEvent thinking;
    thinking.extra().thinkingDelta = QStringLiteral("hmm ");  // thinking counts towards the cap
    EXPECT_EQ(state.handle(thinking, target), ReplyStreamState::Step::next);
    llm::LLMEvent call;
    call.extra().toolCalls = std::vector<llm::LLMToolCall>{{QStringLiteral("c1"), QStringLiteral("run"), QStringLiteral("{}")}};
    EXPECT_EQ(state.handle(call, target), ReplyStreamState::Step::next);
    EXPECT_EQ(state.handle(text("0123456789"), target), ReplyStreamState::Step::next);  // 4 + 7 + 10: at the cap
    EXPECT_EQ(state.handle(text("more"), target), ReplyStreamState::Step::cutOff);
    state.cutOffPass(target);
    state.endPass(target);
    EXPECT_EQ(target.message->content, "0123456789\n\n*[The reply was cut off before it finished.]*");
    EXPECT_TRUE(state.wasInterrupted());
    // The call's arguments are complete, so a plain failure would have kept it; a cut-off drops it
    // regardless.
    EXPECT_TRUE(state.executableCalls().empty()) << "a cut-off reply runs no tool";
}

// The cap counts UTF-16 units, but the cut falls back to the last boundary between whole
// characters. With "ab", a smile and a cap of 3, the third unit would be half a surrogate pair, so
// "ab" is kept; a cap of 4 keeps the smile as well. Combining marks, joined emoji and CR LF are
// single characters in the same way. If even the first character is too long, the message holds
// just the notice.
TEST(ReplyStreamCap, ADeltaCrossingTheCapKeepsWhatFitsCutBetweenCharacters) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");                                  // 2 units
    const QString accented = QStringLiteral("e\u0301");                                            // 2 units
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9");  // 5 units
    struct Case {
        const char *name;
        QString delta;
        qint64 cap;
        QString kept;
    };
    const std::vector<Case> cases = {
        {"plain text", QStringLiteral("abcdef"), 4, QStringLiteral("abcd")},
        {"inside a surrogate pair", "ab" + smile + "cd", 3, QStringLiteral("ab")},
        {"after a surrogate pair", "ab" + smile + "cd", 4, "ab" + smile},
        {"before a combining mark", "ab" + accented + "x", 3, QStringLiteral("ab")},
        {"inside a joined emoji", "a" + family + "b", 4, QStringLiteral("a")},
        {"between CR and LF", QStringLiteral("ab\r\ncd"), 3, QStringLiteral("ab")},
        {"nothing fits", smile, 1, QString()},
    };
    const QString notice = QStringLiteral("\n\n*[The reply was cut off before it finished.]*");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget target;
        ReplyStreamState state(std::make_shared<platform::TestClock>(), c.cap);
        state.beginPass();
        EXPECT_EQ(state.handle(text(c.delta), target), ReplyStreamState::Step::cutOff);
        state.cutOffPass(target);
        state.endPass(target);
        EXPECT_EQ(target.message->content, c.kept + notice);
    }

    // Thinking and text in one event: the thinking first, then as much text as still fits.
    RecordingTarget target;
    // Of the 6 units the thinking takes 4, so 2 remain for the text and "ab" is kept.
    ReplyStreamState state(std::make_shared<platform::TestClock>(), 6);
    state.beginPass();
    llm::LLMEvent both = text(QStringLiteral("abcdef"));
    both.extra().thinkingDelta = QStringLiteral("hmm ");
    EXPECT_EQ(state.handle(both, target), ReplyStreamState::Step::cutOff);
    state.cutOffPass(target);
    state.endPass(target);
    EXPECT_EQ(state.thinkingText(), QStringLiteral("hmm "));
    EXPECT_EQ(target.message->content, "ab" + notice);
}

struct ArgumentsCase {
    const char *arguments;
    bool keptAfterFailure;
};

class ReplyStreamFailedCallsTest : public ReplyStreamTest, public ::testing::WithParamInterface<ArgumentsCase> {};

// After a failure or interruption the last fragment may be missing, so a call is kept only if its
// arguments are a complete JSON object or blank, which stands for no arguments. "[1,2]" and
// "\"text\"" are valid JSON but not objects, so they are dropped too.
TEST_P(ReplyStreamFailedCallsTest, OnlyWholeArgumentsSurviveAFailure) {
    const ArgumentsCase &c = GetParam();
    llm::LLMEvent e;
    e.extra().toolCalls = std::vector{llm::LLMToolCall{QStringLiteral("1"), QStringLiteral("tool"), QString::fromUtf8(c.arguments)}};
    feed(e);
    EXPECT_EQ(state.executableCalls().size(), 1u);  // without a failure: every named call

    // Kind 0 is a reported failure and kind 1 an interruption. Each gets a fresh state, so the
    // calls gathered above do not mix in.
    for (int kind = 0; kind < 2; ++kind) {
        ReplyStreamState failed(clock);
        failed.beginPass();
        failed.handle(e, target);
        if (kind == 0)
            failed.failPass(QStringLiteral("boom"), target);
        else
            failed.interruptedPass(target);
        failed.endPass(target);
        EXPECT_EQ(failed.executableCalls().size(), c.keptAfterFailure ? 1u : 0u) << kind;
        // Clears both the failure and the gathered fragments. Even cut-off arguments count as a
        // call again, because the check applies to failed passes alone.
        failed.beginPass();  // a new pass starts clean
        failed.handle(e, target);
        EXPECT_EQ(failed.executableCalls().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(ReplyStream, ReplyStreamFailedCallsTest,
                         ::testing::Values(ArgumentsCase{"{\"q\":\"x\"}", true}, ArgumentsCase{"", true},
                                           ArgumentsCase{"  ", true}, ArgumentsCase{"{}", true},
                                           ArgumentsCase{"{\"q\":\"x", false}, ArgumentsCase{"{\"q\":", false},
                                           ArgumentsCase{"[1,2]", false}, ArgumentsCase{"\"text\"", false}));

// ---- partialTagSuffixLength.

struct SuffixCase {
    QString text;
    QString tag;
    int expected;
};

class ReplyStreamSuffixTest : public ::testing::TestWithParam<SuffixCase> {};

// The function gives the length of the longest beginning of the tag, short of the whole tag, with
// which the text ends. The splitter's tests above show what that is for: that many characters are
// held back.
TEST_P(ReplyStreamSuffixTest, LongestTagPrefixAtTheEnd) {
    const SuffixCase &c = GetParam();
    EXPECT_EQ(chat::partialTagSuffixLength(c.text, c.tag), c.expected) << c.text.toStdString() << " / " << c.tag.toStdString();
}

// In "<th<t" only the last "<t" touches the end, hence 2. Lengths count whole characters: "e" with
// a combining accent matches the tag's first character and gives 1, not 2, while a bare "e" does
// not match it. A "<" that an accent or a prepended mark has joined is a different character, so
// it starts no tag.
INSTANTIATE_TEST_SUITE_P(
    ReplyStream, ReplyStreamSuffixTest,
    ::testing::Values(SuffixCase{"abc<", "<think>", 1}, SuffixCase{"<think", "<think>", 6},
                      SuffixCase{"<think>", "<think>", 0},  // a whole tag is not a partial one
                      SuffixCase{"", "<think>", 0}, SuffixCase{"abc", "<think>", 0},
                      SuffixCase{"x</", "</think>", 2}, SuffixCase{"</think", "</think>", 7},
                      SuffixCase{"<th<t", "<think>", 2}, SuffixCase{"<", "<", 0}, SuffixCase{"<", "", 0},
                      SuffixCase{u8"😀<", "<think>", 1},
                      // characters, not code units
                      SuffixCase{u8"xe\u0301", u8"e\u0301>", 1}, SuffixCase{"xe", u8"e\u0301>", 0},
                      SuffixCase{u8"a<\u0301", "<think>", 0},
                      SuffixCase{u8"a\u0600<", "<think>", 0}));  // a prepended mark joins the "<"

}  // namespace
