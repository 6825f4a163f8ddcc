/*
 * Restores pages of backup rows into the store, one table per call. restoreBatch picks the table's
 * decoder, row writer and conflict rule; loop then sifts the rows, compares each with the stored
 * record of the same id and adds, updates, copies or skips it. RestoreRun carries what outlasts a
 * page: tallies, seen ids, known chats and activation counts. New chats must therefore be restored
 * before their messages, which look for them there. A dry run goes the same way but leaves out the
 * writes. Without activation, tools, servers, providers and standing agents are switched off
 * before they are stored.
 */
#include "backup/restorerun.h"

#include "backup/backuprow.h"
#include "backup/rowdecoders.h"
#include "backup/tableops.h"
#include "backup/tablerows.h"
#include "store/agentprofile.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/customprovider.h"
#include "store/generatedimagerecord.h"
#include "store/knowledgebase.h"
#include "store/knowledgechunk.h"
#include "store/mcpserverconfig.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "store/persona.h"
#include "store/savedprompt.h"
#include "store/standingagent.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <functional>

namespace pellix::backup {

using store::StoreError;
using text::Json;

TableTally RestoreRun::tally(BackupTable table) const {
    const auto it = tallies.find(table);
    return it == tallies.end() ? TableTally{} : it->second;
}

// An empty result means the row could not be written. No written value is empty, as even null
// gives four characters, so callers can take it as the signal to keep the text they had.
std::string RestoreRun::canonicalBytes(const Json &row) {
    try {
        return text::writeCompactJson(row, {.escapeSlashes = false});
    } catch (...) {
        return {};
    }
}

// Fields whose names end in JSON hold a document as text. Each is parsed and written again in
// compact form, so {"a": 1} and {"a":1} come out alike; text that does not parse stays as it is.
Json RestoreRun::canonicalJSONFields(const Json &row) {
    if (!row.is_object()) return row;
    Json out = row;
    for (auto it = out.begin(); it != out.end(); ++it) {
        const std::string &key = it.key();
        // The length is tested first, since size() - 4 would wrap around for a shorter key.
        if (key.size() < 4 || key.compare(key.size() - 4, 4, "JSON") != 0 || !it->is_string()) continue;
        const auto parsed = text::readJson(it->get_ref<const std::string &>());
        if (!parsed) continue;
        std::string written = canonicalBytes(*parsed);
        if (!written.empty()) *it = std::move(written);
    }
    return out;
}

// Compares the rows as written first, and only if they differ goes to the dearer comparison with
// the embedded JSON rewritten. Ignored keys are taken from copies and at the top level only.
bool RestoreRun::rowsEqual(const Json &a, const Json &b, const QStringList &ignoring) {
    Json left = a, right = b;
    for (const auto &key : ignoring) {
        if (left.is_object()) left.erase(key.toStdString());
        if (right.is_object()) right.erase(key.toStdString());
    }
    if (canonicalBytes(left) == canonicalBytes(right)) return true;
    return canonicalBytes(canonicalJSONFields(left)) == canonicalBytes(canonicalJSONFields(right));
}

// The first 4 bytes of the SHA-256, as 8 hex digits. loop builds the id of a kept copy from it, so
// a change to the bytes it covers would make a repeated restore add copies again.
QString RestoreRun::rowDigest(const Json &row) {
    const std::string bytes = canonicalBytes(row);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.first(4).toHex());
}

namespace {

// Keeps a failed query apart from an empty one; the caller decides what a failure means.
template <class T>
std::expected<bool, StoreError> anyWithId(const QString &id, store::ModelContext &ctx) {
    auto found = fetchByIds<T>(QStringList{id}, ctx);
    if (!found) return std::unexpected(found.error());
    return !found->empty();
}

}  // namespace

// The file's own index is asked first, as a parent there need not be stored yet. In a replace that
// settles it, because the stored parents do not survive. A merge also accepts a parent that is in
// the store.
bool RestoreRun::parentExists(BackupTable child, const QString &parentId) {
    const auto parentTable = parent(child);
    if (!parentTable) return true;
    if (const auto it = index.ids.find(*parentTable); it != index.ids.end() && it->second.contains(parentId)) return true;
    if (replace) return false;
    std::expected<bool, StoreError> found = false;
    switch (*parentTable) {
    case BackupTable::threads: found = anyWithId<store::ChatThread>(parentId, ctx); break;
    case BackupTable::autonomousRuns: found = anyWithId<store::AutonomousAgentRun>(parentId, ctx); break;
    case BackupTable::knowledgeBases: found = anyWithId<store::KnowledgeBase>(parentId, ctx); break;
    default: return false;
    }
    // A failed lookup counts as no parent, which makes the row an orphan.
    return found.value_or(false);
}

// ---- tool switch-off

namespace {
// The tool switch and the chosen MCP servers of an agent or chat: whether either was on, and
// unless activate, both switched off.
template <class T>
bool switchToolsOff(T &object, bool activate) {
    // An unset switch reads as off and stays unset. The result tells what was on before the
    // change, so it is the same with and without activation.
    bool tools = object.useTools().value_or(false);
    if (tools && !activate) object.setUseTools(false);
    if (const auto servers = object.enabledMCPServers(); servers && !servers->isEmpty()) {
        if (!activate) object.setEnabledMCPServers(QStringList{});
        tools = true;
    }
    return tools;
}
}  // namespace

// An agent counts once, even when it had both the switch on and servers chosen.
ActivationCounts prepareForRestore(store::AgentProfile &agent, bool activate) {
    const bool tools = switchToolsOff(agent, activate);
    ActivationCounts counts;
    counts.toolAgents = tools ? 1 : 0;
    return counts;
}

// Works on the text alone and leaves it to the caller to store the result. The count and
// namedServers tell what was found; text stays the input unless rewritten is set.
SwitchedOffConfig switchedOffDiscussionConfig(const std::optional<QString> &config) {
    SwitchedOffConfig out{config, 0, false, false};
    if (!config) return out;
    auto object = text::readJson(config->toStdString());
    if (!object || !object->is_object()) return out;
    if (auto entries = object->find("customProviderEntries"); entries != object->end() && entries->is_array() &&
                                                               std::all_of(entries->begin(), entries->end(),
                                                                           [](const Json &e) { return e.is_object(); })) {
        for (auto &entry : *entries) {
            const auto url = entry.find("baseURL");
            // An entry already at the switched-off address is passed over and not counted, so
            // running this on its own output changes nothing. Of two entries with one already off,
            // switchedOff is 1. An entry without an address gets one and counts.
            if (url != entry.end() && url->is_string() &&
                QString::fromStdString(url->get<std::string>()) == switchedOffAddress)
                continue;
            entry["baseURL"] = switchedOffAddress.toStdString();
            ++out.switchedOff;
        }
    }
    if (auto servers = object->find("enabledMCPServers"); servers != object->end() && servers->is_array() && !servers->empty()) {
        out.namedServers = true;
        *servers = Json::array();
    }
    // Nothing to switch off: the text goes back byte for byte, not reformatted.
    if (out.switchedOff == 0 && !out.namedServers) return out;
    const std::string written = RestoreRun::canonicalBytes(*object);
    if (written.empty()) return out;
    out.text = QString::fromStdString(written);
    out.rewritten = true;
    return out;
}

// The config is worked out even with activation, because the counts are needed either way; only
// the storing depends on it.
ActivationCounts prepareForRestore(store::ChatThread &thread, bool activate) {
    bool tools = switchToolsOff(thread, activate);
    const auto config = switchedOffDiscussionConfig(thread.discussionConfigJSON());
    if (config.namedServers) tools = true;
    if (!activate && config.rewritten) thread.setDiscussionConfigJSON(config.text);
    ActivationCounts counts;
    counts.chatProviderAddresses = config.switchedOff;
    counts.toolChats = tools ? 1 : 0;
    return counts;
}

// Called after a backup row was applied to a stored chat, with the values the chat had before. It
// gives the chat its own tool settings back, while the rest of the config comes from the backup.
void restoreToolSettings(store::ChatThread &thread, std::optional<bool> useTools, const std::optional<QStringList> &servers,
                         const std::optional<QString> &discussionConfigJSON) {
    thread.setUseTools(useTools);
    thread.setEnabledMCPServers(servers);
    const auto off = switchedOffDiscussionConfig(thread.discussionConfigJSON());
    // given is the chat's earlier config; restored is the backup's, with its providers and servers
    // already switched off.
    std::optional<Json> given, restored;
    if (discussionConfigJSON) given = text::readJson(discussionConfigJSON->toStdString());
    if (off.text) restored = text::readJson(off.text->toStdString());
    if (given && given->is_object() && restored && restored->is_object()) {
        // The chat's own entries take the place of the backup's; if it had none, the backup's
        // stay, switched off. Servers named only by the backup are dropped: with ["a"] here and
        // ["b"] in the file, ["a"] remains.
        if (given->contains("customProviderEntries")) (*restored)["customProviderEntries"] = (*given)["customProviderEntries"];
        if (given->contains("enabledMCPServers")) (*restored)["enabledMCPServers"] = (*given)["enabledMCPServers"];
        else restored->erase("enabledMCPServers");
        const std::string written = RestoreRun::canonicalBytes(*restored);
        thread.setDiscussionConfigJSON(written.empty() ? off.text : std::optional(QString::fromStdString(written)));
        return;
    }
    // Without two readable objects there is nothing to combine, so the backup's config is stored
    // switched off.
    thread.setDiscussionConfigJSON(off.text);
}

// The side with the later activity wins the whole chat, and a tie goes to this device. A chat
// created at 1000 whose last message in the file is at 5000 updates one last used here at 4000,
// but not one used at 5000.
ThreadDecision restoreDecision(store::ChatThread &local, const store::ChatThread &incoming, const Json &row, RestoreRun &run) {
    qint64 backupActivity = BackupRow::millis(incoming.createdAt());
    if (const auto it = run.index.threadLastMessageMs.find(local.id()); it != run.index.threadLastMessageMs.end())
        backupActivity = std::max(backupActivity, it->second);
    qint64 localActivity = BackupRow::millis(local.createdAt());
    for (const auto &message : local.allMessages()) localActivity = std::max(localActivity, BackupRow::millis(message->createdAt()));
    if (localActivity >= backupActivity) return ThreadDecision::localWins;
    // Has to come before the first setter: the stored chat is live and a preview must not alter
    // it.
    if (run.dryRun) return ThreadDecision::update;
    // Read before applyBackupRow overwrites them; restoreToolSettings needs the old values.
    const auto useTools = local.useTools();
    const auto servers = local.enabledMCPServers();
    const auto config = local.discussionConfigJSON();
    applyBackupRow(local, row);
    if (!run.activate) restoreToolSettings(local, useTools, servers, config);
    return ThreadDecision::update;
}

// Null for a row without a usable id, which loop counts as invalid. The thread is made with the
// few values its constructor needs, then the row is applied over it.
std::shared_ptr<store::ChatThread> threadFromBackupRow(const Json &row) {
    const auto id = BackupRow::identity(row);
    if (!id) return nullptr;
    const QString title = BackupRow::string(QStringLiteral("title"), row).value_or(QStringLiteral("Imported chat"));
    store::Date created{};
    // The bound also keeps the conversion in range: 8.64e15 ms times 1000 is 8.64e18 microseconds,
    // below the qint64 maximum of about 9.22e18. A missing, infinite or larger value leaves the
    // default date.
    if (const auto ms = BackupRow::doubleValue(QStringLiteral("createdAt"), row); ms && std::isfinite(*ms) && std::fabs(*ms) <= 8.64e15)
        created = store::Date(std::chrono::microseconds(qint64(std::llround(*ms * 1000.0))));
    auto thread = store::ChatThread::make(*id, title, created, store::ThreadMode::singleChat, std::nullopt);
    applyBackupRow(*thread, row);
    return thread;
}

// ---- the loop

namespace {

// loop tests only for localWins; any other value that gets that far leads to a kept copy. Chats,
// and memories with the same content, are settled earlier by their type.
enum class Conflict { update, localWins, keepBoth, memory, thread };

template <class T>
struct Params {
    // May return null, which makes the row invalid.
    std::function<std::shared_ptr<T>(const Json &)> decode;
    // Used on the stored and the incoming record alike, so both are compared in the same shape.
    // The parent's id is passed in for messages, whose row names their thread.
    std::function<Json(const T &, const QString &parentId)> row;
    QStringList ignored;
    std::function<ActivationCounts(T &, RestoreRun &)> prepare;  // empty: none
    Conflict conflict = Conflict::localWins;
    // Applied to a kept copy only, so the user can tell it from the original.
    std::function<void(T &)> rename;
    // The row field that names the parent; empty means that rows of this table cannot be orphans.
    std::optional<QString> parentKey;
    // Counts each added or copied record in run.reembed; updates are not counted.
    bool reembedOnAdd = false;
    // A stored record that is the incoming one though their rows differ; it is looked up in a
    // replace too (such records outlive its deletions).
    std::function<bool(const T &local, const T &incoming)> sameRecord;
};

// Where a message restored into a thread that was already stored takes its place: by
// (createdAt, id) among the live messages, not after newer ones.
void placeMessage(const std::shared_ptr<store::ChatMessage> &message, const std::shared_ptr<store::ChatThread> &thread) {
    message->setThread(thread);
    // An archived message is not in the live list, so there is no place to find.
    if (message->archivedBranchId()) return;
    auto live = thread->messages();
    const auto at = std::find(live.begin(), live.end(), message);
    if (at == live.end()) return;
    // Taken out and put back in order: with live messages at 10 and 30, a restored one at 20 goes
    // between them. Equal times are ordered by id.
    live.erase(at);
    const auto before = [&](const std::shared_ptr<store::ChatMessage> &m) {
        return m->createdAt() < message->createdAt() || (m->createdAt() == message->createdAt() && m->id() < message->id());
    };
    auto place = std::find_if_not(live.begin(), live.end(), before);
    if (place == live.end()) {
        live.push_back(message);
    } else {
        live.insert(place, message);
    }
    thread->setMessages(live);
}

// Works in three steps: sift the page into candidates, fetch the stored records for all of them at
// once, then decide one by one. The tally is a copy until the end, so a page that returns an error
// adds nothing to the run's tallies.
template <class T>
std::expected<void, StoreError> loop(BackupTable table, const std::vector<Json> &rows, RestoreRun &run, const Params<T> &p) {
    struct Candidate {
        // Points into rows, which must stay unchanged while the candidates are in use.
        const Json *row;
        QString id;
        std::shared_ptr<T> incoming;
        QString parentId;
    };
    TableTally tally = run.tally(table);
    auto &seen = run.seen[table];
    tally.incoming += qint64(rows.size());
    std::vector<Candidate> candidates;
    for (const auto &row : rows) {
        const auto id = BackupRow::identity(row);
        if (!id) {
            ++tally.invalid;
            continue;
        }
        auto object = p.decode(row);
        if (!object) {
            ++tally.invalid;
            continue;
        }
        // Tested after decoding, so an unreadable row does not use up its id and a readable one
        // later can still take it. The set belongs to the run, so repeats on other pages are
        // caught too.
        if (seen.contains(*id)) {
            ++tally.invalid;
            continue;
        }
        seen.insert(*id);
        QString parentId;
        if (p.parentKey) {
            // An orphan's id is already marked as seen, so a second row with that id counts as
            // invalid even if its parent exists.
            const auto parentValue = BackupRow::string(*p.parentKey, row);
            if (!parentValue || parentValue->isEmpty() || !run.parentExists(table, *parentValue)) {
                ++tally.orphans;
                continue;
            }
            parentId = *parentValue;
        }
        candidates.push_back({&row, *id, std::move(object), parentId});
    }

    std::unordered_map<QString, std::shared_ptr<T>> local;
    // A replace has no use for stored records, except in tables with sameRecord.
    if (!run.replace || p.sameRecord) {
        QStringList ids;
        for (const auto &c : candidates) ids << c.id;
        auto found = fetchByIds<T>(ids, run.ctx);
        if (!found) return std::unexpected(found.error());
        for (auto &object : *found) local.try_emplace(object->id(), object);
    }
    constexpr bool isMessage = std::is_same_v<T, store::ChatMessage>;
    if constexpr (isMessage) {
        // Chats found here stay in run.threads for later pages. One that is not found stays
        // absent, and its messages are counted as orphans below.
        QStringList missing;
        for (const auto &c : candidates)
            if (run.lacksThread(c.parentId) && !missing.contains(c.parentId)) missing << c.parentId;
        // A replace's dry run deleted nothing, yet none of the stored chats would be left.
        if (!missing.isEmpty() && !(run.dryRun && run.replace)) {
            auto threads = fetchByIds<store::ChatThread>(missing, run.ctx);
            if (!threads) return std::unexpected(threads.error());
            for (auto &t : *threads) run.threads.insert(t->id(), t);
        }
    }

    auto insert = [&](Candidate &c) -> bool {
        if constexpr (isMessage) {
            const auto thread = run.threads.value(c.parentId);
            // A message no chat shows and no export writes again is not stored.
            if (!thread) return false;
            if (!run.dryRun) {
                // A chat added by this run takes its messages as they come; one already stored
                // needs each put in its place by time.
                if (run.newThreads.contains(c.parentId)) c.incoming->setThread(thread);
                else placeMessage(c.incoming, thread);
                run.ctx.insert(c.incoming);
            }
        } else {
            if (!run.dryRun) run.ctx.insert(c.incoming);
            // A dry run knows the chats it would add too, or it counts their messages as orphans.
            if constexpr (std::is_same_v<T, store::ChatThread>) {
                run.threads.insert(c.id, c.incoming);
                run.newThreads.insert(c.id);
            }
        }
        return true;
    };

    for (auto &c : candidates) {
        const auto found = local.find(c.id);
        // Comes before the add branch, because in a replace that branch would insert a second
        // record under the same id.
        if (found != local.end() && p.sameRecord && p.sameRecord(*found->second, *c.incoming)) {
            ++tally.unchanged;
            continue;
        }
        if (found == local.end() || run.replace) {
            if constexpr (isMessage) {
                // parentExists may have accepted the chat because the file's index lists its id,
                // yet its row can still have been rejected. Only a chat known to the run can hold
                // the message.
                if (!run.threads.contains(c.parentId)) {
                    ++tally.orphans;
                    continue;
                }
            }
            // Must run before the insert, so that the record is stored in its switched-off state.
            if (p.prepare) run.activation.add(p.prepare(*c.incoming, run));
            if (p.reembedOnAdd) ++run.reembed;
            insert(c);
            ++tally.add;
            continue;
        }
        auto &object = found->second;
        QString localParent;
        if constexpr (isMessage) {
            if (const auto t = object->thread()) localParent = t->id();
        }
        const Json localRow = p.row(*object, localParent);
        // First compared as the file has it, before prepare changes anything.
        if (RestoreRun::rowsEqual(localRow, p.row(*c.incoming, c.parentId), p.ignored)) {
            ++tally.unchanged;
            continue;
        }
        ActivationCounts prepared;
        if (p.prepare) {
            prepared = p.prepare(*c.incoming, run);
            // Compared again once switched off. A server enabled in the file and stored disabled
            // by an earlier restore matches only now; without this check a second restore would
            // report a conflict.
            if (RestoreRun::rowsEqual(localRow, p.row(*c.incoming, c.parentId), p.ignored)) {
                ++tally.unchanged;
                continue;
            }
        }
        Conflict conflict = p.conflict;
        if constexpr (std::is_same_v<T, store::MemoryEntry>) {
            // The same content is one memory: the later updatedAt wins and a tie stays local.
            // Different content under one id keeps both.
            if (object->content() == c.incoming->content()) {
                if (c.incoming->updatedAt() > object->updatedAt()) {
                    if (!run.dryRun) mergeMemoryFromBackupRow(*c.row, *object);
                    ++tally.update;
                } else {
                    ++tally.localWins;
                }
                continue;
            }
            conflict = Conflict::keepBoth;
        }
        if constexpr (std::is_same_v<T, store::ChatThread>) {
            // Gets the raw row, which prepare did not touch, so restoreDecision has to take care
            // of the tool settings itself.
            if (restoreDecision(*object, *c.incoming, *c.row, run) == ThreadDecision::update) ++tally.update;
            else ++tally.localWins;
            continue;
        }
        if (conflict == Conflict::localWins) {
            ++tally.localWins;
            continue;
        }
        // Keep both: one row always gives the same copy id, so a second restore finds it.
        const QString copyId = c.id + QStringLiteral("~b") + RestoreRun::rowDigest(*c.row);
        // The id is the original's, "~b" and 8 digits taken from the file's row: "a1" becomes
        // "a1~b" and those digits. An existing copy is left alone, even if it was edited since.
        auto existing = fetchByIds<T>(QStringList{copyId}, run.ctx);
        if (!existing) return std::unexpected(existing.error());
        if (!existing->empty()) {
            ++tally.unchanged;
            continue;
        }
        if constexpr (isMessage) {
            if (!run.threads.contains(c.parentId)) {
                ++tally.orphans;
                continue;
            }
        }
        // Added only here, so records that turned out unchanged or lost to the local one are not
        // reported as brought back.
        run.activation.add(prepared);
        if (p.reembedOnAdd) ++run.reembed;
        if (!run.dryRun) {
            // The id has to change before the insert, as the original id belongs to the stored
            // record.
            c.incoming->setId(copyId);
            if (p.rename) p.rename(*c.incoming);
        }
        insert(c);
        ++tally.keepBoth;
    }
    run.tallies[table] = tally;
    return {};
}

// Fits the one-argument backupRow to Params::row for tables whose rows need no parent id.
template <class T>
Json plainRow(const T &object, const QString &) {
    return backupRow(object);
}

// Counts an enabled record with or without activation; the member pointer picks the counter. A
// record that was already off is not counted.
template <class T>
ActivationCounts switchOff(T &object, RestoreRun &run, qint64 ActivationCounts::*field) {
    ActivationCounts counts;
    if (object.isEnabled()) {
        counts.*field = 1;
        if (!run.activate) object.setIsEnabled(false);
    }
    return counts;
}

}  // namespace

// Tables that set no conflict rule get the default, where the stored record wins. An error from
// loop goes straight to the caller.
std::expected<void, StoreError> restoreBatch(BackupTable table, const std::vector<Json> &rows, RestoreRun &run) {
    using namespace store;
    const QString fromBackup = QStringLiteral(" (from backup)");
    switch (table) {
    case BackupTable::threads: {
        Params<ChatThread> p{threadFromBackupRow, plainRow<ChatThread>};
        p.prepare = [](ChatThread &t, RestoreRun &r) { return prepareForRestore(t, r.activate); };
        p.conflict = Conflict::thread;
        return loop(table, rows, run, p);
    }
    case BackupTable::messages: {
        Params<ChatMessage> p{messageFromBackupRow, [](const ChatMessage &m, const QString &thread) { return backupRow(m, thread); }};
        // Two messages that differ under one id are both kept; the copy gets a new id but no new
        // text.
        p.conflict = Conflict::keepBoth;
        p.parentKey = QStringLiteral("threadId");
        return loop(table, rows, run, p);
    }
    case BackupTable::agents: {
        Params<AgentProfile> p{agentFromBackupRow, plainRow<AgentProfile>};
        p.prepare = [](AgentProfile &a, RestoreRun &r) { return prepareForRestore(a, r.activate); };
        p.conflict = Conflict::keepBoth;
        p.rename = [fromBackup](AgentProfile &a) { a.setName(a.name() + fromBackup); };
        return loop(table, rows, run, p);
    }
    case BackupTable::customProviders: {
        Params<CustomProvider> p{customProviderFromBackupRow, plainRow<CustomProvider>};
        p.prepare = [](CustomProvider &c, RestoreRun &r) {
            // Runs first, so without activation the provider is already off and the address check
            // below does not count it. movedProviders therefore counts only those that activation
            // would have left on.
            auto counts = switchOff(c, r, &ActivationCounts::customProviders);
            // A provider taking the id of one of this device's under another address would
            // send the key stored for that id there: it stays off even with activation.
            if (const auto it = r.localProviderAddresses.find(c.id());
                it != r.localProviderAddresses.end() && it->second != c.baseURL() && c.isEnabled()) {
                c.setIsEnabled(false);
                ++r.movedProviders;
            }
            return counts;
        };
        return loop(table, rows, run, p);
    }
    case BackupTable::mcpServers: {
        Params<MCPServerConfig> p{mcpServerFromBackupRow,
                                  [](const MCPServerConfig &s, const QString &) { return backupRow(s, QStringList{}); }};
        p.prepare = [](MCPServerConfig &s, RestoreRun &r) { return switchOff(s, r, &ActivationCounts::mcpServers); };
        return loop(table, rows, run, p);
    }
    case BackupTable::memories: {
        Params<MemoryEntry> p{memoryFromBackupRow, plainRow<MemoryEntry>};
        // A difference in this field alone is no conflict.
        p.ignored = {QStringLiteral("embeddingProvider")};
        p.conflict = Conflict::memory;
        p.reembedOnAdd = true;
        return loop(table, rows, run, p);
    }
    case BackupTable::knowledgeBases: return loop(table, rows, run, Params<KnowledgeBase>{knowledgeBaseFromBackupRow, plainRow<KnowledgeBase>});
    case BackupTable::knowledgeChunks: {
        Params<KnowledgeChunk> p{chunkFromBackupRow, plainRow<KnowledgeChunk>};
        // A chunk whose knowledge base is neither in the file nor, in a merge, in the store is
        // left out as an orphan.
        p.parentKey = QStringLiteral("knowledgeBaseId");
        p.reembedOnAdd = true;
        return loop(table, rows, run, p);
    }
    case BackupTable::personas: {
        Params<Persona> p{personaFromBackupRow, plainRow<Persona>};
        p.conflict = Conflict::keepBoth;
        p.rename = [fromBackup](Persona &x) {
            x.setName(x.name() + fromBackup);
            // The copy becomes an ordinary persona, so the built-in one stays the only one of its
            // kind.
            x.setIsBuiltIn(false);
        };
        // Every install makes the built-in personas under the same ids when it first starts.
        p.sameRecord = [](const Persona &local, const Persona &incoming) {
            // The creation date differs between installs and is ignored. A built-in persona that
            // differs in anything else is not the same record and goes on to the usual handling.
            return local.isBuiltIn() && RestoreRun::rowsEqual(backupRow(local), backupRow(incoming), {QStringLiteral("createdAt")});
        };
        return loop(table, rows, run, p);
    }
    case BackupTable::prompts: {
        Params<SavedPrompt> p{promptFromBackupRow, plainRow<SavedPrompt>};
        p.conflict = Conflict::keepBoth;
        p.rename = [fromBackup](SavedPrompt &x) { x.setTitle(x.title() + fromBackup); };
        return loop(table, rows, run, p);
    }
    case BackupTable::standingAgents: {
        Params<StandingAgent> p{standingAgentFromBackupRow, plainRow<StandingAgent>};
        p.prepare = [](StandingAgent &s, RestoreRun &r) { return switchOff(s, r, &ActivationCounts::standingAgents); };
        return loop(table, rows, run, p);
    }
    case BackupTable::autonomousRuns: return loop(table, rows, run, Params<AutonomousAgentRun>{runFromBackupRow, plainRow<AutonomousAgentRun>});
    case BackupTable::autonomousSteps: {
        Params<AutonomousAgentStep> p{stepFromBackupRow, plainRow<AutonomousAgentStep>};
        // Steps need their run in the same way as messages need their chat.
        p.parentKey = QStringLiteral("runId");
        return loop(table, rows, run, p);
    }
    case BackupTable::images:
        return loop(table, rows, run,
                    Params<GeneratedImageRecord>{imageFromBackupRow, [](const GeneratedImageRecord &i, const QString &) {
                                                     return backupRow(i, false);
                                                 }});
    // Meetings do not live in this store; restoreMeetingPage handles their pages, so nothing is
    // done or tallied here.
    case BackupTable::meetings: break;
    }
    return {};
}

}  // namespace pellix::backup
