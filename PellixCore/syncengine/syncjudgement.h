#pragma once

#include "sync/hlc.h"
#include "sync/synctypes.h"
#include "sync/syncversion.h"

#include <QString>

#include <optional>

namespace pellix::syncengine {

// The one judgement of a version the server serves against what this device holds of its record:
// a pure function of the two, whose table stands in this area's README. The engine only carries
// out the verdict; nothing else decides before or over it.
namespace SyncJudgement {

// What this device holds of the record.
struct Held {
    enum class Kind { nothing, live, deleted };
    enum class Change { none, edit, deletion };
    Kind kind = Kind::nothing;
    // What the held version supersedes, its own write included, described under its stamp.
    sync::SyncVersion version;
    sync::Hlc stamp;
    // A change made here over the held version and not yet sent (a re-send of the held version
    // itself is none), with the stamp it goes out under.
    Change change = Change::none;
    sync::Hlc changeStamp;
    // The server took the held version: other devices may hold it too.
    bool published = false;
    // A deletion held without a seal: the stamp it was served under (its version lists it).
    std::optional<QString> unsealedAs;
    // A live version held that said nothing of what it was made over (an older build's): its own
    // write is known by its stamp alone.
    bool saysNothing = false;
    // A chat holding messages not yet sent.
    bool unsentMessages = false;
    // A deletion held: what a write made here over it supersedes (what this device held when the
    // deletion took it, with the deletion's own write), and the own writes of the deletions that
    // stand here (two that settled, each its own). Empty: the held version, and its stamp's write.
    sync::SyncVersion over;
    sync::SyncVersion deletions;

    bool gone() const { return change == Change::deletion || (change == Change::none && kind == Kind::deleted); }
};

// The version served, opened and checked.
struct Served {
    bool deleted = false;
    // As served; an unsealed deletion's kept at the clock's bound.
    sync::Hlc stamp;
    // What it says it supersedes; none when it says nothing (an earlier build's live version, or
    // a deletion without a seal).
    std::optional<sync::SyncVersion> version;
    // A deletion without a seal, and the stamp it came with (before any bound).
    bool unsealed = false;
    QString servedStamp;
    // A deletion written again for two that settled: their own writes, as its seal names them.
    sync::SyncVersion deletions;
};

enum class Action {
    takeTag,   // the version held: its tag is taken (a re-send of it ends)
    replay,    // superseded by what is held: its tag taken, the data kept
    take,      // supersedes what is held: new data
    settle,    // concurrent: the winner stands, the loser is kept as `loser` says
    rebase,    // this device's own write, met again while a change made after it waits
    keepOver,  // a deletion over a chat holding unsent messages: the chat is written over it
};
enum class Loser {
    none,
    copy,            // an edit lost to an edit: one conflict copy (a setting: a notice)
    heldForRestore,  // an edit lost to a deletion: held for Restore here
    listedRestored,  // a deletion lost to an edit: listed as restored here
};

struct Verdict {
    Action action = Action::takeTag;
    sync::SyncVersion::Order order = sync::SyncVersion::Order::same;
    bool servedWins = false;
    Loser loser = Loser::none;
    // The version standing afterwards is written again: the held version (or the served one held
    // with both histories) under its own stamp, or the change over what stands.
    bool writeAgain = false;
    // What the version standing afterwards supersedes, described under its stamp.
    sync::SyncVersion standing;
    // A deletion standing afterwards with nothing waiting over it: what a write made here over it
    // supersedes, and the own writes of the deletions that stand (as `Held` takes them).
    std::optional<sync::SyncVersion> over;
    sync::SyncVersion deletions;
    // A live version standing over a deletion held here that does not supersede what its holding
    // holds: the holding stays.
    bool holdingStays = false;
    bool operator==(const Verdict &) const = default;
};

// How the served version stands to the held one, or to the change waiting over it.
sync::SyncVersion::Order order(const Held &held, const Served &served, const QString &node);
Verdict judge(const Held &held, const Served &served, sync::SyncType type, const QString &node);

// The version a change made here over the held one goes out as: over a deletion held, written
// over that deletion and what this device held, nothing more.
sync::SyncVersion changeVersion(const Held &held, const QString &node);
// What a write made here over the held version supersedes before its own.
sync::SyncVersion writtenOver(const Held &held);
// The own write of a deletion: its writer's entry (one without a seal: what it took here, and the
// stamp it came with). A write over the deletion supersedes that, not what the deletion took.
sync::SyncVersion deletionsOwn(const sync::SyncVersion &deletion, const sync::Hlc &stamp);
// What the served version supersedes once held here: what it says; for one that says nothing, its
// own write over everything the held version superseded (it stands above it by its stamp), and for
// a deletion without a seal, the version it took with that deletion's entry.
sync::SyncVersion asHeld(const Held &held, const Served &served);

}  // namespace SyncJudgement

}  // namespace pellix::syncengine
