// The comparison screen over a view model with scripted clients: what the columns show while
// text streams in, and the judge row's readings of a verdict.
#include "Pellix_Mac/chatlibrary/macmodelcomparisonview.h"

#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "studio/modelcomparisonviewmodel.h"
#include "support/scriptedclient.h"
#include "support/testsupport.h"
#include "text/textutil.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

using namespace pellix;
using namespace std::chrono_literals;
using chatlibrary::MacModelComparisonView;
using studio::ModelComparisonViewModel;
using test::ScriptedLLMClient;

namespace {

// Members are destroyed in reverse order: the context goes before its container, and the temporary
// directory last. Each test keeps its screen in a local variable, so the screen is gone before the
// context it refers to.
class ComparisonScreenTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container =
        *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
    std::unique_ptr<store::ModelContext> context = std::move(*container->makeContext());
    std::shared_ptr<ScriptedLLMClient> clients[2] = {std::make_shared<ScriptedLLMClient>(),
                                                     std::make_shared<ScriptedLLMClient>()};
    // Each judgement takes one reply from the front, so a test has to queue a reply before it
    // calls judge().
    std::deque<QString> judgeReplies;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();

    // Each read of the clock is a second later, so that every streamed piece is an update.
    std::unique_ptr<MacModelComparisonView> makeScreen(std::chrono::milliseconds frame) {
        // Every screen gets a fresh thread, inserted in the context so that a later save of a
        // rename is noticed.
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Compare"));
        context->insert(thread);
        ModelComparisonViewModel::Dependencies d;
        // The id "local" leads to the first client and any other id to the second. With the
        // providers set below, side 1 talks to clients[0] and side 2 to clients[1].
        d.client = [this](const QString &id) { return clients[id == u"local" ? 0 : 1]; };
        d.permits = [](const QString &) { return true; };
        d.judgeCompletion = [this](QString, QString, QString, QString) -> QCoro::Task<QString> {
            QString reply = judgeReplies.front();
            judgeReplies.pop_front();
            co_return reply;
        };
        d.now = [this] { return clock += 1s; };
        auto vm = std::make_unique<ModelComparisonViewModel>(thread, std::move(d));
        vm->setProvider1(QStringLiteral("local"));
        vm->setProvider2(QStringLiteral("ollama"));
        chatlibrary::ComparisonScreenServices services;
        // The interval at which streamed text reaches the screen; tests pick an hour to hold it
        // back or a few milliseconds to let it through.
        services.frame = frame;
        return std::make_unique<MacModelComparisonView>(std::move(vm), *context, std::move(services));
    }
};

TEST_F(ComparisonScreenTest, StreamingTextIsShownOncePerFrameAndAFinishedSideAtOnce) {
    // The last field keeps the reply open: the stream then appears in the client's held list, and
    // the test feeds and finishes it by hand.
    for (auto &c : clients) c->replies.push_back({{}, nullptr, true});
    auto screen = makeScreen(1h);  // no frame comes while the test feeds
    screen->setInputText(QStringLiteral("Hi"));
    screen->send();
    // Both streams must exist before held[0] is used below.
    ASSERT_TRUE(test::runUntil([&] { return clients[0]->held.size() == 1 && clients[1]->held.size() == 1; }));
    EXPECT_TRUE(screen->showsReplies()) << "the replies' arrival is shown at once";
    // Created after the replies have first appeared, so it counts only the updates caused by
    // streaming.
    QSignalSpy shown(screen.get(), &MacModelComparisonView::repliesChanged);
    for (int i = 0; i < 20; ++i) {
        for (auto &c : clients) c->held[0].send(ScriptedLLMClient::text(QStringLiteral("w%1 ").arg(i)));
        test::spinFor(2ms);
    }
    // The twenty pieces add up to 70 characters, ten of three ("w0 ") and ten of four ("w10 ").
    // More than 40 in the view model means that text did arrive, so an empty reply on the screen
    // comes from the frame and not from a slow stream.
    ASSERT_TRUE(test::runUntil([&] { return screen->viewModel().response2Text().size() > 40; }));
    EXPECT_EQ(shown.count(), 0) << "twenty updates of each side wait for the next frame";
    EXPECT_TRUE(screen->reply1().isEmpty());

    // Side A ends: its text, timing and Pick Winner show now; the judge waits for side B.
    clients[0]->held[0].send(ScriptedLLMClient::stop());
    clients[0]->held[0].finish();
    ASSERT_TRUE(test::runUntil([&] { return !screen->isGenerating1(); }));
    // The end of a side shows its full text without waiting for the frame, which is still an hour
    // away.
    EXPECT_EQ(screen->reply1(), screen->viewModel().response1Text());
    EXPECT_TRUE(screen->reply1().startsWith(QStringLiteral("w0 w1 ")));
    EXPECT_FALSE(screen->stats1().isEmpty());
    EXPECT_TRUE(screen->canPick1());
    EXPECT_FALSE(screen->showsJudgeRow());
    EXPECT_EQ(screen->stats2(), QString()) << "a side still generating shows its progress, not figures";
    EXPECT_EQ(screen->inputButton(), QStringLiteral("stop"));

    // This side ends without a stop event; finishing the stream is enough.
    clients[1]->held[0].finish();
    ASSERT_TRUE(test::runUntil([&] { return !screen->isGenerating(); }));
    EXPECT_EQ(screen->reply2(), screen->viewModel().response2Text());
    EXPECT_TRUE(screen->showsJudgeRow());
    EXPECT_EQ(screen->inputButton(), QString());
}

TEST_F(ComparisonScreenTest, AShortFrameShowsTextWhileItStreams) {
    // Only side 1 is held open; side 2 has nothing queued and is answered by the client itself.
    clients[0]->replies.push_back({{}, nullptr, true});
    auto screen = makeScreen(5ms);
    screen->setInputText(QStringLiteral("Hi"));
    screen->send();
    ASSERT_TRUE(test::runUntil([&] { return clients[0]->held.size() == 1; }));
    clients[0]->held[0].send(ScriptedLLMClient::text(QStringLiteral("partial")));
    EXPECT_TRUE(test::runUntil([&] { return screen->reply1() == u"partial"; }));
    // Still generating, so the text was shown by a frame and not by the end of the reply.
    EXPECT_TRUE(screen->isGenerating1());
    // Closes the held stream and waits for both sides, so that no reply is still running when the
    // screen is destroyed.
    clients[0]->held[0].finish();
    ASSERT_TRUE(test::runUntil([&] { return !screen->isGenerating(); }));
}

// An empty reply cannot be picked and keeps the judge away; a renamed thread retitles the screen.
TEST_F(ComparisonScreenTest, AnEmptyReplyHasNoPickWinnerAndNoJudge) {
    // A stop event with no text before it makes the reply empty.
    clients[0]->replies.push_back({{ScriptedLLMClient::stop()}, nullptr, false});
    auto screen = makeScreen(5ms);
    screen->setInputText(QStringLiteral("Hi"));
    screen->send();
    ASSERT_TRUE(test::runUntil([&] { return !screen->isGenerating(); }));
    EXPECT_TRUE(screen->showsReplies());
    EXPECT_FALSE(screen->canPick1());
    // Side 2 had no script, and the client's own answer has text, so it can be picked.
    EXPECT_TRUE(screen->canPick2());
    EXPECT_FALSE(screen->showsJudgeRow());
    // Picking the empty side does nothing: the replies stay on screen.
    screen->pickWinner(1);
    EXPECT_TRUE(screen->showsReplies()) << "nothing to keep";
    EXPECT_EQ(screen->history().size(), 1);

    QSignalSpy retitled(screen.get(), &MacModelComparisonView::historyChanged);
    screen->viewModel().thread()->setTitle(QStringLiteral("Renamed"));
    ASSERT_TRUE(context->save().has_value());
    // Read straight after the save with no event loop in between, so the signal has to come during
    // the save, and exactly once.
    EXPECT_EQ(retitled.count(), 1);
    EXPECT_EQ(screen->title(), QStringLiteral("Renamed"));
}

// What the judge row reads for each reply of the judge; anything but 0, 1 or 2 is no verdict,
// and the button comes back.
TEST_F(ComparisonScreenTest, TheJudgeRowReadsVerdictsAndOffersTheButtonAgainWithoutOne) {
    // The last four fields are what the screen should read after the reply; without a verdict both
    // texts are empty and there is no tie.
    struct Case {
        const char *reply;
        bool verdict;
        const char *line, *rationale;
        bool tie;
    };
    // The second reply has words in front of its JSON object, which is still found, and an empty
    // rationale does not spoil the verdict. The last three fail in different ways: a number too
    // high, a negative one, and no JSON at all.
    const Case cases[] = {
        {R"({"winner": 0, "rationale": "Both fine."})", true, "Judge: it's a tie", "Both fine.", true},
        {R"(Here: {"winner": 2, "rationale": ""})", true, "Judge picks Model 2", "", false},
        {R"({"winner": 1, "rationale": "Shorter."})", true, "Judge picks Model 1", "Shorter.", false},
        {R"({"winner": 7, "rationale": "Lucky."})", false, "", "", false},
        {R"({"winner": -1})", false, "", "", false},
        {"Model 2, obviously.", false, "", "", false},
    };
    auto screen = makeScreen(5ms);
    screen->setInputText(QStringLiteral("Hi"));
    screen->send();
    ASSERT_TRUE(test::runUntil([&] { return !screen->isGenerating(); }));
    ASSERT_TRUE(screen->showsJudgeRow());
    // One screen serves all the cases, so old results must be cleared. The reply with winner 7
    // follows "Judge picks Model 1" and has to leave the line and the rationale empty.
    for (const Case &c : cases) {
        judgeReplies.push_back(QString::fromUtf8(c.reply));
        screen->judge();
        // The judging state is set within the call, before the reply is dealt with.
        EXPECT_TRUE(screen->isJudging());
        ASSERT_TRUE(test::runUntil([&] { return !screen->isJudging(); })) << c.reply;
        EXPECT_EQ(screen->hasVerdict(), c.verdict) << c.reply;
        EXPECT_EQ(screen->verdictLine(), QString::fromUtf8(c.line)) << c.reply;
        EXPECT_EQ(screen->verdictRationale(), QString::fromUtf8(c.rationale)) << c.reply;
        EXPECT_EQ(screen->verdictIsTie(), c.tie) << c.reply;
        EXPECT_TRUE(screen->showsJudgeRow()) << "the row stays: a verdict or the button again";
    }
    // The time keeps one decimal, 2.34 to 2.3, and the rate is rounded to a whole number, 41.6 to
    // 42.
    EXPECT_EQ(MacModelComparisonView::statsLine(2.34, 41.6), QStringLiteral("2.3s • 42 t/s"));
}

}  // namespace
