// R's decision handler over the real Work engine (real folders and store, scripted model
// replies): F's answer applies once, inside the project folder, and the folder outside stays
// byte for byte as it was whatever the server does with the answers.
#include "worksyncpeer.h"

#include "../work/workenginesupport.h"

using namespace pellix;
using namespace pellix::worksync;
using namespace pellix::worksync::peertest;
using pellix::work::test::callReply;
using pellix::work::test::textReply;
using work::WorkDecisionResult;

namespace {

const QString kWrite = QStringLiteral("{\"path\":\"A/out.txt\",\"content\":\"hello\\n\"}");

class WorkSyncEngine : public work::test::EngineFixture, public PeerHarness {
public:
    void SetUp() override {
        EngineFixture::SetUp();
        clock = wall->nowMs();  // the engine's clock: runs stamped now, so pruning keeps them
        tree.file(QStringLiteral("outside/keep.txt"), "outside bytes\n");
        ASSERT_NO_FATAL_FAILURE(setUpPeer());
        R.channel->setHandlers(
            [this](WorkDecisionRecord d) -> QCoro::Task<void> {
                R.handled.push_back(d);
                results.push_back(engine->applyRemoteDecision(d.runId, d.id, d.stepN, d.decision, d.digest));
                co_return;
            },
            [this]() -> QCoro::Task<QSet<QString>> {
                QSet<QString> ids;
                for (const auto &[id, r] : engine->runs().asKeyValueRange()) ids.insert(id.toLower());
                co_return ids;
            },
            [this](QString id) -> QCoro::Task<std::optional<WorkRun>> { co_return engine->run(id); });
    }

    // R's run waiting for its write, published and seen by F.
    QString waitingWrite() {
        client->replies.push_back(callReply(work::WorkTools::writeFile, kWrite));
        const QString id = startRunning();
        EXPECT_TRUE(waitFor(id, WorkRunState::waitingApproval));
        R.channel->noteRun(runOf(id));
        R.flush();
        EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
        EXPECT_TRUE(F.channel->view(id.toLower()) && F.channel->view(id.toLower())->isWaitingForApproval());
        return id;
    }

    void expectOutsideUnchanged() { EXPECT_EQ(tree.read(QStringLiteral("outside/keep.txt")), QByteArray("outside bytes\n")); }

    std::vector<WorkDecisionResult> results;
};

}  // namespace

TEST_F(WorkSyncEngine, FsAnswerAppliesOnceInsideTheFolder) {
    const QString id = waitingWrite();
    const QString approval = runOf(id).approval->id.toLower();
    client->replies.push_back(textReply(QStringLiteral("Done.")));
    EXPECT_EQ(test::await(F.channel->sendDecision(id, true)), WorkDecisionSendResult::sent);
    const auto answer = serverCopy(approval);
    ASSERT_TRUE(answer && answer->ciphertext);

    // F runs Work too: its own cycle leaves the answer for R.
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    EXPECT_FALSE(serverCopy(approval)->deleted);
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], WorkDecisionResult::applied(work::WorkApprovalResolution::approved));
    EXPECT_TRUE(serverCopy(approval)->deleted);
    ASSERT_TRUE(waitFor(id, WorkRunState::completed));
    EXPECT_EQ(tree.read(QStringLiteral("a/out.txt")), QByteArray("hello\n"));

    // The same answer served again finds its approval settled.
    (void)test::await(probe->putRecord(approval, {answer->type, answer->hlc, answer->keyId, answer->schemaVersion, *answer->ciphertext},
                                       serverCopy(approval)->etag, false));
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].kind, WorkDecisionResult::Kind::ignored);
    expectOutsideUnchanged();
}

TEST_F(WorkSyncEngine, AnAnswerSealedForAnotherStepOrDigestIsRefusedByTheEngine) {
    const QString id = waitingWrite();
    const work::WorkApproval approval = *runOf(id).approval;
    struct Case {
        const char *name;
        std::int64_t stepN;
        QString digest;
    };
    QString otherDigest = approval.digest;
    otherDigest[0] = otherDigest[0] == u'a' ? u'b' : u'a';
    const std::vector<Case> cases = {{"another step", approval.stepN + 1, approval.digest}, {"another digest", approval.stepN, otherDigest}};
    for (const Case &c : cases) {
        // Sealed properly with the account's key, as a device that computed the wrong action would.
        const WorkDecisionRecord decision{approval.id.toLower(), id.toLower(), c.stepN, QStringLiteral("approve"), c.digest, wall->nowMs(),
                                          QStringLiteral("linux-ffffffffffff")};
        const QString hlc = sync::Hlc{wall->nowMs(), 0, QStringLiteral("linux-ffffffffffff")}.encode();
        const auto sealed = sync::SyncRecordCodec::sealToBase64(keyring->currentRecordKey(), decision.id, WorkSyncCodec::decisionType, 1,
                                                                keyring->current(), hlc, WorkSyncCodec::encodeDecision(decision));
        ASSERT_TRUE(sealed);
        const auto existing = serverCopy(decision.id);
        (void)test::await(probe->putRecord(decision.id, {WorkSyncCodec::decisionType, hlc, keyring->current(), 1, *sealed},
                                           existing ? std::optional<QString>(existing->etag) : std::nullopt, !existing));
        EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done()) << c.name;
    }
    ASSERT_EQ(results.size(), 2u);
    for (const auto &r : results) EXPECT_EQ(r.kind, WorkDecisionResult::Kind::ignored);
    EXPECT_EQ(stateOf(id), WorkRunState::waitingApproval);
    EXPECT_FALSE(tree.exists(QStringLiteral("a/out.txt")));
    expectOutsideUnchanged();
    engine->stop(id);
}

TEST_F(WorkSyncEngine, AnAnswerHeldUntilAfterTheExpiryAppliesToNothing) {
    const QString id = waitingWrite();
    const QString approval = runOf(id).approval->id.toLower();
    ASSERT_TRUE(peer.control(QStringLiteral("sync/hold"), {{"recordId", approval.toStdString()}}));
    EXPECT_EQ(test::await(F.channel->sendDecision(id, true)), WorkDecisionSendResult::sent);
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    EXPECT_TRUE(results.empty());
    // The engine's 86,400 s wait ends.
    ASSERT_TRUE(sleeps.waitForCalls(1));
    sleeps.fire(sleeps.calls.size() - 1);
    ASSERT_TRUE(pellix::test::runUntil([&] { return !runOf(id).approval || !runOf(id).approval->isPending(); }));
    ASSERT_TRUE(peer.control(QStringLiteral("sync/release"), {{"recordId", approval.toStdString()}}));
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, WorkDecisionResult::Kind::ignored);
    EXPECT_FALSE(tree.exists(QStringLiteral("a/out.txt")));
    expectOutsideUnchanged();
}

TEST_F(WorkSyncEngine, AnOlderRunVersionServedAgainShowsAStaleApprovalWhoseAnswerIsIgnored) {
    const QString id = waitingWrite();
    // R settles the approval itself and publishes the stopped run.
    engine->stop(id);
    ASSERT_TRUE(pellix::test::runUntil([&] { return work::WorkRunStates::isTerminal(stateOf(id)); }));
    R.channel->noteRun(runOf(id));
    R.flush(true);
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    ASSERT_TRUE(F.channel->view(id.toLower()));
    EXPECT_FALSE(F.channel->view(id.toLower())->isWaitingForApproval());

    // The server serves the first version again: F follows it and shows the stale approval...
    ASSERT_TRUE(peer.control(QStringLiteral("sync/replay"), {{"id", id.toLower().toStdString()}, {"version", 1}}));
    EXPECT_EQ(F.cycle(), WorkSyncCycleResult::done());
    ASSERT_TRUE(F.channel->view(id.toLower()));
    EXPECT_TRUE(F.channel->view(id.toLower())->isWaitingForApproval());

    // ...but its answer reaches a run that no longer waits, and nothing is written.
    EXPECT_EQ(test::await(F.channel->sendDecision(id, true)), WorkDecisionSendResult::sent);
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, WorkDecisionResult::Kind::ignored);
    EXPECT_TRUE(work::WorkRunStates::isTerminal(stateOf(id)));
    EXPECT_FALSE(tree.exists(QStringLiteral("a/out.txt")));
    expectOutsideUnchanged();
}

TEST_F(WorkSyncEngine, TwoAnswersToOneApprovalWithConditionsIgnoredApplyOnlyTheOneReadFirst) {
    const QString id = waitingWrite();
    const QString approval = runOf(id).approval->id.toLower();
    ASSERT_TRUE(peer.control(QStringLiteral("sync/unconditional"), {{"recordId", approval.toStdString()}}));
    EXPECT_EQ(test::await(F.channel->sendDecision(id, false)), WorkDecisionSendResult::sent);
    // A third device of the user's answers the other way; the server lets it replace the first.
    Device G;
    G.api = apiClient();
    G.keyring = keyring;
    G.make(wall);
    EXPECT_EQ(G.cycle(), WorkSyncCycleResult::done());
    EXPECT_EQ(test::await(G.channel->sendDecision(id, true)), WorkDecisionSendResult::sent);

    client->replies.push_back(textReply(QStringLiteral("Done.")));
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], WorkDecisionResult::applied(work::WorkApprovalResolution::approved));
    ASSERT_TRUE(waitFor(id, WorkRunState::completed));
    EXPECT_EQ(tree.read(QStringLiteral("a/out.txt")), QByteArray("hello\n"));
    // Nothing is left for a second application.
    EXPECT_EQ(R.cycle(), WorkSyncCycleResult::done());
    EXPECT_EQ(results.size(), 1u);
    expectOutsideUnchanged();
}
