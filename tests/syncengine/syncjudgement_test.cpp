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

constexpr std::int64_t hourMs = 3'600'000;
constexpr std::int64_t dayMs = 24 * hourMs;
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
    h.saysNothing = !v.deleted && !v.says();
    return h;
}

// A sealed deletion stamped stamp as a device holds it once it took it with the verdict given.
Held deletionTaken(const SyncJudgement::Verdict &taken, const Hlc &stamp) {
    Held h;
    h.kind = Held::Kind::deleted;
    h.version = taken.standing;
    h.stamp = stamp;
    h.published = true;
    h.over = taken.over.value_or(SyncVersion());
    h.deletions = taken.deletions;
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

// Whether v says nothing of what it was made over: an older build's live write that carries no
// member, or a deletion without a seal. Such a version is known by its stamp alone.
bool saysNothing(const Version &v) { return !v.says(); }

// Where neither is known made over the other: one that says nothing was made over a version
// stamped before it (its writer met that one).
bool presumedOver(const Version &x, const Version &y) { return saysNothing(x) && y.stamp < x.stamp; }
Order presumed(const Version &h, const Version &s) {
    if (presumedOver(s, h)) return Order::newer;
    if (presumedOver(h, s)) return Order::older;
    return Order::concurrent;
}

Order reference(const std::vector<Version> &world, int held, int served, bool changeWaits) {
    const Version &h = world[size_t(held)];
    const Version &s = world[size_t(served)];
    if (served == held && !changeWaits) return Order::same;
    // What is held says nothing: it is known as the device holding the served version knows it,
    // by its stamp, whatever it was taken over here.
    if (saysNothing(h) && !changeWaits && s.says()) return s.over.contains(held) ? Order::newer : presumed(h, s);
    if (h.over.contains(served)) return Order::older;
    // The change is made over what is held: over the winner of a pair written again, too; no
    // one met it.
    if (changeWaits) return overWinnerOf(world, held, served) ? Order::older : Order::concurrent;
    if (!s.says()) {
        // Known by its whole stamp. Never met here (nothing held was made over it), it is no replay.
        if (s.stamp == h.stamp) return Order::same;
        return presumed(h, s);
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
    return presumed(h, s);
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

// A world's versions in words, for a failure.
std::string historyText(const std::vector<Version> &w) {
    std::string history;
    for (size_t v = 0; v < w.size(); ++v) {
        history += "\n  #" + std::to_string(v) + " by " + nodeOf(w[v].writer).toStdString() +
                   (w[v].writer == olderCarrying ? " (older, carrying)" : w[v].writer == olderPlain ? " (older)" : "") +
                   (w[v].deleted ? " deletes" : " writes") + " at " + w[v].stamp.encode().toStdString() + " over";
        for (int p : w[v].parents) history += " #" + std::to_string(p);
    }
    return history;
}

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
                            // (What says nothing shows nothing its writer saw.)
                            const bool sawLoser = !(servedWins && changeWaits) && loser.republishOf >= 0 && (winner.says() || !servedWins) &&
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
                            const std::string history = historyText(w);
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
        return deletionTaken(taken, s3);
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

// This device's own write met again while a later change of its own waits. Lost with the state
// saved after its push, the version held lacks it: the change is rebased over it. Already under
// what is held (a restore written over it elsewhere, where it was taken over less than it took
// here), it is a replay: the change still goes out over what is held, under its own stamp, and
// the device holding a rival of that change settles the pair alike.
namespace {

struct OwnWriteRow {
    const char *name;
    bool restoredOver;        // the held version was written over the own write (else the state was lost)
    Held::Change change;      // waiting here
    std::int64_t restoreSkew;  // the restorer's clock against the own write's
    std::int64_t rivalSkew;    // the rival's clock against the change's
};

}  // namespace

TEST(SyncJudgement, AnOwnWriteMetAgainWhileALaterOneWaitsIsRebasedOnlyWhereWhatIsHeldLacksIt) {
    const OwnWriteRow table[] = {
        {"LostPushUnderADeletionWaiting", false, Held::Change::deletion, 0, 0},
        {"LostPushUnderAnEditWaiting", false, Held::Change::edit, 0, 0},
        {"OwnDeletionUnderARestoreHereWithADeletionWaitingRivalDaysBehind", true, Held::Change::deletion, 1000, -2 * dayMs},
        {"OwnDeletionUnderARestoreHereWithADeletionWaitingRivalHoursAhead", true, Held::Change::deletion, 1000, 5 * hourMs},
        {"OwnDeletionUnderARestoreHoursAheadWithADeletionWaiting", true, Held::Change::deletion, 5 * hourMs, -dayMs},
        {"OwnDeletionUnderARestoreDaysBehindWithAnEditWaiting", true, Held::Change::edit, -2 * dayMs, 1000},
        {"OwnDeletionUnderARestoreWithAnEditWaitingRivalHoursAhead", true, Held::Change::edit, 1000, 5 * hourMs},
    };
    const QString own = nodeOf(b);
    const Hlc s1{T, 0, nodeOf(a)};
    const SyncVersion v1 = SyncVersion().writtenBy(nodeOf(a), s1);
    // An older build's write over v1 that says nothing, which the restorer never met.
    Served plain;
    plain.stamp = Hlc{T + 500, 0, nodeOf(olderPlain)};
    const SyncVersion v2 = SyncJudgement::asHeld(live(v1, s1), plain);
    for (const OwnWriteRow &row : table) {
        SCOPED_TRACE(row.name);
        for (const SyncType type : {SyncType::prompt, SyncType::message}) {
            SCOPED_TRACE(sync::SyncTypes::wire(type).toStdString());
            // The own write, over v1 and the older build's: a deletion where a restore follows.
            const Hlc s3{T + 1000, 0, own};
            Served mine;
            mine.deleted = row.restoredOver;
            mine.stamp = s3;
            mine.version = v2.writtenBy(own, s3);
            Held held = live(v1, s1);
            if (row.restoredOver) {
                // Taken over v1 alone, the deletion is restored there, over it and v1.
                const auto taken = SyncJudgement::judge(live(v1, s1), mine, type, nodeOf(c));
                ASSERT_EQ(taken.action, Action::take);
                Held gone = deletionTaken(taken, s3);
                gone.change = Held::Change::edit;
                gone.changeStamp = Hlc{s3.ms + row.restoreSkew, 0, nodeOf(c)};
                held = live(SyncJudgement::changeVersion(gone, nodeOf(c)), gone.changeStamp);
                ASSERT_TRUE(held.version.covers(s3));
                ASSERT_FALSE(held.version.covers(plain.stamp)) << "the restorer met the older build's write";
            }
            // This device took what is held, then its user changed it.
            held.change = row.change;
            held.changeStamp = Hlc{std::max(s3.ms, held.stamp.ms) + 2000, 0, own};
            const auto verdict = SyncJudgement::judge(held, mine, type, own);
            EXPECT_TRUE(held.version.atMost(verdict.standing));
            // What stands names the served version; a live one waiting, of a deletion, its own write alone.
            const bool liveOverDeletion = mine.deleted && row.change == Held::Change::edit;
            EXPECT_TRUE((liveOverDeletion ? SyncJudgement::deletionsOwn(*mine.version, s3) : *mine.version).atMost(verdict.standing));
            EXPECT_FALSE(verdict.servedWins);
            if (!row.restoredOver) {
                EXPECT_EQ(verdict.action, Action::rebase);
                continue;
            }
            EXPECT_EQ(verdict.action, Action::replay) << "order " << int(verdict.order);
            EXPECT_EQ(int(verdict.order), int(Order::older));
            // The change waits over what stands, and goes out under its own stamp.
            Held after = held;
            after.version = verdict.standing;
            Served sent;
            sent.deleted = row.change == Held::Change::deletion;
            sent.stamp = held.changeStamp;
            sent.version = SyncJudgement::changeVersion(after, own);
            EXPECT_TRUE(sent.version->covers(held.changeStamp));
            EXPECT_EQ(SyncJudgement::judge(live(held.version, held.stamp), sent, type, nodeOf(c)).action, Action::take);
            // A rival made over what is held by a device that never met the change: from either
            // side the later stamp stands (a message's deletion beats an edit).
            const Hlc sr{held.changeStamp.ms + row.rivalSkew, 0, nodeOf(a)};
            Served rival;
            rival.stamp = sr;
            rival.version = held.version.writtenBy(nodeOf(a), sr);
            Held sentHeld = live(*sent.version, sent.stamp);
            sentHeld.kind = sent.deleted ? Held::Kind::deleted : Held::Kind::live;
            const auto here = SyncJudgement::judge(sentHeld, rival, type, own);
            const auto there = SyncJudgement::judge(live(*rival.version, sr), sent, type, nodeOf(a));
            EXPECT_EQ(here.action, Action::settle);
            EXPECT_EQ(there.action, Action::settle);
            const bool changeStands = sent.deleted && type == SyncType::message ? true : sr < sent.stamp;
            EXPECT_EQ(here.servedWins, !changeStands);
            EXPECT_EQ(there.servedWins, changeStands);
            // Waiting still, the change meets the rival alike.
            const auto waited = SyncJudgement::judge(after, rival, type, own);
            EXPECT_EQ(waited.action, Action::settle);
            EXPECT_EQ(waited.servedWins, !changeStands);
        }
    }
}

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

// The same world judged from both sides of every pair: the device holding x that meets y, and the
// device holding y that meets x, end alike: the same data standing (two deletions stand alike), and
// the same loser kept (one copy, or a setting's notice; listed as restored; a restorable kind's
// edit held for Restore, which a device that took the deletion holds too). A device holds a
// version as its writer wrote it (or with it waiting, unsent, over the version it was written
// over), or, an older build's, as the judgement left it on a device that held the version it was
// written over, or that held nothing. Where a side writes its version again, the other side meets
// what it wrote and keeps what it ended with. Beside the world: restores, and chats holding unsent
// messages kept over a deletion, written by a device that took the deletion over less than its
// writer deleted (an earlier version than the one it was made over); each meets that deletion
// again as a replay, and so does the deletion's own writer holding it with a change of its own
// waiting, which then goes out over what it holds and settles alike with a rival made there.
namespace {

const QString other = QStringLiteral("linux-eeeeeeeeeeee");
const QString restorer = QStringLiteral("linux-ffffffffffff");

// A version of the record as a side holds it or meets it: one of the world, or one written beside it.
struct Side {
    int version = 0;    // the world's version whose data it stands for
    Held held;
    QString node = me;  // the node judging (the writer, where its change waits)
    int took = -1;      // a deletion taken here over this live version, held for Restore
    const char *form = "";
};

// What a device ends with, for the two versions of the pair.
struct End {
    int standing = -1;
    bool gone = false;         // the data standing is a deletion (two deletions stand alike)
    std::set<int> copies;      // conflict copies (a setting's notice)
    std::set<int> held;        // held for Restore as the loser of the pair
    std::set<int> heldAtAll;   // held for Restore, as the loser or by the deletion taken
    bool listed = false;       // a deletion listed as restored
    bool keptOverSent = false; // a chat kept over the deletion the other side sent, written over both
    bool listedHere = false;   // a deletion held here listed as restored, where only this device held it
    bool operator==(const End &o) const {
        return (standing == o.standing || (gone && o.gone)) && copies == o.copies && listed == o.listed;
    }
};

class Sides {
public:
    Sides(const std::vector<Version> &world, SyncType type) : m_world(world), m_type(type) {}

    // Every way a device can hold version v.
    std::vector<Side> holdings(int v) const {
        const Version &x = m_world[size_t(v)];
        std::vector<Side> out;
        if (!older(x.writer)) {
            Side own{v, heldOf(x), me, -1, "its writer's"};
            if (x.deleted && !m_world[size_t(x.parents[0])].deleted) own.took = x.parents[0];
            out.push_back(withChat(own));
            // Unsent, over the version it was written over.
            if (x.parents.size() == 1 && x.republishOf < 0) {
                Side waiting{v, heldOf(m_world[size_t(x.parents[0])]), nodeOf(x.writer), -1, "waiting unsent"};
                waiting.held.change = x.deleted ? Held::Change::deletion : Held::Change::edit;
                waiting.held.changeStamp = x.stamp;
                out.push_back(withChat(waiting));
            }
            return out;
        }
        // Taken over what it was written over, where the judgement lets it stand there.
        for (const Side &parent : holdings(x.parents[0]))
            if (parent.held.change == Held::Change::none)
                if (auto taken = takenOver(parent.held, v, "taken over what it was written over")) out.push_back(*taken);
        // Taken by a device that held nothing of the record.
        if (auto taken = takenOver(Held{}, v, "taken over nothing")) out.push_back(*taken);
        return out;
    }

    // Where deletion d was taken over an earlier version than the one it was written over: a
    // restore written over it there, and (a chat) the chat kept over it, holding unsent messages.
    std::vector<std::pair<Side, Served>> writtenOverLess(int d) const {
        std::vector<std::pair<Side, Served>> out;
        const Version &del = m_world[size_t(d)];
        if (!del.deleted) return out;
        for (int q = 0; q < int(m_world.size()); ++q) {
            const Version &earlier = m_world[size_t(q)];
            if (q == del.parents[0] || earlier.deleted || !m_world[size_t(del.parents[0])].over.contains(q)) continue;
            for (const Side &at : holdings(q)) {
                if (at.held.change != Held::Change::none) continue;
                Held there = withChat(at).held;
                const auto verdict = SyncJudgement::judge(there, servedOf(del), m_type, restorer);
                if (verdict.action == Action::keepOver) {
                    const Served w = keptOver(there, d, verdict, restorer);
                    Side kept{q, live(*w.version, w.stamp), me, -1, "kept over a deletion taken over less"};
                    kept = withChat(kept);
                    out.emplace_back(kept, w);
                    continue;
                }
                if (!(verdict.action == Action::take || (verdict.action == Action::settle && verdict.servedWins))) continue;
                // The deletion as held there, restored: its writer's data back, written over it.
                Held gone;
                gone.kind = Held::Kind::deleted;
                gone.version = verdict.standing;
                gone.stamp = del.stamp;
                gone.published = true;
                if (del.unsealed()) gone.unsealedAs = del.stamp.encode();
                // What a write there over the deletion supersedes, as the state keeps it beside it.
                gone.over = verdict.over.value_or(sync::SyncVersion());
                gone.deletions = verdict.deletions;
                gone.change = Held::Change::edit;
                gone.changeStamp = Hlc{std::max(del.stamp.ms, earlier.stamp.ms) + 1, 0, restorer};
                Served w;
                w.stamp = gone.changeStamp;
                w.version = SyncJudgement::changeVersion(gone, restorer);
                Side restore{q, live(*w.version, w.stamp), me, -1, "a restore over a deletion taken over less"};
                out.emplace_back(withChat(restore), w);
            }
        }
        return out;
    }

    End end(const Side &h, int served, bool servedGone, const SyncJudgement::Verdict &verdict) const {
        End e;
        const bool heldLive = !h.held.gone();
        switch (verdict.action) {
        case Action::takeTag:
        case Action::replay:
        case Action::rebase:
        case Action::keepOver: e.standing = h.version; break;
        case Action::take:
            e.standing = served;
            if (servedGone && heldLive && m_type != SyncType::setting) e.heldAtAll.insert(h.version);
            // A deletion held here, undone by a version presumed made over it: told here alone.
            e.listedHere = verdict.loser == SyncJudgement::Loser::listedRestored;
            break;
        case Action::settle: {
            e.standing = verdict.servedWins ? served : h.version;
            const int loser = verdict.servedWins ? h.version : served;
            if (verdict.loser == SyncJudgement::Loser::copy) e.copies.insert(loser);
            if (verdict.loser == SyncJudgement::Loser::heldForRestore) e.held.insert(loser);
            if (verdict.loser == SyncJudgement::Loser::listedRestored) e.listed = true;
            break;
        }
        }
        e.gone = e.standing == served ? servedGone : h.held.gone();
        e.heldAtAll.insert(e.held.begin(), e.held.end());
        if (h.took == served && e.standing == h.version) e.heldAtAll.insert(served);
        return e;
    }

    // The version the table writes over both where a chat holding unsent messages is kept over a
    // deletion: as held, under a stamp after the deletion's; over one without a seal, or with a
    // change waiting, as a new write.
    Served keptOver(const Held &h, int served, const SyncJudgement::Verdict &verdict, const QString &node) const {
        const Version &s = m_world[size_t(served)];
        Served w;
        if (s.unsealed() || h.change != Held::Change::none) {
            w.stamp = Hlc{std::max({s.stamp.ms, h.stamp.ms, h.changeStamp.ms}) + 1, 0, node};
            w.version = verdict.standing.writtenBy(node, w.stamp);
        } else {
            w.stamp = Hlc{s.stamp.ms, s.stamp.counter + 1, node};
            w.version = verdict.standing.describing(w.stamp.encode());
        }
        return w;
    }

    // What a side whose change waits sends once it met the served version: its change, over what
    // stands (a settled pair, both; its own write met again), under a stamp after the served one;
    // none where it lost.
    std::optional<Served> sent(const Side &h, const Served &met, const SyncJudgement::Verdict &verdict) const {
        const Version &c = m_world[size_t(h.version)];
        Served out;
        out.deleted = c.deleted;
        out.stamp = h.held.changeStamp;
        switch (verdict.action) {
        case Action::takeTag:
        case Action::replay: out.version = SyncJudgement::changeVersion(h.held, h.node); return out;
        case Action::settle:
            if (verdict.servedWins) return std::nullopt;
            [[fallthrough]];
        case Action::rebase:
            if (!(met.stamp < out.stamp)) out.stamp = Hlc{met.stamp.ms + 1, 0, h.node};
            out.version = verdict.standing.writtenBy(h.node, out.stamp);
            return out;
        default: return std::nullopt;
        }
    }

    Side withChat(Side h) const {
        if (m_type == SyncType::thread && !h.held.gone()) h.held.unsentMessages = true;
        return h;
    }
    SyncType type() const { return m_type; }

private:
    std::optional<Side> takenOver(const Held &over, int v, const char *form) const {
        const Version &x = m_world[size_t(v)];
        const auto verdict = SyncJudgement::judge(withChatHeld(over), servedOf(x), m_type, other);
        const bool stands = verdict.action == Action::take || (verdict.action == Action::settle && verdict.servedWins);
        if (!stands) return std::nullopt;
        Side h;
        h.version = v;
        h.form = form;
        h.held.kind = x.deleted ? Held::Kind::deleted : Held::Kind::live;
        h.held.version = verdict.standing;
        h.held.stamp = x.stamp;
        h.held.published = true;
        if (x.unsealed()) h.held.unsealedAs = x.stamp.encode();
        h.held.saysNothing = !x.deleted && !x.says();
        if (x.deleted && over.kind == Held::Kind::live)
            for (int p = 0; p < int(m_world.size()); ++p)
                if (over.stamp == m_world[size_t(p)].stamp && !m_world[size_t(p)].deleted) h.took = p;
        return withChat(h);
    }
    Held withChatHeld(Held h) const {
        if (m_type == SyncType::thread && !h.gone() && h.kind != Held::Kind::nothing) h.unsentMessages = true;
        return h;
    }

    const std::vector<Version> &m_world;
    SyncType m_type;
};

std::string endText(const End &e) {
    std::string out = "#" + std::to_string(e.standing) + (e.gone ? " (deleted)" : "") + " stands";
    for (int c : e.copies) out += ", a copy of #" + std::to_string(c);
    for (int c : e.heldAtAll) out += ", #" + std::to_string(c) + " held for Restore";
    if (e.listed) out += ", listed as restored";
    return out;
}

std::string kindText(const Version &v) {
    return std::string(v.deleted ? "deletion" : "live") +
           (older(v.writer) ? (v.unsealed() ? " without a seal" : v.says() ? " carried" : " saying nothing") : "");
}

struct BothSides {
    long pairs = 0;
    long apart = 0;
    std::map<std::string, long> classes;
    // Pairs judged but left out of the count, by why.
    std::map<std::string, long> leftOut;

    // What a device holding h ends with once it met o's version (served as oServed), or what o
    // wrote over both, or nothing, where o's change waited and lost (o met h's version, hServed,
    // first).
    static End meeting(const Sides &sides, const std::vector<Version> &w, const Side &h, const Served &hServed, const Side &o,
                       const Served &oServed, bool oGone, const SyncJudgement::Verdict &mine, const SyncJudgement::Verdict &theirs) {
        const SyncType type = sides.type();
        // Its own change went out by then: it meets what o wrote as its writer holds it.
        Side now = h;
        if (h.held.change != Held::Change::none && (theirs.action == Action::keepOver || o.held.change != Held::Change::none))
            now = sides.withChat(Side{h.version, heldOf(w[size_t(h.version)]), me, -1, h.form});
        if (theirs.action == Action::keepOver) {
            End e = sides.end(now, o.version, false, SyncJudgement::judge(now.held, sides.keptOver(o.held, h.version, theirs, o.node), type, me));
            e.listed = false;  // listed where it was kept
            return e;
        }
        if (o.held.change != Held::Change::none) {
            const auto sent = sides.sent(o, hServed, theirs);
            if (!sent) {
                End e;
                e.standing = h.version;
                e.gone = h.held.gone();
                return e;
            }
            const auto verdict = SyncJudgement::judge(now.held, *sent, type, me);
            End e = sides.end(now, o.version, oGone, verdict);
            // A chat holding unsent messages kept over the deletion sent: o's device takes the
            // version written over both.
            if (verdict.action == Action::keepOver) {
                e.listed = false;
                e.keptOverSent = true;
            }
            return e;
        }
        End e = sides.end(h, o.version, oGone, mine);
        if (mine.action == Action::keepOver) e.listed = false;
        return e;
    }

    // What a side writes again once it met the served version: the version standing, under its own
    // stamp, with both histories; one that said nothing again as it came.
    static Served writtenAgain(const Side &h, const Served &served, const SyncJudgement::Verdict &v, bool heldStands) {
        Served out;
        out.deleted = heldStands ? h.held.gone() : served.deleted;
        out.stamp = heldStands ? h.held.stamp : served.stamp;
        const bool unsealed = heldStands ? h.held.kind == Held::Kind::deleted && h.held.unsealedAs.has_value() : served.unsealed;
        const bool plain = heldStands ? h.held.kind == Held::Kind::live && h.held.saysNothing : !served.deleted && !served.version;
        if (unsealed) {
            out.unsealed = true;
            out.servedStamp = out.stamp.encode();
        } else if (!plain) {
            out.version = v.standing.describing(out.stamp.encode());
        }
        return out;
    }
    // What a side holds once it met the served version.
    static Held after(const Side &h, const Served &served, const SyncJudgement::Verdict &v, bool heldStands, SyncType type) {
        Held out = h.held;
        out.version = v.standing;
        out.published = true;
        if (!heldStands) {
            out.kind = served.deleted ? Held::Kind::deleted : Held::Kind::live;
            out.stamp = served.stamp;
            out.unsealedAs = served.unsealed ? std::optional<QString>(served.servedStamp) : std::nullopt;
            out.saysNothing = !served.deleted && !served.version;
        }
        // Beside a deletion standing, what a write over it supersedes, as the state keeps it.
        out.over = v.over.value_or(sync::SyncVersion());
        out.deletions = v.over ? v.deletions : sync::SyncVersion();
        out.unsentMessages = type == SyncType::thread && !out.gone();
        return out;
    }

    // A write over a deletion, held, meets that deletion again: a replay, contested no more (a
    // chat kept over it is kept, and listed, once).
    void metAgain(const Sides &sides, const std::vector<Version> &w, const Side &written, const Served &deletion, const std::string &what) {
        ++pairs;
        const auto v = SyncJudgement::judge(written.held, deletion, sides.type(), written.node);
        if (v.action == Action::takeTag || v.action == Action::replay) return;
        ++apart;
        if (++classes["met again: " + what] <= 2)
            ADD_FAILURE() << what << ": " << written.form << " meets that deletion again: order " << int(v.order) << ", action "
                          << int(v.action) << historyText(w);
    }

    // The deletion's own writer takes what was written over it where it was taken over less, and
    // its user changes that again (an edit, or a deletion), its clock a millisecond or a day on.
    // Before the change leaves, that deletion is met again: a replay of what is held, whatever else
    // it names; the change goes out over what is held, which its holder takes, and a rival made
    // there by a device that never met the change ends alike from both sides.
    void ownMetAgain(const Sides &sides, const std::vector<Version> &w, int d, const Side &written, const Served &served,
                     const std::string &what) {
        const Version &del = w[size_t(d)];
        if (older(del.writer) || !served.version) return;
        const SyncType type = sides.type();
        const QString node = nodeOf(del.writer);
        for (const Held::Change change : {Held::Change::edit, Held::Change::deletion})
            for (const std::int64_t on : {std::int64_t(1), dayMs}) {
                Held waiting = live(*served.version, served.stamp);
                waiting.change = change;
                waiting.changeStamp = Hlc{std::max(del.stamp.ms, served.stamp.ms) + on, 0, node};
                const std::string form = std::string(change == Held::Change::edit ? "an edit" : "a deletion") +
                                         (on == 1 ? "" : " a day on") + " waiting over " + written.form;
                ++pairs;
                const auto v = SyncJudgement::judge(waiting, servedOf(del), type, node);
                if (v.action != Action::takeTag && v.action != Action::replay) {
                    ++apart;
                    if (++classes["own met again: " + what] <= 2)
                        ADD_FAILURE() << what << ": its writer, " << form << ", meets its own deletion again: order " << int(v.order)
                                      << ", action " << int(v.action) << historyText(w);
                    continue;
                }
                Held after = waiting;
                after.version = v.standing;
                Served sent;
                sent.deleted = change == Held::Change::deletion;
                sent.stamp = waiting.changeStamp;
                sent.version = SyncJudgement::changeVersion(after, node);
                ++pairs;
                const auto taken = SyncJudgement::judge(written.held, sent, type, written.node);
                // (A chat holding unsent messages is kept over the deletion.)
                const bool keptOver = taken.action == Action::keepOver && written.held.unsentMessages && sent.deleted;
                if (taken.order != Order::newer || (taken.action != Action::take && !keptOver)) {
                    ++apart;
                    if (++classes["own met again, then sent: " + what] <= 2)
                        ADD_FAILURE() << what << ": " << form << " goes out, met by the holder of what it was made over: order "
                                      << int(taken.order) << ", action " << int(taken.action) << historyText(w);
                }
                for (const std::int64_t skew : {-dayMs, std::int64_t(0), dayMs}) {
                    const Hlc at{sent.stamp.ms + skew, 0, other};
                    Served rival;
                    rival.stamp = at;
                    rival.version = served.version->writtenBy(other, at);
                    const auto here = SyncJudgement::judge(after, rival, type, node);
                    const auto there = SyncJudgement::judge(live(*rival.version, at), sent, type, other);
                    ++pairs;
                    if (here.action == Action::settle && there.action == Action::settle && here.servedWins != there.servedWins) continue;
                    ++apart;
                    if (++classes["own met again, beside a rival: " + what] <= 2)
                        ADD_FAILURE() << what << ": " << form << " beside a rival at " << at.encode().toStdString() << ": here action "
                                      << int(here.action) << " served wins " << here.servedWins << ", there action " << int(there.action)
                                      << " served wins " << there.servedWins << historyText(w);
                }
            }
    }

    // x held as hx meets y; y held as hy meets x. Where `why` names a reason, a pair that ends
    // apart is counted under it and not failed.
    void judge(const Sides &sides, const std::vector<Version> &w, const Side &hx, const Served &sx, bool xGone, const Side &hy,
               const Served &sy, bool yGone, const std::string &what, const char *why = nullptr) {
        const SyncType type = sides.type();
        ++pairs;
        const auto vx = SyncJudgement::judge(hx.held, sy, type, hx.node);
        const auto vy = SyncJudgement::judge(hy.held, sx, type, hy.node);
        End ex = meeting(sides, w, hx, sx, hy, sy, yGone, vx, vy), ey = meeting(sides, w, hy, sy, hx, sx, xGone, vy, vx);
        // Which the device that sent the deletion takes, as a restore.
        if (ey.keptOverSent) ex = ey;
        if (ex.keptOverSent) ey = ex;
        // Where a change waits, its device settles the pair and sends its outcome over both, which
        // the other takes: the loser is kept, and listed, on the change's device alone.
        const bool waits = hx.held.change != Held::Change::none || hy.held.change != Held::Change::none;
        if (waits) {
            ex.copies = ey.copies = ex.held = ey.held = {};
            ex.listed = ey.listed = false;
        }
        // What one side holds for Restore as the loser of the pair, the other holds too (only a
        // restorable kind: a message's edit is held only where it was made).
        bool alike = ex == ey;
        if (type == SyncType::prompt) {
            for (int v : ex.held) alike = alike && ey.heldAtAll.contains(v);
            for (int v : ey.held) alike = alike && ex.heldAtAll.contains(v);
        }
        // Each side that writes its outcome again: the other, as it ended, meets it and keeps what it
        // ended with, contesting nothing again.
        if (alike && !waits && vx.action != Action::keepOver && vy.action != Action::keepOver) {
            for (auto [h, served, v, e, o, oServed, ov, oe] : {std::tuple{&hx, &sy, &vx, &ex, &hy, &sx, &vy, &ey},
                                                                std::tuple{&hy, &sx, &vy, &ey, &hx, &sy, &vx, &ex}}) {
                if (!v->writeAgain) continue;
                const Served again = writtenAgain(*h, *served, *v, e->standing == h->version);
                const Held there = after(*o, *oServed, *ov, oe->standing == o->version, type);
                const auto met = SyncJudgement::judge(there, again, type, o->node);
                const bool kept = met.action == Action::takeTag || met.action == Action::replay ||
                                  (met.action == Action::take && again.deleted == there.gone());
                if (!kept) {
                    alike = false;
                    if (++classes["written again: " + what] <= 2)
                        ADD_FAILURE() << what << ": #" << h->version << " " << h->form << " writes again what it ended with, #" << e->standing
                                      << "; #" << o->version << " " << o->form << ", ending with #" << oe->standing << ", meets it: order "
                                      << int(met.order) << ", action " << int(met.action) << historyText(w);
                }
            }
            if (!alike) {
                ++apart;
                return;
            }
        }
        if (alike) return;
        if (why) {
            ++leftOut[why];
            return;
        }
        ++apart;
        if (++classes[what] <= 2)
            ADD_FAILURE() << what << ": #" << hx.version << " " << hx.form << " meeting #" << hy.version << ": " << endText(ex) << " (order "
                          << int(vx.order) << "); #" << hy.version << " " << hy.form << " meeting #" << hx.version << ": " << endText(ey)
                          << " (order " << int(vy.order) << ")" << historyText(w);
    }
};

// An older build's live write that says nothing and its own deletion without a seal stamped below
// it, taken over a version holding that write: the older build deleted what it held with its
// clock gone back, which nothing it wrote tells. The device holding the write can order the two by
// their stamps alone; the one that took the deletion over what it deleted knows it newer.
const char *clockBack(const std::vector<Version> &w, const Side &hx, const Side &hy) {
    const Version &x = w[size_t(hx.version)];
    const Version &y = w[size_t(hy.version)];
    const auto below = [&](const Version &write, const Version &deletion, const Side &took) {
        return older(write.writer) && !write.deleted && !write.says() && deletion.unsealed() && deletion.stamp < write.stamp &&
               took.held.version.covers(write.stamp);
    };
    return below(x, y, hy) || below(y, x, hx) ? "an older build's deletion without a seal, its clock gone back below its own write"
                                              : nullptr;
}

}  // namespace

TEST(SyncJudgement, EveryPairOfAFourVersionWorldEndsAlikeOnTheDevicesHoldingEachSide) {
    World world;
    BothSides both;
    // Four versions in the suite; PELLIX_JUDGEMENT_VERSIONS=5 walks the next size (hours).
    const int versions = qEnvironmentVariableIntValue("PELLIX_JUDGEMENT_VERSIONS") > 4 ? 5 : 4;
    world.grow(versions, [&](const std::vector<Version> &w) {
        const int y = int(w.size()) - 1;
        for (const SyncType type : {SyncType::prompt, SyncType::message, SyncType::setting, SyncType::thread}) {
            const Sides sides(w, type);
            const std::string name = sync::SyncTypes::wire(type).toStdString() + ": ";
            const auto ys = sides.holdings(y);
            for (int x = 0; x < y; ++x)
                for (const Side &hx : sides.holdings(x))
                    for (const Side &hy : ys) {
                        // A device meets its own write while a change waits only after a lost commit.
                        if (hx.node == hy.node && hx.node != me) continue;
                        if (hx.held.change != Held::Change::none && hy.held.change != Held::Change::none) continue;
                        // Nothing is written over a change before it is sent.
                        if (hx.held.change != Held::Change::none && w[size_t(y)].over.contains(x)) continue;
                        both.judge(sides, w, hx, servedOf(w[size_t(x)]), w[size_t(x)].deleted, hy, servedOf(w[size_t(y)]), w[size_t(y)].deleted,
                                   name + kindText(w[size_t(x)]) + " / " + kindText(w[size_t(y)]), clockBack(w, hx, hy));
                    }
            // Written over the newest version, a deletion, where it was taken over less.
            for (const auto &[written, served] : sides.writtenOverLess(y)) {
                both.metAgain(sides, w, written, servedOf(w[size_t(y)]), name + written.form + " (" + kindText(w[size_t(y)]) + ")");
                both.ownMetAgain(sides, w, y, written, served, name + written.form + " (" + kindText(w[size_t(y)]) + ")");
                for (int x = 0; x < int(w.size()); ++x)
                    for (const Side &hx : sides.holdings(x)) {
                        if (hx.held.change != Held::Change::none) continue;
                        // Two deletions without a seal, each taken over the same version on its
                        // device, tell nothing apart but their stamps: the device holding the other
                        // takes the write as made over it, while its writer meets that one as never met.
                        const bool twoUnsealed = w[size_t(y)].unsealed() && x != y && w[size_t(x)].unsealed();
                        both.judge(sides, w, hx, servedOf(w[size_t(x)]), w[size_t(x)].deleted, written, served, false,
                                   name + kindText(w[size_t(x)]) + " / " + written.form + " (" + kindText(w[size_t(y)]) + ")",
                                   twoUnsealed ? "a write over a deletion without a seal taken over less, met by the holder of another "
                                                 "deletion without a seal that took there what the first took here"
                                               : nullptr);
                    }
            }
        }
    });
    std::cout << "[both sides] " << both.pairs << " pairs, " << both.apart << " end apart\n";
    for (const auto &[what, n] : both.classes) std::cout << "  " << what << ": " << n << "\n";
    for (const auto &[why, n] : both.leftOut) std::cout << "  left out, " << why << ": " << n << " end apart\n";
    EXPECT_EQ(both.apart, 0);
}
