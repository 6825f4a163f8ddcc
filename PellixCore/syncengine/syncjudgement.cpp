#include "syncengine/syncjudgement.h"

#include <algorithm>

namespace pellix::syncengine::SyncJudgement {

using sync::Hlc;
using sync::SyncType;
using sync::SyncVersion;
using Order = SyncVersion::Order;

namespace {

bool changed(const Held &held) { return held.change != Held::Change::none; }

bool heldLive(const Held &held) {
    if (held.kind == Held::Kind::nothing && !changed(held)) return false;
    return !held.gone();
}

// The version judged: the change waiting, or the held version.
SyncVersion effective(const Held &held, const QString &node) { return changed(held) ? changeVersion(held, node) : held.version; }
Hlc effectiveStamp(const Held &held) { return changed(held) ? held.changeStamp : held.stamp; }

// A message, a setting or a chat yields to its deletion whatever the stamps (a chat holding unsent
// messages is kept over it before this is asked).
bool deletionBeatsEdit(SyncType type) { return type == SyncType::message || type == SyncType::setting || type == SyncType::thread; }

bool restorable(SyncType type) { return !deletionBeatsEdit(type); }

// Whether x covers the own write of the version `of`, stamped stamp: by the entry that version
// gives its writer, which lies past its stamp where an older build wrote below its earlier write
// (a deletion without a seal gives none).
bool coversWrite(const SyncVersion &x, const SyncVersion &of, const Hlc &stamp) {
    const auto own = of.writes().find(stamp.node);
    if (own == of.writes().end() || own->second < SyncVersion::packed(stamp)) return x.covers(stamp);
    const auto found = x.writes().find(stamp.node);
    return found != x.writes().end() && found->second >= own->second;
}

// Whether x was written over the deletion stamped stamp as the server served it without its seal
// (its writer met it so): the same write, whoever holds it sealed.
bool overItsUnsealedForm(const SyncVersion &x, const Hlc &stamp) { return x.listsUnsealed(stamp.encode()); }

// A deletion held with nothing waiting over it: known by the own writes of the deletions that
// stand here (one without a seal by what it took, which contestedStamp passes over).
bool deletionHeld(const Held &held) { return !changed(held) && held.kind == Held::Kind::deleted; }

SyncVersion unsealedOwn(const SyncVersion &asHeld);

SyncVersion deletionsHeld(const Held &held) {
    if (!held.deletions.writes().empty()) return held.deletions;
    return held.unsealedAs ? unsealedOwn(held.version) : deletionsOwn(held.version, held.stamp);
}

bool overSaidNothing(const SyncVersion &x, const Held &held);

// Whether x was written over the deletion held here (nothing waiting over it) in the form its
// writer met it, and over every deletion that stands here beside it, whatever else they took
// that its writer never held: a sealed one by its own write, or by its stamp where the server
// served it without its seal; one without a seal, by its stamp as served here or by what it
// took here (a sealed one that yielded to it still by its own write).
bool overDeletionHeld(const SyncVersion &x, const Held &held) {
    if (held.unsealedAs) {
        if (!overSaidNothing(x, held)) return false;
        for (const auto &[node, n] : held.deletions.writes()) {
            if (node.startsWith(QLatin1Char('~'))) continue;
            const auto found = x.writes().find(node);
            if (found == x.writes().end() || found->second < n) return false;
        }
        return true;
    }
    const bool overUnsealedForm = overItsUnsealedForm(x, held.stamp);
    const SyncVersion own = deletionsOwn(held.version, held.stamp);
    const SyncVersion all = deletionsHeld(held);
    for (const auto &[node, n] : all.writes()) {
        if (overUnsealedForm) {
            const auto mine = own.writes().find(node);
            if (mine != own.writes().end() && n <= mine->second) continue;
        }
        const auto found = x.writes().find(node);
        if (found == x.writes().end() || found->second < n) return false;
    }
    return true;
}

// Whether x was made over the own write of the version judged here (the change's, when one waits):
// over a sealed deletion held, over every deletion that stands here. A deletion held without a
// seal wrote nothing under its writer's entry (what that entry names is an earlier write of its
// device): it is known only by what it took and the stamp it came with.
bool coversHeldWrite(const SyncVersion &x, const Held &held, const SyncVersion &judged) {
    if (held.kind == Held::Kind::nothing) return false;
    if (!changed(held) && held.kind == Held::Kind::deleted) return !held.unsealedAs && overDeletionHeld(x, held);
    return coversWrite(x, judged, changed(held) ? held.changeStamp : held.stamp);
}

// The stamp a version x not made over the deletions held here contests: the latest of those it
// was not made over (two that settled stand as long as either does).
Hlc contestedStamp(const Held &held, const SyncVersion &x) {
    std::optional<Hlc> latest;
    const SyncVersion deletions = deletionsHeld(held);
    for (const auto &[node, n] : deletions.writes()) {
        if (node.startsWith(QLatin1Char('~'))) continue;
        const auto found = x.writes().find(node);
        if (found != x.writes().end() && found->second >= n) continue;
        const Hlc at = node == held.stamp.node ? held.stamp : Hlc{n / SyncVersion::counterSpan, n % SyncVersion::counterSpan, node};
        if (!latest || *latest < at) latest = at;
    }
    return latest.value_or(held.stamp);
}

// A version's writes without the entries naming what unsealed deletions took.
SyncVersion writesAlone(const SyncVersion &v) {
    std::map<QString, std::int64_t> writes;
    for (const auto &[node, n] : v.writes())
        if (!node.startsWith(QLatin1Char('~'))) writes.emplace(node, n);
    return SyncVersion(v.stamp(), std::move(writes), v.unsealed());
}

// Whether the version held (no change waiting over it) said nothing of what it was made over: an
// older build's live write, or a deletion without a seal. Its own write is known by its stamp.
bool heldSaysNothing(const Held &held) {
    if (changed(held) || held.kind == Held::Kind::nothing) return false;
    return held.kind == Held::Kind::deleted ? held.unsealedAs.has_value() : held.saysNothing;
}

// Whether x was made over the held version's own write, which said nothing: it covers that write;
// for a deletion without a seal, it lists its stamp, or was written over one that took here what
// this one took (the same deletion served there under another stamp names the same version).
bool overSaidNothing(const SyncVersion &x, const Held &held) {
    if (held.kind == Held::Kind::live) return x.covers(held.stamp);
    if (x.listsUnsealed(*held.unsealedAs)) return true;
    const bool tookHere = std::any_of(held.version.writes().begin(), held.version.writes().end(),
                                      [](const auto &entry) { return entry.first.startsWith(QLatin1Char('~')); });
    return tookHere && held.version.atMost(x);
}

// How two versions stand that neither device knows made over the other, one of them saying
// nothing, alike on both: by their stamps alone. One that says nothing was made over a version
// stamped before it (its writer met that one); one stamped after a version that says nothing
// never met it (no replay of a version never met). A change waiting here was met by no one.
Order presumed(const Held &held, const Served &served) {
    if (!changed(held) && !served.version && held.stamp < served.stamp) return Order::newer;
    if (heldSaysNothing(held) && served.stamp < held.stamp) return Order::older;
    return Order::concurrent;
}

Order byStamps(const Hlc &served, const Hlc &held) {
    if (served == held) return Order::same;
    return held < served ? Order::newer : Order::older;
}

}  // namespace

SyncVersion writtenOver(const Held &held) {
    if (held.kind != Held::Kind::deleted || held.over.writes().empty()) return held.version;
    return held.over;
}

SyncVersion changeVersion(const Held &held, const QString &node) { return writtenOver(held).writtenBy(node, held.changeStamp); }

SyncVersion deletionsOwn(const SyncVersion &deletion, const Hlc &stamp) {
    std::map<QString, std::int64_t> writes;
    const auto own = deletion.writes().find(stamp.node);
    writes.emplace(stamp.node, std::max(own == deletion.writes().end() ? 0 : own->second, SyncVersion::packed(stamp)));
    return SyncVersion(deletion.stamp(), std::move(writes), deletion.unsealed());
}

namespace {

// A deletion without a seal wrote no entry of its own: it is what it took here, and its stamps.
SyncVersion unsealedOwn(const SyncVersion &asHeld) {
    std::map<QString, std::int64_t> writes;
    for (const auto &[node, n] : asHeld.writes())
        if (node.startsWith(QLatin1Char('~'))) writes.emplace(node, n);
    return SyncVersion(asHeld.stamp(), std::move(writes), asHeld.unsealed());
}

}  // namespace

namespace {

// A sealed deletion's own writes, version being what it says: its writer's entry, and those of
// the deletions it was written again for.
SyncVersion sealedDeletionsOwn(const Served &served, const SyncVersion &version) {
    return deletionsOwn(version, served.stamp).joined(served.deletions, version.stamp());
}

}  // namespace

SyncVersion asHeld(const Held &held, const Served &served) {
    const QString stamp = served.stamp.encode();
    if (served.version) return served.version->describing(stamp);
    const bool holds = held.kind != Held::Kind::nothing;
    if (served.unsealed) {
        // Known by what it took: the version held here.
        if (!holds) return SyncVersion(stamp, {}, {served.servedStamp});
        return held.version.overUnsealed(held.stamp.encode(), served.servedStamp).describing(stamp);
    }
    if (!holds) return SyncVersion::implied(served.stamp);
    return held.version.joined(SyncVersion::implied(served.stamp), stamp);
}

Order order(const Held &held, const Served &served, const QString &node) {
    const bool pending = changed(held);
    if (held.kind == Held::Kind::nothing && !pending) return Order::newer;
    const SyncVersion judged = effective(held, node);
    if (served.version) {
        const Order o = served.version->against(judged);
        // A live version written over the deletion held, in the form its writer met it, and over
        // every deletion that stands beside it, supersedes them, whatever else they took here that
        // its writer never held (the holding keeps that): a chat kept over its deletion, as it was
        // held, names less than that deletion; a restore over a deletion without a seal may have
        // been written where it took less.
        if (!served.deleted && !pending && held.kind == Held::Kind::deleted && overDeletionHeld(*served.version, held))
            return Order::newer;
        // The same seen from the live side: a live version made over a deletion's own writes (a
        // chat kept over it) supersedes that deletion, whatever else it took that names more.
        if (o == Order::newer && served.deleted && heldLive(held) && sealedDeletionsOwn(served, *served.version).atMost(judged)) return Order::older;
        // A version held that said nothing is known by its stamp, as the device holding the served
        // one knows it, whatever this device held before: one made over it supersedes it (a
        // deletion, over what it took here too); any other stands to it by stamps.
        if (heldSaysNothing(held)) {
            if (!overSaidNothing(*served.version, held)) return presumed(held, served);
            if (held.kind == Held::Kind::live || writesAlone(held.version).atMost(*served.version)) return Order::newer;
        }
        // Two versions naming the same writes under different stamps: an older build wrote again
        // carrying the member it read both times. The later stamp is the later write.
        if (o == Order::same && !pending && held.kind != Held::Kind::nothing && served.stamp != held.stamp)
            return byStamps(served.stamp, held.stamp);
        if (o != Order::concurrent) return o;
        // An unsealed deletion is known on each device by what it took there: where one side
        // met every such deletion the other did, their entries tell the two apart no further.
        const Order apart = served.version->apartFromUnsealedKnownTo(judged).against(judged.apartFromUnsealedKnownTo(*served.version));
        if (apart == Order::newer || apart == Order::older) return apart;
        // Under one stamp, the same version written again by two devices that took those
        // deletions over different versions.
        if (apart == Order::same && !pending && served.stamp == held.stamp) return Order::same;
        // A pair settled on a device is written again under its winner's stamp with both
        // histories: a version made over that winner's write supersedes it (what the pair held
        // beside that write lost to it), whatever else each names.
        const bool overHeld = coversHeldWrite(*served.version, held, judged);
        const bool overServed =
            coversWrite(judged, *served.version, served.stamp) || (served.deleted && overItsUnsealedForm(judged, served.stamp));
        if (overHeld != overServed) return overHeld ? Order::newer : Order::older;
        return o;
    }
    if (served.unsealed) {
        // Met before, under the same stamp: the deletion held, or one written over since.
        if (judged.listsUnsealed(served.servedStamp))
            return !pending && held.kind == Held::Kind::deleted && held.stamp == served.stamp ? Order::same : Order::older;
        if (held.stamp == served.stamp && !pending) return held.kind == Held::Kind::deleted ? Order::same : Order::newer;
        // Never met here, it is no replay: stamped before the version held it may still have been
        // made over it (its clock behind).
        return presumed(held, served);
    }
    // An earlier build's version: known by its whole stamp. Under the held version's own stamp
    // it is that version, unless it says the record is gone where the held one does not.
    const bool heldGone = held.kind == Held::Kind::deleted;
    if (!pending && held.stamp == served.stamp && held.kind != Held::Kind::nothing)
        return heldGone == served.deleted ? Order::same : Order::newer;
    if (judged.covers(served.stamp)) return Order::older;
    // Neither met here nor covered, it is no replay.
    return presumed(held, served);
}

Verdict judge(const Held &held, const Served &served, SyncType type, const QString &node) {
    Verdict v;
    v.order = order(held, served, node);
    const bool pending = changed(held);
    const SyncVersion served_ = asHeld(held, served);
    // A live version written over the served deletion supersedes its own write, not what it took.
    const SyncVersion servedOwn = !served.deleted ? served_
                                  : served.unsealed ? unsealedOwn(served_)
                                                    : sealedDeletionsOwn(served, served_);
    const bool live = heldLive(held);
    const bool heldDeletion = !pending && held.kind == Held::Kind::deleted;
    // A deletion stands afterwards with nothing waiting over it: what a write here over it
    // supersedes, and the deletions that stand.
    const auto deletionStands = [&](const SyncVersion &over, const SyncVersion &deletions) {
        v.over = over;
        v.deletions = deletions;
    };
    // What this device held before the served deletion took it, and its own deletions that stand.
    const SyncVersion heldBefore = heldDeletion ? writtenOver(held) : pending ? changeVersion(held, node) : held.version;
    const SyncVersion deletionsBefore = heldDeletion ? deletionsHeld(held)
                                        : held.change == Held::Change::deletion ? deletionsOwn(changeVersion(held, node), held.changeStamp)
                                                                                : SyncVersion();

    if (type == SyncType::thread && served.deleted && live && held.unsentMessages &&
        (v.order == Order::newer || v.order == Order::concurrent)) {
        v.action = Action::keepOver;
        v.loser = Loser::listedRestored;
        v.writeAgain = true;
        v.standing = held.version.joined(servedOwn, served_.stamp());
        return v;
    }
    // This device's own write that the version held lacks: its state was lost after the push. One
    // the version held was written over (here, or where it was taken over less than it names) is
    // a replay, whatever else it names: the change waiting goes out over what is held.
    const bool heldLacksIt = served.version ? !coversWrite(held.version, *served.version, served.stamp) : !held.version.covers(served.stamp);
    if (pending && served.stamp.node == node && heldLacksIt) {
        v.action = Action::rebase;
        v.writeAgain = true;
        v.standing = held.kind == Held::Kind::nothing ? served_ : writtenOver(held).joined(served_, served_.stamp());
        return v;
    }
    switch (v.order) {
    case Order::same:
        v.action = Action::takeTag;
        // One that says nothing is known by what is held; one that says what it supersedes may
        // name more (the same version written again with both histories).
        v.standing = served.version ? held.version.joined(served_, held.version.stamp()) : held.version.listing(served_);
        return v;
    case Order::older: {
        v.action = Action::replay;
        // Superseded through its winner's write only, it still names writes the version held
        // lacks: those join the held version, which goes out with them (a live one, of a deletion,
        // its own writes alone).
        const SyncVersion named = live ? servedOwn : served_;
        const bool joins = served.version && !named.atMost(held.version);
        v.writeAgain = !pending && held.kind != Held::Kind::nothing && (joins || !(served.deleted && held.kind == Held::Kind::deleted));
        v.standing = joins ? held.version.joined(named, held.version.stamp()) : held.version;
        return v;
    }
    case Order::newer: {
        v.action = Action::take;
        v.servedWins = true;
        if (!served.deleted && heldDeletion) {
            // Written over the deletion held: it supersedes the deletion, not what that took here
            // beside it (what the holding holds, where it was not made over that too).
            v.standing = served_.listing(held.version);
            v.holdingStays = !writtenOver(held).atMost(v.standing);
            // One saying nothing is only presumed made over it (no device can tell whether its
            // writer met it): the deletion is listed as restored.
            if (!served.version && served.stamp != held.stamp) v.loser = Loser::listedRestored;
            return v;
        }
        // The same the other way round; and the stamps this device met unsealed deletions under
        // stay known, for their replays.
        const bool joins = served.version && held.kind != Held::Kind::nothing && !held.version.atMost(served_);
        v.writeAgain = joins;
        v.standing = joins ? served_.joined(held.version, served_.stamp()) : served_.listing(held.version);
        if (served.deleted) deletionStands(heldBefore.joined(servedOwn, QString()), servedOwn);
        return v;
    }
    case Order::concurrent: break;
    }

    v.action = Action::settle;
    const bool servedLive = !served.deleted;
    // Against deletions held, the latest of those the served version was not made over.
    const Hlc judgedStamp = servedLive && deletionHeld(held) ? contestedStamp(held, served_) : effectiveStamp(held);
    if (servedLive != live && deletionBeatsEdit(type)) v.servedWins = !servedLive;
    // A deletion waiting here, met by one it does not supersede: the served one stands, and this
    // device has nothing to tell.
    else if (!servedLive && !live && pending) v.servedWins = true;
    else v.servedWins = judgedStamp < served.stamp;
    // A loser whose own write the winner was made over (a settled pair written again under its
    // winner's stamp) brings nothing the winner's user has not seen: nothing of it is kept.
    const SyncVersion judgedVersion = pending ? changeVersion(held, node) : held.version;
    // Only what a version says shows what its writer saw: one that says nothing is held here over
    // what this device held, which its writer never met; and a deletion without a seal wrote no
    // entry of its own, which the version held, not listing it, never met.
    const bool winnerSawLoser = v.servedWins ? served.version && coversHeldWrite(served_, held, judgedVersion)
                                             : !served.unsealed && coversWrite(judgedVersion, served_, served.stamp);
    if (winnerSawLoser) {
        v.loser = Loser::none;
    } else if (live && servedLive) {
        v.loser = Loser::copy;
    } else if (live != servedLive) {
        const bool winnerLive = v.servedWins ? servedLive : live;
        if (winnerLive) v.loser = Loser::listedRestored;
        else if (type != SyncType::setting && (live || restorable(type))) v.loser = Loser::heldForRestore;
    }
    // Two deletions, neither waiting: nothing of the loser is kept, and neither is written again
    // (as a replay of one over the other is not). Written under the winner's stamp with both
    // histories, the pair would read, to a restore made over the winner alone, as superseded by
    // it, the other deletion with it.
    const bool bothDeletions = !live && !servedLive && !pending && held.kind == Held::Kind::deleted;
    // A live version standing over a deletion supersedes the deletion's own writes, not what it took.
    const SyncVersion heldSide = servedLive && heldDeletion ? deletionsHeld(held) : held.version;
    if (!v.servedWins) {
        // The change goes out over both (over a deletion held, as a write here over it does); the
        // held version unchanged is written again under its stamp.
        v.writeAgain = !bothDeletions;
        const SyncVersion mine = pending ? writtenOver(held) : held.version;
        v.standing = mine.joined(live ? servedOwn : served_, pending ? served_.stamp() : held.version.stamp());
        // The deletion held stands: an edit it beat is held for Restore here in its place.
        if (heldDeletion) {
            const SyncVersion kept = !servedLive ? servedOwn : v.loser == Loser::heldForRestore ? served_ : SyncVersion();
            deletionStands(writtenOver(held).joined(kept, QString()), servedLive ? deletionsHeld(held) : deletionsHeld(held).joined(servedOwn, QString()));
        }
    } else if (!pending) {
        v.writeAgain = held.published && !bothDeletions;
        v.standing = heldSide.joined(served_, served_.stamp());
        if (servedLive && heldDeletion) v.holdingStays = !writtenOver(held).atMost(v.standing);
        if (!servedLive) deletionStands(heldBefore.joined(servedOwn, QString()), deletionsBefore.joined(servedOwn, QString()));
    } else if (held.published && held.kind != Held::Kind::nothing && served_.against(held.version) != Order::newer) {
        // The change lost, and the version it was made over is a rival of the winner too.
        v.writeAgain = true;
        const SyncVersion rival = servedLive && held.kind == Held::Kind::deleted ? deletionsHeld(held) : held.version;
        v.standing = rival.joined(served_, served_.stamp());
        // A deletion waiting that yields keeps its history.
        if (held.change == Held::Change::deletion) v.standing = v.standing.joined(judgedVersion, served_.stamp());
        if (!servedLive) deletionStands(heldBefore.joined(servedOwn, QString()), deletionsBefore.joined(servedOwn, QString()));
    } else {
        // A deletion waiting that yields keeps its history (neither is written again); an edit
        // lives on as its copy or holding.
        v.standing = held.change == Held::Change::deletion && !servedLive ? served_.joined(judgedVersion, served_.stamp())
                                                                          : served_.listing(held.version);
        if (!servedLive) deletionStands(heldBefore.joined(servedOwn, QString()), deletionsBefore.joined(servedOwn, QString()));
    }
    return v;
}

}  // namespace pellix::syncengine::SyncJudgement
