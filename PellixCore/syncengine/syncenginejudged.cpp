// The one judgement carried out: what this device holds of a record described for it, and each
// verdict on a served live version or deletion done (syncjudgement.h; the table is in the README).
#include "syncengine/syncengine.h"
#include "syncengine/syncenginefailures.h"
#include "syncengine/syncjudgement.h"

#include "text/textutil.h"

#include <QLoggingCategory>

#include <algorithm>
#include <set>

namespace pellix::syncengine {

using detail::gatewayFailed;
using detail::storeFailed;

using syncstore::SyncConflict;
using syncstore::SyncRecordState;
using sync::SyncType;
using sync::SyncVersion;
using Held = SyncJudgement::Held;
using SyncJudgement::Action;
using SyncJudgement::Loser;

namespace {

// Off unless asked for ("pellix.sync.judgement.debug=true"): one line per verdict, naming stamps only.
Q_LOGGING_CATEGORY(lcJudgement, "pellix.sync.judgement", QtWarningMsg)

QString described(const SyncVersion &v) {
    QStringList parts;
    for (const auto &[node, entry] : v.writes()) parts << node.right(4) + QLatin1Char('=') + QString::number(entry);
    for (const auto &u : v.unsealed()) parts << QLatin1Char('~') + u;
    return v.stamp() + QLatin1Char('{') + parts.join(QLatin1Char(' ')) + QLatin1Char('}');
}

void traced(const QString &node, const QString &recordId, const SyncJudgement::Held &held,
            const SyncJudgement::Served &served, const SyncJudgement::Verdict &verdict) {
    if (!lcJudgement().isDebugEnabled()) return;
    qCDebug(lcJudgement).noquote() << node.right(4) << recordId << "held" << int(held.kind) << "change" << int(held.change)
                                   << held.changeStamp.encode() << described(held.version) << "served"
                                   << (served.deleted ? "deletion" : "live") << served.stamp.encode()
                                   << (served.version ? described(*served.version) : QStringLiteral("(says nothing)"))
                                   << "-> order" << int(verdict.order) << "action" << int(verdict.action) << "servedWins"
                                   << verdict.servedWins << "loser" << int(verdict.loser) << "standing"
                                   << described(verdict.standing);
}

// A served version opened and judged here ends what an earlier one left unopened said; parked and
// closed versions wait on their chat, and a refused push is this device's own.
void opened(SyncRecordState &s) {
    using Status = SyncRecordState::Status;
    if (s.status == Status::unreadableKey || s.status == Status::unsupported || s.status == Status::foreign ||
        s.status == Status::unverified)
        s.status = Status::ok;
}

void clearPending(SyncRecordState &s) {
    s.pendingOp = SyncRecordState::Op::none;
    s.pendingHlc.reset();
    s.pendingHash.reset();
}

QString canonicalText(const syncstore::SyncRow &row) { return QString::fromStdString(text::SyncJSON::object(row).canonicalString()); }

}  // namespace

std::optional<sync::SyncVersion> SyncEngine::versionHeld(const SyncRecordState &state) {
    if (!state.hlc) return std::nullopt;
    return SyncVersion::read(state.unknownFields, *state.hlc);
}

SyncVersion SyncEngine::versionOf(const SyncRecordState &state) {
    if (auto held = versionHeld(state)) return std::move(*held);
    // An earlier build's state: the version it holds is known by its own write.
    const auto stamp = state.hlc ? sync::Hlc::parse(*state.hlc) : std::nullopt;
    if (!stamp) return SyncVersion();
    return SyncVersion::implied(*stamp);
}

namespace {

constexpr const char *overMember = "over";
constexpr const char *deletionsMember = "deletions";

}  // namespace

std::optional<std::pair<SyncVersion, SyncVersion>> SyncEngine::overDeletion(const SyncRecordState &state) {
    if (!state.deleted || state.status == SyncRecordState::Status::closed) return std::nullopt;
    const auto marked = keptValue(state.unknownFields, overDeletionKey);
    if (!marked || !marked->objectValue()) return std::nullopt;
    const auto &fields = *marked->objectValue();
    const auto over = fields.find(overMember);
    const auto deletions = fields.find(deletionsMember);
    if (over == fields.end() || deletions == fields.end()) return std::nullopt;
    auto o = SyncVersion::readWrites(over->second);
    auto d = SyncVersion::readWrites(deletions->second);
    if (!o || !d || o->writes().empty() || d->writes().empty()) return std::nullopt;
    return std::pair(std::move(*o), std::move(*d));
}

SyncVersion SyncEngine::writtenOver(const SyncRecordState &state) {
    if (auto marked = overDeletion(state)) return std::move(marked->first).describing(state.hlc.value_or(QString()));
    return versionOf(state);
}

std::optional<QString> SyncEngine::keptOverDeletion(const std::optional<QString> &kept, const SyncJudgement::Verdict &verdict) {
    if (!verdict.over) return keptMember(kept, overDeletionKey, std::nullopt);
    return keptMember(kept, overDeletionKey,
                      text::SyncJSON::object({{overMember, verdict.over->writesJson()}, {deletionsMember, verdict.deletions.writesJson()}}));
}

std::optional<QString> SyncEngine::unsealedStamp(const SyncRecordState &state) {
    if (!state.deleted) return std::nullopt;
    return markedText(state.unknownFields, unsealedDeletionKey);
}

std::optional<QString> SyncEngine::sealedDeletionBeside(const SyncRecordState &state) {
    const auto marked = overDeletion(state);
    if (!marked) return std::nullopt;
    std::optional<sync::Hlc> latest;
    for (const auto &[node, n] : marked->second.writes()) {
        if (node.startsWith(QLatin1Char('~'))) continue;
        const sync::Hlc at{n / SyncVersion::counterSpan, n % SyncVersion::counterSpan, node};
        if (!latest || *latest < at) latest = at;
    }
    if (!latest) return std::nullopt;
    return latest->encode();
}

// A version held that said nothing, written again over one met since, says both histories.
std::optional<QString> SyncEngine::saysBoth(const std::optional<QString> &unknownFields) {
    return keptMarkingText(unknownFields, saidNothingKey, std::nullopt);
}

bool SyncEngine::saidNothing(const SyncRecordState &state) {
    return !state.deleted && state.hlc && markedText(state.unknownFields, saidNothingKey) == state.hlc;
}

std::optional<QString> SyncEngine::keptMember(const std::optional<QString> &kept, const char *key, std::optional<text::SyncJSON> value) {
    if (!value && !(kept && kept->contains(QLatin1String(key)))) return kept;
    syncstore::SyncRow fields;
    if (kept)
        if (auto parsed = text::SyncJSON::parse(*kept); parsed && parsed->isObject()) fields = std::move(parsed->asObject());
    if (value) fields.insert_or_assign(key, std::move(*value));
    else fields.erase(key);
    return unknownFieldsText(std::nullopt, std::move(fields));
}

std::optional<QString> SyncEngine::keptMarkingText(const std::optional<QString> &unknownFields, const char *key,
                                                   const std::optional<QString> &text) {
    return keptMember(unknownFields, key, text ? std::optional<text::SyncJSON>(text::SyncJSON::string(text->toStdString())) : std::nullopt);
}

std::optional<text::SyncJSON> SyncEngine::keptValue(const std::optional<QString> &kept, const char *key) {
    if (!kept || !kept->contains(QLatin1String(key))) return std::nullopt;
    auto parsed = text::SyncJSON::parse(*kept);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    const auto found = parsed->asObject().find(key);
    if (found == parsed->asObject().end()) return std::nullopt;
    return found->second;
}

std::optional<QString> SyncEngine::markedText(const std::optional<QString> &unknownFields, const char *key) {
    if (!unknownFields || !unknownFields->contains(QLatin1String(key))) return std::nullopt;
    const auto parsed = text::SyncJSON::parse(*unknownFields);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return syncstore::SyncRowRead::string(key, parsed->asObject());
}

bool SyncEngine::goesWithChat(const SyncRecordState &message) { return markedText(message.unknownFields, withChatKey).has_value(); }

bool SyncEngine::resending(const SyncRecordState &state) {
    // A write kept pending because the row changed while it was sent has its old stamp too, but
    // not the content last synced.
    if (state.pendingOp == SyncRecordState::Op::none || !state.pendingHlc || !state.hlc || *state.pendingHlc != *state.hlc) return false;
    return state.pendingOp == SyncRecordState::Op::remove || (state.pendingHash && state.pendingHash == state.syncedHash);
}

bool SyncEngine::writtenOverDeletion(const SyncRecordState &state) {
    return state.deleted && state.pendingOp == SyncRecordState::Op::upsert && !resending(state);
}

void SyncEngine::republish(SyncRecordState &state) {
    if (!state.hlc || !state.syncedHash) return;
    state.pendingOp = SyncRecordState::Op::upsert;
    state.pendingHlc = state.hlc;
    state.pendingHash = state.syncedHash;
}

bool SyncEngine::resendHeld(SyncRecordState &state) {
    if (state.pendingOp != SyncRecordState::Op::none || !state.applied || state.status != SyncRecordState::Status::ok || !state.hlc)
        return false;
    if (state.deleted) {
        state.pendingOp = SyncRecordState::Op::remove;
        state.pendingHlc = state.hlc;
        return true;
    }
    if (!state.entityId || !state.syncedHash) return false;
    republish(state);
    return true;
}

void SyncEngine::writeAgainOnceApplied(SyncRecordState &state) {
    if (state.hlc) state.unknownFields = keptMarkingText(state.unknownFields, writeAgainKey, state.hlc);
}

void SyncEngine::writtenAgainAsApplied(SyncRecordState &state) {
    const auto again = markedText(state.unknownFields, writeAgainKey);
    if (!again) return;
    state.unknownFields = keptMarkingText(state.unknownFields, writeAgainKey, std::nullopt);
    if (again == state.hlc) republish(state);
}

bool SyncEngine::copyMadeHere(const SyncRecordState &state) {
    return state.hlc && markedText(state.unknownFields, copyMadeKey) == state.hlc;
}

bool SyncEngine::shownHere(const SyncRecordState &state) {
    // A record of a type this build does not know holds nothing here; one held here and met since
    // in a form this device cannot open is still the user's to delete. A deletion held here with a
    // write over it waiting (a restore) is shown here too, and the user's to delete again: that
    // deletion goes out over the one held and what this device held.
    return state.applied && (!state.deleted || writtenOverDeletion(state)) && state.entityId &&
           (state.status != SyncRecordState::Status::foreign || state.hlc);
}

bool SyncEngine::goneTells(const SyncRecordState &state) { return state.etag || copyMadeHere(state); }

bool SyncEngine::deletionHeld(const SyncRecordState &state, bool entityHere) {
    if (state.deleted || state.pendingOp == SyncRecordState::Op::remove) return true;
    return !entityHere && shownHere(state) && goneTells(state);
}

void SyncEngine::dropResend(SyncRecordState &state) {
    if (!resending(state)) return;
    clearPending(state);
}

SyncEngine::HeldHere SyncEngine::heldOf(const std::optional<SyncRecordState> &stored,
                                        const std::optional<syncstore::SyncLocalRow> &local, SyncType type) {
    HeldHere out;
    Held &h = out.judged;
    if (local) {
        syncstore::SyncRow hashed = local->row;
        if (type == SyncType::message)
            for (auto &[key, value] : syncstore::SyncTreeBoundary::outgoingPointers(*local, stored, false, nullptr))
                hashed.insert_or_assign(key, value);
        out.localHash = rowHash(hashed);
    }
    // Never synced from here: a local entity is a change that never reached the server, and any
    // stamp the server serves beats it (it is kept as a copy).
    // A tag taken with no stamp from a version that could not be opened holds none either. A
    // conflict copy made here holds its version before the server took it.
    const bool copyHeld = stored && copyMadeHere(*stored);
    if (!stored || (!stored->etag && !copyHeld) || (!stored->hlc && stored->status != SyncRecordState::Status::ok)) {
        if (local) {
            h.change = Held::Change::edit;
            h.changeStamp = sync::Hlc::oldest(m_node);
        }
        return out;
    }
    const auto closed = stored->status == SyncRecordState::Status::closed;
    h.kind = stored->deleted && !closed ? Held::Kind::deleted : Held::Kind::live;
    const auto heldStamp = stored->hlc ? sync::Hlc::parse(*stored->hlc) : std::nullopt;
    h.stamp = heldStamp.value_or(sync::Hlc::oldest(m_node));
    h.version = versionOf(*stored).describing(stored->hlc.value_or(QString()));
    h.published = stored->etag.has_value();
    if (h.kind == Held::Kind::deleted) {
        h.unsealedAs = unsealedStamp(*stored);
        if (auto marked = overDeletion(*stored)) {
            h.over = std::move(marked->first);
            h.deletions = std::move(marked->second);
        }
    } else {
        h.saysNothing = saidNothing(*stored);
    }
    if (stored->pendingOp != SyncRecordState::Op::none && !resending(*stored)) {
        h.change = stored->pendingOp == SyncRecordState::Op::upsert ? Held::Change::edit : Held::Change::deletion;
        const auto stamp = stored->pendingHlc ? sync::Hlc::parse(*stored->pendingHlc) : std::nullopt;
        h.changeStamp = stamp ? *stamp : m_hlcClock->tick();
        return out;
    }
    // A version waiting for its parent, or hidden with its deleted chat, has nothing of this
    // device standing over it.
    if (closed || stored->status == SyncRecordState::Status::parked) return out;
    // A change the scan has not met yet, under the stamp kept for it or one made now.
    const auto kept = stored->pendingHlc ? sync::Hlc::parse(*stored->pendingHlc) : std::nullopt;
    if (!stored->deleted && !local) {
        h.change = Held::Change::deletion;
        out.unscanned = true;
    } else if (local && (stored->deleted || stored->syncedHash != std::optional<QString>(out.localHash))) {
        h.change = Held::Change::edit;
        out.unscanned = true;
    }
    if (out.unscanned) h.changeStamp = kept ? *kept : m_hlcClock->tick();
    return out;
}

SyncJudgement::Served SyncEngine::servedLive(const Incoming &incoming) {
    SyncJudgement::Served served;
    served.stamp = incoming.remoteHlc;
    served.version = SyncVersion::readServed(incoming.received.unknown, incoming.remoteHlc);
    return served;
}

void SyncEngine::holdAs(Incoming &incoming, const SyncVersion &version) {
    // One that said nothing is known by its stamp wherever it is held.
    if (!servedLive(incoming).version)
        incoming.received.unknown.insert_or_assign(saidNothingKey, text::SyncJSON::string(incoming.meta.hlc.toStdString()));
    incoming.received.unknown.insert_or_assign(SyncVersion::member, version.json());
    incoming.unknownText = canonicalText(incoming.received.unknown);
}

QCoro::Task<SyncStep> SyncEngine::applyOpened(std::optional<SyncRecordState> stored, Incoming incoming,
                                              std::optional<syncstore::SyncLocalRow> local) {
    const QString wire = sync::SyncTypes::wire(incoming.type);
    SyncRecordState working = stored ? *stored : SyncRecordState(incoming.meta.id, wire);
    working.type = wire;
    opened(working);
    if (const auto thread = syncstore::SyncRowRead::string("threadId", incoming.row))
        working.parentRecordId = sync::SyncRecordIds::forEntity(QStringLiteral("thread"), *thread);
    incoming.existed = local.has_value();
    const HeldHere held = heldOf(stored, local, incoming.type);
    const auto verdict = SyncJudgement::judge(held.judged, servedLive(incoming), incoming.type, m_node);
    traced(m_node, incoming.meta.id, held.judged, servedLive(incoming), verdict);
    co_return co_await carryOutLive(std::move(working), std::move(incoming), std::move(local), held, verdict);
}

QCoro::Task<SyncStep> SyncEngine::takeServed(SyncRecordState working, Incoming incoming, std::optional<syncstore::SyncLocalRow> local,
                                             HeldHere held, SyncJudgement::Verdict verdict, qint64 at) {
    holdAs(incoming, verdict.standing);
    incoming.keepHolding = verdict.holdingStays;
    clearPending(working);
    if (local && working.status != SyncRecordState::Status::closed &&
        held.localHash == std::optional<QString>(rowHash(rowHashedAsHeld(incoming))) && !working.deleted) {
        SyncRecordState synced = syncedAs(std::move(working), incoming, *held.localHash, at);
        co_return co_await putState(std::move(synced));
    }
    if (m_work) co_return co_await queueIncoming(std::move(working), std::move(incoming));
    co_return co_await applyIncoming(std::move(working), std::move(incoming));
}

QCoro::Task<SyncStep> SyncEngine::resolveConflict(SyncRecordState state, Incoming incoming, syncstore::SyncLocalRow localRow,
                                                  QString localHash, syncstore::SyncRow remoteRow) {
    (void)localHash;
    (void)remoteRow;
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return loaded;
    std::optional<SyncRecordState> stored(std::move(state));
    std::optional<syncstore::SyncLocalRow> local(std::move(localRow));
    co_return co_await applyOpened(std::move(stored), std::move(incoming), std::move(local));
}

QCoro::Task<SyncStep> SyncEngine::carryOutLive(SyncRecordState working, Incoming incoming,
                                               std::optional<syncstore::SyncLocalRow> local, HeldHere held,
                                               SyncJudgement::Verdict verdict) {
    const qint64 at = now();
    const QString wire = sync::SyncTypes::wire(incoming.type);
    // The very version held, closed here under its chat's deletion with nothing of it kept, its
    // chat back: taken as served, as the feed would have served it with the chat standing.
    bool takenAgain = false;
    if (verdict.action == Action::takeTag && !local && working.status == SyncRecordState::Status::closed && !working.parkedPlaintext &&
        working.parentRecordId) {
        auto chat = co_await readState(*working.parentRecordId);
        if (!chat) co_return std::unexpected(chat.error());
        takenAgain = *chat && !(*chat)->deleted;
    }
    switch (verdict.action) {
    case Action::takeTag: {
        if (takenAgain) co_return co_await takeServed(std::move(working), std::move(incoming), std::move(local), held, verdict, at);
        working.etag = incoming.meta.etag;
        working.keyId = incoming.meta.keyId;
        working.unknownFields = SyncVersion::keptWith(working.unknownFields, verdict.standing);
        working.updatedAt = at;
        dropResend(working);
        co_return co_await putState(std::move(working));
    }
    case Action::replay:
        // One held that said nothing, older served only by its stamp (its writer is presumed to
        // have met it), goes again over what it was met over: sent as it came, a device holding
        // a version written over both would meet it as the one it superseded.
        if (verdict.writeAgain && held.judged.saysNothing && !verdict.standing.atMost(held.judged.version))
            working.unknownFields = saysBoth(SyncVersion::keptWith(working.unknownFields, verdict.standing));
        co_return co_await takeOlderServed(std::move(working), incoming.meta.etag, verdict.writeAgain, at);
    case Action::keepOver: break;  // a live version deletes nothing
    case Action::rebase: {
        // This device's own write, back after a crash lost the state saved for it: what the user
        // changed since goes out over it, under a stamp after it.
        holdAs(incoming, verdict.standing);
        const auto servedHash = rowHash(rowHashedAsHeld(incoming));
        if (held.localHash && *held.localHash == servedHash) {
            SyncRecordState synced = syncedAs(std::move(working), incoming, *held.localHash, at);
            co_return co_await putState(std::move(synced));
        }
        co_return co_await keepChangeOver(std::move(working), incoming, held, verdict, at, true);
    }
    case Action::take: {
        if (verdict.loser == Loser::listedRestored) {
            QString label = conflictLabel(incoming.type, incoming.row);
            QString platform = incoming.remoteHlc.platform();
            auto added = co_await addRestoredConflict(incoming.meta.id, wire, std::move(label), std::move(platform), at);
            if (!added) co_return added;
        }
        co_return co_await takeServed(std::move(working), std::move(incoming), std::move(local), held, verdict, at);
    }
    case Action::settle: break;
    }

    if (verdict.action == Action::settle && !local && working.status == SyncRecordState::Status::closed &&
        held.judged.change == Held::Change::none) {
        // Hidden with its deleted chat, the version held is no one's here to settle: no user of
        // this device deleted it and none sees it. It stays as it is with its text, under the
        // served tag, and is written again as it is once the chat is back, so the two meet where
        // one is shown, whichever wins, and the loser is kept there.
        working.etag = incoming.meta.etag;
        working.updatedAt = at;
        writeAgainOnceApplied(working);
        co_return co_await putState(std::move(working));
    }

    // Two versions neither of which was made over the other.
    holdAs(incoming, verdict.standing);
    const bool heldLive = !held.judged.gone() && (held.judged.kind != Held::Kind::nothing || held.judged.change != Held::Change::none);
    if (heldLive && local) {
        // Edit against edit.
        co_return co_await settleEdits(std::move(working), std::move(incoming), std::move(*local), held, verdict);
    }
    if (verdict.servedWins) {
        // The edit served wins over the deletion held or waiting here: it comes back, said so.
        if (verdict.loser == Loser::listedRestored) {
            QString label = conflictLabel(incoming.type, incoming.row);
            QString platform = incoming.remoteHlc.platform();
            auto added = co_await addRestoredConflict(incoming.meta.id, wire, std::move(label), std::move(platform), at);
            if (!added) co_return added;
        }
        clearPending(working);
        incoming.republish = verdict.writeAgain;
        incoming.keepHolding = verdict.holdingStays;
        if (m_work) co_return co_await queueIncoming(std::move(working), std::move(incoming));
        co_return co_await applyIncoming(std::move(working), std::move(incoming));
    }
    // The deletion held or waiting here wins over the edit served: the edit is held for Restore
    // here (a restorable kind), and the deletion stands with both histories.
    SyncRecordState standing = standingOver(std::move(working), incoming.meta, incoming.unknownText, held, verdict, at, false, true);
    if (verdict.loser != Loser::heldForRestore) co_return co_await putState(std::move(standing));
    syncstore::SyncLocalRow lost{incoming.entityId, incoming.row, conflictLabel(incoming.type, incoming.row), {}, false, {}};
    if (const auto thread = syncstore::SyncRowRead::string("threadId", incoming.row)) lost.parentEntityId = thread;
    auto settled = co_await settleApplies(false);
    if (!settled) co_return settled;
    auto holding = co_await holdDeleted(standing, std::move(lost), incoming.type, incoming.remoteHlc, at);
    if (!holding) co_return holding;
    m_takings.push_back(Taking{std::move(standing), incoming.type, incoming.entityId, at, false});
    if (m_work) co_return SyncStep{};
    co_return co_await carryOutDeletions();
}

SyncRecordState SyncEngine::standingOver(SyncRecordState state, const sync::SyncRemoteRecord &served,
                                         const std::optional<QString> &servedKept, const HeldHere &held,
                                         const SyncJudgement::Verdict &verdict, qint64 at, bool restamp, bool vouched) {
    state.etag = served.etag;
    state.updatedAt = at;
    if (held.judged.change == Held::Change::none) {
        // The version held here wins unchanged: written again under its own stamp with both histories.
        state.unknownFields = keptOverDeletion(SyncVersion::keptWith(state.unknownFields, verdict.standing), verdict);
        if (state.deleted) {
            if (!verdict.writeAgain) return state;
            state.pendingOp = SyncRecordState::Op::remove;
            state.pendingHlc = state.hlc;
            state.pendingHash.reset();
        } else {
            republish(state);
        }
        return state;
    }
    // The change waiting here wins: the state holds the served version, the change goes out over it
    // (a message's deletion still with its chat's, where the scan found it so).
    const auto withChat = held.judged.change == Held::Change::deletion && goesWithChat(state) ? std::optional(QStringLiteral("1")) : std::nullopt;
    state.hlc = served.hlc;
    state.keyId = served.keyId;
    state.deleted = served.deleted;
    state.syncedHash.reset();
    state.unknownFields = keptMarkingText(keptOverDeletion(SyncVersion::keptWith(servedKept, verdict.standing), verdict), withChatKey, withChat);
    state.parkedPlaintext.reset();
    state.status = SyncRecordState::Status::ok;
    sync::Hlc stamp = held.judged.changeStamp;
    const auto servedStamp = sync::Hlc::parse(served.hlc);
    // Under a stamp after the served one, which a tie or this device's own earlier write would not be.
    if (servedStamp && (restamp || !(*servedStamp < stamp))) {
        // A stamp nothing vouches for never reaches the clock.
        if (vouched) m_hlcClock->receive(*servedStamp);
        if (!(*servedStamp < stamp)) stamp = m_hlcClock->tick();
    }
    state.pendingHlc = stamp.encode();
    if (held.judged.change == Held::Change::deletion) {
        state.pendingOp = SyncRecordState::Op::remove;
        state.pendingHash.reset();
    } else {
        state.pendingOp = SyncRecordState::Op::upsert;
        state.pendingHash = held.localHash;
    }
    return state;
}

syncstore::SyncRow SyncEngine::rowHashedAsHeld(const Incoming &incoming) {
    syncstore::SyncRow hashed = incoming.row;
    if (incoming.type != SyncType::message) return hashed;
    // The pointers a local message hashes with come in its unknown members; what a version
    // supersedes, and what earlier builds wrote beside it, is no part of its content.
    for (const auto &[key, value] : incoming.received.unknown)
        if (!key.starts_with('~') && !historyMember(key)) hashed.insert_or_assign(key, value);
    return hashed;
}

bool SyncEngine::historyMember(const std::string &key) {
    static const std::set<std::string> members{SyncVersion::member, SyncVersion::tookMember, SyncVersion::apartMember, "restores", "deleted",
                                               "undoesDeletion", "undoneDeletions", "restoredWithChat"};
    return members.contains(key);
}

QCoro::Task<SyncStep> SyncEngine::keepChangeOver(SyncRecordState state, const Incoming &incoming, const HeldHere &held,
                                                 const SyncJudgement::Verdict &verdict, qint64 at, bool restamp) {
    SyncRecordState over = standingOver(std::move(state), incoming.meta, incoming.unknownText, held, verdict, at, restamp, true);
    if (incoming.pointersText) over.pointers = incoming.pointersText;
    co_return co_await putState(std::move(over));
}

QCoro::Task<SyncStep> SyncEngine::settleEdits(SyncRecordState state, Incoming incoming, syncstore::SyncLocalRow localRow,
                                              HeldHere held, SyncJudgement::Verdict verdict) {
    const qint64 at = now();
    const QString localHash = held.localHash.value_or(QString());
    const sync::Hlc &remoteStamp = incoming.remoteHlc;
    sync::Hlc localStamp = held.judged.change != Held::Change::none ? held.judged.changeStamp : held.judged.stamp;
    const bool remoteWins = verdict.servedWins;
    const sync::Hlc loserStamp = remoteWins ? localStamp : remoteStamp;
    const syncstore::SyncRow remoteRow = rowHashedAsHeld(incoming);

    if (rowHash(remoteRow) == localHash) {
        // The same content: one version, both histories.
        SyncRecordState same = syncedAs(std::move(state), incoming, localHash, at);
        if (verdict.writeAgain && held.judged.change == Held::Change::none) republish(same);
        co_return co_await putState(std::move(same));
    }
    // One stamp on two contents (a device copied with its sync state): the local version wins and
    // goes out under a fresh stamp, as under the same one the others would take it for theirs.
    if (!remoteWins && localStamp == remoteStamp) {
        m_hlcClock->receive(remoteStamp);
        localStamp = m_hlcClock->tick();
    }

    auto conflict = [&](SyncConflict::Kind kind, QString label, std::optional<QString> copyId) {
        SyncConflict c;
        c.recordId = state.recordId;
        c.type = sync::SyncTypes::wire(incoming.type);
        c.label = std::move(label);
        c.kind = kind;
        c.copyEntityId = std::move(copyId);
        c.loserPlatform = loserStamp.platform();
        c.createdAt = at;
        return c;
    };

    if (verdict.loser == Loser::none) {
        // Nothing of the loser is kept: its content is what the winner was made over.
    } else if (incoming.type == SyncType::message) {
        const QString localText = syncstore::SyncRowRead::string("content", localRow.row).value_or(QString());
        const QString remoteText = syncstore::SyncRowRead::string("content", incoming.row).value_or(QString());
        if (localText == remoteText || localText.startsWith(remoteText) || remoteText.startsWith(localText)) {
            syncstore::SyncRow merged = remoteWins ? incoming.row : localRow.row;
            merged["content"] = text::SyncJSON::string((localText.size() > remoteText.size() ? localText : remoteText).toStdString());
            if (rowHash(merged) == rowHash(incoming.row)) {
                clearPending(state);
                incoming.republish = verdict.writeAgain;
                co_return co_await applyIncoming(std::move(state), std::move(incoming));
            }
            auto written = co_await applyNow(SyncType::message, merged, std::nullopt, incoming.entityId);
            if (!written) co_return std::unexpected(written.error());
            HeldHere mergedHeld = held;
            mergedHeld.judged.change = Held::Change::edit;
            if (written->result == syncstore::SyncApplyResult::applied) {
                const auto &back = written->back;
                if (!back) co_return std::unexpected(gatewayFailed(back.error()));
                syncstore::SyncRow hashed = *back ? (**back).row : merged;
                if (*back)
                    for (auto &[key, value] : syncstore::SyncTreeBoundary::outgoingPointers(**back, state, false, nullptr))
                        hashed.insert_or_assign(key, value);
                mergedHeld.localHash = rowHash(hashed);
                mergedHeld.judged.changeStamp = std::max({m_hlcClock->tick(), localStamp, remoteStamp});
            } else {
                // Not written here: the local version is kept, rebased, so no edit is lost.
                mergedHeld.judged.changeStamp = localStamp;
            }
            co_return co_await keepChangeOver(std::move(state), incoming, mergedHeld, verdict, at, false);
        }
    }
    if (verdict.loser == Loser::none) {
    } else if (incoming.type == SyncType::setting) {
        ++m_conflictCount;
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        SyncConflict noted = conflict(SyncConflict::Kind::newer, localRow.label, std::nullopt);
        auto added = co_await m_store.addConflictChecked(std::move(noted));
        if (!added) co_return std::unexpected(storeFailed(added.error()));
    } else {
        const syncstore::SyncRow &loserRow = remoteWins ? localRow.row : incoming.row;
        auto copy = co_await keepLoser(state.recordId, incoming.type, loserRow, loserStamp);
        if (!copy) co_return SyncStep{};  // the loser is not kept: nothing is overwritten
        ++m_conflictCount;
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        QString label = incoming.type == SyncType::message ? text::graphemePrefix(syncstore::SyncRowRead::string("content", incoming.row).value_or(QString()), 60)
                                                           : localRow.label;
        if (label.isEmpty()) label = conflictLabel(incoming.type, incoming.row);
        SyncConflict noted = conflict(SyncConflict::Kind::copy, std::move(label), *copy);
        auto added = co_await m_store.addConflictChecked(std::move(noted));
        if (!added) co_return std::unexpected(storeFailed(added.error()));
    }
    if (remoteWins) {
        clearPending(state);
        incoming.republish = verdict.writeAgain;
        co_return co_await applyIncoming(std::move(state), std::move(incoming));
    }
    if (held.judged.change == Held::Change::none) {
        // The version held here wins unchanged: written again under its own stamp with both histories.
        state.etag = incoming.meta.etag;
        state.unknownFields = SyncVersion::keptWith(state.unknownFields, verdict.standing);
        state.updatedAt = at;
        republish(state);
        co_return co_await putState(std::move(state));
    }
    HeldHere winning = held;
    winning.judged.changeStamp = localStamp;
    co_return co_await keepChangeOver(std::move(state), incoming, winning, verdict, at, false);
}

QCoro::Task<SyncStep> SyncEngine::takeOlderServed(SyncRecordState state, QString etag, bool writeAgain, qint64 at) {
    ++m_replays;
    state.etag = etag;
    state.updatedAt = at;
    // A version waiting to be applied (a message met before its chat, or hidden with it, its text
    // kept or its row in the chat's holding) is written again once applied.
    if ((state.status == SyncRecordState::Status::parked && state.parkedPlaintext) || state.status == SyncRecordState::Status::closed) {
        if (writeAgain) writeAgainOnceApplied(state);
        co_return co_await putState(std::move(state));
    }
    if (writeAgain) resendHeld(state);
    co_return co_await putState(std::move(state));
}

QCoro::Task<SyncStep> SyncEngine::applyRemoteDeletion(std::optional<SyncRecordState> state, sync::SyncRemoteRecord record,
                                                      SyncType type, sync::Hlc remoteHlc, bool stampedAhead,
                                                      std::optional<QString> unsealedAs, std::optional<text::SyncJSON> sealed) {
    auto loaded = co_await loadNodeIfNeeded();
    if (!loaded) co_return loaded;
    const qint64 at = now();
    const QString wire = sync::SyncTypes::wire(type);
    if (state) opened(*state);

    // The local entity, where there is one to look for. A read that fails is not an absent
    // entity: the tombstone stored over it would leave the entity here, and the next scan would
    // push it back.
    std::optional<QString> entityId;
    if (state && state->entityId) entityId = *state->entityId;
    else if (type != SyncType::setting && record.type != QLatin1String("unknown")) entityId = record.id;
    std::optional<syncstore::SyncLocalRow> local;
    if (entityId) {
        auto read = co_await readLocal(type, *entityId);
        if (!read) co_return std::unexpected(read.error());
        local = std::move(*read);
    }
    HeldHere held = heldOf(state, local, type);
    if (type == SyncType::thread && local) {
        auto flushed = co_await flushStates();
        if (!flushed) co_return flushed;
        auto ready = co_await statesReady();
        if (!ready) co_return ready;
        auto pending = co_await m_store.pendingMessageCountChecked(record.id);
        if (!pending) co_return std::unexpected(storeFailed(pending.error()));
        held.judged.unsentMessages = *pending >= 1;
    }
    SyncJudgement::Served served;
    served.deleted = true;
    served.stamp = remoteHlc;
    if (sealed && sealed->isObject()) {
        served.version = SyncVersion::readServed(sealed->asObject(), remoteHlc);
        if (const auto found = sealed->asObject().find(SyncVersion::deletionsMember); found != sealed->asObject().end())
            if (auto named = SyncVersion::readWrites(found->second)) served.deletions = std::move(*named);
    }
    served.unsealed = unsealedAs.has_value();
    served.servedStamp = unsealedAs.value_or(record.hlc);
    const auto verdict = SyncJudgement::judge(held.judged, served, type, m_node);
    traced(m_node, record.id, held.judged, served, verdict);

    // The deletion as held here once it stands: what its seal says beside its version (a chat's,
    // the message deletions it took), and for one without a seal, the stamp it came with.
    SyncRecordState tombstone = state ? *state : SyncRecordState(record.id, wire);
    tombstone.type = wire;
    tombstone.etag = record.etag;
    tombstone.hlc = record.hlc;
    tombstone.keyId = record.keyId;
    tombstone.deleted = true;
    tombstone.unknownFields = keptOverDeletion(SyncVersion::keptWith(tombstone.unknownFields, verdict.standing), verdict);
    for (const char *member : {SyncVersion::tookMember, SyncVersion::apartMember}) {
        std::optional<text::SyncJSON> named;
        if (sealed && sealed->isObject())
            if (const auto found = sealed->asObject().find(member); found != sealed->asObject().end()) named = found->second;
        tombstone.unknownFields = keptMember(tombstone.unknownFields, member, named);
    }
    tombstone.unknownFields = keptMarkingText(tombstone.unknownFields, unsealedDeletionKey, unsealedAs);
    tombstone.syncedHash.reset();
    clearPending(tombstone);
    tombstone.applied = true;
    tombstone.parkedPlaintext.reset();
    tombstone.status = SyncRecordState::Status::ok;
    tombstone.updatedAt = at;

    const bool stands = verdict.action == Action::take || (verdict.action == Action::settle && verdict.servedWins) ||
                        (verdict.action == Action::rebase && held.judged.change == Held::Change::deletion);
    if (stampedAhead && stands && !m_deletionsAhead.contains(record.id)) {
        m_deletionsAhead.insert(record.id);
        m_deletionsAheadChanged = true;
    }

    switch (verdict.action) {
    case Action::takeTag: {
        SyncRecordState same = state ? *state : tombstone;
        same.etag = record.etag;
        same.unknownFields = SyncVersion::keptWith(same.unknownFields, verdict.standing);
        same.updatedAt = at;
        dropResend(same);
        co_return co_await putState(std::move(same));
    }
    case Action::replay: {
        SyncRecordState held_ = state ? *state : tombstone;
        co_return co_await takeOlderServed(std::move(held_), record.etag, verdict.writeAgain, at);
    }
    case Action::rebase:
        // This device's own deletion, back after a crash lost the state saved for it: one made
        // again is that one; an entity standing here since goes out over it.
        if (held.judged.change == Held::Change::deletion) break;
    {
        const std::optional<QString> kept = tombstone.unknownFields;
        SyncRecordState over = standingOver(std::move(tombstone), record, kept, held, verdict, at, true, !unsealedAs);
        co_return co_await putState(std::move(over));
    }
    case Action::keepOver:
    case Action::settle:
        if (verdict.servedWins) break;
        {
            if (verdict.loser == Loser::listedRestored && local) {
                QString label = local->label;
                QString platform = remoteHlc.platform();
                auto added = co_await addRestoredConflict(record.id, wire, std::move(label), std::move(platform), at);
                if (!added) co_return added;
            }
            // A chat holding unsent messages, unchanged here, is written again over the deletion
            // as it is held, saying what it was made over, under a stamp after the deletion's: no
            // user changed it, so a version written over both supersedes it. Where that stamp
            // cannot follow the deletion's (one ahead of the clock's bound, or one no seal vouches
            // for), it goes out as a new version.
            if (verdict.action == Action::keepOver && held.judged.change == Held::Change::none && state && held.localHash && !unsealedAs) {
                m_hlcClock->receive(remoteHlc);
                const sync::Hlc again = m_hlcClock->tick();
                if (remoteHlc < again) {
                    SyncRecordState kept = std::move(*state);
                    kept.etag = record.etag;
                    kept.hlc = again.encode();
                    kept.unknownFields = SyncVersion::keptWith(kept.unknownFields, verdict.standing.describing(*kept.hlc));
                    kept.syncedHash = held.localHash;
                    republish(kept);
                    kept.updatedAt = at;
                    co_return co_await putState(std::move(kept));
                }
            }
            // One changed here goes out over both as a new version.
            HeldHere over = held;
            if (verdict.action == Action::keepOver) {
                over.judged.change = Held::Change::edit;
                if (held.judged.change == Held::Change::none || !(remoteHlc < held.judged.changeStamp))
                    over.judged.changeStamp = m_hlcClock->tick();
            }
            SyncRecordState base = state ? std::move(*state) : tombstone;
            SyncRecordState standing = standingOver(std::move(base), record, tombstone.unknownFields, over, verdict, at, false, !unsealedAs);
            co_return co_await putState(std::move(standing));
        }
    case Action::take: break;
    }

    // The deletion stands: what it takes here is held for Restore (never a setting), and it is
    // written again with both histories where it settled a contest with the version held here.
    if (verdict.action == Action::settle && verdict.writeAgain) {
        tombstone.pendingOp = SyncRecordState::Op::remove;
        tombstone.pendingHlc = tombstone.hlc;
    }
    const bool takesEntity = local && !held.judged.gone() && !(state && state->status == SyncRecordState::Status::closed);
    if (!takesEntity) co_return co_await storeTombstone(std::move(tombstone), type, at);

    // The rows waiting are written first, so the holding sees them; deletions waiting stay
    // waiting, to be synced together.
    if (!m_applies.empty()) {
        auto settled = co_await settleApplies(false);
        if (!settled) co_return settled;
    }
    if (m_work) {
        m_work->locals.erase(std::pair(type, *entityId));
        // A chat takes its messages with it: none read before stands.
        if (type == SyncType::thread) std::erase_if(m_work->locals, [](const auto &entry) { return entry.first.first == SyncType::message; });
    }
    if (type != SyncType::setting) {
        auto holding = co_await holdDeleted(tombstone, *local, type, remoteHlc, at);
        if (!holding) co_return holding;
        m_takings.push_back(Taking{std::move(tombstone), type, *entityId, at, true});
        if (m_work) co_return SyncStep{};
        co_return co_await carryOutDeletions();
    }
    const auto gone = co_await m_gateway.deleteEntity(type, *entityId);
    if (gone == syncstore::SyncDeleteResult::failed)
        co_return std::unexpected(SyncEngineError{QStringLiteral("library: %1 %2 could not be deleted").arg(wire, *entityId)});
    co_return co_await storeTombstone(std::move(tombstone), type, at);
}

}  // namespace pellix::syncengine
