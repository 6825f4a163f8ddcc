// What a version supersedes decides over stamps: devices whose clocks stand days apart, a
// concurrent edit met after the server served an older version, and an older build's records,
// which say nothing of what they supersede, beside new ones.
#include "syncenginepeerdevice.h"

#include "sync/syncversion.h"

namespace {

using Minutes = qint64;
constexpr qint64 minute = 60'000;

class SyncEngineVersions : public SyncEnginePeer {
protected:
    void SetUp() override {
        SyncEnginePeer::SetUp();
        c = std::make_unique<Device>(QStringLiteral("cccccccccccc"), peer.baseUrl(), token);
    }
    std::vector<Device *> all() { return {a.get(), b.get(), c.get()}; }
    void syncAll(int rounds = 2) {
        for (int r = 0; r < rounds; ++r)
            for (Device *d : all()) d->cycle();
    }
    // Each device ends with these prompts, nothing pending, and what a cycle says is "done".
    void expectEveryDeviceHolds(const std::map<QString, QString> &prompts) {
        for (Device *d : all()) {
            SCOPED_TRACE(d->node.toStdString());
            EXPECT_EQ(d->cycle().outcome.kind, SyncOutcome::Kind::done);
            EXPECT_EQ(d->prompts(), prompts);
            EXPECT_EQ(await(d->states->pendingCount()), 0);
        }
    }
    // Every device holds p as content, and still does after each version of it is served again.
    void expectPHeldWhateverIsServedAgain(const QString &content) {
        const std::map<QString, QString> held{{QStringLiteral("p"), content}};
        expectEveryDeviceHolds(held);
        for (const int version : peer.storedVersions(promptRecord(QStringLiteral("p")))) {
            serveVersion(QStringLiteral("p"), version);
            syncAll();
        }
        expectEveryDeviceHolds(held);
    }
    static QString promptRecord(const QString &entityId) { return sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), entityId); }
    void serveVersion(const QString &entityId, int version) {
        ASSERT_TRUE(peer.control(QStringLiteral("sync/replay"), {{"id", promptRecord(entityId).toStdString()}, {"version", version}}));
    }
    void replayFirstVersion(const QString &entityId) {
        const auto versions = peer.storedVersions(promptRecord(entityId));
        ASSERT_GE(versions.size(), 2u);
        serveVersion(entityId, versions.front());
    }

    // A write as an older build makes it: the plaintext it read with its content changed, every
    // member it does not know carried on as it stood, stamped by its own clock.
    void olderBuildWrites(const QString &entityId, const QString &content, qint64 ms) {
        const QString id = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), entityId);
        const auto current = await(a->api->getRecord(id));
        ASSERT_TRUE(current && current->ciphertext);
        const QByteArray key = *a->ring->recordKey(current->keyId);
        const auto plain = sync::SyncRecordCodec::openBase64(key, id, current->type, int(current->schemaVersion), current->keyId,
                                                             current->hlc, *current->ciphertext);
        ASSERT_TRUE(plain);
        auto members = text::SyncJSON::parse(*plain);
        ASSERT_TRUE(members && members->isObject());
        members->asObject()["content"] = text::SyncJSON::string(content.toStdString());
        const QString stamp = sync::Hlc{ms, 0, olderNode}.encode();
        const auto sealed = sync::SyncRecordCodec::sealToBase64(key, id, QStringLiteral("prompt"), 1, QStringLiteral("k1"), stamp,
                                                                members->canonicalBytes());
        ASSERT_TRUE(sealed);
        (void)await(a->api->putRecord(id, sync::SyncRecordWrite{QStringLiteral("prompt"), stamp, QStringLiteral("k1"), 1, *sealed},
                                      current->etag, false));
    }
    // An older build's deletion: no seal.
    void olderBuildDeletes(const QString &entityId, qint64 ms) {
        const QString id = sync::SyncRecordIds::forEntity(QStringLiteral("prompt"), entityId);
        const auto current = await(a->api->getRecord(id));
        ASSERT_TRUE(current);
        (void)await(a->api->deleteRecord(id, sync::Hlc{ms, 0, olderNode}.encode(), current->etag, QStringLiteral("prompt")));
    }

    const QString olderNode = QStringLiteral("linux-0ld0ld0ld0ld");
    std::unique_ptr<Device> c;
};

struct Clocks {
    Minutes b;  // from the server's, A's being right
    Minutes c;
};
class ClocksApart : public SyncEngineVersions, public ::testing::WithParamInterface<Clocks> {};
class AnOlderBuildsDeletion : public SyncEngineVersions, public ::testing::WithParamInterface<Minutes> {};
class ADeletionBehind : public SyncEngineVersions, public ::testing::WithParamInterface<Minutes> {};

}  // namespace

// C, days behind, edits and deletes over what B wrote an hour ahead: its stamps are older than
// B's, yet each change is made over B's and reaches every device, through a replay of B's too.
TEST_P(ClocksApart, AChangeMadeOverAnotherIsTakenWhateverTheStamps) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    b->clock->setMs(now + GetParam().b * minute);
    c->clock->setMs(now + GetParam().c * minute);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("w1"));
    syncAll(1);

    b->editPrompt(QStringLiteral("p"), QStringLiteral("by B"));
    b->editPrompt(QStringLiteral("q"), QStringLiteral("by B"));
    b->cycle();
    c->cycle();
    c->editPrompt(QStringLiteral("p"), QStringLiteral("by C"));
    c->dropPrompt(QStringLiteral("q"));
    c->cycle();
    syncAll();
    expectEveryDeviceHolds({{QStringLiteral("p"), QStringLiteral("Plan: by C")}});

    // B's version served again is no change: C's stands.
    replayFirstVersion(QStringLiteral("p"));
    syncAll();
    expectEveryDeviceHolds({{QStringLiteral("p"), QStringLiteral("Plan: by C")}});
    for (Device *d : all()) EXPECT_TRUE(await(d->states->conflicts()).empty());

    // And an edit on A, on time, over C's: A's.
    a->editPrompt(QStringLiteral("p"), QStringLiteral("by A"));
    syncAll();
    expectEveryDeviceHolds({{QStringLiteral("p"), QStringLiteral("Plan: by A")}});
}

INSTANTIATE_TEST_SUITE_P(Offsets, ClocksApart,
                         ::testing::Values(Clocks{60, -24 * 60}, Clocks{60, -3 * 24 * 60}, Clocks{-2 * 24 * 60, 23 * 60},
                                           Clocks{0, -22 * 60}));

// An older build deletes what A, on time, wrote; B's clock runs days behind (and B restarts
// between), so the deletion's stamp is more than a day past B's wall clock, though not past what
// A wrote. It is taken on every device as the stamp rule says, B's restore of it comes back
// everywhere, and the deletion served again after the restore changes nothing.
TEST_P(AnOlderBuildsDeletion, IsTakenByADeviceDaysBehindAndItsRestoreStands) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    b->clock->setMs(now - GetParam() * minute);
    c->clock->setMs(now + 2 * 60 * minute);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    syncAll(1);
    a->editPrompt(QStringLiteral("p"), QStringLiteral("by A"));
    syncAll(1);
    b->restart();
    olderBuildDeletes(QStringLiteral("p"), a->clock->nowMs() + minute);
    syncAll();
    expectEveryDeviceHolds({});
    for (Device *d : all()) EXPECT_TRUE(await(d->states->conflicts()).empty()) << d->node.toStdString();

    const QString id = promptRecord(QStringLiteral("p"));
    const auto deletion = peer.storedVersions(id).back();
    ASSERT_EQ(await(b->engine->restoreHeld(id)), (std::expected<bool, SyncEngineError>(true)));
    syncAll();
    expectEveryDeviceHolds({{QStringLiteral("p"), QStringLiteral("Plan: by A")}});
    serveVersion(QStringLiteral("p"), deletion);
    syncAll();
    expectEveryDeviceHolds({{QStringLiteral("p"), QStringLiteral("Plan: by A")}});
}

// The same deletion written again by C, under a tag of its own, when A's version is served
// again: C's restore of it is written over that deletion, which every device knows by the stamp
// it came with, not by a tag; so it comes back everywhere and stays, whichever tag of the deletion
// the server serves after.
TEST_P(AnOlderBuildsDeletion, WrittenAgainElsewhereIsStillTheOneARestoreUndoes) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    b->clock->setMs(now - GetParam() * minute);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    syncAll(1);
    olderBuildDeletes(QStringLiteral("p"), now + minute);
    syncAll(1);
    replayFirstVersion(QStringLiteral("p"));
    c->cycle();
    ASSERT_EQ(await(c->engine->restoreHeld(promptRecord(QStringLiteral("p")))), (std::expected<bool, SyncEngineError>(true)));
    syncAll();
    expectPHeldWhateverIsServedAgain(QStringLiteral("Plan: v1"));
}

// B has not met A's edit when an older build deletes it: B takes the deletion over v1, A and C
// over A's edit, and B meets A's edit served again after. C, days behind, restores what it held:
// its restore was made over that deletion, however each device took it, so A's edit comes back
// everywhere and stays, whichever version the server serves again.
TEST_P(AnOlderBuildsDeletion, TakenOverDifferentVersionsIsStillTheOneARestoreUndoes) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    c->clock->setMs(now - GetParam() * minute);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    syncAll(1);
    a->editPrompt(QStringLiteral("p"), QStringLiteral("by A"));
    a->cycle();
    c->cycle();
    const QString id = promptRecord(QStringLiteral("p"));
    const int edit = peer.storedVersions(id).back();
    olderBuildDeletes(QStringLiteral("p"), now + minute);
    syncAll(1);
    serveVersion(QStringLiteral("p"), edit);
    b->cycle();
    ASSERT_TRUE(b->prompts().empty());
    ASSERT_EQ(await(c->engine->restoreHeld(id)), (std::expected<bool, SyncEngineError>(true)));
    syncAll();
    expectPHeldWhateverIsServedAgain(QStringLiteral("Plan: by A"));
}

INSTANTIATE_TEST_SUITE_P(MinutesBehind, AnOlderBuildsDeletion, ::testing::Values(Minutes(36 * 60), Minutes(60 * 60), Minutes(4 * 24 * 60)));

// B deletes p an hour behind over a replay of the version before C's edit, then meets C's edit
// served again: it wins, and B writes it again with both histories. A, days behind, met C's edit
// as C wrote it and deletes it before meeting B's settling: that settles C's very write, which A's
// deletion was made over, so the deletion goes out over it, whatever the stamps, and p is gone
// everywhere with no conflict on A.
TEST_P(ADeletionBehind, OfAnEditMetBeforeItWasSettledWithARivalGoesOverTheSettling) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(now - GetParam() * minute);
    b->clock->setMs(now - 60 * minute);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    syncAll(1);
    c->editPrompt(QStringLiteral("p"), QStringLiteral("by C"));
    c->cycle();
    a->cycle();
    ASSERT_EQ(a->prompts().at(QStringLiteral("p")), QStringLiteral("Plan: by C"));
    replayFirstVersion(QStringLiteral("p"));
    b->dropPrompt(QStringLiteral("p"));
    b->cycle();
    serveVersion(QStringLiteral("p"), peer.storedVersions(promptRecord(QStringLiteral("p")))[1]);
    b->cycle();
    ASSERT_EQ(b->prompts().at(QStringLiteral("p")), QStringLiteral("Plan: by C"));
    ASSERT_EQ(peer.storedVersions(promptRecord(QStringLiteral("p"))).size(), 4u) << "v1, C's edit, B's deletion, B's settling";
    a->dropPrompt(QStringLiteral("p"));
    a->cycle();
    syncAll();
    expectEveryDeviceHolds({});
    EXPECT_TRUE(await(a->states->conflicts()).empty());
}

INSTANTIATE_TEST_SUITE_P(MinutesBehind, ADeletionBehind, ::testing::Values(Minutes(36 * 60), Minutes(3 * 24 * 60)));

// Two deletions of one version, neither made over the other: one the server lost under a replay
// before the other device met it, one still waiting to be sent, or both met and written again as
// one while the restore waits to be sent. A restore, from a device whose clock runs days behind
// both, is written over the deletion it held, and nothing else: the other deletion is its rival,
// stamped later, so the prompt stays gone everywhere and the restore (or the edit made over it)
// is held for Restore on its device, with no conflict listed. Restored again, now over both, it
// comes back everywhere, and nothing the server serves again after takes it away.
enum class Second { lostUnderAReplay, waitingToBeSent, joinedWhileTheRestoreWaits };
struct TwoDeletions {
    Second second;
    Minutes behind;
    bool editedAfter = false;
};
class TwoDeletionsAndARestore : public SyncEngineVersions, public ::testing::WithParamInterface<TwoDeletions> {};
std::string twoDeletionsName(const ::testing::TestParamInfo<TwoDeletions> &info) {
    static const char *const names[] = {"OneLostUnderAReplay", "OneWaitingToBeSent", "BothJoinedWhileTheRestoreWaits"};
    return std::string(names[int(info.param.second)]) + "Restorer" + std::to_string(info.param.behind / 60) + "HoursBehind" +
           (info.param.editedAfter ? "EditingAfter" : "");
}
TEST_P(TwoDeletionsAndARestore, TheRestoreMeetsTheOtherAsARivalAndARestoreOverBothStands) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString id = promptRecord(QStringLiteral("p"));
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    syncAll(1);
    const Second second = GetParam().second;
    Device *restorer = second == Second::waitingToBeSent ? c.get() : b.get();
    restorer->clock->setMs(now - GetParam().behind * minute);
    if (second == Second::waitingToBeSent) {
        a->dropPrompt(QStringLiteral("p"));
        a->cycle();
        b->dropPrompt(QStringLiteral("p"));
        c->cycle();
    } else {
        c->dropPrompt(QStringLiteral("p"));
        c->cycle();
        replayFirstVersion(QStringLiteral("p"));
        a->dropPrompt(QStringLiteral("p"));
        a->cycle();
        b->cycle();
        c->cycle();
    }
    if (second == Second::joinedWhileTheRestoreWaits) {
        // C, holding both, writes them again as one over the first version served again.
        replayFirstVersion(QStringLiteral("p"));
        c->cycle();
    }
    ASSERT_EQ(await(restorer->engine->restoreHeld(id)), (std::expected<bool, SyncEngineError>(true)));
    restorer->cycle();
    if (GetParam().editedAfter) {
        restorer->editPrompt(QStringLiteral("p"), QStringLiteral("v2"));
        restorer->cycle();
    }
    syncAll();
    expectEveryDeviceHolds({});
    const auto heldHere = await(restorer->states->heldDeletions());
    ASSERT_EQ(heldHere.size(), 1u) << "the restore lost to the other deletion, held for Restore";
    EXPECT_TRUE(heldHere.front().content.contains(GetParam().editedAfter ? QStringLiteral("v2") : QStringLiteral("v1")));
    for (Device *d : all()) EXPECT_TRUE(await(d->states->conflicts()).empty()) << d->node.toStdString();

    ASSERT_EQ(await(restorer->engine->restoreHeld(id)), (std::expected<bool, SyncEngineError>(true)));
    restorer->cycle();
    syncAll();
    expectPHeldWhateverIsServedAgain(GetParam().editedAfter ? QStringLiteral("Plan: v2") : QStringLiteral("Plan: v1"));
    for (Device *d : all()) EXPECT_TRUE(await(d->states->conflicts()).empty()) << d->node.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoDeletionsAndARestore,
    ::testing::Values(TwoDeletions{Second::lostUnderAReplay, 36 * 60}, TwoDeletions{Second::lostUnderAReplay, 3 * 24 * 60},
                      TwoDeletions{Second::waitingToBeSent, 36 * 60}, TwoDeletions{Second::waitingToBeSent, 3 * 24 * 60},
                      TwoDeletions{Second::joinedWhileTheRestoreWaits, 36 * 60},
                      TwoDeletions{Second::joinedWhileTheRestoreWaits, 3 * 24 * 60},
                      TwoDeletions{Second::waitingToBeSent, 36 * 60, true}, TwoDeletions{Second::waitingToBeSent, 3 * 24 * 60, true}),
    twoDeletionsName);

// Two edits of one version, neither made over the other, met after the server served that
// version again (so the second write was taken over it): the later stamp wins on every device and
// the other is kept as exactly one copy, whichever device's clock is ahead.
TEST_P(ClocksApart, ConcurrentEditsMetAfterAReplayKeepTheLoserAsOneCopy) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(now + GetParam().b * minute);
    b->clock->setMs(now + GetParam().c * minute);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    a->cycle();
    b->cycle();
    c->cycle();

    a->editPrompt(QStringLiteral("p"), QStringLiteral("by A"));
    b->editPrompt(QStringLiteral("p"), QStringLiteral("by B"));
    await(a->engine->noteLocalChanges());
    b->cycle();
    const auto stampA = a->state(SyncType::prompt, QStringLiteral("p"))->pendingHlc;
    const auto stampB = b->state(SyncType::prompt, QStringLiteral("p"))->hlc;
    ASSERT_TRUE(stampA && stampB);
    replayFirstVersion(QStringLiteral("p"));
    a->cycle();
    syncAll(3);

    const bool aLater = *sync::Hlc::parse(*stampA) > *sync::Hlc::parse(*stampB);
    const QString winner = aLater ? QStringLiteral("Plan: by A") : QStringLiteral("Plan: by B");
    const QString loser = aLater ? QStringLiteral("by B") : QStringLiteral("by A");
    for (Device *d : all()) {
        SCOPED_TRACE(d->node.toStdString());
        const auto held = d->prompts();
        ASSERT_EQ(held.size(), 2u) << "the record and one copy";
        EXPECT_EQ(held.at(QStringLiteral("p")), winner);
        int copies = 0;
        for (const auto &[id, text] : held)
            if (id != QLatin1String("p")) copies += text.contains(loser);
        EXPECT_EQ(copies, 1);
        EXPECT_EQ(await(d->states->pendingCount()), 0);
    }
}

// The same two rivals met on both their devices (each after a replay of the other's version):
// each device settles them as one version, the winner with both histories, so an edit made over
// what either device settled supersedes what the other settled, and no version served again
// makes another copy. C edits p over A's settling and q over B's.
TEST_P(ClocksApart, RivalsSettledOnBothDevicesAreOneVersionAnEditSupersedes) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(now + GetParam().b * minute);
    b->clock->setMs(now + GetParam().c * minute);
    const QStringList entities{QStringLiteral("p"), QStringLiteral("q")};
    for (const QString &e : entities) a->addPrompt(e, QStringLiteral("v1"));
    syncAll(1);
    for (const QString &e : entities) b->editPrompt(e, QStringLiteral("by B"));
    b->cycle();
    for (const QString &e : entities) {
        replayFirstVersion(e);
        a->editPrompt(e, QStringLiteral("by A"));
    }
    a->cycle();
    // B meets A's edit, and A then meets B's, served again.
    b->cycle();
    for (const QString &e : entities) serveVersion(e, peer.storedVersions(promptRecord(e))[1]);
    a->cycle();
    // Stored: A's first, B's edit, A's edit, B's settling, A's settling.
    ASSERT_EQ(peer.storedVersions(promptRecord(QStringLiteral("q"))).size(), 5u);
    serveVersion(QStringLiteral("q"), peer.storedVersions(promptRecord(QStringLiteral("q")))[3]);
    c->cycle();
    const bool aLater = a->prompts().at(QStringLiteral("p")) == QLatin1String("Plan: by A");
    ASSERT_EQ(c->prompts().at(QStringLiteral("q")), aLater ? QStringLiteral("Plan: by A") : QStringLiteral("Plan: by B"));
    for (const QString &e : entities) c->editPrompt(e, QStringLiteral("by C"));
    c->cycle();
    syncAll(3);

    const QString loser = aLater ? QStringLiteral("by B") : QStringLiteral("by A");
    const auto expectOneCopyEach = [&] {
        for (Device *d : all()) {
            SCOPED_TRACE(d->node.toStdString());
            const auto held = d->prompts();
            EXPECT_EQ(held.size(), 4u) << "two records and a copy of each";
            int copies = 0;
            for (const auto &[entity, text] : held) {
                if (entities.contains(entity)) EXPECT_EQ(text, QStringLiteral("Plan: by C")) << entity.toStdString();
                else copies += text.contains(loser);
            }
            EXPECT_EQ(copies, 2);
            EXPECT_EQ(await(d->states->pendingCount()), 0);
        }
    };
    expectOneCopyEach();
    for (const QString &e : entities)
        for (const int version : peer.storedVersions(promptRecord(e))) {
            serveVersion(e, version);
            syncAll();
        }
    expectOneCopyEach();
}

// A deletion that won over a rival edit on the edit's device (made over a replay of the version
// both were made over): C restores it, having taken p as that device settled it and q as the
// deleting device wrote it. C held v1, never the edit: each restore supersedes the deletion and
// v1, not the edit, so the two are rivals. The restore stands everywhere and the edit's device
// keeps holding its edit for Restore; served again, the edit meets the restore as a rival, and
// every device ends with both, one standing and one copy of the other, the same everywhere.
TEST_P(ClocksApart, ARestoreOfADeletionThatWonOverAnEditStandsBesideThatEdit) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The edit on the clock behind, so the deletion wins; the restore on one days behind, so its
    // stamp stays below the deletion's.
    a->clock->setMs(now + std::min(GetParam().b, GetParam().c) * minute);
    b->clock->setMs(now + std::max(GetParam().b, GetParam().c) * minute);
    c->clock->setMs(now - 2 * 24 * 60 * minute);
    const QStringList entities{QStringLiteral("p"), QStringLiteral("q")};
    for (const QString &e : entities) a->addPrompt(e, QStringLiteral("v1"));
    syncAll(1);
    for (const QString &e : entities) a->editPrompt(e, QStringLiteral("by A"));
    a->cycle();
    for (const QString &e : entities) {
        replayFirstVersion(e);
        b->dropPrompt(e);
    }
    b->cycle();
    a->cycle();
    ASSERT_TRUE(a->prompts().empty());
    // Stored: A's first, A's edit, B's deletion, A's settling of the two.
    ASSERT_EQ(peer.storedVersions(promptRecord(QStringLiteral("q"))).size(), 4u);
    serveVersion(QStringLiteral("q"), peer.storedVersions(promptRecord(QStringLiteral("q")))[2]);
    c->cycle();
    for (const QString &e : entities) ASSERT_EQ(await(c->engine->restoreHeld(promptRecord(e))), (std::expected<bool, SyncEngineError>(true)));
    c->cycle();
    syncAll();
    const std::map<QString, QString> restored{{QStringLiteral("p"), QStringLiteral("Plan: v1")}, {QStringLiteral("q"), QStringLiteral("Plan: v1")}};
    expectEveryDeviceHolds(restored);
    QStringList heldOnA;
    for (const auto &h : await(a->states->heldDeletions())) heldOnA.append(h.recordId);
    for (const QString &e : entities) EXPECT_TRUE(heldOnA.contains(promptRecord(e))) << e.toStdString() << ": A's edit held for Restore";
    for (const QString &e : entities)
        for (const int version : peer.storedVersions(promptRecord(e))) {
            serveVersion(e, version);
            syncAll();
        }
    const std::map<QString, QString> ended = a->prompts();
    ASSERT_EQ(ended.size(), 4u) << "two records and a copy of each";
    std::map<QString, int> copies;
    for (const auto &[entity, text] : ended)
        if (!entities.contains(entity)) ++copies[text];
    std::map<QString, int> losers;
    for (const QString &e : entities) {
        const QString standing = ended.at(e);
        ASSERT_TRUE(standing == QStringLiteral("Plan: v1") || standing == QStringLiteral("Plan: by A")) << standing.toStdString();
        ++losers[standing == QStringLiteral("Plan: v1") ? QStringLiteral("Plan(conflict): by A") : QStringLiteral("Plan(conflict): v1")];
    }
    EXPECT_EQ(copies, losers);
    expectEveryDeviceHolds(ended);
}

// An edit that won, unchanged, over a rival deletion (made days behind over a replay of what the
// edit went over) is written again as the same version with both histories, no new write of its
// device: B's edit over it, which meets the deletion served again first, supersedes it.
TEST_P(ClocksApart, AnEditThatWonOverARivalDeletionIsWrittenAgainAsTheSameVersion) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(now + GetParam().b * minute);
    b->clock->setMs(now + GetParam().c * minute);
    c->clock->setMs(now - 5 * 24 * 60 * minute);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    syncAll(1);
    a->editPrompt(QStringLiteral("p"), QStringLiteral("by A"));
    a->cycle();
    b->cycle();
    replayFirstVersion(QStringLiteral("p"));
    c->dropPrompt(QStringLiteral("p"));
    c->cycle();
    a->cycle();
    // Stored: A's first, A's edit, C's deletion, A's edit written again over it.
    const auto stored = peer.storedVersions(promptRecord(QStringLiteral("p")));
    ASSERT_EQ(stored.size(), 4u);
    serveVersion(QStringLiteral("p"), stored[2]);
    b->editPrompt(QStringLiteral("p"), QStringLiteral("by B"));
    b->cycle();
    syncAll();
    expectPHeldWhateverIsServedAgain(QStringLiteral("Plan: by B"));
}

// An edit that won over a rival deletion, settled on the deleting device under the edit's own
// stamp with both histories: A, which took the edit and edited it since, meets that as no rival
// of its edit (A's edit was made over the very write it names), whichever stamp is later.
TEST_P(ClocksApart, AVersionSettledUnderTheStampHeldIsNoRivalOfAnEditMadeOverIt) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    a->clock->setMs(now + GetParam().b * minute);
    b->clock->setMs(now - 5 * 24 * 60 * minute);
    c->clock->setMs(now + GetParam().c * minute);
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    syncAll(1);
    c->editPrompt(QStringLiteral("p"), QStringLiteral("by C"));
    c->cycle();
    a->cycle();
    replayFirstVersion(QStringLiteral("p"));
    b->dropPrompt(QStringLiteral("p"));
    b->cycle();
    // B meets C's edit served again: it wins over B's deletion, and B writes it again.
    serveVersion(QStringLiteral("p"), peer.storedVersions(promptRecord(QStringLiteral("p")))[1]);
    b->cycle();
    ASSERT_EQ(b->prompts(), (std::map<QString, QString>{{QStringLiteral("p"), QStringLiteral("Plan: by C")}}));
    ASSERT_EQ(peer.storedVersions(promptRecord(QStringLiteral("p"))).size(), 4u);
    a->editPrompt(QStringLiteral("p"), QStringLiteral("by A"));
    a->cycle();
    syncAll();
    expectPHeldWhateverIsServedAgain(QStringLiteral("Plan: by A"));
}

// An older build's versions say nothing of what they supersede (one carries on, unread, what a
// new build's version said): their stamps decide, as before, beside new versions; its unsealed
// deletion is taken; and once a new build writes over them, what it supersedes decides again.
TEST_F(SyncEngineVersions, AnOlderBuildsRecordsSyncBesideNewOnes) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    a->addPrompt(QStringLiteral("p"), QStringLiteral("v1"));
    a->addPrompt(QStringLiteral("q"), QStringLiteral("w1"));
    syncAll(1);

    // Later by its stamp: taken, though the member it carried names A's version.
    olderBuildWrites(QStringLiteral("p"), QStringLiteral("old, later"), now + 10 * minute);
    syncAll();
    expectEveryDeviceHolds({{QStringLiteral("p"), QStringLiteral("Plan: old, later")}, {QStringLiteral("q"), QStringLiteral("Plan: w1")}});

    // Earlier by its stamp: an older version, and the one held is written again over it.
    olderBuildWrites(QStringLiteral("p"), QStringLiteral("old, earlier"), now - 60 * minute);
    syncAll();
    expectEveryDeviceHolds({{QStringLiteral("p"), QStringLiteral("Plan: old, later")}, {QStringLiteral("q"), QStringLiteral("Plan: w1")}});

    // A new build's edit over the older build's version, from a clock a day behind it.
    c->clock->setMs(now - 20 * 60 * minute);
    c->editPrompt(QStringLiteral("p"), QStringLiteral("by C"));
    syncAll();
    expectEveryDeviceHolds({{QStringLiteral("p"), QStringLiteral("Plan: by C")}, {QStringLiteral("q"), QStringLiteral("Plan: w1")}});

    olderBuildDeletes(QStringLiteral("q"), now + 20 * minute);
    syncAll();
    expectEveryDeviceHolds({{QStringLiteral("p"), QStringLiteral("Plan: by C")}});
    for (Device *d : all()) EXPECT_TRUE(await(d->states->conflicts()).empty());
}
