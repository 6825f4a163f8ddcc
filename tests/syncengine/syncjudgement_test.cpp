// The one judgement, checked exhaustively over a small world: every history of up to four
// versions of one record (a first write, then edits, deletions, restores and writes over a
// settled pair, by three devices and an older build that carries the member it read, its clock
// gone back even below what it wrote before, or none),
// on clocks that run a day ahead or behind or stay in one millisecond. Every pair of versions is
// judged, held against served, also with a change waiting over the held one (and a deletion
// without a seal as a device took it that held nothing, known by its stamp but for what was made
// over it), against the plain definition: a version supersedes exactly what it was made over; an older build's version that
// says nothing, and a deletion without a seal, are known by their whole stamps; neither way
// round, the later stamp wins (a deletion beats an edit of a message).
#include "syncengine/syncjudgement.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <vector>

using namespace pellix;
using namespace pellix::syncengine;
using sync::Hlc;
using sync::SyncType;
using sync::SyncVersion;
using Order = SyncVersion::Order;
using SyncJudgement::Action;
using SyncJudgement::Held;
using SyncJudgement::Served;

namespace {

constexpr std::int64_t dayMs = 86'400'000;
const QString me = QStringLiteral("linux-dddddddddddd");

// The writers: three devices of this build, an older build that carries on the member of the
// version it read, and one that writes none (the same older device, so one node).
enum Writer { a, b, c, olderCarrying, olderPlain };
QString nodeOf(int w) {
    static const QString nodes[] = {QStringLiteral("linux-aaaaaaaaaaaa"), QStringLiteral("linux-bbbbbbbbbbbb"),
                                    QStringLiteral("linux-cccccccccccc"), QStringLiteral("linux-0123456789ab"),
                                    QStringLiteral("linux-0123456789ab")};
    return nodes[w];
}
bool older(int w) { return w >= olderCarrying; }

struct Version {
    std::vector<int> parents;
    int writer = a;
    bool deleted = false;
    Hlc stamp;
    std::set<int> over;                // every version it supersedes, itself too
    std::optional<SyncVersion> wire;   // what it says it supersedes on the wire
    std::optional<SyncVersion> member;  // the member its plaintext carries (an older build's: the one it read)
    int republishOf = -1;              // a pair settled and written again: the winner's content under its stamp
    SyncVersion held;                  // what a device that took it over its parent holds
    bool unsealed() const { return deleted && older(writer); }
    bool says() const { return wire.has_value(); }
};

Served servedOf(const Version &v) {
    Served s;
    s.deleted = v.deleted;
    s.stamp = v.stamp;
    s.version = v.wire;
    s.unsealed = v.unsealed();
    s.servedStamp = v.stamp.encode();
    return s;
}

Held heldOf(const Version &v) {
    Held h;
    h.kind = v.deleted ? Held::Kind::deleted : Held::Kind::live;
    h.version = v.held;
    h.stamp = v.stamp;
    h.published = true;
    if (v.unsealed()) h.unsealedAs = v.stamp.encode();
    return h;
}

// A deletion without a seal as a device that held nothing of the record took it: known by its
// stamp alone.
Held tookNothing(const Version &v) {
    Held h = heldOf(v);
    h.version = SyncJudgement::asHeld(Held{}, servedOf(v));
    return h;
}

// A deletion's own write: its writer's entry (one without a seal wrote none: the entries naming
// what it took here). A live version written over a deletion supersedes that, not what it took.
SyncVersion ownWrite(const SyncVersion &deletion, const Hlc &stamp, bool unsealed) {
    std::map<QString, std::int64_t> writes;
    for (const auto &[node, n] : deletion.writes())
        if (unsealed ? node.startsWith(QLatin1Char('~')) : node == stamp.node) writes.emplace(node, n);
    return SyncVersion(deletion.stamp(), std::move(writes));
}

// The plain definition of how served stands to held.
// Whether x was made over the winner of y, a settled pair written again (what the pair held
// beside its winner lost to it).
bool overWinnerOf(const std::vector<Version> &world, int x, int y) {
    return world[size_t(y)].republishOf >= 0 && world[size_t(x)].over.contains(world[size_t(y)].republishOf);
}

// Whether held was made over writes of other writers (an unsealed deletion names no write), each
// stamped before stamp.
bool madeOverBefore(const std::vector<Version> &world, int held, const Hlc &stamp) {
    const Version &h = world[size_t(held)];
    bool any = false;
    for (const int u : h.over) {
        const Version &v = world[size_t(u)];
        if (u == held || v.unsealed() || nodeOf(v.writer) == h.stamp.node) continue;
        if (!(v.stamp < stamp)) return false;
        any = true;
    }
    return any;
}

Order reference(const std::vector<Version> &world, int held, int served, bool changeWaits) {
    const Version &h = world[size_t(held)];
    const Version &s = world[size_t(served)];
    if (served == held && !changeWaits) return Order::same;
    if (h.over.contains(served)) return Order::older;
    // The change is made over what is held: over the winner of a pair written again, too, and over
    // anything stamped before what is held that says nothing.
    if (changeWaits)
        return overWinnerOf(world, held, served) || (!s.says() && s.stamp < h.stamp) ? Order::older : Order::concurrent;
    if (!s.says()) {
        // Known by its whole stamp: ordered by stamps against what is held. A deletion without a
        // seal stamped before a live version held, but after every other writer's write that
        // version was made over, may have taken what it was made over: neither was made over the other.
        if (s.stamp == h.stamp) return Order::same;
        if (s.unsealed() && !h.deleted && s.stamp < h.stamp && madeOverBefore(world, held, s.stamp)) return Order::concurrent;
        return h.stamp < s.stamp ? Order::newer : Order::older;
    }
    if (s.over.contains(held)) return Order::newer;
    const bool servedOver = overWinnerOf(world, served, held), heldOver = overWinnerOf(world, held, served);
    if (servedOver != heldOver) return servedOver ? Order::newer : Order::older;
    return Order::concurrent;
}

// What that device can know: what says it was made over the deletion; the rest by stamps.
Order referenceTookNothing(const std::vector<Version> &world, int held, int served) {
    const Version &h = world[size_t(held)];
    const Version &s = world[size_t(served)];
    if (served == held) return Order::same;
    if (s.says() && s.over.contains(held)) return Order::newer;
    return h.stamp < s.stamp ? Order::newer : Order::older;
}

class World {
public:
    // Calls check with every world of up to `versions` versions, as each version is added.
    template <class Check>
    void grow(int versions, const Check &check) {
        Version root;
        root.writer = a;
        root.stamp = Hlc{1'800'000'000'000, 0, nodeOf(a)};
        root.over = {0};
        root.held = SyncVersion().writtenBy(nodeOf(a), root.stamp);
        root.wire = root.held;
        root.member = root.wire;
        m_world = {root};
        check(m_world);
        extend(versions, check);
    }

private:
    template <class Check>
    void extend(int versions, const Check &check) {
        if (int(m_world.size()) >= versions) return;
        const int n = int(m_world.size());
        // One parent, or two that neither supersedes (the pair a device settled, written over).
        std::vector<std::vector<int>> parentSets;
        for (int p = 0; p < n; ++p) parentSets.push_back({p});
        for (int p = 0; p < n; ++p)
            for (int q = p + 1; q < n; ++q)
                if (!m_world[size_t(p)].over.contains(q) && !m_world[size_t(q)].over.contains(p) &&
                    m_world[size_t(p)].deleted == m_world[size_t(q)].deleted)
                    parentSets.push_back({p, q});
        // A pair settled on a device and written again: the later stamp's content, under its
        // stamp, with both histories.
        for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q) {
                const Version &w = m_world[size_t(p)];
                const Version &l = m_world[size_t(q)];
                if (p == q || w.over.contains(q) || l.over.contains(p) || !(l.stamp < w.stamp) || !w.says() || !l.says() ||
                    w.republishOf >= 0 || l.republishOf >= 0)
                    continue;
                // Written again on another device, the same pair is the same version byte for byte.
                bool again = false;
                for (const auto &v : m_world) again = again || (v.republishOf == p && v.parents == std::vector<int>{p, q});
                if (again) continue;
                Version r = w;
                r.parents = {p, q};
                r.republishOf = p;
                r.over = w.over;
                r.over.insert(l.over.begin(), l.over.end());
                r.over.insert(n);
                r.held = w.held.joined(l.held, w.stamp.encode());
                r.wire = r.held;
                r.member = r.wire;
                m_world.push_back(std::move(r));
                check(m_world);
                extend(versions, check);
                m_world.pop_back();
            }
        for (const auto &parents : parentSets) {
            std::set<int> over;
            for (int p : parents) over.insert(m_world[size_t(p)].over.begin(), m_world[size_t(p)].over.end());
            const bool parentGone = m_world[size_t(parents[0])].deleted;
            for (int w = a; w <= olderPlain; ++w) {
                // A device's write is made over what it holds, which holds its own writes; an
                // older build writes over one version it read.
                if (older(w) && parents.size() > 1) continue;
                bool holdsOwn = true;
                for (int v = 0; v < n; ++v)
                    if (nodeOf(m_world[size_t(v)].writer) == nodeOf(w) && !over.contains(v)) holdsOwn = false;
                if (!holdsOwn) continue;
                for (const bool deletes : {false, true}) {
                    // A deleted record comes back by a restore of this build; it is not deleted again.
                    if (parentGone && (deletes || older(w))) continue;
                    for (const std::int64_t step : {std::int64_t(0), std::int64_t(1), dayMs, -dayMs}) {
                        Version v = make(parents, over, w, deletes, step);
                        // A device's clock never goes back past its own last stamp; an older build's
                        // may, where what it carries names the very version its write was made over
                        // (one it carried on before names an earlier one, and nothing tells then).
                        const Version &read = m_world[size_t(parents[0])];
                        const bool vouched = w == olderCarrying && read.member && read.member->stamp() == read.stamp.encode();
                        bool onwards = true;
                        for (int u = 0; u < n; ++u) {
                            const Hlc &earlier = m_world[size_t(u)].stamp;
                            if (nodeOf(m_world[size_t(u)].writer) != nodeOf(w)) continue;
                            if (vouched ? earlier == v.stamp : !(earlier < v.stamp)) onwards = false;
                        }
                        if (!onwards) continue;
                        m_world.push_back(std::move(v));
                        check(m_world);
                        extend(versions, check);
                        m_world.pop_back();
                    }
                }
            }
        }
    }

    Version make(const std::vector<int> &parents, std::set<int> over, int w, bool deletes, std::int64_t step) const {
        Version v;
        v.parents = parents;
        v.writer = w;
        v.deleted = deletes;
        const Version &first = m_world[size_t(parents[0])];
        Hlc latest = first.stamp;
        for (int p : parents) latest = std::max(latest, m_world[size_t(p)].stamp);
        // Within the same millisecond the counter moves on.
        v.stamp = Hlc{latest.ms + step, step == 0 ? latest.counter + 1 : 0, nodeOf(w)};
        over.insert(int(m_world.size()));
        v.over = std::move(over);
        // What the device writing it held: its parents' histories joined.
        SyncVersion base = first.held;
        for (size_t i = 1; i < parents.size(); ++i) base = base.joined(m_world[size_t(parents[i])].held, first.held.stamp());
        if (!older(w)) {
            v.held = base.writtenBy(nodeOf(w), v.stamp);
            v.wire = v.held;
            v.member = v.wire;
        } else if (deletes) {
            // No seal: known by what it took.
            const Served s = servedOf(v);
            v.held = SyncJudgement::asHeld(heldOf(first), s);
        } else if (w == olderCarrying && first.member) {
            // The member of the version it read, carried on under another stamp.
            text::SyncJSON::Object members{{SyncVersion::member, first.member->json()}};
            v.wire = SyncVersion::readServed(members, v.stamp);
            v.held = *v.wire;
            v.member = first.member;
        } else {
            v.held = base.joined(SyncVersion::implied(v.stamp), v.stamp.encode());
        }
        return v;
    }

    std::vector<Version> m_world;
};

struct Tally {
    long worlds = 0;
    long judged = 0;
    long failures = 0;
    std::set<int> actions;
};

}  // namespace

TEST(SyncJudgement, EveryPairOfAFourVersionWorldIsJudgedByWhatEachSupersedesThenByStamps) {
    Tally tally;
    World world;
    // Four versions in the suite; PELLIX_JUDGEMENT_VERSIONS=5 walks the next size (minutes).
    const int versions = qEnvironmentVariableIntValue("PELLIX_JUDGEMENT_VERSIONS") > 4 ? 5 : 4;
    world.grow(versions, [&](const std::vector<Version> &w) {
        ++tally.worlds;
        const int newest = int(w.size()) - 1;
        for (int held = 0; held <= newest; ++held)
            for (int served = 0; served <= newest; ++served) {
                // Each pair once: the one that involves the version just added.
                if (held != newest && served != newest) continue;
                for (const int form : {0, 1, 2}) {
                    // A change waiting over the held version; an unsealed deletion taken over nothing.
                    const bool changeWaits = form == 1;
                    const bool overNothing = form == 2;
                    if (overNothing && !w[size_t(held)].unsealed()) continue;
                    for (const SyncType type : {SyncType::prompt, SyncType::message}) {
                        Held h = overNothing ? tookNothing(w[size_t(held)]) : heldOf(w[size_t(held)]);
                        const Version &s = w[size_t(served)];
                        if (changeWaits) {
                            h.change = w[size_t(held)].deleted ? Held::Change::edit : Held::Change::deletion;
                            h.changeStamp = Hlc{w[size_t(held)].stamp.ms + (served % 2 ? dayMs : -dayMs), 0, me};
                        }
                        const auto verdict = SyncJudgement::judge(h, servedOf(s), type, me);
                        const Order expected = overNothing ? referenceTookNothing(w, held, served) : reference(w, held, served, changeWaits);
                        ++tally.judged;
                        tally.actions.insert(int(verdict.action));
                        bool right = verdict.order == expected;
                        if (right && expected == Order::concurrent) {
                            const bool heldLive = !h.gone();
                            const Hlc heldStamp = changeWaits ? h.changeStamp : h.stamp;
                            const bool servedWins = type == SyncType::message && heldLive != !s.deleted ? s.deleted
                                                    : !heldLive && s.deleted && changeWaits   ? true
                                                                                              : heldStamp < s.stamp;
                            right = verdict.action == Action::settle && verdict.servedWins == servedWins;
                            // The loser is kept unless it is a pair written again whose winner's write
                            // the winner was made over.
                            const Version &loser = servedWins ? w[size_t(held)] : s;
                            const Version &winner = servedWins ? s : w[size_t(held)];
                            const bool sawLoser = !(servedWins && changeWaits) && loser.republishOf >= 0 &&
                                                  (winner.over.contains(loser.republishOf) || (changeWaits && !servedWins &&
                                                                                               w[size_t(held)].over.contains(loser.republishOf)));
                            if (sawLoser) right = right && verdict.loser == SyncJudgement::Loser::none;
                            // Two deletions: neither is written again.
                            if (h.gone() && s.deleted && !changeWaits) right = right && !verdict.writeAgain;
                            else if (heldLive && !s.deleted) right = right && verdict.loser == SyncJudgement::Loser::copy;
                            // What stands afterwards supersedes both; live, written over a deletion,
                            // that deletion's own write (not what it took).
                            const bool standsLive = servedWins ? !s.deleted : heldLive;
                            const SyncVersion servedAsHeld = s.says() ? s.held : SyncJudgement::asHeld(h, servedOf(s));
                            const SyncVersion servedPart = standsLive && s.deleted ? ownWrite(servedAsHeld, s.stamp, s.unsealed()) : servedAsHeld;
                            const bool heldDeletion = h.kind == Held::Kind::deleted && (!changeWaits || servedWins);
                            const SyncVersion heldPart = standsLive && heldDeletion ? ownWrite(h.version, h.stamp, h.unsealedAs.has_value()) : h.version;
                            right = right && servedPart.atMost(verdict.standing) && heldPart.atMost(verdict.standing);
                        }
                        if (right && expected == Order::newer) {
                            const bool overDeletion = !s.deleted && h.kind == Held::Kind::deleted && !changeWaits;
                            const SyncVersion heldPart = overDeletion ? ownWrite(h.version, h.stamp, h.unsealedAs.has_value()) : h.version;
                            right = verdict.action == Action::take && heldPart.atMost(verdict.standing) &&
                                    (s.says() ? s.held : SyncJudgement::asHeld(h, servedOf(s))).atMost(verdict.standing);
                            // Taken over the version it was made over, it is held as its writer held it.
                            if (right && s.parents == std::vector<int>{held}) right = verdict.standing.writes() == s.held.writes();
                        }
                        if (right && expected == Order::older) {
                            // A live version held takes, of an older deletion, its own write alone.
                            const bool overDeletion = !h.gone() && s.deleted;
                            const auto part = [&](const SyncVersion &v) { return overDeletion ? ownWrite(v, s.stamp, s.unsealed()) : v; };
                            right = verdict.action == Action::replay && h.version.atMost(verdict.standing) &&
                                    (!s.says() || part(s.held).atMost(verdict.standing) || !s.wire || changeWaits ||
                                     part(*s.wire).atMost(verdict.standing));
                        }
                        if (right && expected == Order::same) right = verdict.action == Action::takeTag;
                        // What says nothing adds nothing to what is held but the stamps it came under.
                        if (right && !s.says() && (expected == Order::same || expected == Order::older))
                            right = verdict.standing.writes() == h.version.writes();
                        if (!right && ++tally.failures <= 5) {
                            std::string history;
                            for (size_t v = 0; v < w.size(); ++v) {
                                history += "\n  #" + std::to_string(v) + " by " + nodeOf(w[v].writer).toStdString() +
                                           (w[v].writer == olderCarrying ? " (older, carrying)" : w[v].writer == olderPlain ? " (older)" : "") +
                                           (w[v].deleted ? " deletes" : " writes") + " at " + w[v].stamp.encode().toStdString() + " over";
                                for (int p : w[v].parents) history += " #" + std::to_string(p);
                            }
                            ADD_FAILURE() << "held #" << held << (changeWaits ? " with a change" : overNothing ? " taken over nothing" : "") << ", served #" << served
                                          << ", type " << sync::SyncTypes::wire(type).toStdString() << ": order " << int(verdict.order)
                                          << " for " << int(expected) << ", action " << int(verdict.action) << ", served wins "
                                          << verdict.servedWins << history;
                        }
                    }
                }
            }
    });
    std::cout << "[judgement] " << tally.worlds << " worlds, " << tally.judged << " judgements\n";
    EXPECT_EQ(tally.failures, 0);
    // Every action the table names but the two that need a chat or this device's own write was met.
    for (const Action action : {Action::takeTag, Action::replay, Action::take, Action::settle})
        EXPECT_TRUE(tally.actions.contains(int(action))) << int(action);
}

// The table's rows that need a chat or this device's own write.
TEST(SyncJudgement, AChatHoldingUnsentMessagesIsKeptOverItsDeletionAndAnOwnWriteMetAgainIsRebased) {
    Held chat;
    chat.kind = Held::Kind::live;
    chat.stamp = Hlc{1000, 0, me};
    chat.version = SyncVersion().writtenBy(me, chat.stamp);
    chat.published = true;
    Served deletion;
    deletion.deleted = true;
    deletion.stamp = Hlc{2000, 0, nodeOf(b)};
    deletion.version = chat.version.writtenBy(nodeOf(b), deletion.stamp);
    EXPECT_EQ(SyncJudgement::judge(chat, deletion, SyncType::thread, me).action, Action::take);
    chat.unsentMessages = true;
    const auto kept = SyncJudgement::judge(chat, deletion, SyncType::thread, me);
    EXPECT_EQ(kept.action, Action::keepOver);
    EXPECT_EQ(kept.loser, SyncJudgement::Loser::listedRestored);
    EXPECT_TRUE(deletion.version->atMost(kept.standing));

    // A push whose state was lost, met again while the next edit waits under the very same stamp.
    Held edited = chat;
    edited.unsentMessages = false;
    edited.change = Held::Change::edit;
    edited.changeStamp = Hlc{1500, 0, me};
    Served own;
    own.stamp = edited.changeStamp;
    own.version = chat.version.writtenBy(me, own.stamp);
    for (const SyncType type : {SyncType::prompt, SyncType::message, SyncType::thread}) {
        const auto rebased = SyncJudgement::judge(edited, own, type, me);
        EXPECT_EQ(rebased.action, Action::rebase);
        EXPECT_TRUE(own.version->atMost(rebased.standing));
        EXPECT_FALSE(rebased.servedWins);
    }
}

// A write over a deletion supersedes that deletion and what its writer held, nothing more: v1 by
// A; B's edit v2 over it; C's deletion over v2. A took the deletion over v1 and restores; B took it
// over v2, and holds v2 for Restore. Judged from both sides of each pair, as a prompt and a message.
TEST(SyncJudgement, AWriteOverADeletionSupersedesItAndWhatItsWriterHeldNothingMore) {
    const Hlc s1{1000, 0, nodeOf(a)}, s2{2000, 0, nodeOf(b)}, s3{3000, 0, nodeOf(c)}, s4{4000, 0, nodeOf(a)};
    const SyncVersion v1 = SyncVersion().writtenBy(nodeOf(a), s1);
    const SyncVersion v2 = v1.writtenBy(nodeOf(b), s2);
    const SyncVersion deletion = v2.writtenBy(nodeOf(c), s3);
    const auto liveHeld = [](const SyncVersion &v, const Hlc &stamp) {
        Held h;
        h.kind = Held::Kind::live;
        h.version = v;
        h.stamp = stamp;
        h.published = true;
        return h;
    };
    const auto servedAs = [](const SyncVersion &v, const Hlc &stamp, bool deleted) {
        Served s;
        s.deleted = deleted;
        s.stamp = stamp;
        s.version = v;
        return s;
    };
    // Each device takes the deletion over what it held.
    const auto takenOver = [&](const Held &before) {
        const auto taken = SyncJudgement::judge(before, servedAs(deletion, s3, true), SyncType::prompt, me);
        EXPECT_EQ(taken.action, Action::take);
        EXPECT_TRUE(taken.over.has_value());
        Held h;
        h.kind = Held::Kind::deleted;
        h.version = taken.standing;
        h.stamp = s3;
        h.published = true;
        h.over = taken.over.value_or(SyncVersion());
        h.deletions = taken.deletions;
        return h;
    };
    const Held onA = takenOver(liveHeld(v1, s1));
    const Held onB = takenOver(liveHeld(v2, s2));
    EXPECT_FALSE(onA.over.covers(s2)) << "A never held B's edit";
    // A's restore, over the deletion and v1.
    Held restoring = onA;
    restoring.change = Held::Change::edit;
    restoring.changeStamp = s4;
    const SyncVersion restore = SyncJudgement::changeVersion(restoring, nodeOf(a));
    EXPECT_TRUE(restore.covers(s3));
    EXPECT_FALSE(restore.covers(s2));
    for (const SyncType type : {SyncType::prompt, SyncType::message}) {
        SCOPED_TRACE(sync::SyncTypes::wire(type).toStdString());
        // Where the deletion took B's edit, the restore supersedes the deletion, and the holding stays.
        const auto overB = SyncJudgement::judge(onB, servedAs(restore, s4, false), type, me);
        EXPECT_EQ(overB.action, Action::take);
        EXPECT_TRUE(overB.holdingStays);
        EXPECT_FALSE(overB.standing.covers(s2));
        EXPECT_FALSE(SyncJudgement::judge(onA, servedAs(restore, s4, false), type, me).holdingStays);
        // Against B's edit live, from either side: rivals, the later stamp stands, the other one copy.
        const auto editHeld = SyncJudgement::judge(liveHeld(v2, s2), servedAs(restore, s4, false), type, me);
        const auto restoreHeld = SyncJudgement::judge(liveHeld(restore, s4), servedAs(v2, s2, false), type, me);
        EXPECT_EQ(editHeld.action, Action::settle);
        EXPECT_EQ(restoreHeld.action, Action::settle);
        EXPECT_TRUE(editHeld.servedWins);
        EXPECT_FALSE(restoreHeld.servedWins);
        EXPECT_EQ(editHeld.loser, SyncJudgement::Loser::copy);
        EXPECT_EQ(restoreHeld.loser, SyncJudgement::Loser::copy);
        // The deletion served again is older than the restore.
        EXPECT_EQ(SyncJudgement::judge(liveHeld(restore, s4), servedAs(deletion, s3, true), type, me).action, Action::replay);
    }

    // A chat kept over the deletion (v2 a rename), as it was held, under a stamp after it: over the
    // deletion's own write, not the rename.
    Held chat = liveHeld(v1, s1);
    chat.unsentMessages = true;
    const auto keptOver = SyncJudgement::judge(chat, servedAs(deletion, s3, true), SyncType::thread, me);
    EXPECT_EQ(keptOver.action, Action::keepOver);
    EXPECT_TRUE(keptOver.standing.covers(s3));
    EXPECT_FALSE(keptOver.standing.covers(s2));
    const SyncVersion kept = keptOver.standing.describing(s4.encode());
    const auto renameHeld = SyncJudgement::judge(liveHeld(v2, s2), servedAs(kept, s4, false), SyncType::thread, me);
    const auto keptHeld = SyncJudgement::judge(liveHeld(kept, s4), servedAs(v2, s2, false), SyncType::thread, me);
    EXPECT_EQ(renameHeld.action, Action::settle);
    EXPECT_EQ(keptHeld.action, Action::settle);
    EXPECT_NE(renameHeld.servedWins, keptHeld.servedWins);
    // Where the deletion stands, the kept chat (naming less than the deletion took) supersedes it.
    Held deleted = onB;
    deleted.over = SyncVersion();
    deleted.deletions = SyncVersion();
    EXPECT_EQ(SyncJudgement::judge(deleted, servedAs(kept, s4, false), SyncType::thread, me).action, Action::take);
    EXPECT_TRUE(SyncJudgement::judge(onB, servedAs(kept, s4, false), SyncType::thread, me).holdingStays);
}

// v1 by A; A's deletion, then B's over v1 too, met by B while its own waits: it yields and keeps its
// history. C's restore over A's deletion alone is a rival of B's, judged by B's stamp, the same
// whether B met A's deletion first or not; written again for the pair, the deletion names both, so
// a restore over it supersedes both.
TEST(SyncJudgement, ADeletionThatYieldsStaysARivalOfAWriteOverTheOtherAlone) {
    const Hlc s1{1000, 0, nodeOf(a)}, sa{2000, 0, nodeOf(a)}, sb{3000, 0, nodeOf(b)};
    const SyncVersion v1 = SyncVersion().writtenBy(nodeOf(a), s1);
    Served byA;
    byA.deleted = true;
    byA.stamp = sa;
    byA.version = v1.writtenBy(nodeOf(a), sa);
    Held waiting;
    waiting.kind = Held::Kind::live;
    waiting.version = v1;
    waiting.stamp = s1;
    waiting.published = true;
    waiting.change = Held::Change::deletion;
    waiting.changeStamp = sb;
    const auto yielded = SyncJudgement::judge(waiting, byA, SyncType::prompt, nodeOf(b));
    EXPECT_EQ(yielded.action, Action::settle);
    EXPECT_TRUE(yielded.servedWins);
    EXPECT_FALSE(yielded.writeAgain);
    EXPECT_TRUE(yielded.standing.covers(sb)) << "B's deletion left no trace";
    ASSERT_TRUE(yielded.over.has_value());
    EXPECT_TRUE(yielded.deletions.covers(sa) && yielded.deletions.covers(sb));
    Held pair;
    pair.kind = Held::Kind::deleted;
    pair.version = yielded.standing;
    pair.stamp = sa;
    pair.published = true;
    pair.over = *yielded.over;
    pair.deletions = yielded.deletions;
    const SyncVersion overA = v1.joined(SyncJudgement::deletionsOwn(*byA.version, sa), QString());
    for (const std::int64_t at : {std::int64_t(4000), std::int64_t(2500)}) {
        SCOPED_TRACE(at);
        const Hlc sr{at, 0, nodeOf(c)};
        Served restore;
        restore.stamp = sr;
        restore.version = overA.writtenBy(nodeOf(c), sr);
        const auto met = SyncJudgement::judge(pair, restore, SyncType::prompt, nodeOf(b));
        const auto waited = SyncJudgement::judge(waiting, restore, SyncType::prompt, nodeOf(b));
        EXPECT_EQ(met.action, Action::settle);
        EXPECT_EQ(waited.action, Action::settle);
        EXPECT_EQ(met.servedWins, sb < sr);
        EXPECT_EQ(waited.servedWins, sb < sr);
        EXPECT_EQ(met.loser, sb < sr ? SyncJudgement::Loser::listedRestored : SyncJudgement::Loser::heldForRestore);
    }
    // Written again, it names both deletions: taken over v1, a restore over it supersedes the pair.
    Served again;
    again.deleted = true;
    again.stamp = sa;
    again.version = pair.version;
    again.deletions = pair.deletions;
    Held live = waiting;
    live.change = Held::Change::none;
    const auto taken = SyncJudgement::judge(live, again, SyncType::prompt, nodeOf(c));
    ASSERT_TRUE(taken.over.has_value());
    const Hlc sr{2500, 0, nodeOf(c)};
    Served restore;
    restore.stamp = sr;
    restore.version = taken.over->writtenBy(nodeOf(c), sr);
    EXPECT_EQ(SyncJudgement::judge(pair, restore, SyncType::prompt, nodeOf(b)).action, Action::take);
}

// Pairs the walk of five versions met, each reduced to the versions it needs and judged as the
// rules say (T is the first write's millisecond).
namespace {

constexpr std::int64_t T = 1'800'000'000'000;
Hlc at(int w, std::int64_t ms, std::int64_t counter) { return Hlc{T + ms, counter, nodeOf(w)}; }
// An older build's write carrying on the member of the version it read.
SyncVersion carried(const SyncVersion &read, const Hlc &stamp) {
    return *SyncVersion::readServed(text::SyncJSON::Object{{SyncVersion::member, read.json()}}, stamp);
}
Held live(const SyncVersion &version, const Hlc &stamp) {
    Held h;
    h.kind = Held::Kind::live;
    h.version = version;
    h.stamp = stamp;
    h.published = true;
    return h;
}
Served served(const SyncVersion &version, const Hlc &stamp) {
    Served s;
    s.stamp = stamp;
    s.version = version;
    return s;
}
// A deletion without a seal, as served, and as held by a device that took it over what it held.
Served unsealedDeletion(const Hlc &stamp) {
    Served s;
    s.deleted = true;
    s.stamp = stamp;
    s.unsealed = true;
    s.servedStamp = stamp.encode();
    return s;
}
Held tookUnsealed(const Held &over, const Hlc &stamp) {
    Held h = over;
    h.kind = Held::Kind::deleted;
    h.version = SyncJudgement::asHeld(over, unsealedDeletion(stamp));
    h.stamp = stamp;
    h.unsealedAs = stamp.encode();
    return h;
}

struct Row {
    const char *name;
    Held held;
    Served served;
    // Neither supersedes the other: who stands, for a prompt and for a message.
    bool servedWinsPrompt = false;
    bool servedWinsMessage = false;
    SyncJudgement::Loser loserPrompt = SyncJudgement::Loser::none;
    SyncJudgement::Loser loserMessage = SyncJudgement::Loser::none;
};

std::vector<Row> rows() {
    std::vector<Row> out;
    const SyncVersion v0 = SyncVersion().writtenBy(nodeOf(a), at(a, 0, 0));
    {
        // #1 an older build carries #0's member; #2 (a) and #3 (b) are written over #1; the older
        // build deletes #2 without a seal, its clock a day back. The deletion's writer's entry
        // names #1, no write of the deletion: #3 was made over #1 only.
        const SyncVersion v1 = carried(v0, at(olderCarrying, 0, 1));
        const Hlc s2 = at(a, 0, 2), s3 = at(b, 0, 2);
        const Held deletion = tookUnsealed(live(v1.writtenBy(nodeOf(a), s2), s2), at(olderCarrying, -dayMs, 0));
        out.push_back({"CarriedDeletionADayBackIsNoWriteARivalOfWhatItTookWasMadeOver", deletion, served(v1.writtenBy(nodeOf(b), s3), s3), true, false,
                       SyncJudgement::Loser::listedRestored, SyncJudgement::Loser::none});
        // The same rival deleting: two deletions, the later stamp stands.
        Served rival = served(v1.writtenBy(nodeOf(b), s3), s3);
        rival.deleted = true;
        out.push_back({"CarriedDeletionADayBackIsNoWriteARivalDeletionOfWhatItTookWasMadeOver", deletion, rival, true, true});
    }
    {
        // The deletion is no day behind the clock, only below the carried write by its counter:
        // #2 is written a day on, and the older build deletes it back at the first millisecond.
        const SyncVersion v1 = carried(v0, at(olderCarrying, 0, 1));
        const Hlc s2 = at(a, dayMs, 0), s3 = at(b, 0, 2);
        const Held deletion = tookUnsealed(live(v1.writtenBy(nodeOf(a), s2), s2), at(olderCarrying, 0, 0));
        out.push_back({"CarriedDeletionBelowItsWritersCarriedWriteByTheCounterIsNoWriteOfIt", deletion,
                       served(v1.writtenBy(nodeOf(b), s3), s3), true, false, SyncJudgement::Loser::listedRestored});
    }
    {
        // #1 an older build's write that says nothing, a day on; #2 (c) and #3 (b) written over it in
        // the same millisecond; the older build deletes #2 without a seal, its clock back a day.
        Served plain;
        plain.stamp = at(olderPlain, dayMs, 0);
        const SyncVersion v1 = SyncJudgement::asHeld(live(v0, at(a, 0, 0)), plain);
        const Hlc s2 = at(c, dayMs + 1, 0), s3 = at(b, dayMs + 1, 0);
        const Held deletion = tookUnsealed(live(v1.writtenBy(nodeOf(c), s2), s2), at(olderCarrying, 1, 0));
        out.push_back({"DeletionBelowItsWritersPlainWriteIsNoWriteOfItRivalsInOneMillisecond", deletion,
                       served(v1.writtenBy(nodeOf(b), s3), s3), true, false, SyncJudgement::Loser::listedRestored});
    }
    return out;
}

}  // namespace

TEST(SyncJudgement, RivalsTheFiveVersionWalkMetAreSettledByTheRules) {
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        for (const SyncType type : {SyncType::prompt, SyncType::message}) {
            const auto verdict = SyncJudgement::judge(row.held, row.served, type, me);
            EXPECT_EQ(int(verdict.order), int(Order::concurrent)) << sync::SyncTypes::wire(type).toStdString();
            EXPECT_EQ(verdict.action, Action::settle);
            EXPECT_EQ(verdict.servedWins, type == SyncType::message ? row.servedWinsMessage : row.servedWinsPrompt)
                << sync::SyncTypes::wire(type).toStdString();
            EXPECT_EQ(int(verdict.loser), int(type == SyncType::message ? row.loserMessage : row.loserPrompt))
                << sync::SyncTypes::wire(type).toStdString();
            // What stands afterwards supersedes both; live over the deletion held, its own write.
            const bool standsLive = verdict.servedWins ? !row.served.deleted : !row.held.gone();
            const bool overDeletion = standsLive && row.held.kind == Held::Kind::deleted;
            EXPECT_TRUE((overDeletion ? ownWrite(row.held.version, row.held.stamp, row.held.unsealedAs.has_value()) : row.held.version)
                            .atMost(verdict.standing));
            EXPECT_TRUE(SyncJudgement::asHeld(row.held, row.served).atMost(verdict.standing));
        }
    }
}
