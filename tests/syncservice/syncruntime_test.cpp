// The runtime over a live service (on the test's thread) and in fixture mode.
#include "syncdevice.h"

#include "syncservice/synccopy.h"
#include "syncservice/syncruntime.h"

using namespace pellix;
using namespace pellix::syncservice;
using namespace pellix::test::syncdevices;
using namespace std::chrono_literals;
using Kind = SyncFlowState::Kind;
using Step = SyncFlowState::Step;

namespace {

// Gives the right answers for the verify step. Positions count from 0, so 0 and 23 would ask for
// the first and the last of 24 words. Call it while the flow is open and before the phrase is
// cleared, since both are read without a check.
QStringList checkWords(const SyncRuntime &r) {
    QStringList typed;
    for (int p : r.flow()->checkPositions) typed << r.phraseWords().at(p);
    return typed;
}

// False when no flow is open, so it can be polled while one is still being started.
bool flowIs(const SyncRuntime &r, Kind kind, Step step) { return r.flow() && r.flow()->kind == kind && r.flow()->step == step; }

}  // namespace

// Goes through the flows without a service. Every change is there when the call returns, so
// nothing waits here, unlike in the live tests below.
TEST(SyncRuntimeFixture, FlowsAndActionsChangeOnlyTheRuntime) {
    auto r = SyncRuntime::makeFixture();
    EXPECT_FALSE(r->isLive());
    EXPECT_TRUE(r->phraseWords().isEmpty());

    r->startEnable();
    ASSERT_TRUE(flowIs(*r, Kind::enable, Step::choose));
    EXPECT_EQ(r->phraseWords().size(), 24);
    // An empty choice is not accepted and the flow stays where it is.
    r->chooseCategories(QSet<sync::SyncCategory>{});
    EXPECT_TRUE(flowIs(*r, Kind::enable, Step::choose));
    r->chooseCategories(QSet<sync::SyncCategory>{sync::SyncCategory::chats});
    ASSERT_TRUE(flowIs(*r, Kind::enable, Step::phrase));
    EXPECT_EQ(r->flow()->categories, QSet<sync::SyncCategory>{sync::SyncCategory::chats});
    r->phraseWritten();
    ASSERT_TRUE(flowIs(*r, Kind::enable, Step::verify));
    EXPECT_EQ(r->flow()->checkPositions.size(), 3u);
    // Wrong words keep the flow open and set verifyFailed; going back to the phrase clears it, so
    // the next attempt starts without the error.
    r->verifyAndConfirm({QStringLiteral("zzz"), QStringLiteral("zzz"), QStringLiteral("zzz")});
    EXPECT_TRUE(r->flow()->verifyFailed);
    r->backToPhrase();
    EXPECT_TRUE(flowIs(*r, Kind::enable, Step::phrase));
    EXPECT_FALSE(r->flow()->verifyFailed);
    r->phraseWritten();
    // Read again after the second phraseWritten, so the answers fit the positions of this verify
    // step.
    auto typed = checkWords(*r);
    // Case and surrounding spaces must not matter: a word such as "plan" is typed here as "  PLAN
    // ".
    typed[0] = QStringLiteral("  ") + typed[0].toUpper() + QStringLiteral(" ");
    r->verifyAndConfirm(typed);
    // Success closes the flow and also drops the words, so the phrase cannot be read from the
    // runtime afterwards.
    EXPECT_FALSE(r->flow().has_value());
    EXPECT_TRUE(r->phraseWords().isEmpty());
    EXPECT_EQ(r->banner(), SyncCopy::enabledMsg);

    r->startRotation();
    ASSERT_TRUE(flowIs(*r, Kind::rotate, Step::phrase));
    r->phraseWritten();
    r->cancelFlow();
    r->verifyAndConfirm(typed);  // no flow, no phrase
    EXPECT_FALSE(r->flow().has_value());
    EXPECT_TRUE(r->phraseWords().isEmpty());

    // An unknown id changes nothing. The fixture starts with two conflicts, and dismissing 1
    // leaves 2.
    r->dismissConflict(99);
    EXPECT_EQ(r->conflicts().size(), 2u);
    r->dismissConflict(1);
    ASSERT_EQ(r->conflicts().size(), 1u);
    EXPECT_EQ(r->conflicts()[0].id, 2);
    r->setCategory(sync::SyncCategory::memory, false);
    EXPECT_FALSE(r->state().categories.contains(sync::SyncCategory::memory));
    r->setWifiOnly(true);
    EXPECT_TRUE(r->state().wifiOnly);

    r->deleteMyData();
    EXPECT_FALSE(r->state().enabled);
    EXPECT_EQ(r->state().notice, SyncNotice::deletedMyData);
    EXPECT_EQ(r->banner(), SyncCopy::deleted);
    EXPECT_FALSE(r->busy());
    r->startJoin();
    // Fixture mode takes any text as the phrase; a live runtime would report the word count.
    r->join(QStringLiteral("anything"));
    EXPECT_EQ(r->banner(), SyncCopy::joinedMsg);
    EXPECT_FALSE(r->flow().has_value());
    EXPECT_EQ(r->stateMap().value(QStringLiteral("notice")).toString(), QStringLiteral("deletedMyData"));
}

// Runs a runtime over a Device's real service and the peer. Results arrive through the event loop,
// so a test starts an action and then uses settle to wait for the visible effect.
class SyncRuntimeLive : public SyncServicePeer {
protected:
    std::unique_ptr<SyncRuntime> runtime(Device &d) { return std::make_unique<SyncRuntime>(d.service, nullptr); }
    // The time is an upper limit: the wait ends as soon as the condition holds, and false means
    // that it ran out.
    static bool settle(const std::function<bool()> &done) { return test::runUntil(done, 20s); }
    // A runtime's tasks outlive its test's last check (the sync after a join): the devices
    // stay until the services are idle.
    void TearDown() override {
        // A device is null when SetUp failed before creating it. The short spin after the reload
        // gives continuations that are already queued a chance to run while the devices still
        // exist.
        for (auto *d : {a.get(), b.get()}) {
            if (!d) continue;
            await(d->service->reload());
            test::spinFor(50ms);
        }
    }
};

TEST_F(SyncRuntimeLive, EnableOnOneDeviceJoinOnAnother) {
    auto ra = runtime(*a);
    ra->startEnable();
    // busy is already set when the call returns, before the service has answered, and falls once
    // the flow is there.
    EXPECT_TRUE(ra->busy());
    ASSERT_TRUE(settle([&] { return flowIs(*ra, Kind::enable, Step::choose); }));
    EXPECT_FALSE(ra->busy());
    ra->chooseCategories(QStringList{QStringLiteral("agents"), QStringLiteral("chats")});
    ra->phraseWritten();
    // Copied now because the words are cleared when enabling succeeds, and device b needs them to
    // join.
    const auto phrase = ra->phraseWords().join(QLatin1Char(' '));
    ra->verifyAndConfirm(checkWords(*ra));
    EXPECT_TRUE(flowIs(*ra, Kind::enable, Step::working));
    ASSERT_TRUE(settle([&] { return ra->banner() == SyncCopy::enabledMsg && ra->state().enabled; }));
    EXPECT_FALSE(ra->flow().has_value());
    EXPECT_TRUE(ra->phraseWords().isEmpty());
    EXPECT_EQ(a->device->categories(), (QSet<sync::SyncCategory>{sync::SyncCategory::agents, sync::SyncCategory::chats}));

    auto rb = runtime(*b);
    // The same call as on the first device, but the account already has a key, so the flow asks
    // for the phrase and does not show a new one.
    rb->startEnable();
    ASSERT_TRUE(settle([&] { return flowIs(*rb, Kind::join, Step::input); }));
    auto words = phrase.split(QLatin1Char(' '));
    // One word short: 23 of 24, and the message names the 23.
    rb->join(QStringList(words.mid(0, 23)).join(QLatin1Char(' ')));
    ASSERT_TRUE(settle([&] { return rb->flow() && rb->flow()->error.has_value(); }));
    EXPECT_EQ(rb->flow()->error, SyncCopy::errWordCount(23));
    words[0] = QStringLiteral("notaword");
    rb->join(words.join(QLatin1Char(' ')));
    // Words are counted from 1 in the message, so index 0 is reported as word 1. The wait names
    // the exact error because the one from the previous attempt may still be showing.
    ASSERT_TRUE(settle([&] { return rb->flow() && rb->flow()->error == SyncCopy::errWordUnknown(1); }));
    // Uploaded before b joins, so that the sync which follows the join has a record to bring.
    a->addPrompt(QStringLiteral("p1"), QStringLiteral("from A"));
    ASSERT_EQ(a->cycle()->outcome, syncengine::SyncOutcome::done());
    rb->join(phrase);
    ASSERT_TRUE(settle([&] { return rb->banner() == SyncCopy::joinedMsg; }));
    EXPECT_FALSE(rb->flow().has_value());
    ASSERT_TRUE(settle([&] { return b->prompt(QStringLiteral("p1")).has_value(); }));  // the sync after joining
}

TEST_F(SyncRuntimeLive, AJoinFlowFetchesTheBundleAfresh) {
    const auto phrase = a->enable();
    auto rb = runtime(*b);
    rb->startJoin();
    // A generated phrase is well formed but belongs to another key. It gets past the word checks
    // and fails when the bundle is opened.
    rb->join(sync::SyncRecoveryPhrase::generate().text());
    ASSERT_TRUE(settle([&] { return rb->flow() && rb->flow()->error == SyncCopy::errWrongPhrase; }));
    rb->cancelFlow();
    // The bundle changes on the server meanwhile; the next flow opens it as it is now.
    const auto newPhrase = a->rotate();
    rb->startUnlock();
    rb->join(newPhrase);
    ASSERT_TRUE(settle([&] { return rb->banner() == SyncCopy::joinedMsg; }));
    EXPECT_TRUE(b->service->current().enabled);
    // After the finished rotation the ring holds k2 alone, so having it proves that b opened the
    // new bundle.
    EXPECT_EQ(b->ringIds(), QSet<QString>{QStringLiteral("k2")});
}

TEST_F(SyncRuntimeLive, NoticesSetTheBannerUntilDismissed) {
    a->enable();
    auto ra = runtime(*a);
    ra->turnOff();
    ASSERT_TRUE(settle([&] { return ra->banner() == SyncCopy::turnedOff; }));
    EXPECT_FALSE(ra->state().enabled);
    // Clears the text in the runtime while the notice stays in the service, so the next state
    // brings the banner back. dismissBanner also has the service drop its notice, and the wait
    // further down is for that.
    ra->setBanner(std::nullopt);
    ra->screenAppeared();  // the state comes again, with its notice
    ASSERT_TRUE(settle([&] { return ra->banner() == SyncCopy::turnedOff; }));
    ra->dismissBanner();
    EXPECT_EQ(ra->banner(), std::nullopt);
    ASSERT_TRUE(settle([&] { return !a->service->current().notice; }));
    await(a->service->refresh());
    // Gives the refreshed state time to arrive; without the spin the next check could pass before
    // a returning banner had been set.
    test::spinFor(50ms);
    EXPECT_EQ(ra->banner(), std::nullopt);

    // A failed delete shows its text; busy falls again.
    ra->startEnable();  // canResume: back on without the phrase
    ASSERT_TRUE(settle([&] { return ra->banner() == SyncCopy::enabledMsg; }));
    EXPECT_FALSE(ra->flow().has_value());
    // Fails a single request: the first delete shows the server's code, and the second one goes
    // through.
    fault("DELETE /v1/sync/all", 503, "upstream_error");
    ra->deleteMyData();
    EXPECT_TRUE(ra->busy());
    ASSERT_TRUE(settle([&] { return !ra->busy(); }));
    EXPECT_EQ(ra->banner(), SyncCopy::errServer(QStringLiteral("upstream_error")));
    ra->deleteMyData();
    ASSERT_TRUE(settle([&] { return ra->banner() == SyncCopy::deleted; }));
}

TEST_F(SyncRuntimeLive, RotationFlowAndAStaleRing) {
    const auto phrase = a->enable();
    // b joins with the phrase from before the rotation, so its ring becomes stale once a has
    // finished.
    ASSERT_EQ(await(b->service->join(phrase, allCategories)).kind, SyncJoinResult::Kind::done);
    auto ra = runtime(*a);
    ra->startRotation();
    ASSERT_TRUE(settle([&] { return flowIs(*ra, Kind::rotate, Step::phrase); }));
    ra->phraseWritten();
    ra->verifyAndConfirm(checkWords(*ra));
    ASSERT_TRUE(settle([&] { return ra->banner() == SyncCopy::rotateDone; }));
    EXPECT_TRUE(ra->phraseWords().isEmpty());
    EXPECT_EQ(a->ringIds(), QSet<QString>{QStringLiteral("k2")});

    auto rb = runtime(*b);
    // b still has the old key. Its rotation stops before a phrase is shown, and no flow is left
    // open. The banner and the phase are waited for separately, as they need not change together.
    rb->startRotation();
    ASSERT_TRUE(settle([&] { return rb->banner() == SyncCopy::statusKeyChanged; }));
    EXPECT_FALSE(rb->flow().has_value());
    ASSERT_TRUE(settle([&] { return rb->state().phase == SyncPhase::keyChanged; }));
}
