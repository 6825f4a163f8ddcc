// The sync service on two devices of one account through the reference account server.
#include "syncdevice.h"

#include "support/privatesessionbus.h"
#include "syncservice/syncnetworkprobe.h"

using namespace pellix;
using namespace pellix::syncservice;
using namespace pellix::test::syncdevices;
using namespace std::chrono_literals;
using sync::SyncCategory;
using syncengine::SyncBlock;
using syncengine::SyncOutcome;
using test::await;

// A turns sync on, B joins with A's phrase, and one prompt travels each way. The request counts
// along the way pin down when the key bundle is downloaded.
TEST_F(SyncServicePeer, EnableJoinAndCarryRecordsBothWays) {
    EXPECT_EQ(await(b->service->prepareEnable()).kind, SyncEnableStart::Kind::newKey);  // nothing stored by asking
    const auto phrase = a->enable();
    EXPECT_EQ(a->device->enabledUid(), uid);
    EXPECT_EQ(a->device->categories(), allCategories);
    EXPECT_EQ(a->storedRingIds(), QSet<QString>{QStringLiteral("k1")});
    EXPECT_EQ(a->scheduler->soon, std::vector<qint64>{0});
    EXPECT_EQ(a->scheduler->periodic, 1);
    EXPECT_TRUE(a->service->current().enabled);

    EXPECT_EQ(await(b->service->prepareEnable()).kind, SyncEnableStart::Kind::bundleExists);
    // Dropping the first of 24 words leaves 23, and the result carries that count so the user can
    // be told.
    auto words = phrase.split(QLatin1Char(' '));
    EXPECT_EQ(await(b->service->join(QStringList(words.mid(1)).join(QLatin1Char(' ')), allCategories)),
              (SyncJoinResult{SyncJoinResult::Kind::wrongWordCount, 23, {}}));
    // B's two questions and A's enabling come before this and account for the three downloads, so
    // the short phrase was turned away on the device.
    EXPECT_EQ(requests("GET /v1/sync/key-bundle"), 3);  // no download for a malformed phrase
    // A generated phrase has the right form, so it gets past the word checks and fails only when
    // it is tried on the downloaded bundle.
    const auto other = sync::SyncRecoveryPhrase::generate().text();
    EXPECT_EQ(await(b->service->join(other, allCategories)).kind, SyncJoinResult::Kind::wrongPhrase);
    EXPECT_EQ(await(b->service->join(phrase, {SyncCategory::agents})).kind, SyncJoinResult::Kind::done);
    EXPECT_EQ(requests("GET /v1/sync/key-bundle"), 4);  // the bundle of the failed attempt was kept
    EXPECT_EQ(b->device->categories(), QSet<SyncCategory>{SyncCategory::agents});

    // B has only agents switched on and still takes and sends prompts, so prompts travel under
    // that category.
    a->addPrompt(QStringLiteral("p1"), QStringLiteral("from A"));
    EXPECT_EQ(a->cycle()->outcome, SyncOutcome::done());
    // The order of the cycles matters: the sender has to run first, or the receiver finds nothing
    // on the server and still ends done.
    EXPECT_EQ(b->cycle()->outcome, SyncOutcome::done());
    EXPECT_EQ(b->prompt(QStringLiteral("p1")), QStringLiteral("from A"));
    b->addPrompt(QStringLiteral("p2"), QStringLiteral("from B"));
    EXPECT_EQ(b->cycle()->outcome, SyncOutcome::done());
    EXPECT_EQ(a->cycle()->outcome, SyncOutcome::done());
    EXPECT_EQ(a->prompt(QStringLiteral("p2")), QStringLiteral("from B"));
    const auto shown = a->service->current();
    EXPECT_EQ(shown.phase, SyncPhase::idle);
    EXPECT_TRUE(shown.lastSyncMs.has_value());
    EXPECT_EQ(shown.pending, 0);
    EXPECT_EQ(shown.lastError, std::nullopt);

    // Usage comes from the account record.
    await(a->service->refreshUsage());
    // Stops here when usage is absent, because the next line reads through the optional.
    ASSERT_TRUE(a->service->current().usage);
    // The two records are p1 and p2, one from each device.
    EXPECT_EQ(a->service->current().usage->recordCount, 2);
}

// The received list gets one entry for each batch applied, holding its record count. B joins
// without memories, so m1 reaches it but is held back until that category is turned on.
TEST_F(SyncServicePeer, RecordsReceivedAreReportedWhoeverAskedForThem) {
    const auto phrase = a->enable();
    ASSERT_EQ(await(b->service->join(phrase, {SyncCategory::agents})).kind, SyncJoinResult::Kind::done);
    a->addPrompt(QStringLiteral("p1"), QStringLiteral("one"));
    a->addMemory(QStringLiteral("m1"), QStringLiteral("likes tea"));
    ASSERT_EQ(a->cycle()->outcome, SyncOutcome::done());
    EXPECT_TRUE(a->received.empty());  // it only sent
    ASSERT_EQ(b->cycle()->outcome, SyncOutcome::done());
    ASSERT_EQ(b->received.size(), 1u);
    // The exact count is left open here; the last check compares against whatever it was.
    EXPECT_GT(b->received[0], 0);
    // A cycle that brings nothing adds no entry at all, not an entry of 0.
    ASSERT_EQ(b->cycle()->outcome, SyncOutcome::done());
    EXPECT_EQ(b->received.size(), 1u);  // nothing new
    // Turning memories on applies the one held back, without a cycle.
    await(b->service->setCategory(SyncCategory::memory, true));
    // The first entry is unchanged and the second is 1, for m1 alone.
    EXPECT_EQ(b->received, (std::vector<int>{b->received[0], 1}));
}

// Both failures come after a good prepareEnable, and after each the device must look as if sync
// had never been turned on.
TEST_F(SyncServicePeer, ConfirmFailuresStoreNothing) {
    auto start = await(a->service->prepareEnable());
    ASSERT_EQ(start.kind, SyncEnableStart::Kind::newKey);
    fault("PUT /v1/sync/key-bundle", 503, "upstream_error");
    // The failed upload does not use up the session: the same one is confirmed again below.
    EXPECT_EQ(await(a->service->confirmEnable(start.session, allCategories)),
              (SyncConfirmResult{SyncConfirmResult::Kind::failed, SyncError::server(QStringLiteral("upstream_error"))}));
    EXPECT_EQ(a->device->enabledUid(), std::nullopt);

    b->enable();  // another device got there first
    // The session was prepared while the account had no bundle. B's is there now, and confirming
    // must not replace it, or B's phrase would stop opening the account's keys.
    EXPECT_EQ(await(a->service->confirmEnable(start.session, allCategories)).kind, SyncConfirmResult::Kind::bundleAppeared);
    EXPECT_EQ(a->device->enabledUid(), std::nullopt);
    EXPECT_TRUE(a->storedRingIds().isEmpty());
    EXPECT_FALSE(a->service->current().enabled);
}

// The upload succeeds and only the local store refuses the key ring. Sync must stay off then,
// since a ring held in memory alone would be gone after a restart.
TEST_F(SyncServicePeer, KeyringThatRefusesTheRingTurnsNothingOn) {
    a->kv->refuse = true;
    auto start = await(a->service->prepareEnable());
    ASSERT_EQ(start.kind, SyncEnableStart::Kind::newKey);
    EXPECT_EQ(await(a->service->confirmEnable(start.session, allCategories)).kind, SyncConfirmResult::Kind::keyNotKept);
    EXPECT_FALSE(a->service->current().enabled);
    EXPECT_EQ(a->service->ringInMemory(), std::nullopt);
    // An empty result means that no cycle ran, as opposed to one that ran and failed.
    EXPECT_EQ(await(a->service->syncNow(false)), std::nullopt);

    // The bundle is on the server: once the keyring takes writes, the phrase joins.
    a->kv->refuse = false;
    // The phrase of the first attempt still opens the uploaded bundle, so the user does not need a
    // new one.
    EXPECT_EQ(await(a->service->join(start.session->phrase.text(), allCategories)).kind, SyncJoinResult::Kind::done);
    EXPECT_TRUE(a->service->current().enabled);
}

// Signing out only hides sync and keeps what is stored, while a different account signing in
// clears it.
TEST_F(SyncServicePeer, ReloadFollowsTheSignedInAccount) {
    a->enable();
    a->addPrompt(QStringLiteral("p1"), QStringLiteral("x"));
    ASSERT_EQ(a->cycle()->outcome, SyncOutcome::done());

    // The flag changes nothing by itself; the service takes up the new sign-in state in reload().
    a->signedIn = false;
    await(a->service->reload());
    auto s = a->service->current();
    EXPECT_EQ(s.availability, SyncAvailability::signedOut);
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(a->service->ringInMemory(), std::nullopt);
    EXPECT_EQ(a->device->enabledUid(), uid);  // untouched
    a->signedIn = true;
    await(a->service->reload());
    EXPECT_TRUE(a->service->current().enabled);  // back without the phrase

    // Only a flag that is known to be false counts as off. An unknown one, std::nullopt, leaves
    // sync available.
    a->flag = false;
    await(a->service->refresh());
    EXPECT_EQ(a->service->current().availability, SyncAvailability::serverOff);
    a->flag = std::nullopt;
    await(a->service->refresh());
    EXPECT_EQ(a->service->current().availability, SyncAvailability::available);

    // Another account signed in: sync resets, keys and sync state go, no notice.
    a->uid = QStringLiteral("someone-else");
    await(a->service->reload());
    s = a->service->current();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.notice, std::nullopt);
    EXPECT_EQ(a->device->enabledUid(), std::nullopt);
    // Here uid is the test's own account, the one that was enabled, and not a->uid, which has just
    // changed.
    EXPECT_EQ(a->device->keyring(uid), std::nullopt);
    EXPECT_EQ(await(a->states->pendingCount()), 0);
    EXPECT_EQ(await(a->states->meta(QStringLiteral("last_success_ms"))), std::nullopt);
}

// A launch that hears the server's switch (or anything else that publishes) before its device
// state is loaded never shows the account as signed in without what this device keeps for it:
// sync switched off at the server and sync on here come in one state, whichever is heard first.
TEST_F(SyncServicePeer, AStateHeardBeforeTheDeviceStateIsLoadedShowsNeitherHalf) {
    // Sync is turned on and kept by the device first, so each restart below has an enabled state
    // to load.
    a->enable();
    ASSERT_EQ(a->cycle()->outcome, SyncOutcome::done());
    const struct {
        const char *what;
        std::optional<bool> flag;
        SyncAvailability loaded;
    } cases[] = {
        {"the server's switch off", false, SyncAvailability::serverOff},
        {"the server's switch on", true, SyncAvailability::available},
        {"no word from the server yet", std::nullopt, SyncAvailability::available},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        a->flag = c.flag;
        // The service starts afresh here, with the device state stored but not yet loaded.
        a->restart();
        // What each step published.
        auto shown = [&](const char *step) {
            // The rule has two allowed pairs: signed out with sync not enabled, or any other
            // availability with sync enabled. Server off together with not enabled, for example,
            // fails.
            const auto s = a->service->current();
            EXPECT_TRUE(s.availability == SyncAvailability::signedOut ? !s.enabled : s.enabled)
                << step << ": availability " << int(s.availability) << " with enabled " << s.enabled;
            return s;
        };
        // The flag and the refresh come before reload() on purpose, since both publish a state
        // while the device's own is still missing.
        await(a->service->serverFlagChanged());
        shown("the flag heard");
        await(a->service->refresh());
        shown("a refresh");
        await(a->service->reload());
        const auto loaded = shown("the device state loaded");
        // Once loaded, the state has to show the flag that was heard earlier, and sync enabled
        // beside it even when the server's switch is off.
        EXPECT_EQ(loaded.availability, c.loaded);
        EXPECT_TRUE(loaded.enabled);
    }
}

// The stored text has to be a number from end to end: a sign is accepted, trailing letters are
// not, and twenty nines exceed the qint64 maximum of 9223372036854775807. What cannot be read
// counts as no last sync.
TEST_F(SyncServicePeer, LastSyncReadsSignedWholeNumbers) {
    for (const auto &[text, ms] : std::vector<std::pair<QString, std::optional<qint64>>>{
             {QStringLiteral("+1700000000000"), 1700000000000}, {QStringLiteral("-5"), -5}, {QStringLiteral("12ab"), std::nullopt},
             {QStringLiteral("99999999999999999999"), std::nullopt}}) {
        await(a->states->putMeta(QStringLiteral("last_success_ms"), text));
        // The state is read again only on request after a direct write to the store. Sync is off
        // in this test, and the time is shown all the same.
        await(a->service->refresh());
        EXPECT_EQ(a->service->current().lastSyncMs, ms) << text.toStdString();
    }
}

// Goes through the reasons a cycle does not run, then through the ends of cycles that do. A gate
// gives an empty result, while a cycle that ran gives an outcome, and both leave their reason in
// lastError.
TEST_F(SyncServicePeer, CycleGatesAndOutcomes) {
    EXPECT_EQ(a->cycle(), std::nullopt);  // sync off
    a->enable();

    a->device->setWifiOnly(true);
    a->metered = true;
    // true marks a background cycle, the kind that the Wi-Fi-only switch holds back on a metered
    // network.
    EXPECT_EQ(await(a->service->syncNow(true)), std::nullopt);
    EXPECT_EQ(a->service->current().phase, SyncPhase::waitingRetry);
    EXPECT_EQ(a->service->current().lastError, QStringLiteral("wifi_only"));
    EXPECT_TRUE(a->cycle().has_value());  // a person's cycle runs on any network
    a->metered = false;

    // With the flag known to be off the cycle is stopped before it starts, so the result is empty
    // and not a blocked outcome.
    a->flag = false;
    EXPECT_EQ(a->cycle(), std::nullopt);
    EXPECT_EQ(a->service->current().lastError, QStringLiteral("module_disabled"));
    a->flag = std::nullopt;
    // An unknown flag lets the cycle through, and a finished cycle clears the error left by the
    // gate.
    EXPECT_EQ(a->cycle()->outcome, SyncOutcome::done());
    EXPECT_EQ(a->service->current().lastError, std::nullopt);
    a->flag = true;

    // Retry later: only syncNowAndRetry asks the scheduler again.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"),
                             {{"route", "GET /v1/sync/changes"}, {"status", 503}, {"code", "upstream_error"}, {"retryAfter", "30"}, {"count", 2}}));
    // Cleared so that what is found later comes from these two cycles. The fault above answers two
    // requests, one for each of them.
    a->scheduler->soon.clear();
    auto r = a->cycle();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome.kind, SyncOutcome::Kind::retryLater);
    EXPECT_TRUE(a->scheduler->soon.empty());
    EXPECT_EQ(a->service->current().lastError, QStringLiteral("retry"));
    r = await(a->service->syncNowAndRetry());
    ASSERT_TRUE(r);
    // The scheduler is asked once, with the very delay the outcome names.
    EXPECT_EQ(a->scheduler->soon, std::vector<qint64>{r->outcome.afterMs});

    // Quota full while the account record cannot be read: no usage.
    ASSERT_TRUE(peer.control(QStringLiteral("sync/quota"), {{"quotaBytes", 1}}));
    // With a quota of one byte no record fits, so this prompt is enough to fill it.
    a->addPrompt(QStringLiteral("big"), QStringLiteral("does not fit"));
    // The usage shown with a full quota comes from the account record, so failing that read must
    // leave it empty and not hide the full quota itself.
    fault("GET /v1/account", 503, "upstream_error");
    r = a->cycle();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, SyncOutcome::blocked(SyncBlock::quotaFull));
    EXPECT_EQ(a->service->current().phase, SyncPhase::quotaFull);
    EXPECT_EQ(a->service->current().usage, std::nullopt);
    EXPECT_EQ(a->service->current().lastError, QStringLiteral("quotaFull"));
}

// A write the server refuses in every round of a cycle: the cycle is not done while it waits, the
// state says how many changes wait, a retry is asked for, and the next cycle sends it.
TEST_F(SyncServicePeer, AWriteRefusedEveryRoundIsNeverUpToDate) {
    a->enable();
    // Gets the first sync out of the way, so that the prompt added next is the one change the
    // refused cycle has to send.
    EXPECT_EQ(a->cycle()->outcome, SyncOutcome::done());
    a->addPrompt(QStringLiteral("q"), QStringLiteral("waits"));
    // The record id is worked out from type and entity id, so the route matches the write of this
    // prompt and no other.
    const std::string route = "PUT /v1/sync/records/" + sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("q")).toStdString();
    // One refusal for each round the engine may take: the whole cycle is used up, and none is left
    // for the next one, which then goes through.
    fault(route, 412, "precondition_failed", syncengine::SyncEngine::maxRounds);
    a->scheduler->soon.clear();
    const auto refused = await(a->service->syncNowAndRetry());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->outcome.kind, SyncOutcome::Kind::retryLater);
    EXPECT_EQ(refused->unsent, 1);
    // The retry is asked for with the outcome's own delay.
    EXPECT_EQ(a->scheduler->soon, std::vector<qint64>{refused->outcome.afterMs});
    EXPECT_EQ(a->service->current().phase, SyncPhase::waitingRetry);
    EXPECT_EQ(a->service->current().lastError, QStringLiteral("unsent"));
    EXPECT_EQ(a->service->current().pending, 1);

    EXPECT_EQ(a->cycle()->outcome, SyncOutcome::done());
    EXPECT_EQ(a->service->current().phase, SyncPhase::idle);
    EXPECT_EQ(a->service->current().pending, 0);
}

// Each cycle in a row that cannot finish asks for its retry twice as late as the one before, up
// to the cap, whatever the cause; a server that asks for longer is given that; a cycle that ends
// done starts again from the base. The change waiting is counted all along.
TEST_F(SyncServicePeer, RetriesBackOffUntilACycleEndsDone) {
    a->enable();
    EXPECT_EQ(a->cycle()->outcome, SyncOutcome::done());
    a->addPrompt(QStringLiteral("q"), QStringLiteral("waits"));
    const std::string put = "PUT /v1/sync/records/" + sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("q")).toStdString();
    // One retry per cycle told to retry later; the delays asked for, in seconds.
    auto retries = [&](int cycles) {
        std::vector<qint64> asked;
        for (int i = 0; i < cycles; ++i) {
            // Emptied before each cycle, so the single entry found afterwards belongs to that
            // cycle.
            a->scheduler->soon.clear();
            const auto r = await(a->service->syncNowAndRetry(), test::untilTestTimeout());
            EXPECT_TRUE(r && r->outcome.kind == SyncOutcome::Kind::retryLater) << i;
            EXPECT_EQ(a->scheduler->soon.size(), 1u) << i;
            // The scheduler takes milliseconds, so 2000 is noted as 2. The size is tested again
            // because a failed EXPECT does not stop the loop, and front() on an empty vector is
            // undefined.
            if (a->scheduler->soon.size() == 1) asked.push_back(a->scheduler->soon.front() / 1000);
            EXPECT_EQ(a->service->current().phase, SyncPhase::waitingRetry) << i;
            // Every cycle must leave exactly one change waiting, so callers add a prompt that
            // cannot be sent before they use this.
            EXPECT_EQ(a->service->current().pending, 1) << i;
        }
        return asked;
    };
    // An ASSERT in here leaves only the lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    auto done = [&] {
        a->scheduler->soon.clear();
        const auto r = await(a->service->syncNowAndRetry(), test::untilTestTimeout());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, SyncOutcome::done());
        EXPECT_TRUE(a->scheduler->soon.empty());
    };

    // Far more refusals than ten cycles can use up, so the write stays refused until the faults
    // are cleared.
    fault(put, 412, "precondition_failed", 1000);
    // From 2 the delay doubles up to 256. The next step would be 512 and is held at 300, where it
    // stays.
    EXPECT_EQ(retries(10), (std::vector<qint64>{2, 4, 8, 16, 32, 64, 128, 256, 300, 300}));
    ASSERT_TRUE(peer.clearFaults());
    ASSERT_NO_FATAL_FAILURE(done());
    EXPECT_EQ(a->service->current().pending, 0);

    // The feed failing, then a rate limit longer than the doubling has reached so far.
    a->addPrompt(QStringLiteral("r"), QStringLiteral("waits too"));
    fault("GET /v1/sync/changes", 503, "upstream_error", 3);
    // Starts from 2 again because the finished cycle reset the count. The failing feed ends each
    // cycle with r still unsent.
    EXPECT_EQ(retries(3), (std::vector<qint64>{2, 4, 8}));
    ASSERT_TRUE(peer.control(QStringLiteral("faults"),
                             {{"route", "GET /v1/sync/changes"}, {"status", 429}, {"code", "rate_limited"}, {"retryAfter", "45"}}));
    // The fourth failure in a row would ask for 16, but the server's 45 is longer and wins.
    EXPECT_EQ(retries(1), (std::vector<qint64>{45}));
    a->addPrompt(QStringLiteral("q2"), QStringLiteral("refused"));
    fault("PUT /v1/sync/records/" + sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("q2")).toStdString(), 412,
          "precondition_failed", 1000);
    // The fifth failure asks for 32: the rate limit counted as one step, its 45 was not doubled,
    // and a new cause did not restart the series. The feed answers again, so r goes up and q2 is
    // the one change waiting.
    EXPECT_EQ(retries(1), (std::vector<qint64>{32}));
    ASSERT_TRUE(peer.clearFaults());
    ASSERT_NO_FATAL_FAILURE(done());
    fault("GET /v1/sync/changes", 503, "upstream_error", 1);
    // Gives the failing cycle its one waiting change, which retries() checks for.
    a->addPrompt(QStringLiteral("s"), QStringLiteral("waits as well"));
    EXPECT_EQ(retries(1), (std::vector<qint64>{2}));
}

// The outcome is blocked in both cases, and the phase and error tell them apart. The code matters
// beside the status: a 503 with upstream_error means retry later elsewhere, while with
// module_disabled it blocks.
TEST_F(SyncServicePeer, BlockedCyclesShowTheirPhase) {
    a->enable();
    const struct {
        int status;
        const char *code;
        SyncPhase phase;
        const char *lastError;
    } cases[] = {
        {401, "unauthenticated", SyncPhase::signedOutError, "signedOut"},
        {503, "module_disabled", SyncPhase::waitingRetry, "serverOff"},
    };
    for (const auto &c : cases) {
        // Three answers are more than one request needs, so the refusal holds even if the cycle
        // asks again.
        fault("GET /v1/sync/changes", c.status, c.code, 3);
        const auto r = a->cycle();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome.kind, SyncOutcome::Kind::blocked) << c.code;
        EXPECT_EQ(a->service->current().phase, c.phase) << c.code;
        EXPECT_EQ(a->service->current().lastError, QString::fromLatin1(c.lastError)) << c.code;
        // Takes away what is left of the fault, so that it cannot reach the next case or the final
        // cycle.
        ASSERT_TRUE(peer.clearFaults());
    }
    // The test passes on no flag after the refusal, yet this cycle runs and ends done, which
    // clears phase and error.
    EXPECT_EQ(a->cycle()->outcome, SyncOutcome::done());
    EXPECT_EQ(a->service->current().phase, SyncPhase::idle);
    EXPECT_EQ(a->service->current().lastError, std::nullopt);
}

// A cycle the server refuses as switched off holds sync off, whatever the kept flag says, until
// the flag is heard again (an unknown flag does not end it); the flag's return after it was off
// or refused asks for a cycle, a flag that was on all along does not.
TEST_F(SyncServicePeer, ARefusalHoldsSyncOffUntilTheFlagIsHeardAndItsReturnAsksForACycle) {
    a->enable();
    using A = syncservice::SyncAvailability;
    // Sets the flag and tells the service. The answer is whether a cycle should follow.
    const auto heard = [&](std::optional<bool> flag) {
        a->flag = flag;
        return await(a->service->serverFlagChanged());
    };
    // Going from unknown to on is no return, so it asks for nothing.
    EXPECT_FALSE(heard(true));
    EXPECT_EQ(a->service->current().availability, A::available);

    fault("GET /v1/sync/changes", 503, "module_disabled", 1);
    // The flag still says on at this point, so only the server's answer can have switched sync
    // off.
    ASSERT_EQ(a->cycle()->outcome, SyncOutcome::blocked(SyncBlock::serverOff));
    EXPECT_EQ(a->refusals, 1);
    EXPECT_EQ(a->service->current().availability, A::serverOff) << "the kept flag still says on";
    EXPECT_FALSE(heard(std::nullopt));
    EXPECT_EQ(a->service->current().availability, A::serverOff);
    // The same value as before the refusal, but hearing it now ends the refusal and asks for a
    // cycle.
    EXPECT_TRUE(heard(true));
    EXPECT_EQ(a->service->current().availability, A::available);

    // Each step builds on the one before. Unknown after off makes sync available without asking,
    // and the on that follows asks for nothing either, because sync was no longer off. On straight
    // after off asks once, and a repeated on does not.
    const struct {
        std::optional<bool> flag;
        bool asks;
        A shown;
    } steps[] = {{false, false, A::serverOff}, {false, false, A::serverOff}, {std::nullopt, false, A::available},
                 {true, false, A::available},  {false, false, A::serverOff}, {true, true, A::available},
                 {true, false, A::available}};
    int n = 0;
    for (const auto &step : steps) {
        // Adds the index of the step to a failure, since the table has rows with equal values.
        SCOPED_TRACE(n++);
        EXPECT_EQ(heard(step.flag), step.asks);
        EXPECT_EQ(a->service->current().availability, step.shown);
    }
    EXPECT_EQ(a->cycle()->outcome, SyncOutcome::done());
    // Still 1: a flag that is off is not counted as a refusal by the server.
    EXPECT_EQ(a->refusals, 1);
}

TEST_F(SyncServicePeer, WifiOnlyAsksNetworkManager) {
    test::PrivateSessionBus bus(QStringLiteral("syncservicenm"));
    ASSERT_TRUE(bus.start());
    a->enable();
    a->device->setWifiOnly(true);
    // The probe against a bus with no NetworkManager: not metered, the cycle runs.
    auto probe = [&]() -> QCoro::Task<bool> {
        auto asking = SyncNetworkProbe::isMetered(1.0, *bus.client);
        co_return co_await std::move(asking);
    };
    // The gate reads metered, so the probe's answer has to be in place before the cycle is
    // started.
    a->metered = await(probe());
    // A background cycle under Wi-Fi only is the combination the gate would stop if the answer
    // were metered.
    EXPECT_TRUE(await(a->service->syncNow(true)).has_value());
}

// Switches are stored at any time, but they lead to network work only while sync is on.
TEST_F(SyncServicePeer, CategoryAndWifiSwitches) {
    await(a->service->setCategory(SyncCategory::memory, true));  // off: stored only
    EXPECT_EQ(a->device->categories(), QSet<SyncCategory>{SyncCategory::memory});
    EXPECT_TRUE(a->scheduler->soon.empty());
    EXPECT_EQ(requests("GET /v1/sync/changes"), 0);

    a->enable();
    // Drops the request made by enabling, so the checks below see only what the switches ask for.
    a->scheduler->soon.clear();
    await(a->service->setCategory(SyncCategory::chats, false));
    // Turning a category off asks for no cycle. Turning it on again does, with delay 0, as there
    // may be records to fetch or send.
    EXPECT_TRUE(a->scheduler->soon.empty());
    EXPECT_FALSE(a->service->current().categories.contains(SyncCategory::chats));
    await(a->service->setCategory(SyncCategory::chats, true));
    EXPECT_EQ(a->scheduler->soon, std::vector<qint64>{0});
    EXPECT_TRUE(a->service->current().categories.contains(SyncCategory::chats));

    // Enabling has already set up the periodic activity, so the count is compared with its value
    // before the switch.
    const int periodic = a->scheduler->periodic;
    await(a->service->setWifiOnly(true));
    EXPECT_TRUE(a->device->wifiOnly());
    EXPECT_TRUE(a->service->current().wifiOnly);
    // Changing the switch sets the periodic activity up again, once.
    EXPECT_EQ(a->scheduler->periodic, periodic + 1);
}

// Each noted write starts two sleeps, and a later write replaces both. The short deadline only
// brings the pending count up to date; the long one asks for a cycle.
TEST_F(SyncServicePeer, LocalWritesAreDebounced) {
    a->service->noteLocalWrite(3, 20);
    EXPECT_TRUE(a->sleep.calls.empty());  // sync off: no task
    a->enable();
    a->scheduler->soon.clear();
    for (int i = 0; i < 3; ++i) a->service->noteLocalWrite(3, 20);
    // Three writes make calls 0 to 5. The first four are replaced, which leaves 4 and 5 pending.
    ASSERT_TRUE(a->sleep.waitForCalls(6));
    ASSERT_TRUE(test::runUntil([&] { return a->sleep.pending() == 2; }, 2s));
    EXPECT_EQ(a->sleep.calls[4]->duration, 3s);
    EXPECT_EQ(a->sleep.calls[5]->duration, 20s);
    a->addPrompt(QStringLiteral("p1"), QStringLiteral("x"));
    // Fired by index: 4 is the 3 s sleep of the last write, and 5 is its 20 s one.
    a->sleep.fire(4);
    ASSERT_TRUE(test::runUntil([&] { return a->service->current().pending == 1; }, 5s));
    EXPECT_TRUE(a->scheduler->soon.empty());
    a->sleep.fire(5);
    ASSERT_TRUE(test::runUntil([&] { return a->scheduler->soon == std::vector<qint64>{0}; }, 2s));

    // A restore pause between the write and its deadlines drops both.
    a->service->noteLocalWrite(3, 20);
    // This write adds calls 6 and 7, the two that the pause must end without their being fired.
    ASSERT_TRUE(a->sleep.waitForCalls(8));
    await(a->service->suspendForRestore());
    ASSERT_TRUE(test::runUntil([&] { return a->sleep.pending() == 0; }, 2s));
    // The one entry is the request from the long deadline above; the dropped pair added none.
    EXPECT_EQ(a->scheduler->soon.size(), 1u);
    EXPECT_EQ(await(a->service->syncNow(false)), std::nullopt);
    await(a->service->resumeAfterRestore());
    // Resuming starts a pair of its own, calls 8 and 9, with shorter deadlines than the write had
    // been given.
    ASSERT_TRUE(a->sleep.waitForCalls(10));
    EXPECT_EQ(a->sleep.calls[8]->duration, 1s);
    EXPECT_EQ(a->sleep.calls[9]->duration, 10s);
}

// Follows a whole rotation: A moves its records to k2 and drops k1, then B finds a key it does not
// have and needs the new phrase to go on.
TEST_F(SyncServicePeer, RotationMovesEverythingAndTheOtherDeviceUnlocks) {
    EXPECT_EQ(await(a->service->startRotation()).kind, SyncRotationStart::Kind::failed);  // sync off
    const auto phrase = a->enable();
    ASSERT_EQ(await(b->service->join(phrase, allCategories)).kind, SyncJoinResult::Kind::done);
    a->addPrompt(QStringLiteral("p1"), QStringLiteral("one"));
    a->addPrompt(QStringLiteral("p2"), QStringLiteral("two"));
    ASSERT_EQ(a->cycle()->outcome, SyncOutcome::done());
    ASSERT_EQ(b->cycle()->outcome, SyncOutcome::done());

    // Taken before the rotation, so that the upload made by enabling is left out of the
    // difference.
    const int bundlePuts = requests("PUT /v1/sync/key-bundle");
    const auto newPhrase = a->rotate();
    // k1 may go only after all records have moved, since one still sealed under it could no longer
    // be read.
    EXPECT_EQ(a->ringIds(), QSet<QString>{QStringLiteral("k2")});
    EXPECT_EQ(a->storedRingIds(), QSet<QString>{QStringLiteral("k2")});
    EXPECT_EQ(a->service->current().rotation, std::nullopt);
    // The reduced bundle went up after the first, on the first's tag.
    const auto puts = peer.requests(QStringLiteral("PUT /v1/sync/key-bundle"));
    ASSERT_EQ(int(puts.size()), bundlePuts + 2);

    // B meets the new key: blocked until it unlocks with the new phrase.
    const auto blocked = b->cycle();
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->outcome, SyncOutcome::blocked(SyncBlock::keyChanged));
    EXPECT_EQ(b->service->current().phase, SyncPhase::keyChanged);
    // The old phrase does not open the new bundle, although B joined with it earlier.
    EXPECT_EQ(await(b->service->join(phrase, allCategories)).kind, SyncJoinResult::Kind::wrongPhrase);
    b->service->forgetJoinCache();
    // The empty set shows that the categories given on joining are ignored by a device that
    // already has sync on.
    EXPECT_EQ(await(b->service->join(newPhrase, {})).kind, SyncJoinResult::Kind::done);
    EXPECT_EQ(b->device->categories(), allCategories);  // an enabled device keeps its own
    EXPECT_EQ(b->cycle()->outcome, SyncOutcome::done());
    a->addPrompt(QStringLiteral("p3"), QStringLiteral("three"));
    ASSERT_EQ(a->cycle()->outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle()->outcome, SyncOutcome::done());
    // p3 was written after the rotation, so reading it shows that B now holds the new key.
    EXPECT_EQ(b->prompt(QStringLiteral("p3")), QStringLiteral("three"));
    EXPECT_EQ(b->prompt(QStringLiteral("p1")), QStringLiteral("one"));
}

TEST_F(SyncServicePeer, RotationFromAStaleRingIsRefused) {
    const auto phrase = a->enable();
    ASSERT_EQ(await(b->service->join(phrase, allCategories)).kind, SyncJoinResult::Kind::done);
    a->rotate();
    // B has not met A's rotation: its k2 would be another key under the same id.
    const auto start = await(b->service->startRotation());
    EXPECT_EQ(start.kind, SyncRotationStart::Kind::failed);
    // The refusal carries the same kind of error as one from the server, and the phase sends the
    // user to unlock first.
    EXPECT_EQ(start.error, SyncError::server(QStringLiteral("key_changed")));
    EXPECT_EQ(b->service->current().phase, SyncPhase::keyChanged);
    // One upload from A's enabling and two from its rotation make three, so B sent none.
    EXPECT_EQ(requests("PUT /v1/sync/key-bundle"), 3);  // A's two only
}

TEST_F(SyncServicePeer, RotationChangedMeanwhileOrSignedOut) {
    const auto phrase = a->enable();
    ASSERT_EQ(await(b->service->join(phrase, allCategories)).kind, SyncJoinResult::Kind::done);
    const auto start = await(a->service->startRotation());
    ASSERT_EQ(start.kind, SyncRotationStart::Kind::ready);
    // Starting only prepares a ring with both keys in the session. The device's own ring stays at
    // k1 until the rotation is confirmed.
    EXPECT_EQ(start.session->keyring.keyIds(), (QSet<QString>{QStringLiteral("k1"), QStringLiteral("k2")}));
    b->rotate();
    // B replaced the bundle that A's session was prepared against. Going on would overwrite B's
    // new key, so the confirmation is refused.
    EXPECT_EQ(await(a->service->confirmRotation(start.session)).kind, SyncRotationResult::Kind::bundleChanged);
    EXPECT_EQ(a->ringIds(), QSet<QString>{QStringLiteral("k1")});
    // Both the ring in memory and the stored one must be as they were before the attempt.
    EXPECT_EQ(a->storedRingIds(), QSet<QString>{QStringLiteral("k1")});
    a->signedIn = false;
    // The sign-in is looked at first: the same stale session now reports signed out and not a
    // changed bundle.
    EXPECT_EQ(await(a->service->confirmRotation(start.session)),
              (SyncRotationResult{SyncRotationResult::Kind::failed, 0, SyncError::signedOut()}));
}

// A rotation that cannot move every record must not lose the key those records need, even when
// another rotation follows it.
TEST_F(SyncServicePeer, IncompleteRotationKeepsOlderKeysThroughTheNext) {
    a->enable();
    a->addPrompt(QStringLiteral("p1"), QStringLiteral("one"));
    ASSERT_EQ(a->cycle()->outcome, SyncOutcome::done());
    // Every record write fails: five passes, nothing moves.
    fault("PUT /v1/sync/records/" + QString(sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), QStringLiteral("p1"))).toStdString(), 503,
          "upstream_error", 100);
    auto start = await(a->service->startRotation());
    ASSERT_EQ(start.kind, SyncRotationStart::Kind::ready);
    const auto result = await(a->service->confirmRotation(start.session));
    EXPECT_EQ(result.kind, SyncRotationResult::Kind::incomplete);
    // The one record left is p1, and the state shows the same number as rotation progress.
    EXPECT_EQ(result.remaining, 1);
    EXPECT_EQ(a->service->current().rotation, RotationProgress{1});
    // Both keys stay: k2 is the new one, and k1 still opens p1.
    EXPECT_EQ(a->ringIds(), (QSet<QString>{QStringLiteral("k1"), QStringLiteral("k2")}));
    ASSERT_TRUE(peer.clearFaults());

    // The next rotation keeps k1, under which p1 is still sealed on the server.
    start = await(a->service->startRotation());
    ASSERT_EQ(start.kind, SyncRotationStart::Kind::ready);
    // The new ring takes over both keys held and adds k3 as the next in line.
    EXPECT_EQ(start.session->keyring.keyIds(), (QSet<QString>{QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3")}));
    EXPECT_EQ(await(a->service->confirmRotation(start.session)).kind, SyncRotationResult::Kind::done);
    // With the faults gone p1 moves to k3, so neither older key is needed any longer.
    EXPECT_EQ(a->ringIds(), QSet<QString>{QStringLiteral("k3")});
    // A device joining with the newest phrase reads everything.
    EXPECT_EQ(await(b->service->join(start.session->phrase.text(), allCategories)).kind, SyncJoinResult::Kind::done);
    EXPECT_EQ(b->cycle()->outcome, SyncOutcome::done());
    // B never held k1 or k2, so p1 must really have been sealed again under k3.
    EXPECT_EQ(b->prompt(QStringLiteral("p1")), QStringLiteral("one"));
}

TEST_F(SyncServicePeer, AnOldBundleServedAgainIsRefused) {
    const auto oldPhrase = a->enable();
    ASSERT_EQ(await(b->service->join(oldPhrase, allCategories)).kind, SyncJoinResult::Kind::done);
    const auto newPhrase = a->rotate();
    ASSERT_EQ(await(b->service->join(newPhrase, allCategories)).kind, SyncJoinResult::Kind::done);
    ASSERT_TRUE(peer.control(QStringLiteral("sync/bundle-rollback"), text::Json::object()));
    // A failed join keeps its bundle for the next try. Forgetting it here makes the join ask the
    // server, which now serves the older one.
    b->service->forgetJoinCache();
    EXPECT_EQ(await(b->service->join(oldPhrase, allCategories)).kind, SyncJoinResult::Kind::wrongPhrase);
    // The refused join must leave the ring as it was, with k2 as the current key.
    EXPECT_EQ(b->service->ringInMemory()->current(), QStringLiteral("k2"));
}

// A device whose ring kept only the new key after a rotation, served the old bundle again: a
// rollback, refused, said on the sync pane, and sync goes on under the key it holds.
TEST_F(SyncServicePeer, ARolledBackBundleIsRefusedAndSyncGoesOnWithTheKeysHeld) {
    a->enable();
    // Kept from before the rotation, so that exactly this bundle can be put back later.
    const auto first = await(a->api->getKeyBundle());
    ASSERT_TRUE(first && first->keyId == QStringLiteral("k1"));
    const auto newPhrase = a->rotate();
    ASSERT_EQ(a->ringIds(), QSet<QString>{QStringLiteral("k2")});
    ASSERT_EQ(await(b->service->join(newPhrase, allCategories)).kind, SyncJoinResult::Kind::done);
    // The server serves the first bundle again, as one restored from an old backup would.
    const auto current = await(a->api->getKeyBundle());
    ASSERT_TRUE(current);
    // The write carries the tag of the bundle now stored, so the server takes it as an ordinary
    // replacement. Seen from the devices, k1 is simply back.
    await(a->api->putKeyBundle(first->keyId, first->bundleBase64, current->etag));

    const auto refused = a->cycle();
    ASSERT_TRUE(refused);
    // The cycle ends done and not blocked: a bundle naming a key older than the one held is passed
    // over, whereas an unknown newer key would stop sync.
    EXPECT_EQ(refused->outcome, SyncOutcome::done());
    EXPECT_EQ(a->service->current().phase, SyncPhase::idle);
    EXPECT_EQ(a->service->current().notice, std::optional<SyncNotice>(SyncNotice::bundleRolledBack));
    EXPECT_EQ(a->ringIds(), QSet<QString>{QStringLiteral("k2")});

    a->addPrompt(QStringLiteral("p1"), QStringLiteral("one"));
    ASSERT_EQ(a->cycle()->outcome, SyncOutcome::done());
    EXPECT_EQ(b->cycle()->outcome, SyncOutcome::done());
    // B joined after the rotation and knows only k2, so reading p1 proves that A did not go back
    // to sealing under k1.
    EXPECT_EQ(b->prompt(QStringLiteral("p1")), QStringLiteral("one"));
}

// Unlocking adds the keys of the bundle to those already held and does not replace them, because
// records may still be sealed under an older key.
TEST_F(SyncServicePeer, UnlockKeepsTheKeysHeldHere) {
    const auto phrase = a->enable();
    ASSERT_EQ(await(b->service->join(phrase, allCategories)).kind, SyncJoinResult::Kind::done);
    a->addPrompt(QStringLiteral("p1"), QStringLiteral("one"));
    ASSERT_EQ(a->cycle()->outcome, SyncOutcome::done());  // p1 sealed under k1
    // The account's bundle now holds only a k2 (another device's finished rotation).
    const auto newPhrase = sync::SyncRecoveryPhrase::generate();
    // Builds the ring by hand and not through a rotation, so nothing on the server is sealed again
    // and p1 stays under k1.
    const auto k2 = *sync::SyncKeyring::make(QStringLiteral("k2"), {{QStringLiteral("k2"), QByteArray(32, 'z')}});
    const auto bundle = *sync::SyncKeyBundleCodec::create(newPhrase, k2, cheap, QByteArray(16, 's'), QByteArray(24, 'n'));
    const auto current = await(a->api->getKeyBundle());
    ASSERT_TRUE(current);
    await(a->api->putKeyBundle(bundle.keyId, bundle.bundleBase64(), current->etag));

    ASSERT_EQ(await(b->service->join(newPhrase.text(), allCategories)).kind, SyncJoinResult::Kind::done);
    EXPECT_EQ(b->ringIds(), (QSet<QString>{QStringLiteral("k1"), QStringLiteral("k2")}));
    EXPECT_EQ(b->service->ringInMemory()->current(), QStringLiteral("k2"));
    EXPECT_EQ(b->cycle()->outcome, SyncOutcome::done());
    // This is B's first cycle, so p1 was not there before, and only the k1 it kept can open it.
    EXPECT_EQ(b->prompt(QStringLiteral("p1")), QStringLiteral("one"));
}

// Goes from the mildest way out to the most thorough: turning off keeps the keys, deleting the
// account's data removes keys and held deletions, and wiping locally clears the settings too.
TEST_F(SyncServicePeer, TurnOffResumeDeleteAndWipedElsewhere) {
    const auto phrase = a->enable();
    ASSERT_EQ(await(b->service->join(phrase, allCategories)).kind, SyncJoinResult::Kind::done);
    ASSERT_EQ(b->cycle()->outcome, SyncOutcome::done());
    await(a->service->turnOff());
    EXPECT_FALSE(a->service->current().enabled);
    EXPECT_EQ(a->service->current().notice, SyncNotice::turnedOff);
    EXPECT_GE(a->scheduler->cancels, 1);
    await(a->service->dismissNotice());
    EXPECT_EQ(a->service->current().notice, std::nullopt);
    // The keys are still on the device after turning off, so sync can resume without the phrase.
    EXPECT_EQ(await(a->service->prepareEnable()).kind, SyncEnableStart::Kind::canResume);
    EXPECT_TRUE(await(a->service->resume(allCategories)));
    EXPECT_TRUE(a->service->current().enabled);

    // A deletion each device holds for restoring goes with the data.
    syncstore::SyncHeldDeletion held;
    held.recordId = QStringLiteral("r1");
    held.type = QStringLiteral("prompt");
    held.content = QStringLiteral("{}");
    for (Device *d : {a.get(), b.get()}) ASSERT_TRUE(await(d->states->holdDeletionChecked(held)).has_value());

    fault("DELETE /v1/sync/all", 503, "upstream_error");
    // When the server does not delete, nothing may change here: sync stays on and the held
    // deletion is still there for another try.
    EXPECT_EQ(await(a->service->deleteMyData()), SyncError::server(QStringLiteral("upstream_error")));
    EXPECT_TRUE(a->service->current().enabled);
    EXPECT_EQ(await(a->states->heldDeletions()).size(), 1u);
    // The fault answered one request only, so the second try goes through.
    EXPECT_EQ(await(a->service->deleteMyData()), std::nullopt);
    EXPECT_TRUE(await(a->states->heldDeletions()).empty());
    auto s = a->service->current();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.notice, SyncNotice::deletedMyData);
    EXPECT_EQ(a->device->keyring(uid), std::nullopt);
    // The choice of categories survives the deletion, unlike the keys.
    EXPECT_EQ(s.categories, allCategories);

    // B learns of the deletion from its own cycle and then cleans up by itself, with a different
    // notice from the one on A.
    const auto wiped = b->cycle();
    ASSERT_TRUE(wiped);
    EXPECT_EQ(wiped->outcome, SyncOutcome::blocked(SyncBlock::wiped));
    s = b->service->current();
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.notice, SyncNotice::wipedElsewhere);
    EXPECT_EQ(b->device->keyring(uid), std::nullopt);
    EXPECT_TRUE(await(b->states->heldDeletions()).empty());

    // Sync is already off on B; this clears what was left, down to the last entry in the key
    // store.
    await(b->service->wipeLocal());
    s = b->service->current();
    EXPECT_TRUE(s.categories.isEmpty());
    EXPECT_FALSE(s.wifiOnly);
    EXPECT_EQ(s.notice, std::nullopt);
    EXPECT_TRUE(b->kv->inner.keys().isEmpty());
}

TEST_F(SyncServicePeer, RestorePauseWaitsForARunningCycle) {
    a->enable();
    a->addPrompt(QStringLiteral("p1"), QStringLiteral("x"));
    // Answers the feed with a valid empty page, but 600 ms late, which keeps the cycle running
    // while the pause is asked for.
    ASSERT_TRUE(peer.control(QStringLiteral("faults"), {{"route", "GET /v1/sync/changes"}, {"status", 200}, {"delayMs", 600},
                                                        {"body", "{\"records\":[],\"nextCursor\":\"c\",\"hasMore\":false}"}}));
    bool cycled = false, paused = false;
    // Both lambdas are named locals because a coroutine reads its captures from the closure, which
    // must outlive the running task.
    auto cycling = [&]() -> QCoro::Task<void> {
        auto running = a->service->syncNow(false);
        co_await std::move(running);
        cycled = true;
    };
    auto pausing = [&]() -> QCoro::Task<void> {
        auto suspending = a->service->suspendForRestore();
        co_await std::move(suspending);
        paused = true;
        // Checked at the moment the pause is granted: had it not waited, cycled would still be
        // false here.
        EXPECT_TRUE(cycled);
    };
    auto t1 = cycling();
    // Long enough for the cycle to get under way, and well short of the 600 ms it is held for.
    test::spinFor(100ms);
    auto t2 = pausing();
    ASSERT_TRUE(test::runUntil([&] { return paused; }, 10s));
    // The pause stays in force after the cycle has ended, until it is lifted by
    // resumeAfterRestore().
    EXPECT_TRUE(a->service->isSuspendedForRestore());
}

// The deletions listed for restoring: a message of a chat that is held too goes with the chat;
// one deleted alone is listed, with its chat's title.
TEST_F(SyncServicePeer, AMessageDeletedAloneIsListedAndOneOfAHeldChatIsNot) {
    // The label repeats the record id, so that the entries differ visibly when a comparison fails.
    const auto held = [](const char *id, const char *type, std::optional<QString> parent, qint64 at,
                         std::optional<QString> parentLabel = std::nullopt) {
        syncstore::SyncHeldDeletion h;
        h.recordId = QString::fromLatin1(id);
        h.type = QString::fromLatin1(type);
        h.parentRecordId = std::move(parent);
        h.label = h.recordId;
        h.content = QStringLiteral("{}");
        h.deletedAt = at;
        h.parentLabel = std::move(parentLabel);
        return h;
    };
    // The parent decides: in-chat belongs to chat, which is held itself, while the parent of alone
    // is not in the list.
    const std::vector<syncstore::SyncHeldDeletion> all{
        held("chat", "thread", std::nullopt, 10),
        held("in-chat", "message", QStringLiteral("chat"), 20, QStringLiteral("Trip")),
        held("alone", "message", QStringLiteral("kept-chat"), 30, QStringLiteral("Plans")),
        held("prompt", "prompt", std::nullopt, 40),
    };
    for (const auto &h : all) ASSERT_TRUE(await(a->states->holdDeletionChecked(h)).has_value());
    const auto listed = await(a->service->deletedElsewhere());
    std::vector<std::string> ids;
    for (const auto &h : listed) ids.push_back(h.recordId.toStdString());
    // Newest deletion first: 40, 30, 10. The entry at 20 is in-chat, which is left out.
    EXPECT_EQ(ids, (std::vector<std::string>{"prompt", "alone", "chat"}));
    // Compares whole entries, so the chat title Plans has to come back with the message.
    EXPECT_EQ(listed, (std::vector<syncstore::SyncHeldDeletion>{all[3], all[2], all[0]}));
}
