#include "chatviews/chatmarkdownmessage.h"

#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace pellix;
using namespace pellix::chatviews;
using markdown::MarkdownBlock;
using markdown::MarkdownBlockParser;
using markdown::RichText;
using namespace std::chrono_literals;

namespace {

// A parser whose background calls wait until the test lets them go; it records every call.
class GatedParser final : public MarkdownParsing {
public:
    struct Call {
        QString text;
        bool streaming;
        bool incremental;
    };
    std::vector<MarkdownBlock> parse(const QString &text, bool streaming) const override {
        record({text, streaming, false});
        return blocksFor(text);
    }
    markdown::MarkdownBlockParser::StreamResult parseIncremental(
        const QString &text, std::optional<markdown::MarkdownStreamState>) const override {
        record({text, true, true});
        return {streamingBlocksFor(text), std::nullopt};
    }
    static std::vector<MarkdownBlock> blocksFor(const QString &text) {
        return {MarkdownBlock::paragraph(RichText(text.left(20)))};
    }
    // What a streaming parse gives, told apart from the final one.
    static std::vector<MarkdownBlock> streamingBlocksFor(const QString &text) {
        return {MarkdownBlock::paragraph(RichText(text.left(20))), MarkdownBlock::widgetPending()};
    }
    // Lets one waiting call go; with a text, only the call for that text.
    void release(const QString &text = {}) {
        std::lock_guard l(m);
        if (text.isEmpty())
            ++permits;
        else
            released.append(text);
        cv.notify_all();
    }
    std::vector<Call> calls() const {
        std::lock_guard l(m);
        return log;
    }
    bool gated = true;

private:
    void record(Call c) const {
        std::unique_lock l(m);
        log.push_back(c);
        if (!gated || QThread::currentThread() == qApp->thread()) return;
        // std:: primitives, which the thread sanitizer sees through (Qt's are not instrumented).
        cv.wait(l, [&] { return permits != 0 || released.contains(c.text); });
        if (!released.removeOne(c.text)) --permits;
    }
    mutable std::mutex m;
    mutable std::condition_variable cv;
    mutable int permits = 0;
    mutable QStringList released;
    mutable std::vector<Call> log;
};

void spin(std::chrono::milliseconds ms) { pellix::test::runUntil([] { return false; }, ms); }

QString bytes(qsizetype n) { return QString(n, QLatin1Char('a')); }

struct MessageFixture : ::testing::Test {
    std::shared_ptr<GatedParser> parser = std::make_shared<GatedParser>();
    ChatMarkdownBlockCache cache;

    std::unique_ptr<ChatMarkdownMessage> make(const QString &text, bool streaming) {
        auto m = std::make_unique<ChatMarkdownMessage>(text, streaming, parser, &cache);
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            m->blocksModel(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        return m;
    }
    bool idle(ChatMarkdownMessage &m) {
        return pellix::test::runUntil([&] { return !m.isParsing(); }, 5s);
    }
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

}  // namespace

TEST_F(MessageFixture, ShortFinishedTextShowsAtOnceAndIsCachedLongTextWaitsForTheBackground) {
    const QString shortText = bytes(1500);
    auto first = make(shortText, false);
    EXPECT_EQ(first->blocks(), GatedParser::blocksFor(shortText));
    EXPECT_TRUE(cache.blocks(shortText).has_value());
    auto second = make(shortText, false);
    EXPECT_EQ(parser->calls().size(), 1u);  // the second view found it in the cache
    second->appear();
    EXPECT_FALSE(second->isParsing());

    // 600 three-byte characters are 1,800 bytes: not parsed on the main thread.
    for (const QString &longText : {bytes(1501), QString(600, QChar(0x20AC))}) {
        auto view = make(longText, false);
        EXPECT_TRUE(view->blocks().empty());
        view->appear();
        EXPECT_TRUE(view->isParsing());
        parser->release();
        ASSERT_TRUE(idle(*view));
        EXPECT_EQ(view->blocks(), GatedParser::blocksFor(longText));
        EXPECT_TRUE(cache.blocks(longText).has_value());
    }

    auto empty = make(QString(), false);
    const auto callsBefore = parser->calls().size();
    empty->appear();
    EXPECT_FALSE(empty->isParsing());
    EXPECT_EQ(parser->calls().size(), callsBefore);
}

TEST_F(MessageFixture, StreamingTextsArrivingDuringAParseAreCoalescedIntoOneNewestParse) {
    auto view = make(QStringLiteral("Hel"), true);
    EXPECT_EQ(parser->calls().size(), 1u);  // short: parsed in the first frame, not cached
    EXPECT_FALSE(cache.blocks(QStringLiteral("Hel")));

    view->setContent(QStringLiteral("Hello"));
    ASSERT_TRUE(view->isParsing());
    ASSERT_TRUE(pellix::test::runUntil([&] { return parser->calls().size() == 2; }, 5s));
    for (int i = 1; i <= 10; ++i) view->setContent(QStringLiteral("Hello") + bytes(i));
    spin(50ms);
    EXPECT_EQ(parser->calls().size(), 2u);  // no second job while the first runs

    parser->release();  // the first job is applied, then one job for the newest text starts
    ASSERT_TRUE(pellix::test::runUntil([&] { return parser->calls().size() == 3; }, 5s));
    EXPECT_EQ(parser->calls()[2].text, QStringLiteral("Hello") + bytes(10));
    EXPECT_TRUE(parser->calls()[2].incremental);
    EXPECT_EQ(view->parsedContent(), QStringLiteral("Hello"));  // only what was parsed is shown
    parser->release();
    ASSERT_TRUE(idle(*view));
    EXPECT_EQ(view->blocks(), GatedParser::streamingBlocksFor(QStringLiteral("Hello") + bytes(10)));
    EXPECT_EQ(parser->calls().size(), 3u);
    EXPECT_FALSE(cache.blocks(view->content()));

    // The end of streaming parses the final text once more, in full, and caches it.
    view->setStreaming(false);
    parser->release();
    ASSERT_TRUE(idle(*view));
    ASSERT_EQ(parser->calls().size(), 4u);
    EXPECT_FALSE(parser->calls()[3].streaming);
    EXPECT_TRUE(cache.blocks(view->content()));
}

TEST_F(MessageFixture, AStreamingResultForTheFinalTextIsFollowedByAFullParse) {
    auto view = make(QStringLiteral("a"), true);
    view->setContent(QStringLiteral("ab"));
    ASSERT_TRUE(pellix::test::runUntil([&] { return parser->calls().size() == 2; }, 5s));
    view->setStreaming(false);  // the running streaming job is for the final text already
    parser->release();
    ASSERT_TRUE(pellix::test::runUntil([&] { return parser->calls().size() == 3; }, 5s));
    EXPECT_FALSE(parser->calls()[2].streaming);
    parser->release();
    ASSERT_TRUE(idle(*view));
    EXPECT_EQ(view->blocks(), GatedParser::blocksFor(QStringLiteral("ab")));  // no pending block left behind
    EXPECT_TRUE(cache.blocks(QStringLiteral("ab")));
}

TEST_F(MessageFixture, ADisappearedViewKeepsItsBlocksAndDropsTheOrphanedResult) {
    auto view = make(QStringLiteral("one"), true);
    const auto before = view->blocks();
    view->setContent(QStringLiteral("one two"));
    ASSERT_TRUE(pellix::test::runUntil([&] { return parser->calls().size() == 2; }, 5s));
    view->disappear();
    EXPECT_FALSE(view->isParsing());

    // Appearing again starts a new job although the orphan is still running.
    view->setContent(QStringLiteral("one two three"));
    view->appear();
    ASSERT_TRUE(pellix::test::runUntil([&] { return parser->calls().size() == 3; }, 5s));
    parser->release(QStringLiteral("one two"));  // the orphan ends first: its result must not show or end the new job
    spin(50ms);
    EXPECT_EQ(view->blocks(), before);
    EXPECT_TRUE(view->isParsing());
    parser->release();
    ASSERT_TRUE(idle(*view));
    EXPECT_EQ(view->blocks(), GatedParser::streamingBlocksFor(QStringLiteral("one two three")));
    EXPECT_EQ(parser->calls().size(), 3u);
}

TEST(ChatMarkdownBlockCache, CountAndCostLimits) {
    ChatMarkdownBlockCache cache;
    EXPECT_EQ(cache.countLimit(), 300);
    EXPECT_EQ(cache.totalCostLimit(), 25'165'824);
    EXPECT_EQ(ChatMarkdownBlockCache::cost(QString(10'000, QLatin1Char('x'))), 40'000);
    EXPECT_EQ(ChatMarkdownBlockCache::cost(QString(2, QChar(0x20AC))), 24);

    for (int i = 0; i < 300; ++i) cache.store({}, QString::number(i));
    EXPECT_EQ(cache.count(), 300);
    ASSERT_TRUE(cache.blocks(QStringLiteral("0")));  // used: the oldest unused entry goes first
    cache.store({}, QStringLiteral("300"));
    EXPECT_EQ(cache.count(), 300);
    EXPECT_TRUE(cache.blocks(QStringLiteral("0")));
    EXPECT_FALSE(cache.blocks(QStringLiteral("1")));

    ChatMarkdownBlockCache small(300, 100'000);
    small.store({}, QString(10'000, QLatin1Char('a')));
    small.store({}, QString(10'000, QLatin1Char('b')));
    EXPECT_EQ(small.totalCost(), 80'000);
    small.store({}, QString(10'000, QLatin1Char('c')));
    EXPECT_EQ(small.count(), 2);
    EXPECT_LE(small.totalCost(), 100'000);
    EXPECT_FALSE(small.blocks(QString(10'000, QLatin1Char('a'))));
    // Storing the same text again replaces its entry.
    small.store({MarkdownBlock::thematicBreak()}, QString(10'000, QLatin1Char('c')));
    EXPECT_EQ(small.count(), 2);
    EXPECT_EQ(small.blocks(QString(10'000, QLatin1Char('c')))->size(), 1u);
    // A text costing more than the whole limit is not kept, and does not push the others out.
    small.store({}, QString(30'000, QLatin1Char('d')));
    EXPECT_EQ(small.count(), 2);
    EXPECT_FALSE(small.blocks(QString(30'000, QLatin1Char('d'))));
}

TEST(ChatMarkdownMessage, AStreamedReplyWithTheRealParserEndsAsAParseOfTheWholeText) {
    QString reply;
    for (int i = 0; i < 40; ++i)
        reply += QStringLiteral("## Part %1\n\nSome *text* with `code` and $x_%1$.\n\n- one\n- two\n\n").arg(i);
    reply += QStringLiteral("```cpp\nint main() {}\n```\n");
    ChatMarkdownBlockCache cache;
    ChatMarkdownMessage view(QString(), true, MarkdownParsing::standard(), &cache);
    QAbstractItemModelTester tester(view.blocksModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    view.appear();
    for (qsizetype cut = 0; cut < reply.size(); cut += 97) {
        view.setContent(reply.left(cut));
        pellix::test::runUntil([] { return false; }, 1ms);
    }
    view.setContent(reply);
    view.setStreaming(false);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !view.isParsing() && view.parsedContent() == reply; }, 10s));
    EXPECT_EQ(view.blocks(), MarkdownBlockParser::parse(reply, false));
    EXPECT_TRUE(cache.blocks(reply).has_value());
}

// Each streaming parse is handed the last one's state as its only holder, so the memos in it
// are extended in place instead of being copied whole on every update.
TEST(ChatMarkdownMessage, EachStreamingParseOwnsTheStateItResumes) {
    struct Recording final : MarkdownParsing {
        mutable std::mutex m;
        mutable std::vector<long> holders;  // of the resumed state's scan memo, per call with one
        markdown::MarkdownBlockParser::StreamResult parseIncremental(
            const QString &text, std::optional<markdown::MarkdownStreamState> state) const override {
            if (state && state->splitMemo) {
                std::lock_guard l(m);
                holders.push_back(state->splitMemo.use_count());
            }
            return MarkdownBlockParser::parseStreaming(text, std::move(state));
        }
    };
    const auto parser = std::make_shared<Recording>();
    ChatMarkdownBlockCache cache;
    ChatMarkdownMessage view(QString(), true, parser, &cache);
    view.appear();
    QString reply = QStringLiteral("```cpp\n");
    for (int i = 0; i < 30; ++i) {
        reply += QStringLiteral("int line%1 = %1;\n").arg(i);
        view.setContent(reply);
        ASSERT_TRUE(pellix::test::runUntil([&] { return !view.isParsing() && view.parsedContent() == reply; }, 10s));
        EXPECT_EQ(view.blocks(), MarkdownBlockParser::parse(reply, true));
    }
    std::lock_guard l(parser->m);
    ASSERT_GE(parser->holders.size(), 20u);
    for (long n : parser->holders) EXPECT_EQ(n, 1);
}
