// The Work exchange against the reference account server: publishing, the pull, decisions and a
// hostile server, with two devices on one account.
#include "worksyncpeer.h"

#include "async/runon.h"

#include <QThread>

using namespace pellix;
using namespace pellix::worksync;
using namespace pellix::worksync::peertest;
using account::PlusErrorCode;

// R publishes while wall is moved by hand, so the number of PUTs in the peer's log shows exactly
// which flushes wrote. The steps build on each other: the later counts of 2 and 3 for the same run
// include the earlier writes.
TEST_F(WorkSyncPeer, PublishCreatesOnlyThenWritesOnTheEtagAndSkipsUnchangedContent) {
    WorkRun run = makeRun();
    R.note(run);
    R.flush();
    ASSERT_EQ(puts(run.id).size(), 1u);
    EXPECT_EQ(header(puts(run.id)[0], "If-None-Match"), QStringLiteral("*"));
    EXPECT_FALSE(R.channel->isDirty(run.id));
    // The etag kept in the state has to be the server's own, since the next write is conditional
    // on it.
    const QString etag = *R.channel->state().records.at(run.id).etag;
    EXPECT_EQ(serverCopy(run.id)->etag, etag);

    // Unchanged content: no request, even forced.
    R.note(run);
    // Force lifts the waiting time but not the comparison with the content last written. The run
    // still leaves the dirty set, because there is nothing left to send.
    R.flush(true);
    EXPECT_EQ(puts(run.id).size(), 1u);
    EXPECT_FALSE(R.channel->isDirty(run.id));

    // A change within 2000 ms waits unless forced; after 2000 ms it goes on the etag.
    run.goal = QStringLiteral("changed");
    R.note(run);
    // The limit is inclusive: 1999 ms after the last write the run is held and stays dirty, and
    // one more millisecond makes 2000 and lets it go.
    wall->advance(std::chrono::milliseconds(1999));
    R.flush();
    EXPECT_EQ(puts(run.id).size(), 1u);
    EXPECT_TRUE(R.channel->isDirty(run.id));
    wall->advance(std::chrono::milliseconds(1));
    R.flush();
    ASSERT_EQ(puts(run.id).size(), 2u);
    // The state keeps the bare etag; the quotes that HTTP asks for are added when the header is
    // built.
    EXPECT_EQ(header(puts(run.id)[1], "If-Match"), QStringLiteral("\"") + etag + QStringLiteral("\""));

    // Waiting and terminal runs go at once; a forced flush too.
    WorkRun waiting = waitingRun();
    R.note(waiting);
    R.flush();
    // The clock has not moved since this run's second PUT, so its third one shows that a terminal
    // state skips the 2000 ms wait.
    run.state = WorkRunState::completed;
    R.note(run);
    R.flush();
    EXPECT_EQ(puts(waiting.id).size(), 1u);
    EXPECT_EQ(puts(run.id).size(), 3u);
    EXPECT_TRUE(R.channel->state().records.at(run.id).terminal);

    // Gates: nothing at all without sharing, a key ring or the right to write.
    WorkRun other = makeRun();
    R.note(other);
    // Each function closes one gate and opens it again before the next is tried, so every gate is
    // shown to stop a forced flush alone. The run must stay dirty throughout: a closed gate
    // postpones the publish and does not discard it.
    for (auto close : std::vector<std::function<void(bool)>>{[&](bool v) { R.sharing = v; }, [&](bool v) { R.canWrite = v; },
                                                             [&](bool v) { R.enabled = v; },
                                                             [&](bool v) { R.keyring = v ? keyring : std::nullopt; }}) {
        close(false);
        R.flush(true);
        close(true);
    }
    EXPECT_EQ(puts(other.id).size(), 0u);
    EXPECT_TRUE(R.channel->isDirty(other.id));
}

// In each case another client changes the record behind R's back, so R's next write fails its
// condition. What R then does depends on what the server holds: a live copy with an older stamp or
// a tombstone is overwritten, a live copy with a newer stamp is left alone.
TEST_F(WorkSyncPeer, ConflictRecoveryByTheServerCopysStamp) {
    // Writes as the other client on the current etag, so the write is accepted and the etag R
    // holds goes stale.
    const auto put = [&](const QString &id, const QString &hlc, const QString &etag) {
        return test::await(probe->putRecord(id, {WorkSyncCodec::runType, hlc, QStringLiteral("k1"), 1, QStringLiteral("AQIDBA==")}, etag, false));
    };
    // Returns a copy of the record state, so the etag stays that of the first write whatever later
    // flushes store.
    const auto first = [&](WorkRun run) {
        R.note(run);
        R.flush(true);
        return R.channel->state().records.at(run.id);
    };
    // An older server copy: retried on its etag.
    WorkRun older = makeRun();
    const auto olderState = first(older);
    (void)put(older.id, QStringLiteral("0000000000001:00000:linux-aaaaaaaaaaaa"), *olderState.etag);
    // The content has to change, or the flush would send nothing and never meet the conflict.
    older.goal = QStringLiteral("again");
    R.note(older);
    R.flush(true);
    EXPECT_FALSE(R.channel->isDirty(older.id));
    EXPECT_EQ(puts(older.id).size(), 4u);  // create, meddler, 412, retry

    // A newer one (not a tombstone): the publish fails and the run stays dirty.
    WorkRun newer = makeRun();
    // The write below carries a stamp 60 s ahead of the wall clock that R shares, so it counts as
    // newer than R's own.
    const auto newerState = first(newer);
    (void)put(newer.id, sync::Hlc{wall->nowMs() + 60'000, 0, QStringLiteral("linux-bbbbbbbbbbbb")}.encode(), *newerState.etag);
    newer.goal = QStringLiteral("again");
    R.note(newer);
    R.flush(true);
    EXPECT_TRUE(R.channel->isDirty(newer.id));

    // A tombstone, even a newer one: written again.
    WorkRun tomb = makeRun();
    (void)first(tomb);
    (void)test::await(probe->deleteRecord(tomb.id, sync::Hlc{wall->nowMs() + 60'000, 0, QStringLiteral("linux-bbbbbbbbbbbb")}.encode(),
                                          std::nullopt, WorkSyncCodec::runType));
    tomb.goal = QStringLiteral("again");
    R.note(tomb);
    R.flush(true);
    EXPECT_FALSE(R.channel->isDirty(tomb.id));
    // A clean run alone would not show which side won; the server copy must be live again.
    EXPECT_FALSE(serverCopy(tomb.id)->deleted);

    // A second conflict on the retry ends the publish.
    WorkRun twice = makeRun();
    (void)first(twice);
    (void)put(twice.id, QStringLiteral("0000000000001:00000:linux-aaaaaaaaaaaa"), *R.channel->state().records.at(twice.id).etag);
    // The first 412 answers the write and the second the retry. The server copy has the same old
    // stamp as in the first case, so without the second fault the retry would succeed.
    fault(QStringLiteral("PUT /v1/sync/records/") + twice.id, {{"status", 412}, {"code", "precondition_failed"}, {"count", 2}});
    twice.goal = QStringLiteral("again");
    R.note(twice);
    R.flush(true);
    EXPECT_TRUE(R.channel->isDirty(twice.id));
}

// After the wipe R still holds an etag for a record that is gone. The publish must end in a
// create-only write, and R must then keep the new record's etag, or later updates would fail their
// condition.
TEST_F(WorkSyncPeer, AfterTheAccountsDataIsDeletedRunsAreCreatedAgain) {
    WorkRun run = makeRun();
    R.note(run);
    R.flush(true);
    test::await(probe->deleteAllSynced(true));
    run.goal = QStringLiteral("after delete-all");
    R.note(run);
    R.flush(true);
    EXPECT_FALSE(R.channel->isDirty(run.id));
    const auto copy = serverCopy(run.id);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->etag, R.channel->state().records.at(run.id).etag);
    const Json log = puts(run.id);
    // The last PUT is the one that counts; the log may hold earlier attempts for this run.
    EXPECT_EQ(header(log.back(), "If-None-Match"), QStringLiteral("*"));
}

// Two kinds of failure are told apart. A disabled module would refuse the other runs too, so the
// flush stops there; a broken connection costs just the run it hit, and the flush goes on to the
// next.
TEST_F(WorkSyncPeer, ModuleDisabledStopsTheFlushANetworkErrorSkipsOneRun) {
    std::vector<WorkRun> runs;
    for (int i = 0; i < 3; ++i) {
        WorkRun run = makeRun();
        // Distinct times give the flush a definite order. The expectations below need runs[0]
        // written before runs[1] fails, and runs[2] due after it.
        run.updatedAt += i;
        runs.push_back(run);
        R.note(run);
    }
    fault(QStringLiteral("PUT /v1/sync/records/") + runs[1].id, {{"status", 503}, {"code", "module_disabled"}});
    R.flush(true);
    EXPECT_FALSE(R.channel->isDirty(runs[0].id));
    EXPECT_TRUE(R.channel->isDirty(runs[1].id));
    EXPECT_TRUE(R.channel->isDirty(runs[2].id));
    // No PUT at all shows that runs[2] was not tried, which its dirty mark alone would leave open.
    EXPECT_EQ(puts(runs[2].id).size(), 0u);

    // The connection closes before any of the response arrives, so R sees no status. The run after
    // it is still published in the same flush.
    fault(QStringLiteral("PUT /v1/sync/records/") + runs[1].id, {{"closeAfterBytes", 0}, {"bodyBytes", 10}});
    R.flush(true);
    EXPECT_TRUE(R.channel->isDirty(runs[1].id));
    EXPECT_FALSE(R.channel->isDirty(runs[2].id));
}

// Nothing is noted after the rotation, so the changed current key alone must make the cycle write
// both records again, although their content is the same. The completed run is there to show that
// terminal records are not passed over.
TEST_F(WorkSyncPeer, ARotatedKeyReSealsEveryOwnRecord) {
    std::vector<WorkRun> runs{makeRun(), makeRun(WorkRunState::completed)};
    for (const auto &r : runs) R.note(r);
    R.flush(true);
    const auto rotated = keyring->rotated(keyring->nextKeyId(), QByteArray(32, '\x07'));
    ASSERT_TRUE(rotated);
    R.keyring = rotated;
    // F gets the new ring as well, since it could not open the records with the old one.
    F.keyring = rotated;
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    for (const auto &r : runs) {
        EXPECT_EQ(serverCopy(r.id)->keyId, rotated->current());
        EXPECT_EQ(R.channel->state().records.at(r.id).keyId, rotated->current());
    }
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_EQ(F.channel->views().size(), 2u);
}

// Covers a note that arrives between sending a write and its completion. The channel must tell the
// content it sent from the content it now holds, and clear the dirty mark only if they are the
// same.
TEST_F(WorkSyncPeer, ARunNotedDuringItsOwnWriteIsPublishedAtTheNextFlush) {
    WorkRun run = makeRun();
    R.note(run);
    // Not awaited yet: the coroutine runs as far as its write and returns here, so the note below
    // lands while the old goal is on its way.
    auto flushing = R.channel->flush(true);
    WorkRun newer = run;
    newer.goal = QStringLiteral("noted while written");
    newer.updatedAt += 5;
    R.note(newer);  // the flush is suspended at its write
    test::await(std::move(flushing));
    // The finished write carried the old goal. Clearing the mark here would leave the new goal
    // unpublished until someone noted the run again.
    EXPECT_TRUE(R.channel->isDirty(run.id));
    R.flush(true);
    EXPECT_FALSE(R.channel->isDirty(run.id));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_EQ(F.channel->view(run.id)->goal, QStringLiteral("noted while written"));
}

// The whole path of an approval: R publishes a waiting run, F pulls it as a view and writes an
// answer under the approval's id, and R's next cycle pulls that answer, hands it to its handler
// and turns the record into a tombstone.
TEST_F(WorkSyncPeer, FollowAndAnswerAnApproval) {
    WorkRun run = waitingRun();
    R.note(run);
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    EXPECT_TRUE(R.channel->views().empty());  // own records never in views

    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    const auto view = F.channel->view(run.id);
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isWaitingForApproval());
    EXPECT_EQ(view->approval->detail, QStringLiteral("Create Docs/notes.txt (12 bytes)"));
    EXPECT_EQ(view->goal, run.goal);

    EXPECT_EQ(test::await(F.channel->sendDecision(run.id, true)), WorkDecisionSendResult::sent);
    // The look-up ignores the case of the id, so an upper-case form of it finds the same answer.
    EXPECT_TRUE(F.channel->hasAnswered(run.approval->id.toUpper()));
    // An approval takes one answer: a deny after an approve is turned down rather than replacing
    // it. An id with no waiting view gives notWaiting instead.
    EXPECT_EQ(test::await(F.channel->sendDecision(run.id, false)), WorkDecisionSendResult::alreadyAnswered);
    EXPECT_EQ(test::await(F.channel->sendDecision(newId(), true)), WorkDecisionSendResult::notWaiting);

    // F is a runner too: its own cycle leaves the answer for R (it names no run of F's).
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_TRUE(F.handled.empty());
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    ASSERT_EQ(R.handled.size(), 1u);
    EXPECT_EQ(R.handled[0].id, run.approval->id);
    // The digest travels with the answer and ties it to the approval as F saw it, not just to the
    // approval's id.
    EXPECT_EQ(R.handled[0].digest, run.approval->digest);
    EXPECT_EQ(R.handled[0].decision, QStringLiteral("approve"));
    // The answer names the device that gave it by its node id.
    EXPECT_EQ(R.handled[0].by, *F.channel->state().node);
    EXPECT_TRUE(serverCopy(run.approval->id)->deleted);

    // A second device's answer after the first was stored.
    Device G;
    G.api = apiClient();
    G.keyring = keyring;
    G.make(wall);
    EXPECT_EQ(G.cycle(), WorkSyncCycleResult::done());
    // G starts with an empty store and has answered nothing itself, so this result has to come
    // from the record on the server, which is a tombstone by now. A handled answer therefore still
    // blocks later ones.
    EXPECT_EQ(test::await(G.channel->sendDecision(run.id, false)), WorkDecisionSendResult::alreadyAnswered);
}

// Turning sharing off does more than stop new writes, which is all a flush does: the next cycle
// deletes what R has already published, and F drops its views when it pulls the tombstones.
TEST_F(WorkSyncPeer, SharingOffWithdrawsEveryRecordLeavingOnlyTombstones) {
    std::vector<WorkRun> runs{makeRun(), waitingRun()};
    for (const auto &r : runs) R.note(r);
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_EQ(F.channel->views().size(), 2u);
    R.sharing = false;
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    // A record leaves the state once it is withdrawn, so later cycles have nothing more to delete.
    EXPECT_TRUE(R.channel->state().records.empty());
    for (const auto &r : runs) EXPECT_TRUE(serverCopy(r.id)->deleted);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_TRUE(F.channel->views().empty());
}

// A deletion carries no sealed content, so it must work without a key. The test takes the key ring
// away, makes the first delete fail and then checks that a cycle finishes the job.
TEST_F(WorkSyncPeer, AWithdrawalNeedsNoKeyRingAndAFailedOneIsRetried) {
    WorkRun run = makeRun();
    R.note(run);
    R.flush(true);
    R.keyring.reset();
    R.runs.erase(run.id);
    fault(QStringLiteral("DELETE /v1/sync/records/") + run.id, {{"status", 503}, {"code", "module_disabled"}});
    test::await(R.channel->deleteRun(run.id));
    // The entry must outlive the failed delete. If it went now, the record would stay live on the
    // server with nothing left here to show it.
    EXPECT_TRUE(R.channel->state().records.contains(run.id));
    EXPECT_FALSE(serverCopy(run.id)->deleted);
    // The next cycle withdraws it before its gates, key ring or not.
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::skipped());
    // The cycle reports skipped because the missing key ring stops the rest of it, yet the
    // withdrawal has gone through. The result says nothing about deletes.
    EXPECT_FALSE(R.channel->state().records.contains(run.id));
    EXPECT_TRUE(serverCopy(run.id)->deleted);
    R.keyring = keyring;
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    // With the key ring back the withdrawn run stays withdrawn.
    EXPECT_FALSE(R.channel->state().records.contains(run.id));
    EXPECT_TRUE(serverCopy(run.id)->deleted);
}

// The steps share F's cursor and follow each other: the skipped cycles leave it unset, the foreign
// records bring it to e0-3, and the failing fetch is measured from there.
TEST_F(WorkSyncPeer, PullEdges) {
    // Skipped without a request.
    F.enabled = false;
    // Counted before and after both skipped cycles, so one request for the feed in either would
    // show.
    const auto before = peer.requests(QStringLiteral("GET /v1/sync/changes")).size();
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::skipped());
    F.enabled = true;
    F.keyring.reset();
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::skipped());
    F.keyring = keyring;
    EXPECT_EQ(peer.requests(QStringLiteral("GET /v1/sync/changes")).size(), before);

    // Pages of other types only move the cursor.
    for (int i = 0; i < 3; ++i)
        (void)test::await(probe->putRecord(newId(), {QStringLiteral("thread"), sync::Hlc{wall->nowMs(), 0, QStringLiteral("linux-cccccccccccc")}.encode(),
                                                     QStringLiteral("k1"), 1, QStringLiteral("AQIDBA==")},
                                           std::nullopt, true));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    // Three writes were listed, so the cursor stands at 3 although none of them gave a view.
    // Without this move each cycle would read the same pages again.
    EXPECT_EQ(F.channel->state().cursor, QStringLiteral("e0-3"));

    // A fetch failing twice holds the cursor; the third gives it up.
    WorkRun run = makeRun();
    R.note(run);
    R.flush(true);
    // Three faults serve three cycles, one fetch each. After the first and second the cursor stays
    // at e0-3, so the record is listed again; at the third the channel moves on to e0-4 and
    // reports done. Without this limit one bad record would hold up all that follow it.
    fault(QStringLiteral("GET /v1/sync/records/") + run.id, {{"status", 500}, {"code", "internal_error"}, {"count", 3}});
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::failed(WorkSyncChannel::notFinishedText));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::failed(WorkSyncChannel::notFinishedText));
    EXPECT_EQ(F.channel->state().cursor, QStringLiteral("e0-3"));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_EQ(F.channel->state().cursor, QStringLiteral("e0-4"));
    // Giving up has a price: the run has no view until its record is listed again.
    EXPECT_FALSE(F.channel->view(run.id));

    // cursorExpired once restarts the feed and finds the run; twice fails.
    ASSERT_TRUE(peer.control(QStringLiteral("sync/expire-cursors"), Json::object()));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    // The restarted feed begins at the start, so it lists the record given up above, and this time
    // the fetch succeeds.
    EXPECT_TRUE(F.channel->view(run.id));
    // Two in a row hit the first request and the one after the restart. The cycle restarts the
    // feed once and then fails, so a server that keeps expiring cursors cannot make it loop.
    fault(QStringLiteral("GET /v1/sync/changes"), {{"status", 410}, {"code", "cursor_expired"}, {"count", 2}});
    EXPECT_EQ(F.cycle().kind, WorkSyncCycleResult::Kind::failed);
}

// Keeps two cases apart. A record under a key F does not have gives a placeholder view, while a
// record whose key F has but which does not open is counted and leaves the existing view as it
// was.
TEST_F(WorkSyncPeer, APlaceholderForAKeyThisDeviceLacksAndUnverifiedRecords) {
    WorkRun run = makeRun();
    // R alone gets the rotated ring, so F lacks the key this record is sealed with.
    const auto rotated = keyring->rotated(keyring->nextKeyId(), QByteArray(32, '\x09'));
    R.keyring = rotated;
    R.note(run);
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    auto view = F.channel->view(run.id);
    ASSERT_TRUE(view);
    // The cycle still counts as done: a missing key is an expected state that the view reports,
    // not a failed pull.
    EXPECT_TRUE(view->waitingForMacToRefresh);
    EXPECT_EQ(view->stateRaw, QStringLiteral("Unknown"));
    // Fetched again once its record is next listed.
    F.keyring = rotated;
    // The new goal forces another write, which puts the record after F's cursor in the feed.
    // Unchanged content would send nothing, and F would have no reason to fetch it.
    run.goal = QStringLiteral("readable now");
    R.note(run);
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_FALSE(F.channel->view(run.id)->waitingForMacToRefresh);
    EXPECT_EQ(F.channel->view(run.id)->goal, run.goal);

    // A ciphertext moved under another record's id does not open; it is counted and changes no view.
    WorkRun other = makeRun();
    R.note(other);
    R.flush(true);
    // The write below keeps the type and etag of a and takes stamp, key id, schema version and
    // ciphertext from b. Both are runs, so the record id is the one sealed value that no longer
    // fits.
    const auto a = serverCopy(run.id), b = serverCopy(other.id);
    (void)test::await(probe->putRecord(run.id, {a->type, b->hlc, b->keyId, b->schemaVersion, *b->ciphertext}, a->etag, false));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    // The record of other is listed in the same pull and opens as usual, so the count stays at
    // one.
    EXPECT_EQ(F.channel->unverifiedCount(), 1);
    EXPECT_EQ(F.channel->view(run.id)->goal, run.goal);
}

// The limit of 50 applies on both sides and at different times: F trims its views as it pulls,
// while R publishes all 60 and trims its records in its next cycle.
TEST_F(WorkSyncPeer, SixtyViewsGiveFiftyAndTheNewestAreKept) {
    // Starting 100 ms back keeps all 60 times in the past: they run from 100 ms to 41 ms before
    // now.
    const std::int64_t base = wall->nowMs() - 100;
    for (int i = 0; i < 60; ++i) {
        WorkRun run = makeRun(WorkRunState::completed);
        run.updatedAt = base + i;
        R.note(run);
    }
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    const auto views = F.channel->views();
    ASSERT_EQ(views.size(), 50u);
    // Views are sorted newest first. Of i = 0 to 59 the fifty newest are 59 down to 10, so 0 to 9
    // are dropped.
    EXPECT_EQ(views.front().updatedAt, base + 59);
    EXPECT_EQ(views.back().updatedAt, base + 10);
    // The stored views must match those in memory, in order too, or a restart would show a
    // different list.
    EXPECT_EQ(F.views->load(), views);
    // R prunes its own terminal records down to 50.
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    EXPECT_EQ(R.channel->state().records.size(), 50u);
}

// A cycle must limit how long it follows a feed that makes no headway, or it would run for as long
// as the server stalls. Ending as failed is not final: once the stall is lifted, the next cycle
// completes.
TEST_F(WorkSyncPeer, AStalledFeedEndsTheCycleAsFailed) {
    WorkRun run = makeRun();
    R.note(run);
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    ASSERT_TRUE(peer.control(QStringLiteral("sync/stall"), {{"pages", 1000}}));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::failed(WorkSyncChannel::notFinishedText));
    ASSERT_TRUE(peer.control(QStringLiteral("sync/stall"), {{"pages", 0}}));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
}

// A record can be stored and yet missing from the feed. F's first cycle ends as done, since
// nothing tells it that a record is held back, and the release must list the record after the
// cursor F has reached by then.
TEST_F(WorkSyncPeer, AHeldRecordIsListedWhenReleased) {
    WorkRun run = makeRun();
    R.note(run);
    // Set before the flush, so the record is held from its first write and F has no chance to see
    // it early.
    ASSERT_TRUE(peer.control(QStringLiteral("sync/hold"), {{"recordId", run.id.toStdString()}}));
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_FALSE(F.channel->view(run.id));
    ASSERT_TRUE(peer.control(QStringLiteral("sync/release"), {{"recordId", run.id.toStdString()}}));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_TRUE(F.channel->view(run.id));
}

// An answer that cannot be sent waits in pending, and the next cycle either delivers it or drops
// it. Which one depends on whether the run still waits for that approval when the cycle looks.
TEST_F(WorkSyncPeer, ADecisionQueuedWhileTheServerFailsIsSentLaterOrDropped) {
    WorkRun run = waitingRun();
    R.note(run);
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    fault(QStringLiteral("PUT /v1/sync/records/") + run.approval->id, {{"status", 500}, {"code", "internal_error"}});
    EXPECT_EQ(test::await(F.channel->sendDecision(run.id, true)), WorkDecisionSendResult::queued);
    EXPECT_EQ(F.channel->state().pending.size(), 1u);
    // A queued answer already counts as given, so the user is not asked again while it waits.
    EXPECT_TRUE(F.channel->hasAnswered(run.approval->id));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_TRUE(F.channel->state().pending.empty());
    // Once delivered, the id moves from pending to answered, so hasAnswered stays true across the
    // change.
    EXPECT_TRUE(F.channel->state().answered.contains(run.approval->id));

    // Queued again, then the run moves on: the answer is dropped.
    WorkRun second = waitingRun();
    R.note(second);
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    fault(QStringLiteral("PUT /v1/sync/records/") + second.approval->id, {{"status", 500}, {"code", "internal_error"}});
    EXPECT_EQ(test::await(F.channel->sendDecision(second.id, true)), WorkDecisionSendResult::queued);
    // Copied now, because the approval is reset below and its id would be gone with it.
    const QString secondApproval = second.approval->id;
    second.state = WorkRunState::stopped;
    second.approval.reset();
    R.note(second);
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_TRUE(F.channel->state().pending.empty());
    // The single fault was used up by sendDecision, so another attempt would have reached the
    // server. No record, not even a tombstone, means the answer was not sent: the cycle has to
    // pull the run's new state before it sends what is queued.
    EXPECT_FALSE(serverCopy(secondApproval));
}

// Two separate checks: a search of the server's raw storage for known plaintext, and opening the
// envelope with other libraries. The second would show an error that the channel's own sealing and
// opening share, which a plain round trip would hide.
TEST_F(WorkSyncPeer, TheServerHoldsNoPlaintextAndTheEnvelopeOpensElsewhere) {
    WorkRun run = waitingRun();
    R.note(run);
    R.flush(true);
    QByteArray all;
    // SQLite may hold recent writes in the write-ahead log alone, so the main file is not enough.
    for (const QString &name : {QStringLiteral("/data/peer.sqlite3"), QStringLiteral("/data/peer.sqlite3-wal")}) {
        QFile f(peer.dataFolder() + name);
        if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    // Guards the searches below: on an empty or wrong file they would find no marker and pass
    // without testing anything.
    ASSERT_NE(all.indexOf(run.id.toLatin1()), -1);  // the file that holds the records
    for (const char *marker : {"MarkerProjectQ7", "MarkerGoalZ3", "MarkerPlanK9", "MarkerFileW4", "MarkerContentV2", "Docs/notes"})
        EXPECT_EQ(all.indexOf(marker), -1) << marker;

    // python3-nacl opens the envelope with python3-cryptography's HKDF of the data key and
    // associated data built by hand.
    const auto copy = serverCopy(run.id);
    ASSERT_TRUE(copy && copy->ciphertext);
    // Reads seven lines in a fixed order. The envelope is one version byte, a 24-byte nonce at 1
    // to 24, then the ciphertext with its tag from 25. The associated data joins id, type, schema
    // version, key id and stamp, so changing one of these in the clear makes the record fail to
    // open; later tests rely on that.
    const QByteArray script =
        "import sys, base64\n"
        "from cryptography.hazmat.primitives.kdf.hkdf import HKDF\n"
        "from cryptography.hazmat.primitives import hashes\n"
        "from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as dec\n"
        "data_key, rid, kind, schema, key_id, hlc, ct = sys.stdin.read().split('\\n')[:7]\n"
        "key = HKDF(algorithm=hashes.SHA256(), length=32, salt=b'pellix-sync-v1', info=b'pellix-record-key-v01').derive(bytes.fromhex(data_key))\n"
        "env = base64.b64decode(ct)\n"
        "assert env[0] == 1\n"
        "ad = ('pellix-sync-record-v1|' + '|'.join([rid, kind, schema, key_id, hlc])).encode()\n"
        "sys.stdout.buffer.write(dec(env[25:], ad, env[1:25], key))\n";
    // The fields must follow the order the script splits them in, and the ciphertext goes in as
    // the base64 text the server holds.
    const QByteArray input = keyring->dataKey(copy->keyId)->toHex() + '\n' + run.id.toUtf8() + '\n' + copy->type.toUtf8() + '\n' +
                             QByteArray::number(copy->schemaVersion) + '\n' + copy->keyId.toUtf8() + '\n' + copy->hlc.toUtf8() + '\n' +
                             copy->ciphertext->toUtf8();
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script)});
    ASSERT_TRUE(python.waitForStarted());
    python.write(input);
    // The script reads its input to the end, so without this close it would wait until the 60 s
    // run out.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(60'000));
    const QByteArray plaintext = python.readAllStandardOutput();
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // Compared byte for byte, which needs encodeRun to give the same bytes each time for the same
    // run.
    EXPECT_EQ(plaintext, WorkSyncCodec::encodeRun(run));
}

// Channel T is made, used and destroyed on a second thread while R works on the test's own. Every
// call on T's channel goes through its context, and the test awaits each before the next, so the
// locals captured by reference outlive the work.
TEST_F(WorkSyncPeer, TheChannelServesFromAThreadOfItsOwn) {
    QThread thread;
    thread.start();
    // Exists to give runOn an object on the new thread, because the channel and its context are
    // not made yet.
    QObject anchor;
    anchor.moveToThread(&thread);
    Device T;
    T.api = apiClient();
    T.keyring = keyring;
    auto made = async::runOn<bool>(&anchor, [&]() -> QCoro::Task<bool> {
        T.make(wall);
        co_return true;
    });
    ASSERT_TRUE(test::await(std::move(made)));
    WorkRun run = waitingRun();
    R.note(run);
    R.flush(true);
    QObject *context = T.channel->context();
    // The context belongs to the thread where make ran, which is why the channel could not simply
    // be made here.
    EXPECT_EQ(context->thread(), &thread);
    auto cycle = async::runOn<WorkSyncCycleResult>(context, [&]() { return T.channel->runCycle(); });
    EXPECT_EQ(test::await(std::move(cycle)), WorkSyncCycleResult::done());
    auto answer = async::runOn<WorkDecisionSendResult>(context, [&]() { return T.channel->sendDecision(run.id, false); });
    EXPECT_EQ(test::await(std::move(answer)), WorkDecisionSendResult::sent);
    // The channel must go on its own thread while the event loop still runs: after quit nothing
    // would carry out this call, and T's destructor would free the channel on the test's thread.
    auto drop = async::runOn<bool>(context, [&]() -> QCoro::Task<bool> {
        T.channel.reset();
        co_return true;
    });
    ASSERT_TRUE(test::await(std::move(drop)));
    thread.quit();
    // A QThread must have finished before it is destroyed, and quit only asks it to stop.
    thread.wait();
}

// Follows the node id through its life: made by the first flush, stored, kept by a new channel
// over the same store, and replaced after a forget. R then looks like a new device to the server.
TEST_F(WorkSyncPeer, TheNodeIsMadeOnceAndForgettingClearsEverythingInOrder) {
    // A flush with nothing dirty still makes the clock and, once, the node id.
    R.flush();
    const auto node = R.channel->state().node;
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->startsWith(QStringLiteral("linux-")));
    // Six characters of prefix and twelve of id.
    EXPECT_EQ(node->size(), 18);
    // Read from the store and not from memory, since an id that was not saved would change at the
    // next start.
    EXPECT_EQ(WorkSyncState::fromText(*R.kv->get(WorkSyncChannel::stateKey))->node, node);
    R.flush();
    EXPECT_EQ(R.channel->state().node, node);
    // A new channel over the same store keeps it.
    Device again;
    again.api = R.api;
    // The shared store is what carries the node id over; a Device with its own store would make a
    // new one.
    again.kv = R.kv;
    again.keyring = keyring;
    again.make(wall);
    test::await(again.channel->flush(false));
    EXPECT_EQ(again.channel->state().node, node);

    WorkRun run = waitingRun();
    R.note(run);
    R.flush();
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    ASSERT_FALSE(F.channel->views().empty());
    F.channel->forgetEverythingLocal();
    EXPECT_TRUE(F.channel->views().empty());
    EXPECT_TRUE(F.views->load().empty());
    EXPECT_FALSE(F.kv->get(WorkSyncChannel::stateKey));
    EXPECT_FALSE(F.kv->get(WorkSyncChannel::clockKey));
    EXPECT_FALSE(F.channel->clock());
    // Memory has to be cleared along with the store, or the next save would write the old state
    // back.
    EXPECT_EQ(F.channel->state(), WorkSyncState());

    R.channel->forgetEverythingLocal();
    R.note(run);
    R.flush(true);
    EXPECT_NE(R.channel->state().node, node);
    const Json log = puts(run.id);
    // With its etags forgotten, R first tries to create the record. The server still has it and
    // refuses, so the last entry in the log is the retry and the one before it the create.
    EXPECT_EQ(header(log[log.size() - 2], "If-None-Match"), QStringLiteral("*"));  // as if new, then on the server's etag
    EXPECT_FALSE(R.channel->isDirty(run.id));
}

// What the channel keeps is the signed-in account's: an earlier build's state (no owner) is
// taken as its, the same account keeps it, another account starts from nothing.
TEST_F(WorkSyncPeer, TheKeptStateBelongsToOneAccountAndAnotherStartsFromNothing) {
    WorkRun run = waitingRun();
    R.note(run);
    R.flush();
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    ASSERT_FALSE(F.channel->views().empty());
    const WorkSyncState kept = F.channel->state();
    // Makes sure the kept state is not the empty one, or the comparisons below could not tell
    // keeping from clearing.
    ASSERT_TRUE(kept.cursor);

    // The first pass binds a state that has no owner yet, the second binds the same owner again.
    // Neither may lose anything.
    for (int i = 0; i < 2; ++i) {
        const QString uid = QStringLiteral("u-a");
        F.channel->bindOwner(uid);
        EXPECT_EQ(F.kv->get(WorkSyncChannel::ownerKey), uid);
        EXPECT_EQ(F.channel->state(), kept);
        EXPECT_FALSE(F.channel->views().empty());
    }
    // Another account's id clears state and views, on disk too, before the pull can go on from a
    // cursor or answers that are not its own.
    F.channel->bindOwner(QStringLiteral("u-b"));
    EXPECT_EQ(F.kv->get(WorkSyncChannel::ownerKey), QStringLiteral("u-b"));
    EXPECT_EQ(F.channel->state(), WorkSyncState());
    EXPECT_TRUE(F.channel->views().empty());
    EXPECT_TRUE(F.views->load().empty());
    EXPECT_FALSE(F.kv->get(WorkSyncChannel::stateKey));
    // A sign-out forgets the owner with the rest: the next account adopts nothing of it.
    F.channel->forgetEverythingLocal();
    EXPECT_FALSE(F.kv->get(WorkSyncChannel::ownerKey));
}

// A hybrid clock does not run backwards, so going on from a stored time far ahead would put that
// time on all new stamps. The channel has to drop such a value when it loads the clock.
TEST_F(WorkSyncPeer, AClockFarAheadStartsAgainSoWritesAreNotRefusedForEver) {
    // Stored before the first flush, which makes the clock from it: 365 days of 86,400,000 ms
    // ahead, with a counter of 4.
    R.kv->put(WorkSyncChannel::clockKey, WorkSyncClockText::format(wall->nowMs() + 365LL * 86'400'000, 4));
    WorkRun run = makeRun();
    R.note(run);
    R.flush(true);
    EXPECT_FALSE(R.channel->isDirty(run.id));
    // One millisecond of slack over the wall clock is allowed; the seeded year is not.
    EXPECT_LE(R.channel->clock()->state().first, wall->nowMs() + 1);
}

// The peer breaks its own rules or holds records that were moved, relabelled or restamped. The
// parts share R, F and their counters, so the single handled answer and the single unverified
// record are carried forward from one part to the next.
TEST_F(WorkSyncPeer, HostileServer) {
    WorkRun run = waitingRun();
    R.note(run);
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    const QString approval = run.approval->id;

    // Conditions ignored for the approval's decision: a second create-only answer replaces the
    // first; the runner reads one answer, and the one it reads still must match the approval.
    ASSERT_TRUE(peer.control(QStringLiteral("sync/unconditional"), {{"recordId", approval.toStdString()}}));
    EXPECT_EQ(test::await(F.channel->sendDecision(run.id, false)), WorkDecisionSendResult::sent);
    Device G;
    G.api = apiClient();
    G.keyring = keyring;
    G.make(wall);
    R.runs[run.id] = run;
    EXPECT_EQ(G.cycle(), WorkSyncCycleResult::done());
    // G gets sent where the earlier approval test got alreadyAnswered, because the server ignores
    // the create-only condition and lets this answer replace F's deny.
    EXPECT_EQ(test::await(G.channel->sendDecision(run.id, true)), WorkDecisionSendResult::sent);
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    // One record id holds one answer, so the handler runs once, with the answer stored last.
    ASSERT_EQ(R.handled.size(), 1u);
    EXPECT_EQ(R.handled[0].decision, QStringLiteral("approve"));

    // A stamp far ahead on F's view, in the clear (as far as the peer's own check lets it write):
    // the record no longer opens and the clock stays.
    const auto copy = serverCopy(run.id);
    const QString ahead = sync::Hlc{wall->nowMs() + 23LL * 3'600'000, 0, QStringLiteral("linux-dddddddddddd")}.encode();
    // Taken before the restamped record is pulled, as the measure for the check on the clock
    // below.
    const auto before = F.channel->clock()->state();
    (void)test::await(probe->putRecord(run.id, {copy->type, ahead, copy->keyId, copy->schemaVersion, *copy->ciphertext}, copy->etag, false));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    // The clock may follow the wall clock but must not take over a stamp from a record that did
    // not open. Otherwise 23 hours would leak into each stamp F makes from then on.
    EXPECT_LE(F.channel->clock()->state().first, std::max<std::int64_t>(before.first, wall->nowMs()));
    EXPECT_FALSE(F.channel->clock()->skewDetected());
    EXPECT_EQ(F.channel->unverifiedCount(), 1);
    // The record that failed to open does not replace the view F already had.
    EXPECT_TRUE(F.channel->view(run.id)->isWaitingForApproval());

    // The answer's ciphertext under another approval's id does not open: nothing reaches the handler,
    // and it is not deleted.
    WorkRun second = waitingRun();
    R.note(second);
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_EQ(test::await(F.channel->sendDecision(second.id, true)), WorkDecisionSendResult::sent);
    const auto answer = serverCopy(second.approval->id);
    // The answer is copied to this new id and its real record deleted, so the moved copy is the
    // one answer left for R to find.
    const QString moved = newId();
    (void)test::await(probe->putRecord(moved, {answer->type, answer->hlc, answer->keyId, answer->schemaVersion, *answer->ciphertext},
                                       std::nullopt, true));
    (void)test::await(probe->deleteRecord(second.approval->id, answer->hlc, std::nullopt, WorkSyncCodec::decisionType));
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    // Still the one from the first part. The moved answer is sealed for another id and fails to
    // open, so R neither handles it nor writes a tombstone for it.
    EXPECT_EQ(R.handled.size(), 1u);
    EXPECT_FALSE(serverCopy(moved)->deleted);

    // Its clear type changed to a run's: no view of it shows anywhere.
    const QString relabelled = newId();
    (void)test::await(probe->putRecord(relabelled, {WorkSyncCodec::runType, answer->hlc, answer->keyId, answer->schemaVersion,
                                                    *answer->ciphertext}, std::nullopt, true));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_FALSE(F.channel->view(relabelled));

    // A forged tombstone hides F's view (deletions are not sealed).
    (void)test::await(probe->deleteRecord(second.id, sync::Hlc{wall->nowMs(), 0, QStringLiteral("linux-eeeeeeeeeeee")}.encode(),
                                          std::nullopt, WorkSyncCodec::runType));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_FALSE(F.channel->view(second.id));
}

// Checks which records give way at the limit of 50. Age removes terminal records first, then
// active runs take their places, and terminal ones share what is left, newest first.
TEST_F(WorkSyncPeer, PruneKeepsFiftyOwnRecordsActiveOnesFirst) {
    // Record states as after earlier writes: 45 active and 10 terminal runs, the terminal ones
    // a minute apart, one of them older than 30 days.
    WorkSyncState seeded;
    // Adds a record entry to seeded and a run with the same id to R.runs, with nothing sent to the
    // server. The entry names the current key, so the cycle has no cause to seal it again.
    const auto add = [&](bool terminal, std::int64_t updatedAt) {
        const QString id = newId();
        seeded.records[id] = {std::nullopt, sync::Hlc{wall->nowMs(), 0, QStringLiteral("linux-aaaaaaaaaaaa")}.encode(), keyring->current(),
                              QStringLiteral("x"), updatedAt, terminal, wall->nowMs()};
        WorkRun run;
        run.id = id;
        R.runs[id] = run;
        return id;
    };
    for (int i = 0; i < 45; ++i) add(false, wall->nowMs());
    std::vector<QString> terminal;
    // Terminal run i is i minutes old, except that i = 2 is 31 days older still and so past the
    // 30-day limit.
    for (int i = 0; i < 10; ++i) terminal.push_back(add(true, wall->nowMs() - i * 60'000 - (i == 2 ? 31LL * 86'400'000 : 0)));
    R.kv->put(WorkSyncChannel::stateKey, seeded.toText());
    // Made anew so that the channel loads the state just stored.
    R.make(wall);
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    // Kept: the 5 newest terminal records younger than 30 days (0, 1, 3, 4, 5 by age).
    std::vector<QString> kept;
    for (const QString &id : terminal)
        if (R.channel->state().records.contains(id)) kept.push_back(id);
    // 45 active records leave 5 of the 50 places. Number 2 is too old, so 0, 1, 3, 4 and 5 fill
    // them, and 6 to 9 go although they are only minutes old.
    EXPECT_EQ(kept, (std::vector<QString>{terminal[0], terminal[1], terminal[3], terminal[4], terminal[5]}));
    EXPECT_EQ(R.channel->state().records.size(), 50u);
    // Pruning deletes the record on the server too, and does not just forget it here.
    EXPECT_EQ(peer.requests(QStringLiteral("DELETE /v1/sync/records/") + terminal[2]).size(), 1u);

    // With 50 active ones, every terminal record goes.
    for (int i = 0; i < 5; ++i) {
        // The state was stored above, so this adds nothing to it now; the call supplies an id and
        // an entry in R.runs. The real record comes from the note and flush that follow.
        const QString id = add(false, wall->nowMs());
        WorkRun run;
        run.id = id;
        run.state = WorkRunState::running;
        R.note(run);
    }
    R.flush(true);
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    for (const QString &id : kept) EXPECT_FALSE(R.channel->state().records.contains(id));
    // 45 and 5 active runs fill all 50 places, so no terminal record is left.
    EXPECT_EQ(R.channel->state().records.size(), 50u);
}

// F starts with a full list of 100 answers, so one more shows which end is cut. The same run
// carries no time of its own, which shows where the view then takes its time from.
TEST_F(WorkSyncPeer, TheLastHundredAnswersAreKeptAndAZeroTimeTakesTheStamp) {
    WorkRun run = waitingRun();
    run.updatedAt = 0;
    R.note(run);
    R.flush(true);
    WorkSyncState seeded;
    for (int i = 0; i < 100; ++i) seeded.answered.push_back(newId());
    F.kv->put(WorkSyncChannel::stateKey, seeded.toText());
    F.make(wall);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    const auto view = F.channel->view(run.id);
    ASSERT_TRUE(view);
    // With updatedAt at 0 the view uses the milliseconds of the record's stamp; a zero would sort
    // it behind all other views and make it the first to be dropped.
    EXPECT_EQ(view->updatedAt, sync::Hlc::parse(serverCopy(run.id)->hlc)->ms);
    EXPECT_EQ(test::await(F.channel->sendDecision(run.id, true)), WorkDecisionSendResult::sent);
    // The new answer is the 101st: it goes in at the back and the oldest falls off the front, so
    // the size stays at 100 and the former last one is still known.
    EXPECT_EQ(F.channel->state().answered.size(), 100);
    EXPECT_FALSE(F.channel->hasAnswered(seeded.answered.front()));
    EXPECT_TRUE(F.channel->hasAnswered(seeded.answered.back()));
    EXPECT_EQ(F.channel->state().answered.back(), run.approval->id);
}
