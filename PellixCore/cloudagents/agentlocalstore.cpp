/*
 * Keeps results and proposals as one JSON file each, named by canonical id, and keeps the decision
 * ledger and the owner's uid in the key-value store. Envelopes are stored still sealed; nothing
 * here decrypts them. Saving checks the id and the envelope size before it writes, and listing
 * decodes a whole folder and skips files that do not parse. The ledger is read, changed and
 * written as one value under m_lock, which lets claimPerform() hand out an approved action once.
 * Several methods call others that take m_lock again, so the lock must allow re-entry by the same
 * thread.
 */
#include "cloudagents/agentlocalstore.h"

#include "cloudagents/agentenvelopes.h"
#include "platform/backupexclusion.h"
#include "platform/keychainmanager.h"
#include "platform/paths.h"
#include "text/syncjson.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <map>

namespace pellix::cloudagents {

using account::PlusStoreRead;
using text::SyncJSON;

namespace {

constexpr qint64 dayMs = 86'400'000;
// Indexed by the numeric value of AgentLedgerState, so the order must follow that enum. The names
// are also what the ledger stores, and claimPerform() compares against "approved", so changing one
// changes how existing entries are read.
constexpr std::array<const char *, 4> ledgerStateNames{"decidingApprove", "decidingDeny", "approved", "denied"};

SyncJSON str(const QString &s) { return SyncJSON::string(s.toStdString()); }

std::optional<QString> textOf(const SyncJSON &json, const char *key) {
    const SyncJSON *v = json[key];
    if (!v || !v->stringValue()) return std::nullopt;
    return QString::fromStdString(*v->stringValue());
}

std::optional<qint64> intOf(const SyncJSON &json, const char *key) {
    const SyncJSON *v = json[key];
    return v ? v->intValue() : std::nullopt;
}

// A file that is missing, cannot be opened or holds something other than a JSON object gives the
// same absent answer.
std::optional<SyncJSON> readJSONFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    auto parsed = SyncJSON::parse(f.readAll());
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return std::move(*parsed);
}

std::optional<AgentStoredResult> decodeResult(const SyncJSON &j) {
    auto runId = textOf(j, "runId"), jobId = textOf(j, "jobId"), envelope = textOf(j, "envelope"),
         status = textOf(j, "status");
    auto started = intOf(j, "started"), stored = intOf(j, "stored");
    // "v" only has to be present; its value is not examined. "finished" is not required, because a
    // run may have no finish time.
    if (!runId || !jobId || !envelope || !status || !started || !stored || !j["v"]) return std::nullopt;
    if (!AgentIds::canonical(*runId)) return std::nullopt;
    return AgentStoredResult{*runId,   *jobId, *envelope, agentRunStatusFromWire(*status), *started,
                             intOf(j, "finished"), *stored};
}

std::optional<AgentStoredProposal> decodeProposal(const SyncJSON &j) {
    auto itemId = textOf(j, "itemId"), jobId = textOf(j, "jobId"), runId = textOf(j, "runId"),
         envelope = textOf(j, "envelope"), status = textOf(j, "status");
    auto created = intOf(j, "created"), expires = intOf(j, "expires"), stored = intOf(j, "stored");
    if (!itemId || !jobId || !runId || !envelope || !status || !created || !expires || !stored || !j["v"])
        return std::nullopt;
    // prune() dereferences the canonical form of a listed proposal's id without testing it, and
    // relies on this check.
    if (!AgentIds::canonical(*itemId)) return std::nullopt;
    return AgentStoredProposal{*itemId, *jobId, *runId, *envelope, agentInboxStatusFromWire(*status),
                               *created, *expires, *stored};
}

// The server may send anything; only what open could read is worth a file.
bool envelopeFits(const QString &envelope) {
    // Base64 turns 3 bytes into 4 characters, rounded up, so 1,048,576 bytes need 1,398,104
    // characters. A longer text is refused without decoding it; the exact size is checked on the
    // bytes afterwards.
    if (envelope.size() > (AgentEnvelopes::maxEnvelopeBytes + 2) / 3 * 4) return false;
    auto bytes = AgentEnvelopes::strictBase64(envelope);
    return bytes && bytes->size() <= AgentEnvelopes::maxEnvelopeBytes;
}

// A missing folder is an empty list, and a file that fails to decode is passed over but left on
// disk. The callers sort by their own times, so the directory's order does not matter.
template <class T, class Decode>
QList<T> listFolder(const QString &folder, Decode decode) {
    QList<T> out;
    const QDir dir(folder);
    if (!dir.exists()) return out;
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (info.suffix() != QLatin1String("json")) continue;
        auto json = readJSONFile(info.filePath());
        if (!json) continue;
        if (auto record = decode(*json)) out.append(std::move(*record));
    }
    return out;
}

}  // namespace

QString rawValue(AgentLedgerState state) { return QLatin1String(ledgerStateNames[size_t(state)]); }

// The state is held as text, so an entry with a name this code does not know survives when the
// ledger is rewritten for another item.
struct AgentLocalStore::Ledger {
    struct Entry {
        QString state;
        bool performed = false;
        qint64 at = 0;
    };
    std::map<QString, Entry> entries;
};

QString AgentLocalStore::defaultDirectory() {
    return platform::DataFolders::applicationSupport() + QStringLiteral("/PlusAgents");
}

// Looks at file names only and stops at the first match in either folder. A file that would not
// decode still counts, while ledger entries do not.
bool AgentLocalStore::holdsSealed(const QString &directory) {
    for (const char *folder : {"/results", "/proposals"}) {
        QDirIterator it(directory + QLatin1String(folder), {QStringLiteral("*.json")}, QDir::Files);
        if (it.hasNext()) return true;
    }
    return false;
}

QString AgentLocalStore::serviceName() {
    return platform::KeychainManager::serviceName(QStringLiteral(".plus.agents.state"));
}

AgentLocalStore::AgentLocalStore(QString directory, std::shared_ptr<account::PlusKeyValueStore> kv,
                                 std::shared_ptr<const account::PlusClock> clock)
    : m_dir(std::move(directory)), m_kv(std::move(kv)), m_clock(std::move(clock)) {}

// Puts the id into the path unchecked, so callers must pass the output of AgentIds::canonical.
QString AgentLocalStore::resultPath(const QString &id) const { return m_dir + QStringLiteral("/results/") + id + QStringLiteral(".json"); }
QString AgentLocalStore::proposalPath(const QString &id) const { return m_dir + QStringLiteral("/proposals/") + id + QStringLiteral(".json"); }

bool AgentLocalStore::writeFile(const QString &folder, const QString &path, const QByteArray &bytes) {
    // The root is prepared before the folder inside it, and each is marked as excluded from backup
    // before the sealed file goes in. The file gets its own mark only after the write, when it
    // exists.
    if (platform::DataFolders::ensurePrivateFolder(m_dir)) platform::BackupExclusion::mark(m_dir);
    if (platform::DataFolders::ensurePrivateFolder(folder)) platform::BackupExclusion::mark(folder);
    if (!platform::DataFolders::writePrivateFile(path, bytes)) return false;
    platform::BackupExclusion::mark(path);
    return true;
}

// Tests only that the file exists, so a result that results() would skip as undecodable is still
// reported here.
bool AgentLocalStore::hasResult(const QString &runId) const {
    auto id = AgentIds::canonical(runId);
    return id && QFileInfo::exists(resultPath(*id));
}

bool AgentLocalStore::hasProposal(const QString &itemId) const {
    auto id = AgentIds::canonical(itemId);
    return id && QFileInfo::exists(proposalPath(*id));
}

// The first copy of a result wins: a later save with the same run id returns false and leaves the
// file alone. False also covers a malformed id and an envelope that does not fit. The stored time
// comes from the clock, not from the argument.
bool AgentLocalStore::saveResult(const AgentStoredResult &r) {
    std::lock_guard guard(m_lock);
    auto id = AgentIds::canonical(r.runId);
    if (!id || !envelopeFits(r.envelope)) return false;
    const QString path = resultPath(*id);
    if (QFileInfo::exists(path)) return false;
    SyncJSON::Object o{{"v", SyncJSON::integer(1)},
                       {"runId", str(*id)},
                       {"jobId", str(r.jobId)},
                       {"envelope", str(r.envelope)},
                       {"status", str(rawValue(r.status))},
                       {"started", SyncJSON::integer(r.startedAtMs)},
                       {"stored", SyncJSON::integer(m_clock->nowMs())}};
    if (r.finishedAtMs) o.emplace("finished", SyncJSON::integer(*r.finishedAtMs));
    (void)writeFile(m_dir + QStringLiteral("/results"), path, SyncJSON::object(std::move(o)).canonicalBytes());
    return true;
}

// Unlike a result, a proposal can be saved again to take up a new server status. True means there
// was no earlier readable copy, so a repeat returns false even though the file is rewritten.
bool AgentLocalStore::saveProposal(const AgentStoredProposal &p) {
    std::lock_guard guard(m_lock);
    auto id = AgentIds::canonical(p.itemId);
    if (!id || !envelopeFits(p.envelope)) return false;
    const QString path = proposalPath(*id);
    // An earlier file that does not decode counts as none, and the new proposal replaces it in
    // full.
    std::optional<AgentStoredProposal> earlier;
    if (auto json = readJSONFile(path)) earlier = decodeProposal(*json);
    // Envelope, expiry and stored time stay as first saved; status, job, run and creation time
    // follow the new copy. Saved first with expiry 1000 and then with 5000, the file keeps 1000.
    SyncJSON::Object o{{"v", SyncJSON::integer(1)},
                       {"itemId", str(*id)},
                       {"jobId", str(p.jobId)},
                       {"runId", str(p.runId)},
                       {"status", str(rawValue(p.serverStatus))},
                       {"created", SyncJSON::integer(p.createdAtMs)},
                       {"envelope", str(earlier ? earlier->envelope : p.envelope)},
                       {"expires", SyncJSON::integer(earlier ? earlier->expiresAtMs : p.expiresAtMs)},
                       {"stored", SyncJSON::integer(earlier ? earlier->storedAtMs : m_clock->nowMs())}};
    (void)writeFile(m_dir + QStringLiteral("/proposals"), path, SyncJSON::object(std::move(o)).canonicalBytes());
    return !earlier;
}

QList<AgentStoredResult> AgentLocalStore::results() {
    std::lock_guard guard(m_lock);
    auto out = listFolder<AgentStoredResult>(m_dir + QStringLiteral("/results"), decodeResult);
    // Newest first by finish time, with the start time standing in for a run that has none.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) {
        return a.finishedAtMs.value_or(a.startedAtMs) > b.finishedAtMs.value_or(b.startedAtMs);
    });
    return out;
}

QList<AgentStoredProposal> AgentLocalStore::proposals() {
    std::lock_guard guard(m_lock);
    auto out = listFolder<AgentStoredProposal>(m_dir + QStringLiteral("/proposals"), decodeProposal);
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.createdAtMs > b.createdAtMs; });
    return out;
}

// Searches the decoded list instead of opening the path, so it finds exactly what results() would
// show. Stored ids are written in lower case, hence the lowered search text.
std::optional<AgentStoredResult> AgentLocalStore::result(const QString &runId) {
    std::lock_guard guard(m_lock);
    const QString want = runId.toLower();
    for (auto &r : results())
        if (r.runId == want) return r;
    return std::nullopt;
}

std::optional<AgentStoredProposal> AgentLocalStore::proposal(const QString &itemId) {
    std::lock_guard guard(m_lock);
    const QString want = itemId.toLower();
    for (auto &p : proposals())
        if (p.itemId == want) return p;
    return std::nullopt;
}

void AgentLocalStore::deleteResult(const QString &runId) {
    std::lock_guard guard(m_lock);
    // An id that is not canonical removes nothing, so the text passed in cannot lead to another
    // path.
    if (auto id = AgentIds::canonical(runId)) QFile::remove(resultPath(*id));
}

// Absent from here means the store could not be read, and the writing methods must then stop:
// saving a new ledger over it would lose the performed flags. A missing value or one that does not
// parse gives an empty ledger instead.
std::optional<AgentLocalStore::Ledger> AgentLocalStore::readLedger() {
    const PlusStoreRead read = m_kv->read(QLatin1String(ledgerKey));
    if (read.status == PlusStoreRead::Status::unreadable) return std::nullopt;
    Ledger ledger;
    if (read.status == PlusStoreRead::Status::absent) return ledger;
    auto parsed = SyncJSON::parse(read.value.toUtf8());
    if (!parsed || !parsed->isObject()) return ledger;
    for (const auto &[key, value] : parsed->asObject()) {
        auto state = textOf(value, "state");
        const SyncJSON *performed = value["performed"];
        auto at = intOf(value, "at");
        // One entry that does not decode makes the whole value undecodable, as a typed decoder would.
        if (!state || !performed || !performed->boolValue() || !at) return Ledger{};
        ledger.entries[QString::fromStdString(key)] = {*state, *performed->boolValue(), *at};
    }
    return ledger;
}

// Replaces the whole stored value, so it must be given the complete ledger and not just the
// changed entry.
bool AgentLocalStore::writeLedger(const Ledger &ledger) {
    SyncJSON::Object o;
    for (const auto &[key, e] : ledger.entries)
        o.emplace(key.toStdString(), SyncJSON::object({{"state", str(e.state)},
                                                       {"performed", SyncJSON::boolean(e.performed)},
                                                       {"at", SyncJSON::integer(e.at)}}));
    return m_kv->write(QLatin1String(ledgerKey), QString::fromUtf8(SyncJSON::object(std::move(o)).canonicalBytes()));
}

// Absent stands both for an unreadable ledger and for an item without an entry.
std::optional<AgentLedgerEntry> AgentLocalStore::ledger(const QString &itemId) {
    std::lock_guard guard(m_lock);
    auto ledger = readLedger();
    if (!ledger) return std::nullopt;
    auto it = ledger->entries.find(itemId.toLower());
    if (it == ledger->entries.end()) return std::nullopt;
    // A stored name that matches none of the known ones is reported as denied, so it cannot pass
    // for an approval.
    AgentLedgerState state = AgentLedgerState::denied;
    for (size_t i = 0; i < ledgerStateNames.size(); ++i)
        if (it->second.state == QLatin1String(ledgerStateNames[i])) state = AgentLedgerState(i);
    return AgentLedgerEntry{state, it->second.performed, it->second.at};
}

bool AgentLocalStore::setLedger(const QString &itemId, AgentLedgerState state, std::optional<bool> performed) {
    std::lock_guard guard(m_lock);
    auto id = AgentIds::canonical(itemId);
    if (!id) return false;
    auto ledger = readLedger();
    if (!ledger) return false;
    // Creates the entry when there is none, with performed false.
    auto &entry = ledger->entries[*id];
    entry.state = rawValue(state);
    // Without a value the flag stays as it was: an entry already performed remains so when only
    // its state changes, and cannot be claimed again.
    if (performed) entry.performed = *performed;
    entry.at = m_clock->nowMs();
    return writeLedger(*ledger);
}

// The test and the marking happen under one hold of the lock, so of two threads that claim the
// same item through this store only one gets true.
bool AgentLocalStore::claimPerform(const QString &itemId) {
    std::lock_guard guard(m_lock);
    auto id = AgentIds::canonical(itemId);
    if (!id) return false;
    auto ledger = readLedger();
    if (!ledger) return false;
    auto it = ledger->entries.find(*id);
    // The state must be exactly "approved"; "decidingApprove" is not enough.
    if (it == ledger->entries.end() || it->second.state != QLatin1String("approved") || it->second.performed)
        return false;
    it->second.performed = true;
    it->second.at = m_clock->nowMs();
    // An unrecorded claim could be claimed again: the draft goes out only once it is written.
    return writeLedger(*ledger);
}

// Hands back the raw read, so the caller can tell an owner that was never set from a store that
// could not be read.
PlusStoreRead AgentLocalStore::ownerUid() const { return m_kv->read(QLatin1String(ownerKey)); }

bool AgentLocalStore::setOwnerUid(const std::optional<QString> &uid) {
    return uid ? m_kv->write(QLatin1String(ownerKey), *uid) : m_kv->erase(QLatin1String(ownerKey));
}

// Results age from their finish or else their start, proposals from their creation, and ledger
// entries from their last change. An item exactly at its limit is kept. The count covers results
// and proposals, not ledger entries.
int AgentLocalStore::prune() {
    std::lock_guard guard(m_lock);
    const qint64 now = m_clock->nowMs();
    int count = 0;
    for (const auto &r : results()) {
        if (now - r.finishedAtMs.value_or(r.startedAtMs) > resultKeepDays * dayMs) {
            deleteResult(r.runId);
            ++count;
        }
    }
    for (const auto &p : proposals()) {
        if (now - p.createdAtMs > ledgerKeepDays * dayMs) {
            QFile::remove(proposalPath(*AgentIds::canonical(p.itemId)));
            ++count;
        }
    }
    // An unreadable ledger is left for a later call.
    if (auto ledger = readLedger()) {
        const auto before = ledger->entries.size();
        std::erase_if(ledger->entries, [now](const auto &kv) { return now - kv.second.at > ledgerKeepDays * dayMs; });
        // Written only when an entry was dropped, which spares the store a write on most calls
        // that find nothing old.
        if (ledger->entries.size() != before) (void)writeLedger(*ledger);
    }
    return count;
}

// Clears the files, the ledger and the owner under one lock. The device's key ring is not among
// the keys removed here.
void AgentLocalStore::wipe() {
    std::lock_guard guard(m_lock);
    QDir(m_dir).removeRecursively();
    m_kv->remove(QLatin1String(ledgerKey));
    m_kv->remove(QLatin1String(ownerKey));
}

}  // namespace pellix::cloudagents
