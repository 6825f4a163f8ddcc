// A seeded model of two devices over the reference account server, whose replay control serves
// stored earlier versions of any record again between any two steps. Both users add, edit, delete
// and restore records of every kind, with clocks apart; the oracle is what they did. Each user
// acts only on what they see as the last change, so nothing the users did is concurrent: no
// conflict copy is ever right, and after the replays stop both devices hold exactly the oracle.
// PELLIX_SYNC_MODEL_SEED replays one seed alone.
#include "syncenginemodelview.h"

#include <iostream>
#include <random>
#include <sstream>

namespace {

class SyncEngineTwoDeviceModel : public SyncEnginePeer, public ::testing::WithParamInterface<int> {
protected:
    static constexpr int shards = 10;
    static constexpr int seedsPerShard = 30;

    // One run of the model; empty when it held, else what went wrong and the steps before it.
    std::string run(std::uint32_t seed);
    // What the runs did, for the shard's closing line.
    std::map<std::string, int> done;
};

std::string SyncEngineTwoDeviceModel::run(std::uint32_t seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    std::ostringstream log;
    std::string failure;

    // A fresh account and two fresh devices, their clocks apart by up to 11 hours each way of the server's.
    auto user = peer.control(QStringLiteral("users"), {{"email", "model" + std::to_string(seed) + "@example.test"}});
    if (!user) return "no account";
    const QString tokenHere = QString::fromStdString(user->at("idToken").get<std::string>());
    Device devA(QStringLiteral("aaaaaaaaaaaa"), peer.baseUrl(), tokenHere), devB(QStringLiteral("bbbbbbbbbbbb"), peer.baseUrl(), tokenHere);
    Device *dev[2] = {&devA, &devB};
    (void)await(devA.api->putKeyBundle(QStringLiteral("k1"), QStringLiteral("AQID"), std::nullopt));
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const qint64 apart[2] = {qint64(pick(2 * 11 * 60) - 11 * 60) * 60'000 + pick(60'000),
                             qint64(pick(2 * 11 * 60) - 11 * 60) * 60'000 + pick(60'000)};
    for (int i = 0; i < 2; ++i) dev[i]->clock->setMs(start + apart[i]);
    log << "seed " << seed << ": A " << apart[0] / 60'000 << " min, B " << apart[1] / 60'000 << " min from the server\n";

    // The entities, named for the seed so no other run's replays reach them.
    const QString tag = QStringLiteral("s%1-").arg(seed);
    int counter = 0;
    const auto fresh = [&] { return QStringLiteral("v%1").arg(++counter); };
    View oracle;
    std::map<Key, View> deletedAs;  // what a deletion took, for a restore of it
    std::set<std::pair<int, Key>> heldAsItWas;  // a device holds that deletion of what it took
    // The stamp each record of a deletion took, as its device wrote it. A restore is one user's
    // answer to the deletion only where that device met every one of them: with one of them never
    // met (the server served an earlier version in its place), the two are concurrent and their
    // stamps decide, which this oracle does not model.
    std::map<Key, std::map<Key, QString>> deletionStamps;
    const auto stampOf = [&](Device &d, const Key &k) -> QString {
        const auto st = d.state(k.type, k.id);
        if (!st) return {};
        if (st->pendingOp != SyncRecordState::Op::none && st->pendingHlc) return *st->pendingHlc;
        return st->hlc.value_or(QString());
    };
    const auto metTheWholeDeletion = [&](Device &d, const Key &k) {
        for (const auto &[kk, stamp] : deletionStamps[k])
            if (stampOf(d, kk) != stamp) return false;
        return true;
    };
    std::vector<Key> everKnown;

    const auto write = [&](Device &d, const Key &k, const QString &value) {
        auto row = text::SyncJSON::parse(QString::fromUtf8(kindOf(k.type).json).replace(QLatin1String("%1"), k.id).replace(QLatin1String("%2"), value).replace(QLatin1String("%3"), k.chat));
        const auto applied = await(d.gateway->apply(k.type, row->asObject(), {}));
        if (applied != SyncApplyResult::applied) failure = "the library refused " + k.name();
    };
    const auto pending = [&](Device &d) { return await(d.states->pendingCount()); };
    const auto cycle = [&](int i) {
        Device &d = *dev[i];
        const View before = viewOf(d);
        const auto result = d.cycle();
        const int left = pending(d);
        log << "  " << "AB"[i] << " syncs: " << endWord(result) << ", pulled " << result.pulled << ", pushed " << result.pushed
            << ", " << left << " pending\n";
        if (result.outcome.kind == SyncOutcome::Kind::blocked) failure = "a cycle was blocked";
        if (result.outcome.kind == SyncOutcome::Kind::done && left != 0)
            failure = std::string("up to date with ") + std::to_string(left) + " pending on " + "AB"[i];
        // A deletion this cycle took from the device, held as the device saw it.
        const View after = viewOf(d);
        std::set<QString> held;
        for (const auto &h : await(d.states->heldDeletions())) held.insert(h.recordId);
        for (const auto &[k, deleted] : deletedAs) {
            if (!held.contains(k.recordId()) || takenBy(before, k).empty() || !takenBy(after, k).empty()) continue;
            if (takenBy(before, k) == deleted) heldAsItWas.insert({i, k});
            else heldAsItWas.erase({i, k});
        }
    };
    const auto note = [&](int i) { await(dev[i]->engine->noteLocalChanges()); };

    // Both devices begin with one of each kind, a chat with two messages, all synced.
    for (const auto &k : kinds()) {
        const Key key{k.type, tag + QString::fromLatin1(sync::SyncTypes::wire(k.type).toLatin1()), {}};
        const QString value = fresh();
        write(devA, key, value);
        oracle[key] = value;
        everKnown.push_back(key);
        if (k.type == SyncType::thread)
            for (int m = 0; m < 2; ++m) {
                const Key msg{SyncType::message, key.id + QStringLiteral("-m%1").arg(m), key.id};
                const QString text = fresh();
                write(devA, msg, text);
                oracle[msg] = text;
                everKnown.push_back(msg);
            }
    }
    cycle(0);
    cycle(1);
    if (viewOf(devB) != oracle) return log.str() + "the first sync did not reach B\n";

    const int steps = 36;
    for (int step = 0; step < steps && failure.empty(); ++step) {
        // Any stored earlier version of any record served again, any number of times.
        for (int r = pick(3); r > 0; --r) {
            const Key &k = everKnown[size_t(pick(int(everKnown.size())))];
            const auto versions = peer.storedVersions(k.recordId());
            if (versions.size() < 2) continue;
            const int version = versions[size_t(pick(int(versions.size()) - 1))];
            if (!peer.control(QStringLiteral("sync/replay"), {{"id", k.recordId().toStdString()}, {"version", version}}))
                return log.str() + "the replay control failed\n";
            log << "  the server serves " << k.name() << " v" << version << " again\n";
            ++done["replays"];
        }
        for (Device *d : dev) d->clock->advance(std::chrono::milliseconds(pick(5000)));
        const int i = pick(2);
        Device &d = *dev[i];
        const char who = "AB"[i];
        const int what = pick(10);
        if (what < 3) {
            cycle(i);
            continue;
        }
        const View sees = viewOf(d);
        if (what == 9) {
            // Restore a deletion this device holds as it was when taken.
            std::vector<Key> restorable;
            for (const auto &[device, k] : heldAsItWas)
                if (device == i && takenBy(oracle, k).empty() &&
                    metTheWholeDeletion(d, k) &&
                    (k.type != SyncType::message || oracle.contains(Key{SyncType::thread, k.chat, {}})))
                    restorable.push_back(k);
            if (restorable.empty()) {
                cycle(i);
                continue;
            }
            const Key k = restorable[size_t(pick(int(restorable.size())))];
            const auto restored = await(d.engine->restoreHeld(k.recordId()));
            log << "  " << who << " restores " << k.name() << "\n";
            ++done["restores"];
            if (!restored || !*restored) {
                failure = "the restore of " + k.name() + " failed";
                break;
            }
            for (const auto &[kk, value] : deletedAs[k]) oracle[kk] = value;
            heldAsItWas.erase({i, k});
            if (takenBy(viewOf(d), k) != deletedAs[k]) {
                failure = "the restore brought back:\n" + describe(takenBy(viewOf(d), k)) + "for:\n" + describe(deletedAs[k]);
                break;
            }
            note(i);
            cycle(i);
            continue;
        }
        // Act only on what this user sees as the last change.
        std::vector<Key> current;
        for (const auto &[k, value] : oracle)
            if (partOf(sees, k) == partOf(oracle, k)) current.push_back(k);
        if (current.empty()) {
            cycle(i);
            continue;
        }
        const Key k = current[size_t(pick(int(current.size())))];
        if (what < 7) {
            const QString value = fresh();
            log << "  " << who << " edits " << k.name() << " to " << value.toStdString() << "\n";
            ++done["edits"];
            write(d, k, value);
            oracle[k] = value;
        } else if (what == 7 && k.type == SyncType::thread) {
            const Key msg{SyncType::message, k.id + QStringLiteral("-m%1").arg(++counter), k.id};
            const QString value = fresh();
            log << "  " << who << " adds " << msg.name() << " = " << value.toStdString() << "\n";
            ++done["additions"];
            write(d, msg, value);
            oracle[msg] = value;
            everKnown.push_back(msg);
        } else {
            log << "  " << who << " deletes " << k.name() << "\n";
            ++done["deletions"];
            deletedAs[k] = takenBy(oracle, k);
            for (const auto &[kk, value] : deletedAs[k]) {
                if (kk.type == SyncType::message && k.type == SyncType::thread)
                    EXPECT_EQ(await(d.gateway->deleteEntity(kk.type, kk.id)), SyncDeleteResult::gone);
                oracle.erase(kk);
            }
            EXPECT_EQ(await(d.gateway->deleteEntity(k.type, k.id)), SyncDeleteResult::gone);
            for (int j = 0; j < 2; ++j) heldAsItWas.erase({j, k});
            note(i);
            auto &stamps = deletionStamps[k];
            stamps.clear();
            for (const auto &[kk, value] : deletedAs[k]) stamps[kk] = stampOf(d, kk);
        }
        note(i);
        cycle(i);
    }
    if (!failure.empty()) return log.str() + failure + "\n";

    // The replays stop; both sync until neither has anything to send.
    log << "  the replays stop\n";
    for (int round = 0; round < 4; ++round) {
        cycle(0);
        cycle(1);
    }
    if (!failure.empty()) return log.str() + failure + "\n";
    std::ostringstream end;
    for (int i = 0; i < 2; ++i) {
        const View held = viewOf(*dev[i]);
        if (held != oracle) {
            end << "AB"[i] << " holds:\n" << describe(held) << "for:\n" << describe(oracle);
            // The states of what differs, to tell where it went.
            for (const Key &k : everKnown) {
                const auto h = held.find(k);
                const auto o = oracle.find(k);
                if ((h == held.end()) == (o == oracle.end()) && (h == held.end() || h->second == o->second)) continue;
                const auto st = dev[i]->state(k.type, k.id);
                if (!st) continue;
                end << "  state of " << k.name() << ": " << (st->deleted ? "deleted" : "live") << " at "
                    << st->hlc.value_or(QStringLiteral("-")).toStdString() << ", pending " << int(st->pendingOp) << " "
                    << st->pendingHlc.value_or(QStringLiteral("-")).toStdString() << "\n";
            }
        }
        if (const int left = pending(*dev[i])) end << "AB"[i] << " has " << left << " pending\n";
        for (const auto &c : await(dev[i]->states->conflicts()))
            end << "AB"[i] << " lists a conflict (" << (c.kind == SyncConflict::Kind::restored ? "restored" : "copy or newer") << ") of "
                << c.type.toStdString() << " \"" << c.label.toStdString() << "\"\n";
    }
    if (!end.str().empty()) return log.str() + end.str();
    return {};
}

TEST_P(SyncEngineTwoDeviceModel, BothDevicesEndWithWhatTheUsersDidWhateverTheServerServesAgain) {
    const std::vector<std::uint32_t> seeds = shardSeeds(GetParam(), seedsPerShard);
    if (seeds.empty()) GTEST_SKIP() << "one seed given, run by the first shard";
    expectEverySeedHolds(seeds, done, [&](std::uint32_t seed) { return SeedRun{run(seed), {}}; });
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncEngineTwoDeviceModel, ::testing::Range(0, 10));

}  // namespace
