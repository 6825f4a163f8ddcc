#pragma once

#include "account/plusclock.h"
#include "sync/hlc.h"
#include "sync/syncapi.h"
#include "sync/syncrecordcodec.h"
#include "sync/synckeyring.h"
#include "sync/synctypes.h"
#include "sync/syncversion.h"
#include "syncengine/syncenginetypes.h"
#include "syncengine/syncjudgement.h"
#include "syncstore/syncgateway.h"
#include "syncstore/syncstatestoring.h"
#include "syncstore/synctreeboundary.h"
#include "text/syncjson.h"

#include "account/plusapierror.h"
#include "async/asyncevent.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>

#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace pellix::syncengine {

using SyncStep = std::expected<void, SyncEngineError>;

// Keeps the local store and the account's sync server in step. Its steps are coroutines that
// run one at a time where the engine lives; the state store and the gateway are awaited on
// their own threads, always through the forms that report a failed read or save.
class SyncEngine {
public:
    static constexpr int pageLimit = 200;
    static constexpr int scanPage = 200;
    static constexpr int maxRounds = 3;
    static constexpr quint64 pushPaceMs = 125;
    // The longest a pushed record's state waits to be saved with those pushed after it.
    static constexpr qint64 pushSaveHoldMs = 250;
    // A pull's pages are committed together, one sync to disk of each store for many: once this
    // many records or this long have gathered since the first, and always at the pull's end,
    // failure or stop. Each commit holds its pages' states with their cursor.
    static constexpr int pullCommitRecords = 2000;
    static constexpr qint64 pullCommitMs = 250;
    // The most a holding loads of its entities at once (one larger entity is loaded alone).
    static constexpr qint64 heldChunkBytes = 8LL * 1024 * 1024;
    static constexpr qint64 backoffBaseMs = 2000;
    static constexpr qint64 backoffCapMs = 300000;

    using Keyring = std::function<std::optional<sync::SyncKeyring>()>;
    using Categories = std::function<QSet<sync::SyncCategory>()>;
    // Awaited between two records written; a stop ends the wait.
    using Pace = std::function<QCoro::Task<void>(std::stop_token)>;
    using NewNode = std::function<QString()>;

    SyncEngine(std::shared_ptr<sync::SyncAPI> api, syncstore::SyncStateStoring &store, syncstore::SyncGateway &gateway,
               Keyring keyring, Categories categories, std::shared_ptr<const account::PlusClock> clock, SyncTexts texts,
               Pace pace, NewNode newNode);

    // One sync cycle: scan, pull, retry parked records, rebuild touched trees, scan, push, for at
    // most maxRounds rounds. Never fails: every failure becomes the result's outcome. The
    // engine's entry points run one at a time; a second call waits for the first.
    QCoro::Task<SyncCycleResult> runCycle(std::stop_token stop = {});
    // Stamps local changes and makes them pending, when a key ring is present; errors dropped.
    QCoro::Task<void> noteLocalChanges(std::stop_token stop = {});
    // Fetches again and applies the received but unapplied records of the types; the number the
    // server still had. Versions of those types held here under a key the ring lacks are written
    // again, under their own stamps, by the next push. Server errors are thrown (PlusAPIError,
    // PlusCancelled).
    QCoro::Task<std::expected<int, SyncEngineError>> fetchUnapplied(std::vector<sync::SyncType> types, std::stop_token stop = {});
    // Brings back a deletion pulled from the server and held here: its rows (a chat's messages
    // with it) written again and made local edits stamped after the deletion, for the next
    // push. False when none is held under that record id.
    QCoro::Task<std::expected<bool, SyncEngineError>> restoreHeld(QString recordId);
    // Re-seals the records known under an older key under the current one; the number of
    // candidates not moved, -1 without a key ring. Server errors are thrown.
    QCoro::Task<std::expected<int, SyncEngineError>> migrateToCurrentKey(std::stop_token stop = {});

    // The record handler: admits, opens and checks one pulled record, then applies it. Opening
    // and plaintext failures end as a stored state; a state store or gateway failure is the
    // error; server errors of the steps it calls are thrown.
    QCoro::Task<SyncStep> applyRemote(sync::SyncRemoteRecord record, sync::SyncKeyring keys, bool force);
    // Walks the changes feed from the stored cursor; the number of records received. An expired
    // cursor restarts it once from the start; throws PullStop, PlusAPIError and PlusCancelled.
    QCoro::Task<std::expected<int, SyncEngineError>> pull(sync::SyncKeyring keys, std::stop_token stop = {});
    // The local change scan: marks changed rows pending upserts and vanished entities pending
    // deletes, stamped on the engine's clock.
    QCoro::Task<SyncStep> scanLocal(std::stop_token stop = {});

    struct SyncPushResult {
        int pushed = 0;
        std::optional<SyncBlock> block;
        std::optional<qint64> retryAfterMs;
        bool again = false;
        bool operator==(const SyncPushResult &) const = default;
    };
    // One push pass over the pending states, in push order. Errors of the server are
    // classified into the result; others are the error or thrown.
    QCoro::Task<std::expected<SyncPushResult, SyncEngineError>> push(sync::SyncKeyring keyring, std::stop_token stop = {});
    static bool pushOrder(const syncstore::SyncRecordState &a, const syncstore::SyncRecordState &b);

    // Thrown by the pull to end the cycle with its outcome.
    struct PullStop : std::exception {
        SyncOutcome outcome;
        explicit PullStop(SyncOutcome o) : outcome(o) {}
        const char *what() const noexcept override { return "the pull stopped the cycle"; }
    };
    // The outcome of an account-server failure; never done.
    static SyncOutcome outcome(const account::PlusAPIError &error);
    // The unknown-fields text kept after a push: the unknown members and the earlier wire pointer.
    static std::optional<QString> unknownFieldsText(const std::optional<QString> &previous, syncstore::SyncRow unknown);
    // Kept beside a deletion held without a seal (an earlier build's, or the server's own), naming
    // the stamp it came with: written again, it goes as it is held, unsealed, so no seal of this
    // device vouches for a stamp only the server gave.
    static constexpr const char *unsealedDeletionKey = "~unsealed";
    // Kept on a version waiting here to be applied (a message met before its chat) whose tag a
    // replay of an older version took, naming its stamp: written again once it is applied.
    static constexpr const char *writeAgainKey = "~again";
    // Kept on a message deletion the scan found with its chat gone too: the chat's deletion names it
    // as one it took, and a restore of the chat brings it back.
    static constexpr const char *withChatKey = "~withChat";
    static bool goesWithChat(const syncstore::SyncRecordState &message);
    // Kept on a conflict copy made here, naming the loser's stamp it holds as its version: held
    // so before the server took it, as every device that makes the copy holds it.
    static constexpr const char *copyMadeKey = "~copy";
    // Kept on a live version held that said nothing of what it was made over (an older build's),
    // naming its stamp: the judgement knows its own write by that stamp alone, and written again
    // it goes as it came, saying nothing, so every device meets the same version.
    static constexpr const char *saidNothingKey = "~saidNothing";
    // Kept beside a deletion taken here: what a write made here over it supersedes (what this
    // device held when the deletion took it, and the deletion's own write) and the own writes of
    // the deletions that stand here. Absent, both are read from the version held (a deletion made
    // here, or an earlier state).
    static constexpr const char *overDeletionKey = "~over";
    // Whether the state holds a conflict copy made here as that mark says, whether or not the
    // server took it from this device: another device may have sent the same copy.
    static bool copyMadeHere(const syncstore::SyncRecordState &state);
    // Whether a state holds its entity as shown here (applied, live, its entity named): gone from
    // the store, its user deleted it.
    static bool shownHere(const syncstore::SyncRecordState &state);
    // Whether a state whose entity is gone here has a deletion to tell: sent from here, or a copy
    // made here (another device's may stand on the server unmet here).
    static bool goneTells(const syncstore::SyncRecordState &state);
    // Whether this device holds the record deleted or its user's deletion waiting: one the scan
    // met, or the entity gone before it did (it sends that one as it finds it).
    static bool deletionHeld(const syncstore::SyncRecordState &state, bool entityHere);
    // What the version a state holds supersedes, when it says so.
    static std::optional<sync::SyncVersion> versionHeld(const syncstore::SyncRecordState &state);
    // What the version a state holds supersedes: what it says, or for one that says nothing (an
    // earlier build's state), its own write.
    static sync::SyncVersion versionOf(const syncstore::SyncRecordState &state);
    // What a write made over the version held supersedes before its own: that version, or over a
    // deletion taken here, that deletion and what this device held, nothing more.
    static sync::SyncVersion writtenOver(const syncstore::SyncRecordState &state);
    // That mark, where a deletion held here keeps it: what a write over it supersedes, and the
    // deletions that stand.
    static std::optional<std::pair<sync::SyncVersion, sync::SyncVersion>> overDeletion(const syncstore::SyncRecordState &state);
    // The kept fields with the mark beside a deletion set as the verdict leaves it, or taken out.
    static std::optional<QString> keptOverDeletion(const std::optional<QString> &kept, const SyncJudgement::Verdict &verdict);
    // The stamp a deletion held without a seal came with.
    static std::optional<QString> unsealedStamp(const syncstore::SyncRecordState &state);
    // The latest sealed deletion named beside a deletion held (one that yielded to it), by its stamp.
    static std::optional<QString> sealedDeletionBeside(const syncstore::SyncRecordState &state);
    // Whether the live version held said nothing of what it was made over.
    static bool saidNothing(const syncstore::SyncRecordState &state);
    static std::optional<QString> saysBoth(const std::optional<QString> &unknownFields);
    // The kept fields with a member set, or taken out when value is none.
    static std::optional<QString> keptMember(const std::optional<QString> &kept, const char *key, std::optional<text::SyncJSON> value);
    // The kept fields with a local mark set or taken out, and the mark set.
    static std::optional<QString> keptMarkingText(const std::optional<QString> &unknownFields, const char *key,
                                                  const std::optional<QString> &text);
    static std::optional<QString> markedText(const std::optional<QString> &unknownFields, const char *key);
    // A member of the kept fields, when there.
    static std::optional<text::SyncJSON> keptValue(const std::optional<QString> &kept, const char *key);
    // A pending write of the version the state holds, under that version's own stamp and with the
    // content last synced: written again over an older one the server served, not a change made here.
    static bool resending(const syncstore::SyncRecordState &state);
    // A deletion held with a write made here over it waiting (a restore, a chat kept over it).
    static bool writtenOverDeletion(const syncstore::SyncRecordState &state);
    // Makes the version the state holds a re-send of itself.
    static void republish(syncstore::SyncRecordState &state);
    // Makes the version held (live or deleted), applied here and with no change waiting over it, a
    // re-send of itself; false where there is none such.
    static bool resendHeld(syncstore::SyncRecordState &state);
    // A version waiting here (parked, or hidden with its deleted chat) marked to be written again
    // once applied, and the marking ended as it is applied.
    static void writeAgainOnceApplied(syncstore::SyncRecordState &state);
    static void writtenAgainAsApplied(syncstore::SyncRecordState &state);
    // Versions held here under a key other than the ring's current one, of those types (only
    // under a key the ring lacks, where lackedOnly), made re-sends of themselves.
    QCoro::Task<SyncStep> resendUnderOlderKeys(QStringList wires, bool lackedOnly);
    // Drops a re-send: another device wrote the same version again.
    static void dropResend(syncstore::SyncRecordState &state);
    // A version the version held here supersedes, served as the current one: no data and no rival.
    // Its tag is taken for the next write, and the version held here is written again over it
    // when the judgement says so, so every device ends with it.
    QCoro::Task<SyncStep> takeOlderServed(syncstore::SyncRecordState state, QString etag, bool writeAgain, qint64 at);

    // A page's word on the key bundle, before its records: no bundle ends the cycle as wiped; a
    // tag other than the one stored fetches the bundle, and a bundle under a key the ring lacks
    // marks the key changed and keeps the tag from being stored, so the next cycle asks again.
    QCoro::Task<SyncStep> checkKeyBundle(const sync::SyncChangesPage &page, const sync::SyncKeyring &keys,
                                         std::stop_token stop);

    // The node id and the clock, loaded from the state store on the first call.
    QCoro::Task<SyncStep> loadNodeIfNeeded();
    // One page's records, then the clock, the cursor and the key bundle's etag; committed with
    // the pages held before it, or held for the pages after it.
    QCoro::Task<SyncStep> applyPage(const sync::SyncChangesPage &page, const sync::SyncKeyring &keys, std::stop_token stop,
                                    QSet<QString> &seen, bool commit);
    // Writes the clock's l and c, when a clock is loaded.
    QCoro::Task<SyncStep> saveClock();
    // The clock's l and c as meta entries; none without a loaded clock.
    // A stamp that came under a seal (or in a record that opened): the clock takes it, and it
    // moves the bound.
    void receiveSealed(const sync::Hlc &stamp);
    // The latest stamp taken as given when nothing vouches for it, nor sent as one's own.
    std::int64_t boundMs() const;
    std::vector<std::pair<QString, QString>> clockMeta() const;

    // The human label of a record plaintext; empty without the member.
    static QString conflictLabel(sync::SyncType type, const syncstore::SyncRow &row);
    // Lower-case hex SHA-256 of the row's canonical JSON: every test of changed content.
    static QString rowHash(const syncstore::SyncRow &row);

    // The record handler's step for an accepted tombstone, judged against what this device holds
    // (syncjudgement.h): its tag taken (a replay, or the deletion held), the local entity deleted
    // and held for Restore, or the version held here standing over it. A state store or gateway
    // that fails to answer, or a deletion that did not happen, ends the step with an error and
    // stores nothing, so the page is read again.
    // `stampedAhead`: its stamp was beyond the clock's bound (it is warned of). `unsealedAs`: it came
    // with no seal, under this stamp. `sealed`: what its seal opened to.
    QCoro::Task<SyncStep> applyRemoteDeletion(std::optional<syncstore::SyncRecordState> state, sync::SyncRemoteRecord record,
                                              sync::SyncType type, sync::Hlc remoteHlc, bool stampedAhead = false,
                                              std::optional<QString> unsealedAs = std::nullopt,
                                              std::optional<text::SyncJSON> sealed = std::nullopt);

    // One received, opened record on its way to the store.
    struct Incoming {
        sync::SyncRemoteRecord meta;
        sync::SyncType type = sync::SyncType::thread;
        sync::Hlc remoteHlc;
        syncstore::SyncRow row;  // the entity's synced fields
        QString entityId;
        std::optional<QString> unknownText;
        std::optional<QString> pointersText;
        syncstore::SyncTreeBoundary::Received received;
        QByteArray plain;
        bool existed = false;
        // Written again once applied, under its own stamp: what it supersedes grew here.
        bool republish = false;
        // Over a deletion held here, not over what its holding holds: the holding stays.
        bool keepHolding = false;
    };

    // Writes a received record through the gateway and records the outcome in its state:
    // applied with the hash of what now stands in the store, parked until its parent arrives
    // (or the store takes it), or rejected as invalid. A state that cannot be kept, or a local
    // message whose tree fields cannot be read, ends the step with an error.
    QCoro::Task<SyncStep> applyIncoming(syncstore::SyncRecordState state, Incoming incoming);
    // Settles a received record against this device's own change to it, or the version held here,
    // by the judgement: the winner stands, the loser is kept as a conflict copy (a notice for
    // settings), and message texts that extend one another merge. When the losing version could
    // not be kept, nothing is overwritten and the state stays as it was: the next round meets it again.
    QCoro::Task<SyncStep> resolveConflict(syncstore::SyncRecordState state, Incoming incoming, syncstore::SyncLocalRow localRow,
                                          QString localHash, syncstore::SyncRow remoteRow);

    // Rebuilds the message tree of each chat noted while records were applied, once.
    QCoro::Task<void> retreeTouchedThreads();

    // Parked records, applied from their kept plaintext without another download: every one
    // (a record whose parent's state is a tombstone is closed as deleted instead), or the
    // ones under a record just applied. A refused row stays parked; a state store that cannot
    // answer or keep the outcome ends the step with an error.
    QCoro::Task<SyncStep> retryParked(std::stop_token stop);
    // A closed message under the chat comes back as it stands, unless the chat's deletion (its
    // kept fields) names a deletion of it that stands over that.
    QCoro::Task<SyncStep> retryParkedChildren(QString parentRecordId, std::optional<QString> deletionKept);
    // Applied in this settle or queued for it, a newer version whose own outcome follows.
    bool onItsWay(const QString &recordId) const { return m_finishing.contains(recordId) || m_queued.contains(recordId); }
    QCoro::Task<SyncStep> unpark(syncstore::SyncRecordState state);

    // Chats whose message tree is rebuilt after the pull, with the messages new to each.
    const std::map<QString, QSet<QString>> &retreeThreads() const { return m_retreeThreads; }

    const QString &node() const { return m_node; }
    const sync::HlcClock *hlcClock() const { return m_hlcClock.get(); }
    int replays() const { return m_replays; }
    int conflictCount() const { return m_conflictCount; }
    bool keyChanged() const { return m_keyChanged; }
    int unverified() const { return m_unverified; }

private:
    qint64 now() const;
    // One entry point at a time: a second waits for the first to end.
    class Turn {
    public:
        explicit Turn(SyncEngine *e) : engine(e) {}
        Turn(Turn &&o) noexcept : engine(std::exchange(o.engine, nullptr)) {}
        Turn &operator=(Turn &&) = delete;
        ~Turn();

    private:
        SyncEngine *engine = nullptr;
    };
    QCoro::Task<Turn> takeTurn();
    QCoro::Task<SyncCycleResult> cycle(std::stop_token stop);
    // Whether a deletion held at the clock's bound is still held with its stamp ahead of the
    // clock; those no longer held are forgotten. No answer from the store keeps the last word.
    QCoro::Task<bool> deletionsStillAhead();
    QCoro::Task<SyncStep> applyOpened(std::optional<syncstore::SyncRecordState> stored, Incoming incoming,
                                      std::optional<syncstore::SyncLocalRow> local);
    // What this device holds of a record, for the judgement: its state and its local entity, with
    // a change the scan has not met yet stamped now.
    struct HeldHere {
        SyncJudgement::Held judged;
        std::optional<QString> localHash;  // the local entity's, as the scan hashes it
        bool unscanned = false;            // the change is not in the state yet
    };
    HeldHere heldOf(const std::optional<syncstore::SyncRecordState> &stored, const std::optional<syncstore::SyncLocalRow> &local,
                    sync::SyncType type);
    static SyncJudgement::Served servedLive(const Incoming &incoming);
    // The incoming version as held here: what it supersedes set to version.
    static void holdAs(Incoming &incoming, const sync::SyncVersion &version);
    // An incoming row hashed as a local one is (a message's pointers with it).
    static syncstore::SyncRow rowHashedAsHeld(const Incoming &incoming);
    // Members that say what a version supersedes (this build's and earlier builds'), no content.
    static bool historyMember(const std::string &key);
    QCoro::Task<SyncStep> carryOutLive(syncstore::SyncRecordState working, Incoming incoming,
                                       std::optional<syncstore::SyncLocalRow> local, HeldHere held, SyncJudgement::Verdict verdict);
    // The served version taken: applied here, or only its state where the row already shows it.
    QCoro::Task<SyncStep> takeServed(syncstore::SyncRecordState working, Incoming incoming, std::optional<syncstore::SyncLocalRow> local,
                                     HeldHere held, SyncJudgement::Verdict verdict, qint64 at);
    QCoro::Task<SyncStep> settleEdits(syncstore::SyncRecordState state, Incoming incoming, syncstore::SyncLocalRow localRow,
                                      HeldHere held, SyncJudgement::Verdict verdict);
    // The state once the version held or the change waiting here stood over the served one: the
    // version held unchanged is written again under its own stamp; a change goes out over the
    // served version, which the state then holds, under a stamp after it (restamp: this device's
    // own write met again). vouched: the served stamp may reach the clock.
    syncstore::SyncRecordState standingOver(syncstore::SyncRecordState state, const sync::SyncRemoteRecord &served,
                                            const std::optional<QString> &servedKept, const HeldHere &held,
                                            const SyncJudgement::Verdict &verdict, qint64 at, bool restamp, bool vouched);
    QCoro::Task<SyncStep> keepChangeOver(syncstore::SyncRecordState state, const Incoming &incoming, const HeldHere &held,
                                         const SyncJudgement::Verdict &verdict, qint64 at, bool restamp);
    QCoro::Task<SyncStep> writeEarlyExit(syncstore::SyncRecordState state);
    // A received version brought back what was deleted here: a "restored" conflict, counted.
    QCoro::Task<SyncStep> addRestoredConflict(QString recordId, QString type, QString label, QString loserPlatform, qint64 at);
    // Keeps what a pulled deletion takes from this device, before it goes: staged in the state
    // store (carryOutDeletions syncs it). Its entities are read by their sizes first and loaded
    // a chunk at a time, none the bound leaves out.
    QCoro::Task<SyncStep> holdDeleted(syncstore::SyncRecordState tombstone, syncstore::SyncLocalRow local, sync::SyncType type,
                                      sync::Hlc remoteHlc, qint64 at);
    QCoro::Task<SyncStep> releaseHeld(QString recordId);
    // The messages a chat's holding took here whose versions stand (closed, hidden with the chat),
    // written back as they were held, once the chat is back (but one held as the message deletion
    // the chat's took found it: its own restore write brings it back).
    QCoro::Task<SyncStep> bringBackClosed(QString chatRecordId, std::optional<QString> deletionKept);
    // The messages a chat's deletion names as deleted before it, from the deletion's kept fields.
    static QSet<QString> deletedApart(const std::optional<QString> &chatKept);
    // Whether a message closed under its chat's deletion stays closed as the chat comes back: that
    // deletion names a deletion of it (written with the chat, or before it) that supersedes the
    // version held here. One met over it since (a restore, an edit) comes back with the chat.
    static bool namedDeletionStands(const syncstore::SyncRecordState &message, const std::optional<QString> &chatKept);
    // A pulled deletion whose holding is staged, carried out at the next settle; one that holds
    // a served edit it won over takes no entity.
    struct Taking {
        syncstore::SyncRecordState tombstone;
        sync::SyncType type = sync::SyncType::thread;
        QString entityId;
        qint64 at = 0;
        bool deletes = true;
    };
    // The deletions waiting: the library's writes so far committed, their holdings synced in one
    // commit of the state store, then each entity deleted and its tombstone stored.
    QCoro::Task<SyncStep> carryOutDeletions();
    // The state of a record whose content the local entity already holds, hashed as hash.
    static syncstore::SyncRecordState syncedAs(syncstore::SyncRecordState state, const Incoming &incoming, const QString &hash,
                                               qint64 at);
    // A fetched record that is not the one asked for is refused.
    static bool answers(const std::optional<sync::SyncRemoteRecord> &fetched, const QString &recordId);
    QCoro::Task<std::expected<SyncPushResult, SyncEngineError>> pushPass(sync::SyncKeyring keyring, std::stop_token stop);
    // The states a push pass writes are saved together, in one transaction, once pageLimit of
    // them wait or the first has waited pushSaveHoldMs, before anything else asks the state
    // store, and when the pass ends however it ends. Only a write the server took is ever
    // marked done; a crash before the save leaves it pending, and the next pull meets it.
    QCoro::Task<SyncStep> keepPushed(syncstore::SyncRecordState state);
    QCoro::Task<SyncStep> savePushed();
    // read: the entity as read for the push; none when it is gone.
    QCoro::Task<std::expected<bool, SyncEngineError>> pushUpsert(syncstore::SyncRecordState state, sync::SyncType type,
                                                                 std::optional<syncstore::SyncLocalRow> read,
                                                                 QByteArray recordKey, QString keyId,
                                                                 std::stop_token stop);
    QCoro::Task<std::expected<bool, SyncEngineError>> pushDelete(syncstore::SyncRecordState state, sync::SyncType type,
                                                                 QByteArray recordKey, QString keyId, std::stop_token stop);
    // The message deletions a chat's deletion names, by record id, with what each supersedes:
    // those written with it, and those its device held from before.
    struct MessageDeletions {
        std::optional<text::SyncJSON> took;
        std::optional<text::SyncJSON> apart;
    };
    QCoro::Task<std::expected<MessageDeletions, SyncEngineError>> messageDeletionsOf(QString chatRecordId);
    // A deletion held here sealed again under the current key: false when it is not moved.
    QCoro::Task<std::expected<bool, SyncEngineError>> moveDeletion(syncstore::SyncRecordState state, sync::SyncRemoteRecord remote,
                                                                   sync::SyncKeyring ring, std::stop_token stop);
    QCoro::Task<std::expected<bool, SyncEngineError>> resolvePushConflict(syncstore::SyncRecordState state,
                                                                          std::stop_token stop);
    // A stored stamp usable for a write: none when it lies further ahead of the wall clock than
    // the server allows, so the write is stamped afresh.
    std::optional<QString> usableStamp(const std::optional<QString> &pending) const;
    // Restarts the clock at the wall clock when its time lies beyond the server's bound.
    QCoro::Task<SyncStep> repairClock();
    // The copy's id when made, none inside when it was already there; none when it failed.
    QCoro::Task<std::optional<std::optional<QString>>> keepLoser(QString recordId, sync::SyncType type, syncstore::SyncRow losing,
                                                                 sync::Hlc loserStamp);
    // Holds a conflict copy just made as the version every device that makes it derives.
    QCoro::Task<SyncStep> holdCopy(sync::SyncType type, QString recordId, QString entityId, sync::Hlc loserStamp);
    QCoro::Task<SyncStep> storeTombstone(syncstore::SyncRecordState tombstone, sync::SyncType type, qint64 now);

    // Work over many records (a pulled page, the parked retries, a re-fetch) in one batch of each
    // store: the states it meets are read once and kept here, its state writes go to the store
    // together, and the rows it applies reach the gateway together. Anything that asks the stores
    // another way first carries out and writes what is waiting.
    struct Deferred {
        syncstore::SyncRecordState state;
        Incoming incoming;
        std::optional<syncstore::SyncLocalTreeFields> treeFields;
    };
    struct Work {
        Work() {}  // user-provided: an optional<Work> member is made inside the class
        std::stop_token stop;
        QHash<QString, std::optional<syncstore::SyncRecordState>> states;
        std::vector<QString> writeOrder;  // ids of states written here and not yet stored
        QSet<QString> unwritten;
        std::map<std::pair<sync::SyncType, QString>, std::optional<syncstore::SyncLocalRow>> locals;
        QHash<QString, sync::SyncRemoteRecord> openedFrom;  // the record each plaintext was opened from
        QHash<QString, QByteArray> opened;
        QHash<QString, text::SyncJSON> parsedAhead;  // each opened plaintext's object, taken by its first use
        // The parked states, once asked for, kept up to date with the writes; in stored order.
        bool parkedLoaded = false;
        std::vector<QString> parkedOrder;
        QHash<QString, syncstore::SyncRecordState> parked;
        // Begun when first needed while the page before is still landing.
        bool statesBegun = false;
        // The library's batch, asked for behind the page before's commit; awaited by endWork.
        std::optional<QCoro::Task<void>> libraryBeginning;
        // Its states, its cursor and both commits handed to a landing in flight.
        bool landed = false;
    };
    QCoro::Task<SyncStep> beginWork(std::stop_token stop);
    // Carries out and writes what waits, then ends both batches: the library's first; when its
    // commit fails the states are dropped too. Rethrows thrown after that; the first failure wins.
    QCoro::Task<SyncStep> endWork(SyncStep result, std::exception_ptr thrown);
    // Ends the library's batch now, awaited by endWork: its commit runs while the states are
    // written, and the state store still commits after it.
    void startLibraryCommit();
    // The library's batch ended: the commit already on its way, or one asked for now.
    QCoro::Task<std::expected<void, syncstore::SyncGatewayError>> endLibraryBatch();
    // Before a holding, which commits the states' batch so far: the library's writes so far are
    // committed and its batch begun again. When that commit fails the states' batch is dropped
    // and the work writes nothing more.
    QCoro::Task<SyncStep> commitLibraryForHolding();
    // The page's states in one read and its local rows in one more, the plaintexts opened on the way.
    QCoro::Task<SyncStep> readAhead(const std::vector<sync::SyncRemoteRecord> &records, const sync::SyncKeyring &keys, bool force);
    QCoro::Task<std::expected<std::optional<syncstore::SyncRecordState>, SyncEngineError>> readState(QString recordId);
    QCoro::Task<SyncStep> putState(syncstore::SyncRecordState state);
    // Writes the states kept here, after carrying out the waiting rows, then the meta entries
    // given, in one visit to the store.
    QCoro::Task<SyncStep> flushStates(std::vector<std::pair<QString, QString>> thenMeta = {});
    // The states written here and not yet stored, in the order written; none is left waiting.
    // Released, they leave the work too: a later read finds them in the store once it has them.
    std::vector<syncstore::SyncRecordState> takeWrites(bool release = false);
    // A pulled page with another after it: its states and meta entries are written, and both
    // batches committed, while the next page is decided (m_landing). The next page's states are
    // read first, inside this batch, with this page's writes laid over them.
    QCoro::Task<SyncStep> flushBehind(std::vector<std::pair<QString, QString>> thenMeta);
    // A pulled page held for the pages after it: its states and meta entries are written into
    // the open batches, which stay open; holdWork then gives the next page a work of its own.
    QCoro::Task<SyncStep> holdPage(std::vector<std::pair<QString, QString>> thenMeta);
    void holdWork();
    // The next page taken from its request when it has come already.
    QCoro::Task<void> takePageAheadIfReady();
    // States written after the next page's were asked for, laid over what that read answers.
    void layOverStatesAhead(const std::vector<syncstore::SyncRecordState> &states);
    QCoro::Task<SyncStep> landPage(bool begin, std::vector<syncstore::SyncRecordState> states,
                                   std::vector<std::pair<QString, QString>> meta,
                                   QCoro::Task<std::expected<void, syncstore::SyncGatewayError>> libraryEnding);
    // Waits for the page landing behind; its failure, once met, is the answer of every later step.
    QCoro::Task<SyncStep> awaitLanding();
    // Before anything asks the state store: the landing awaited, and the work's batch begun.
    QCoro::Task<SyncStep> statesReady();
    QCoro::Task<std::expected<int, SyncEngineError>> pullPages(sync::SyncKeyring keys, std::stop_token stop);
    QCoro::Task<std::expected<std::vector<syncstore::SyncRecordState>, SyncEngineError>> parkedStates();
    QCoro::Task<std::expected<std::optional<syncstore::SyncLocalRow>, SyncEngineError>> readLocal(sync::SyncType type,
                                                                                                  QString entityId);
    // A received record on its way to the gateway: applied at the next settle.
    QCoro::Task<SyncStep> queueIncoming(syncstore::SyncRecordState state, Incoming incoming);
    // Applies the waiting rows in one step and records each outcome; after a stop (when
    // honoured) the rows not yet written are left, with their states as they were.
    QCoro::Task<SyncStep> settleApplies(bool honourStop);
    QCoro::Task<SyncStep> finishIncoming(syncstore::SyncRecordState state, Incoming incoming, syncstore::SyncApplied applied);
    // One row applied and read back at once, after what waits.
    QCoro::Task<std::expected<syncstore::SyncApplied, SyncEngineError>> applyNow(sync::SyncType type, syncstore::SyncRow row,
                                                 std::optional<syncstore::SyncLocalTreeFields> treeFields, QString entityId);
    // A record's envelope opened and its plaintext parsed, with the entity it names.
    struct OpenedRecord {
        sync::SyncRemoteRecord from;
        QByteArray plain;
        text::SyncJSON parsed;
        std::optional<QString> entityId;
    };
    // Opens each live record of an enabled type under a key of the ring, up to limit of them;
    // the ones that fail to open or parse are left for the record handler.
    QHash<QString, OpenedRecord> openRecords(const std::vector<sync::SyncRemoteRecord> &records, const sync::SyncKeyring &keys,
                                             size_t limit, const QSet<QString> &skip) const;
    // The pull's next page, asked for while the one before it applies.
    struct FetchedPage {
        std::optional<sync::SyncChangesPage> page;
        std::exception_ptr thrown;
    };
    struct PageAhead {
        std::optional<QCoro::Task<FetchedPage>> asked;
        std::optional<FetchedPage> got;
    };
    QCoro::Task<FetchedPage> fetchPage(std::optional<QString> cursor, std::stop_token stop);
    QCoro::Task<SyncStep> retryParkedHere(std::stop_token stop);
    QCoro::Task<SyncStep> receiveFetched(std::vector<sync::SyncRemoteRecord> records, sync::SyncKeyring keys);
    QCoro::Task<std::expected<int, SyncEngineError>> fetchAndReceive(QStringList recordIds, sync::SyncKeyring keys, std::stop_token stop);
    QCoro::Task<std::expected<int, SyncEngineError>> fetchClosedAgain(sync::SyncKeyring keys, std::stop_token stop);
    static std::expected<QByteArray, sync::SyncRecordRejection> openRecord(const sync::SyncRemoteRecord &record,
                                                                           const QByteArray &recordKey);
    // The same record as the one an envelope was opened from; a ciphertext still shared with
    // it is not compared byte by byte.
    static bool sameRecord(const sync::SyncRemoteRecord &a, const sync::SyncRemoteRecord &b);

    std::shared_ptr<sync::SyncAPI> m_api;
    syncstore::SyncStateStoring &m_store;
    syncstore::SyncGateway &m_gateway;
    Keyring m_keyring;
    Categories m_categories;
    std::shared_ptr<const account::PlusClock> m_clock;
    SyncTexts m_texts;
    Pace m_pace;
    NewNode m_newNode;
    std::unique_ptr<sync::HlcClock> m_hlcClock;
    // The newest stamp met under a seal (every device's writes vouch for theirs), kept with the clock.
    std::int64_t m_sealedMs = 0;
    QString m_node;
    int m_replays = 0;
    int m_unverified = 0;
    int m_conflictCount = 0;
    bool m_keyChanged = false;
    bool m_bundleRolledBack = false;
    // The deletions held at the clock's bound (their stamps were beyond it), kept in the store's
    // meta too: the warning lasts while one of them is held with its stamp still ahead.
    QSet<QString> m_deletionsAhead;
    bool m_deletionsAheadLoaded = false;
    bool m_deletionsAheadChanged = false;  // since the store's copy was written
    // The bundle tag this pull checked, and whether the ring holds that bundle's key.
    struct BundleCheck {
        QString tag;
        bool held = true;
    };
    std::optional<BundleCheck> m_bundleChecked;
    bool m_busy = false;
    async::AsyncEvent m_free;
    std::vector<syncstore::SyncRecordState> m_pushSaves;
    QElapsedTimer m_pushSavesHeld;
    // The push pass's chat contexts, one map per pass.
    QHash<QString, syncstore::SyncTreeBoundary::ChatContext> m_pushContexts;
    std::map<QString, QSet<QString>> m_retreeThreads;
    QHash<QString, syncstore::SyncTreeBoundary::ChatContext> m_contexts;
    std::optional<Work> m_work;
    std::optional<QCoro::Task<std::expected<void, syncstore::SyncGatewayError>>> m_libraryEnding;
    std::optional<QCoro::Task<SyncStep>> m_landing;  // the page written behind, during a pull
    std::optional<SyncEngineError> m_refused;         // its failure, once met
    // The next page's states, read before the page landing behind was written.
    struct StatesAhead {
        std::optional<QCoro::Task<syncstore::SyncChecked<std::vector<syncstore::SyncRecordState>>>> reading;
        QStringList ids;
        QHash<QString, syncstore::SyncRecordState> written;  // the landing page's, which the read does not see
    };
    std::optional<StatesAhead> m_statesAhead;
    void readStatesAhead();
    // The entities of the next page's opened records, read after this page's rows were written
    // and before the library commits them, so the next page is decided while that commit runs.
    struct LocalsAhead {
        std::vector<std::pair<sync::SyncType, QString>> wanted;
        QCoro::Task<std::expected<std::vector<std::optional<syncstore::SyncLocalRow>>, syncstore::SyncGatewayError>> reading;
    };
    std::optional<LocalsAhead> m_localsAhead;
    bool m_localsAheadWanted = false;  // read as soon as this page's rows are written
    void readLocalsAhead();
    PageAhead *m_pageAhead = nullptr;              // during a pull
    QHash<QString, OpenedRecord> m_openedAhead;    // the next page's, opened while this page's rows were written
    std::vector<Deferred> m_applies;
    std::vector<Taking> m_takings;   // carried out before m_applies
    QSet<QString> m_queued;          // record ids in m_applies
    QSet<QString> m_finishing;       // applied in this settle, outcome not yet recorded
    QSet<QString> m_closedAgain;     // messages closed with nothing kept, their chat back: fetched next cycle
    bool m_closedAgainListed = false;  // those left from an earlier run, listed once
};

}  // namespace pellix::syncengine
