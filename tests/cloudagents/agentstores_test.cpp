/*
 * Checks the key ring, the local result and proposal files, the ledger and the consent against an
 * in-memory style store that can be locked and a clock the tests move by hand. Results and
 * proposals live as files in a directory, while the ring, the ledger, the owner uid and the
 * consent go through the key-value store. Two themes run through the tests: a store that cannot be
 * read must not be taken for an empty one, and an approval may be performed at most once. Age
 * limits are tested on both sides of their exact millisecond.
 */
#include "cloudagents/agentdevicekeystore.h"
#include "cloudagents/agentenvelopes.h"
#include "cloudagents/agentlocalstore.h"
#include "cloudagents/agentsconsent.h"
#include "platform/backupexclusion.h"
#include "text/syncjson.h"

#include "lockablestore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace pellix;
using namespace pellix::cloudagents;
using account::PlusStoreRead;

namespace {

constexpr qint64 dayMs = 86'400'000;

using test::LockableStore;

// The stores share one kv, so setting its locked flag cuts off the ring and the ledger together.
// Members are initialised in the order they are declared, so kv, clock and temp must stay above
// the two stores built from them. The clock's fixed start is what allows literal times in the
// expectations.
struct AgentStores : ::testing::Test {
    std::shared_ptr<LockableStore> kv = std::make_shared<LockableStore>();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>(1'700'000'000'000);
    QTemporaryDir temp;
    AgentLocalStore local{temp.path() + QStringLiteral("/PlusAgents"), kv, clock};
    AgentDeviceKeyStore keys{kv, clock};
};

// Pads the number to twelve decimal digits, so id(7) ends in 000000000007 and has the shape the
// stores accept as an id.
QString id(int n) { return QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')); }

// The size counts bytes before base64, as the envelope limit does: 10 bytes become 16 characters.
QString envelopeOf(qsizetype decodedBytes) { return QString::fromLatin1(QByteArray(decodedBytes, 'e').toBase64()); }

// Leaving out finished describes a run that has not ended. The last 0 is the storing time, which
// saveResult() replaces with the clock's time.
AgentStoredResult result(const QString &run, qint64 started, std::optional<qint64> finished = std::nullopt) {
    return {run, QStringLiteral("job"), envelopeOf(10), AgentRunStatus::ok, started, finished, 0};
}

// Expiry is one day after creation, so a proposal created at 100 expires at 100 + dayMs.
AgentStoredProposal proposal(const QString &item, qint64 created, const QString &envelope = envelopeOf(10)) {
    return {item, QStringLiteral("job"), QStringLiteral("run"), envelope, AgentInboxStatus::pending, created, created + dayMs, 0};
}

}  // namespace

TEST_F(AgentStores, ConsentIsPerAccountAndVersion) {
    AgentsConsent consent(kv, clock);
    EXPECT_FALSE(consent.isAccepted(QStringLiteral("A")));
    consent.accept(QStringLiteral("A"));
    // The record holds a version, the account and the time of acceptance, split by bars. There is
    // one record for all accounts, so accepting for B below ends A's consent.
    EXPECT_EQ(kv->get(QLatin1String(AgentsConsent::key)), QStringLiteral("1|A|1700000000000"));
    EXPECT_TRUE(consent.isAccepted(QStringLiteral("A")));
    EXPECT_FALSE(consent.isAccepted(QStringLiteral("B")));
    EXPECT_FALSE(consent.isAccepted(std::nullopt));
    consent.accept(QStringLiteral("B"));
    EXPECT_FALSE(consent.isAccepted(QStringLiteral("A")));
    // Right account but another version: consent has to be given again.
    kv->put(QLatin1String(AgentsConsent::key), QStringLiteral("0|B|1"));
    EXPECT_FALSE(consent.isAccepted(QStringLiteral("B")));
    // A record without its time field counts as no consent, even though version and account match.
    kv->put(QLatin1String(AgentsConsent::key), QStringLiteral("1|B"));
    EXPECT_FALSE(consent.isAccepted(QStringLiteral("B")));
    consent.accept(QStringLiteral("B"));
    consent.clear();
    EXPECT_FALSE(consent.isAccepted(QStringLiteral("B")));
}

TEST_F(AgentStores, DeviceIdentityRotationAndOpeningOrder) {
    const auto first = keys.deviceId();
    ASSERT_TRUE(first);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^linux-[0-9a-f]{32}$")).match(*first).hasMatch()) << first->toStdString();
    // The first call made and stored the identity; later calls must read that one back.
    EXPECT_EQ(keys.deviceId(), first);
    const AgentDeviceKeyPair k1 = *keys.current();
    EXPECT_EQ(AgentsCrypto::publicKey(k1.scalar), k1.pub);
    EXPECT_EQ(keys.publicKeyBase64(), QString::fromLatin1(k1.pub.toBase64()));
    // A current key's stored JSON has no "retired" at all.
    EXPECT_FALSE(kv->get(QLatin1String(AgentDeviceKeyStore::ringKey))->contains(QLatin1String("retired")));

    // The steps of one second give each retirement its own time: k1 retires at start + 1000 when
    // k2 is made, and k2 at start + 2000 when k3 is made.
    clock->advance(std::chrono::milliseconds(1000));
    const AgentDeviceKeyPair k2 = *keys.rotate();
    clock->advance(std::chrono::milliseconds(1000));
    const AgentDeviceKeyPair k3 = *keys.rotate();
    EXPECT_EQ(keys.deviceId(), first);
    const auto opening = *keys.openingKeys();
    ASSERT_EQ(opening.size(), 3);
    // The current key comes first, then the retired ones from newest to oldest. Only k3 can be
    // compared whole, since k1 and k2 were copied before they got a retirement time.
    EXPECT_EQ(opening[0], k3);
    EXPECT_EQ(opening[1].pub, k2.pub);
    EXPECT_EQ(opening[1].retiredAtMs, 1'700'000'002'000);
    EXPECT_EQ(opening[2].pub, k1.pub);
    EXPECT_EQ(opening[2].retiredAtMs, 1'700'000'001'000);
}

TEST_F(AgentStores, RetiredKeysLastExactlyOneHundredDays) {
    (void)keys.current();
    (void)keys.rotate();  // retires the first key now
    const qint64 retiredAt = clock->nowMs();
    // One millisecond before the limit the retired key still opens and pruning leaves it alone.
    clock->setMs(retiredAt + AgentDeviceKeyStore::retiredKeepMs - 1);
    EXPECT_EQ(keys.openingKeys()->size(), 2);
    EXPECT_EQ(keys.pruneRetired(), 0);
    clock->setMs(retiredAt + AgentDeviceKeyStore::retiredKeepMs);
    // At exactly the limit the key is no longer offered, although it is still stored.
    // openingKeys() goes by age itself and does not depend on pruneRetired() having run.
    EXPECT_EQ(keys.openingKeys()->size(), 1);
    const QString before = *kv->get(QLatin1String(AgentDeviceKeyStore::ringKey));
    EXPECT_EQ(keys.pruneRetired(), 1);
    EXPECT_NE(*kv->get(QLatin1String(AgentDeviceKeyStore::ringKey)), before);
    const QString after = *kv->get(QLatin1String(AgentDeviceKeyStore::ringKey));
    // With nothing left to remove, the stored text must stay exactly as it was.
    EXPECT_EQ(keys.pruneRetired(), 0);
    EXPECT_EQ(*kv->get(QLatin1String(AgentDeviceKeyStore::ringKey)), after);
}

TEST_F(AgentStores, AnUnusableStoredRingIsReplacedAndWipeMakesANewIdentity) {
    const QString first = *keys.deviceId();
    // The second value parses as JSON, but its only key is marked retired, so it offers no current
    // key. Both values can be read and are still unusable, which is the case where replacing the
    // ring is right; a ring that cannot be read is kept instead.
    for (const char *bad : {"not json", R"({"deviceId":"x","keys":[{"scalar":"AA==","pub":"AA==","created":1,"retired":2}]})"}) {
        kv->put(QLatin1String(AgentDeviceKeyStore::ringKey), QString::fromLatin1(bad));
        const QString replaced = *keys.deviceId();
        EXPECT_NE(replaced, first);
        EXPECT_NE(*kv->get(QLatin1String(AgentDeviceKeyStore::ringKey)), QString::fromLatin1(bad));
        // The replacement was stored and not just returned, otherwise this call would make yet
        // another identity.
        EXPECT_EQ(keys.deviceId(), replaced);
    }
    const QString before = *keys.deviceId();
    EXPECT_TRUE(keys.wipe());
    EXPECT_NE(keys.deviceId(), before);
}

TEST_F(AgentStores, ALockedKeyringNeverReplacesTheRing) {
    const QString id = *keys.deviceId();
    const AgentDeviceKeyPair key = *keys.current();
    const QString stored = *kv->get(QLatin1String(AgentDeviceKeyStore::ringKey));
    kv->locked = true;
    // Each call gives an empty answer instead of making a new ring. A new ring would change the
    // device id and lose the scalars needed to open what was sealed to the old keys.
    EXPECT_FALSE(keys.deviceId());
    EXPECT_FALSE(keys.current());
    EXPECT_FALSE(keys.publicKeyBase64());
    EXPECT_FALSE(keys.openingKeys());
    EXPECT_FALSE(keys.rotate());
    EXPECT_FALSE(keys.pruneRetired());
    kv->locked = false;
    EXPECT_EQ(*kv->get(QLatin1String(AgentDeviceKeyStore::ringKey)), stored);
    EXPECT_EQ(keys.deviceId(), id);
    EXPECT_EQ(keys.current()->scalar, key.scalar);
}

TEST_F(AgentStores, AFreshRingThatCannotBeStoredIsNotHandedOut) {
    struct RefusingStore final : account::PlusKeyValueStore {
        // Answering none, not unreadable, makes this look like a first use, so the key store tries
        // to create a ring and then fails to write it. Handing that key out would be wrong,
        // because its scalar would be gone on the next start.
        PlusStoreRead read(const QString &) override { return PlusStoreRead::none(); }
        bool write(const QString &, const QString &) override { return false; }
        bool erase(const QString &) override { return false; }
    };
    AgentDeviceKeyStore refusing(std::make_shared<RefusingStore>(), clock);
    EXPECT_FALSE(refusing.current());
    EXPECT_FALSE(refusing.deviceId());
}

TEST_F(AgentStores, TwoFirstUsesMakeOneRing) {
    AgentDeviceKeyStore shared(kv, clock);
    std::optional<QString> a, b;
    // Both threads use the same key store object. If reading, creating and writing were not one
    // step, each thread could find no ring and make its own, and a and b would differ.
    std::thread t1([&] { a = shared.deviceId(); });
    std::thread t2([&] { b = shared.deviceId(); });
    t1.join();
    t2.join();
    // The results may be compared only after both joins, since the threads write them without a
    // lock.
    EXPECT_EQ(a, b);
}

TEST_F(AgentStores, ResultsAreStoredOnceAndListedNewestFirst) {
    // Ids are accepted in either case and kept in lower case, so this entry is the same run as
    // id(1) below.
    EXPECT_TRUE(local.saveResult(result(id(1).toUpper(), 100, 500)));
    AgentStoredResult changed = result(id(1), 999);
    changed.envelope = envelopeOf(20);
    // False means the run was already there. The first copy wins, so the 20-byte envelope is not
    // taken over.
    EXPECT_FALSE(local.saveResult(changed));
    EXPECT_TRUE(local.hasResult(id(1).toUpper()));
    EXPECT_TRUE(local.saveResult(result(id(2), 300)));
    EXPECT_TRUE(local.saveResult(result(id(3), 50, 700)));
    EXPECT_FALSE(local.saveResult(result(QStringLiteral("not-an-id"), 1)));
    const auto all = local.results();
    ASSERT_EQ(all.size(), 3);
    // Order follows the finish time, or the start time for a run that has not finished: 700, 500,
    // then 300. Sorting by start alone would give the reverse, since the starts are 50, 100 and
    // 300.
    EXPECT_EQ(all[0].runId, id(3));
    EXPECT_EQ(all[1].runId, id(1));
    EXPECT_EQ(all[1].envelope, envelopeOf(10));
    EXPECT_EQ(all[1].storedAtMs, clock->nowMs());
    EXPECT_EQ(all[2].runId, id(2));
    EXPECT_FALSE(all[2].finishedAtMs);
    EXPECT_EQ(local.result(id(2).toUpper())->startedAtMs, 300);

    const QString file = local.directory() + QStringLiteral("/results/") + id(2) + QStringLiteral(".json");
    // The group and others must not be able to read a result, and others must not be able to enter
    // the folder.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_EQ(QFileInfo(local.directory() + QStringLiteral("/results")).permissions() & QFile::ExeOther, 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A missing finish time is left out of the JSON altogether, not written as a zero or null.
    EXPECT_FALSE(f.readAll().contains("\"finished\""));
    local.deleteResult(id(2));
    EXPECT_FALSE(local.hasResult(id(2)));
}

TEST_F(AgentStores, OnlyEnvelopesOpenCouldReadAreKept) {
    // The limit itself is allowed and one byte more is refused. It applies to the decoded size, so
    // the longer base64 text does not count against it.
    EXPECT_TRUE(local.saveResult({id(1), QStringLiteral("j"), envelopeOf(AgentEnvelopes::maxEnvelopeBytes), AgentRunStatus::ok, 1, {}, 0}));
    EXPECT_FALSE(local.saveResult({id(2), QStringLiteral("j"), envelopeOf(AgentEnvelopes::maxEnvelopeBytes + 1), AgentRunStatus::ok, 1, {}, 0}));
    EXPECT_FALSE(local.hasResult(id(2)));
    EXPECT_FALSE(local.saveResult({id(3), QStringLiteral("j"), QStringLiteral("not base64!"), AgentRunStatus::ok, 1, {}, 0}));
    EXPECT_TRUE(local.saveProposal(proposal(id(4), 1, envelopeOf(AgentEnvelopes::maxEnvelopeBytes))));
    EXPECT_FALSE(local.saveProposal(proposal(id(5), 1, envelopeOf(AgentEnvelopes::maxEnvelopeBytes + 1))));
    EXPECT_FALSE(local.hasProposal(id(5)));
}

TEST_F(AgentStores, AProposalUpdateKeepsItsFirstEnvelopeExpiryAndStoringTime) {
    EXPECT_TRUE(local.saveProposal(proposal(id(1), 100)));
    const qint64 firstStored = clock->nowMs();
    // Moves the clock so that a storing time wrongly renewed by the update would show.
    clock->advance(std::chrono::milliseconds(5000));
    AgentStoredProposal later = proposal(id(1), 200, envelopeOf(30));
    later.serverStatus = AgentInboxStatus::approved;
    later.expiresAtMs = 9;
    // False here means only that no new proposal was added. The update still took effect: the
    // server status and the creation time change, while the expiry stays at 100 + dayMs and
    // ignores the 9.
    EXPECT_FALSE(local.saveProposal(later));
    const auto got = *local.proposal(id(1));
    EXPECT_EQ(got.envelope, envelopeOf(10));
    EXPECT_EQ(got.expiresAtMs, 100 + dayMs);
    EXPECT_EQ(got.storedAtMs, firstStored);
    EXPECT_EQ(got.serverStatus, AgentInboxStatus::approved);
    EXPECT_EQ(got.createdAtMs, 200);
}

TEST_F(AgentStores, BrokenFilesAreSkipped) {
    ASSERT_TRUE(local.saveResult(result(id(1), 1)));
    const QString folder = local.directory() + QStringLiteral("/results/");
    // In turn: not JSON at all, required fields missing, all fields there but a run id of the
    // wrong form, and a wrong file extension. One such file must not hide the good ones.
    for (const auto &[name, body] : std::initializer_list<std::pair<QString, QByteArray>>{
             {id(2) + QStringLiteral(".json"), "not json"},
             {id(3) + QStringLiteral(".json"), R"({"v":1,"runId":")" + id(3).toUtf8() + R"("})"},
             {QStringLiteral("x.json"), R"({"v":1,"runId":"x","jobId":"j","envelope":"","status":"ok","started":1,"stored":1})"},
             {id(4) + QStringLiteral(".txt"), "{}"}}) {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
    }
    QFile odd(folder + id(5) + QStringLiteral(".json"));
    ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
    // An unfamiliar version and status do not make a file broken. It is listed with status
    // unknown, and it comes first because it started at 2 and the other run at 1.
    odd.write(R"({"v":7,"runId":")" + id(5).toUtf8() + R"(","jobId":"j","envelope":"","status":"later","started":2,"stored":1})");
    // Closing writes out the buffered text before results() reads the folder; the files in the
    // loop are closed at the end of each pass.
    odd.close();
    const auto all = local.results();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].status, AgentRunStatus::unknown);
}

TEST_F(AgentStores, LedgerAndTheAtMostOnceClaim) {
    EXPECT_FALSE(local.claimPerform(id(1)));
    EXPECT_TRUE(local.setLedger(id(1).toUpper(), AgentLedgerState::decidingApprove));
    // A decision still under way is not enough: a claim needs the state approved and not yet
    // performed.
    EXPECT_FALSE(local.claimPerform(id(1)));
    EXPECT_TRUE(local.setLedger(id(1), AgentLedgerState::approved));
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    // Eight threads race for one approval. Checking and marking have to be one step, or two
    // threads could both see it as unperformed and the action would run twice.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { wins += local.claimPerform(id(1)) ? 1 : 0; });
    for (auto &t : threads) t.join();
    EXPECT_EQ(wins, 1);
    EXPECT_FALSE(local.claimPerform(id(1)));
    EXPECT_EQ(*local.ledger(id(1).toUpper()), (AgentLedgerEntry{AgentLedgerState::approved, true, clock->nowMs()}));
    // performed stays unless given.
    EXPECT_TRUE(local.setLedger(id(1), AgentLedgerState::approved));
    EXPECT_TRUE(local.ledger(id(1))->performed);
    EXPECT_FALSE(local.setLedger(QStringLiteral("nope"), AgentLedgerState::denied));
    // Overwrites the whole ledger with a state the code does not know. It is read as denied, so an
    // entry that cannot be understood never lets an action run.
    kv->put(QLatin1String(AgentLocalStore::ledgerKey), QStringLiteral(R"({"%1":{"state":"maybe","performed":false,"at":1}})").arg(id(2)));
    EXPECT_EQ(local.ledger(id(2))->state, AgentLedgerState::denied);
    EXPECT_FALSE(local.claimPerform(id(2)));
}

TEST_F(AgentStores, ALockedKeyringErasesNoDecision) {
    ASSERT_TRUE(local.setLedger(id(1), AgentLedgerState::approved));
    ASSERT_TRUE(local.setOwnerUid(QStringLiteral("uid-1")));
    const QString stored = *kv->get(QLatin1String(AgentLocalStore::ledgerKey));
    kv->locked = true;
    // Changing one entry means rewriting the whole ledger. Were a locked store taken for an empty
    // ledger, saving id(2) could wipe out the approval of id(1).
    EXPECT_FALSE(local.setLedger(id(2), AgentLedgerState::denied));
    EXPECT_FALSE(local.claimPerform(id(1)));
    EXPECT_EQ(local.ownerUid().status, PlusStoreRead::Status::unreadable);
    EXPECT_EQ(local.prune(), 0);
    kv->locked = false;
    EXPECT_EQ(*kv->get(QLatin1String(AgentLocalStore::ledgerKey)), stored);
    EXPECT_EQ(local.ownerUid(), PlusStoreRead::found(QStringLiteral("uid-1")));
    // The claim that failed while locked left the approval unperformed, so it can still be
    // claimed.
    EXPECT_TRUE(local.claimPerform(id(1)));
    ASSERT_TRUE(local.setOwnerUid(std::nullopt));
    EXPECT_EQ(local.ownerUid(), PlusStoreRead::none());
}

TEST_F(AgentStores, PruneByAgeAndWipe) {
    const qint64 now = clock->nowMs();
    ASSERT_TRUE(local.saveResult(result(id(1), now - 91 * dayMs, now - 90 * dayMs - 1)));
    ASSERT_TRUE(local.saveResult(result(id(2), now - 91 * dayMs, now - 90 * dayMs)));
    ASSERT_TRUE(local.saveResult(result(id(3), now - 90 * dayMs - 1)));
    ASSERT_TRUE(local.saveProposal(proposal(id(4), now - 100 * dayMs - 1)));
    ASSERT_TRUE(local.saveProposal(proposal(id(5), now - 100 * dayMs)));
    ASSERT_TRUE(local.setLedger(id(6), AgentLedgerState::denied));
    // id(6) was decided at now and id(7) at now + 100 days. One millisecond later id(6) is just
    // over 100 days old and goes, while id(7) is 1 ms old and stays.
    clock->setMs(now + 100 * dayMs);
    ASSERT_TRUE(local.setLedger(id(7), AgentLedgerState::denied));
    clock->setMs(now + 100 * dayMs + 1);
    // Every file is past its age by then; the ledger keeps what changed at most 100 days ago.
    EXPECT_EQ(local.prune(), 5);
    EXPECT_FALSE(local.ledger(id(6)));
    EXPECT_TRUE(local.ledger(id(7)));

    // Back at now, the same ages sit right at the limits. Results go once their finish is more
    // than 90 days back, and proposals once their creation is more than 100 days back; an age
    // exactly at the limit is kept. The new store has its own folder but shares kv, and so the
    // ledger, with the first.
    clock->setMs(now);
    AgentLocalStore again(temp.path() + QStringLiteral("/again"), kv, clock);
    ASSERT_TRUE(again.saveResult(result(id(1), now - 91 * dayMs, now - 90 * dayMs - 1)));
    ASSERT_TRUE(again.saveResult(result(id(2), now - 91 * dayMs, now - 90 * dayMs)));
    ASSERT_TRUE(again.saveProposal(proposal(id(4), now - 100 * dayMs - 1)));
    ASSERT_TRUE(again.saveProposal(proposal(id(5), now - 100 * dayMs)));
    EXPECT_EQ(again.prune(), 2);
    EXPECT_FALSE(again.hasResult(id(1)));
    EXPECT_TRUE(again.hasResult(id(2)));
    EXPECT_FALSE(again.hasProposal(id(4)));
    EXPECT_TRUE(again.hasProposal(id(5)));

    ASSERT_TRUE(again.setOwnerUid(QStringLiteral("u")));
    AgentsConsent consent(kv, clock);
    consent.accept(QStringLiteral("u"));
    // Wiping removes the folder, the owner uid and the ledger. Consent lies in the same key-value
    // store but is not this store's to clear, so it must survive.
    again.wipe();
    EXPECT_FALSE(QFileInfo::exists(again.directory()));
    EXPECT_EQ(again.ownerUid(), PlusStoreRead::none());
    EXPECT_FALSE(kv->get(QLatin1String(AgentLocalStore::ledgerKey)));
    EXPECT_TRUE(consent.isAccepted(QStringLiteral("u")));
}
