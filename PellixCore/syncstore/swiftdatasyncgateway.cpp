/*
 * Reads and writes the app's chats, messages, agents, personas, prompts, memories, knowledge bases
 * and settings as sync rows. Each public call is queued to one thread of its own, where a Worker
 * does the work, and its result comes back through a channel. The Worker shares one store context
 * among its operations, and within a batch holds their writes in one transaction that is committed
 * at the end or after a short time. After each operation it settles, so a refused save cannot leak
 * into the next. The last functions are plain defaults for other gateways.
 */
#include "syncstore/swiftdatasyncgateway.h"

#include "async/asyncchannel.h"
#include "async/executor.h"
#include "backup/backuprow.h"
#include "backup/tablerows.h"
#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/heldwrite.h"
#include "store/knowledgebase.h"
#include "store/memoryentry.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/naturalorder.h"
#include "store/ownedwork.h"
#include "store/persona.h"
#include "store/savedprompt.h"
#include "syncstore/syncedsettings.h"
#include "text/textutil.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace pellix::syncstore {

using sync::SyncType;
using text::SyncJSON;
namespace Read = SyncRowRead;

namespace {

// Cuts the label of a message or memory, whose content can be long; titles and names are used
// whole as labels.
constexpr int labelLength = 60;

// How long a batch's writes stay held before they are committed anyway: the interface's own
// saves wait for the write lock meanwhile, and each commit costs a sync to disk (a pulled page
// of 200 records takes about 150 ms).
constexpr int maxHoldMs = 250;

store::Date dateFromMillis(qint64 ms) { return store::fromMicroseconds(ms * 1000); }

SyncJSON str(const QString &s) { return SyncJSON::string(s.toStdString()); }

}  // namespace

// Holds the state and does the work of the gateway. Apart from settings and fault, which the lock
// guards, its members have no lock of their own and must be used on the gateway's thread, where
// operations run one after another.
struct SwiftDataSyncGateway::Worker {
    std::shared_ptr<store::ModelContainer> container;
    // An idle connection held for the gateway's life: every operation's context opens its own,
    // and when the last connection to the file closes, SQLite folds the log into the file and
    // removes it, two more syncs to disk for every write and a new log at the next.
    std::unique_ptr<SQLite::Database> keepOpen;
    mutable std::mutex lock;  // guards settings and fault, which the owner may replace
    std::shared_ptr<SyncedSettingsStoring> settings;
    FetchFault fault;

    // Where the last page of each type ended, so the next page continues after that row
    // instead of walking past every earlier one.
    struct Cursor {
        // Starts at -1, which no page asks for, so a fresh or cleared cursor does not match.
        qint64 nextOffset = -1;
        // Sort key of the last entity fetched, which is the point the next page starts after.
        store::SortKey after;
    };
    // Kept by pageOf for the types it pages. Messages have their own scan below, and settings are
    // listed anew for each page.
    std::map<SyncType, Cursor> cursors;

    // The order of one scan of the messages, read once when it starts (offset 0, or an offset
    // that does not continue it): the file has no index in that order, so sorting the table
    // for every page would cost the whole table each time. Pages then read their rows by key.
    struct MessageScan {
        // The scan's own reading context: its reads are column reads of saved rows, which make
        // no objects and hold no transaction between pages, so each still sees what the store
        // holds as saved; a new connection for every page would cost more than the page.
        std::unique_ptr<store::ModelContext> reader;
        // The offset that continues this scan; any other one starts a new scan.
        qint64 nextOffset = -1;
        // Keys alone are kept, not contents, so a scan of many messages stays small in memory.
        std::vector<qint64> pks;                        // every message, in page order
        std::unordered_map<qint64, QString> threadIds;  // by the thread's pk
    };
    MessageScan messageScan;

    // Returns a copy of the pointer taken under the lock, so the settings object stays alive for
    // the caller even if setSettings replaces it meanwhile.
    std::shared_ptr<SyncedSettingsStoring> currentSettings() const {
        std::lock_guard guard(lock);
        return settings;
    }

    // Asks the fault hook for an error for this entity name; none means carry on. The hook runs
    // with the lock held, so it must not call back into setFetchFault, setSettings or anything
    // else that takes this mutex.
    std::optional<QString> injected(const QString &entity) const {
        std::lock_guard guard(lock);
        return fault ? fault(entity) : std::nullopt;
    }

    // Opens a new context, and with it a connection, turning a failure into the gateway's own
    // error type.
    std::expected<std::unique_ptr<store::ModelContext>, SyncGatewayError> context() {
        auto made = container->makeContext();
        if (!made) return std::unexpected(SyncGatewayError{made.error().message()});
        return std::move(*made);
    }

    // One context, and so one connection, for every operation but the message scan's reads: a
    // new connection syncs the log at its first commit and the folder with it. Between
    // operations it holds no object (they are held weakly) and no pending change (settle).
    std::unique_ptr<store::ModelContext> shared;
    QObject *inbox = nullptr;  // on the gateway's thread, for the hold's timer

    // A batch holds its writes in one transaction of the shared context until endBatch, or
    // until they have been held for maxHoldMs. A commit that failed lost the writes held since
    // the last one: the batch writes nothing more and reports it at its end.
    bool batch = false;
    // Numbers the holds: raised when one begins and again when it is flushed. A timer or a saved
    // row that remembers an older number can tell that its hold is over.
    quint64 holdGeneration = 0;
    // Started when a hold begins; settle compares it with maxHoldMs.
    QElapsedTimer heldFor;
    // The error of a commit that failed during the batch, kept until the batch ends or another
    // begins.
    std::optional<SyncGatewayError> lost;

    // The shared context, in the batch's held write when it is for writing.
    std::expected<store::ModelContext *, SyncGatewayError> sharedContext(bool forWriting) {
        // After a lost commit, reads fail as well as writes until the batch is over, so nothing is
        // built on rows that were rolled back.
        if (batch && lost) return std::unexpected(*lost);
        // Made at the first use, and again after settle has dropped a context with refused
        // changes.
        if (!shared) {
            auto made = context();
            if (!made) return std::unexpected(made.error());
            shared = std::move(*made);
        }
        // The transaction begins at the batch's first write. Reads before it take no write lock,
        // and outside a batch no hold is begun at all.
        if (forWriting && batch && !store::HeldWrite::holds(*shared)) {
            auto begun = store::HeldWrite::begin(*shared);
            if (!begun) return std::unexpected(SyncGatewayError{begun.error().message()});
            heldFor.start();
            const quint64 generation = ++holdGeneration;
            // The timer runs on the inbox's thread between operations. If this hold is number 1
            // and is flushed early, the number becomes 2 and the next hold is 3, so this timer
            // finds a mismatch and leaves the newer hold alone.
            QTimer::singleShot(maxHoldMs, inbox, [this, generation] {
                if (holdGeneration == generation) flush();
            });
        }
        return shared.get();
    }

    // Commits the held write if there is one, and does nothing otherwise. A failure is not
    // returned but kept in lost, because flush is also run by the timer, where no caller is
    // waiting.
    void flush() {
        if (!shared || !store::HeldWrite::holds(*shared)) return;
        // Raised before the commit, so rows saved under this hold stop counting as still held
        // whether or not the commit succeeds.
        ++holdGeneration;
        auto committed = store::HeldWrite::commit(*shared);  // a failed one is rolled back
        if (!committed) lost = SyncGatewayError{committed.error().message()};
    }

    // After every operation. A save the store refused leaves its changes pending in the
    // context, and they must not ride along with a later save: what the held write saved
    // before is committed and the context dropped with the rest.
    void settle() {
        // Without a context there is neither a pending change nor a hold to deal with.
        if (!shared) return;
        // Changes still pending here come from a save that failed. The flush commits just what
        // earlier saves put into the held write; the reset then throws the pending ones away, and
        // the next operation opens a new context.
        if (shared->hasChanges()) {
            flush();
            shared.reset();
            lookedUp.clear();  // they were the dropped context's
            return;
        }
        // The timer cannot fire while a long operation such as applyAll occupies the thread, so
        // the age of the hold is also checked here, between its steps.
        if (batch && store::HeldWrite::holds(*shared) && heldFor.elapsed() >= maxHoldMs) flush();
    }

    void beginBatch() {
        // If an earlier batch was left open, its writes are committed first. An error from that
        // commit is dropped by the reset below and does not fall on the new batch.
        flush();
        batch = true;
        lost.reset();
    }

    // Commits what is still held and reports a commit lost at any time during the batch, not just
    // this last one. The context stays open for later operations.
    std::expected<void, SyncGatewayError> endBatch() {
        flush();
        batch = false;
        // Taking the error out as it is reported means it is reported once and does not block what
        // comes after.
        if (auto failed = std::exchange(lost, std::nullopt)) return std::unexpected(*failed);
        return {};
    }

    // Entities of the shared context looked up ahead for a run of applies, each answering the
    // first lookup of its id (found, or null for none); later lookups fetch again, since that
    // one may have made it.
    std::map<std::pair<QString, QString>, std::shared_ptr<store::PersistentModel>> lookedUp;

    // The entity with that id, none when there is none; a failing fetch is reported.
    template <class T>
    std::expected<std::shared_ptr<T>, SyncGatewayError> fetchEntityChecked(store::ModelContext &ctx, const QString &id) {
        // The fault comes before the looked-up entities, so an injected failure reaches lookups
        // that would not have touched the store.
        if (auto e = injected(T::description().name)) return std::unexpected(SyncGatewayError{*e});
        // Entities belong to the context that fetched them, so an answer found ahead is used for
        // the shared context alone. Extracting it makes it serve once: if two rows of a run carry
        // the same new id, the first gets null and inserts the entity, and the second fetches and
        // finds it.
        if (!lookedUp.empty() && &ctx == shared.get()) {
            if (auto ahead = lookedUp.extract(std::pair(T::description().name, id)))
                return std::static_pointer_cast<T>(std::move(ahead.mapped()));
        }
        store::FetchDescriptor<T> d(store::Predicate::equal(QStringLiteral("id"), id));
        auto rows = ctx.fetch(d);
        if (!rows) return std::unexpected(SyncGatewayError{rows.error().message()});
        // Absence is a null pointer inside a good result, kept apart from the error of a failed
        // fetch. Callers must test both.
        if (rows->empty()) return std::shared_ptr<T>();
        return rows->front();
    }

    // Rows ------------------------------------------------------------------------------

    static SyncLocalRow threadRow(const store::ChatThread &t) {
        // The backup row cut down to the fields that sync, so a new field in backups does not
        // travel until it is among the synced keys. The other row functions work the same way.
        SyncRow row = SyncLocalRow::syncedFields(backup::backupRow(t), SyncLocalRow::syncedKeys(SyncType::thread));
        // Written after the cut, so the row carries a true or false for it whatever the backup row
        // held.
        row["isPinned"] = SyncJSON::boolean(t.isPinned());
        return SyncLocalRow{t.id(), std::move(row), t.title(), std::nullopt, false, std::nullopt};
    }

    // Makes the row of a message from its object; messageColumnsRow makes the same row from raw
    // columns. A change to one has to be made to the other, or a page and a single read would
    // differ for the same message.
    static SyncLocalRow messageRow(const store::ChatMessage &m) {
        const auto thread = m.thread();
        const QString threadId = thread ? thread->id() : QString();
        SyncRow row = SyncLocalRow::syncedFields(backup::backupRow(m, threadId), SyncLocalRow::syncedKeys(SyncType::message));
        // Adds how many attachments there are when the JSON is an array with something in it. An
        // array of two gives 2; an empty array, or text that does not parse, adds no field.
        if (const auto attachments = m.attachmentsJSON()) {
            auto parsed = SyncJSON::parse(*attachments);
            if (parsed && parsed->arrayValue() && !parsed->arrayValue()->empty())
                row["attachmentCount"] = SyncJSON::integer(std::int64_t(parsed->arrayValue()->size()));
        }
        return SyncLocalRow{m.id(), std::move(row), text::graphemePrefix(m.content(), labelLength),
                            thread ? std::optional<QString>(threadId) : std::nullopt, false, m.compactionJSON()};
    }

    // Expects a persona that is not built in; page filters those out in its query and withEntity
    // before calling this.
    static SyncLocalRow personaRow(const store::Persona &p) {
        SyncRow row = SyncLocalRow::syncedFields(backup::backupRow(p), SyncLocalRow::syncedKeys(SyncType::persona));
        row["isBuiltIn"] = SyncJSON::boolean(false);
        return SyncLocalRow{p.id(), std::move(row), p.name(), std::nullopt, false, std::nullopt};
    }

    static SyncLocalRow memoryRow(const store::MemoryEntry &e) {
        SyncRow row = SyncLocalRow::syncedFields(backup::backupRow(e), SyncLocalRow::syncedKeys(SyncType::memory));
        // Replaces whatever provider the entry has. The embedding stays with this device's entry:
        // applyIn takes no embedding or provider from a row.
        row["embeddingProvider"] = SyncJSON::string("");
        // The importance is a float in the store, so its number is made by floatValue, replacing
        // the one the backup row gave.
        row["importance"] = SyncLocalRow::floatValue(e.importance());
        return SyncLocalRow{e.id(), std::move(row), text::graphemePrefix(e.content(), labelLength), std::nullopt, false,
                            std::nullopt};
    }

    static SyncLocalRow agentRow(const store::AgentProfile &a) {
        return SyncLocalRow{a.id(), SyncLocalRow::syncedFields(backup::backupRow(a), SyncLocalRow::syncedKeys(SyncType::agent)),
                            a.name(), std::nullopt, false, std::nullopt};
    }

    static SyncLocalRow promptRow(const store::SavedPrompt &p) {
        return SyncLocalRow{p.id(), SyncLocalRow::syncedFields(backup::backupRow(p), SyncLocalRow::syncedKeys(SyncType::prompt)),
                            p.title(), std::nullopt, false, std::nullopt};
    }

    static SyncLocalRow knowledgeRow(const store::KnowledgeBase &k) {
        return SyncLocalRow{k.id(), SyncLocalRow::syncedFields(backup::backupRow(k), SyncLocalRow::syncedKeys(SyncType::kbMeta)),
                            k.name(), std::nullopt, false, std::nullopt};
    }

    // None when the settings hold no value for the key, so unset settings are left out of pages.
    // The flag in the result is true when the value equals the key's default.
    std::optional<SyncLocalRow> settingRow(const QString &key) const {
        const auto value = currentSettings()->read(key);
        if (!value) return std::nullopt;
        SyncRow row{{"key", str(key)}, {"value", str(*value)}};
        const auto fallback = sync::SyncedSettingKeys::defaultValue(key);
        return SyncLocalRow{key, std::move(row), key, std::nullopt, fallback && *fallback == *value, std::nullopt};
    }

    // Reading ---------------------------------------------------------------------------

    template <class T, class RowOf>
    std::expected<SyncLocalPage, SyncGatewayError> pageOf(SyncType type, int offset, int limit, RowOf rowOf,
                                                          std::optional<store::Predicate> predicate = {}) {
        // Fetches one page of a type in order of id. Given the offset the last page ended at, it
        // goes on after that page's last key, which costs no walk over earlier rows and is not
        // shifted by their deletion. Another offset above 0 makes the store skip that many rows.
        if (auto e = injected(T::description().name)) return std::unexpected(SyncGatewayError{*e});
        auto ctx = sharedContext(false);
        if (!ctx) return std::unexpected(ctx.error());
        store::FetchDescriptor<T> d;
        d.predicate = std::move(predicate);
        d.sortBy = {store::SortDescriptor{QStringLiteral("id"), true, true}};
        d.fetchLimit = std::max(limit, 0);
        auto &cursor = cursors[type];
        if (offset > 0 && cursor.nextOffset == offset)
            d.after = cursor.after;
        else if (offset > 0)
            d.fetchOffset = offset;
        auto rows = (*ctx)->fetch(d);
        if (!rows) {
            // Forgets the place after a failure, so a retry at the same offset counts its way
            // there instead of relying on the old key.
            cursor = {};
            return std::unexpected(SyncGatewayError{rows.error().message()});
        }
        SyncLocalPage out;
        out.rows.reserve(rows->size());
        for (const auto &entity : *rows)
            if (auto r = rowOf(*entity)) out.rows.push_back(std::move(*r));
        // Counts entities fetched, not rows made, because offsets are positions in the fetched
        // order. With 450 entities and a limit of 200 the pages return next as 200, 400 and 450.
        out.next = std::max(offset, 0) + int(rows->size());
        // A short page is the last. When the count is an exact multiple of the limit, one more
        // page is needed, which comes back empty and ends the listing.
        out.end = int(rows->size()) < limit;
        if (rows->empty()) {
            cursor = {};
        } else {
            cursor.nextOffset = out.next;
            // Taken from the last entity even if it gave no row, so the next page does not start
            // with it again.
            cursor.after = store::sortKeyOf(*rows->back(), d.sortBy);
        }
        return out;
    }

    // Picks the entity and row function for the type. Messages and settings go their own ways.
    std::expected<SyncLocalPage, SyncGatewayError> page(SyncType type, int offset, int limit) {
        // Wraps a row function so that it returns an optional, the form pageOf expects.
        auto some = [](auto f) { return [f](const auto &e) -> std::optional<SyncLocalRow> { return f(e); }; };
        switch (type) {
        case SyncType::thread: return pageOf<store::ChatThread>(type, offset, limit, some(threadRow));
        case SyncType::agent: return pageOf<store::AgentProfile>(type, offset, limit, some(agentRow));
        // Built-in personas are left out by the query and not afterwards, so they take up no
        // places in the offsets.
        case SyncType::persona:
            return pageOf<store::Persona>(type, offset, limit, some(personaRow),
                                          store::Predicate::equal(QStringLiteral("isBuiltIn"), qint64(0)));
        case SyncType::prompt: return pageOf<store::SavedPrompt>(type, offset, limit, some(promptRow));
        case SyncType::memory: return pageOf<store::MemoryEntry>(type, offset, limit, some(memoryRow));
        case SyncType::kbMeta: return pageOf<store::KnowledgeBase>(type, offset, limit, some(knowledgeRow));
        case SyncType::message: return messagePage(offset, limit);
        // The rows are rebuilt for each page from sorted keys, so the order holds from page to
        // page, and offsets count just the settings that have a value.
        case SyncType::setting: {
            auto keys = sync::SyncedSettingKeys::all();
            std::sort(keys.begin(), keys.end());
            std::vector<SyncLocalRow> rows;
            for (const auto &key : keys)
                if (auto r = settingRow(key)) rows.push_back(std::move(*r));
            SyncLocalPage out;
            size_t i = size_t(std::max(offset, 0));
            // With 5 rows, offset 3 and limit 10 this takes rows 3 and 4, next becomes 5 and end
            // is true.
            for (; i < rows.size() && int(out.rows.size()) < limit; ++i) out.rows.push_back(rows[i]);
            out.next = int(i);
            out.end = i >= rows.size();
            return out;
        }
        }
        return SyncLocalPage{};
    }

    // The columns messageRow reads, in the order messageColumnsRow takes them.
    static const QStringList &messageColumns() {
        // The position of a name here is the column number used in messageColumnsRow, from 0 for
        // id to 16 for compactionJSON. New columns belong at the end, with that function changed
        // to match.
        static const QStringList columns{
            QStringLiteral("id"),          QStringLiteral("roleRaw"),          QStringLiteral("content"),
            QStringLiteral("createdAt"),   QStringLiteral("providerType"),     QStringLiteral("providerModel"),
            QStringLiteral("providerRequestId"), QStringLiteral("agentName"),  QStringLiteral("promptTokens"),
            QStringLiteral("completionTokens"),  QStringLiteral("totalTokens"), QStringLiteral("attachmentsJSON"),
            QStringLiteral("isBookmarked"), QStringLiteral("branchId"),        QStringLiteral("branchIndex"),
            QStringLiteral("thinkingContent"), QStringLiteral("compactionJSON")};
        return columns;
    }

    // messageRow of the stored columns, decoded as the entity decodes them, without the object.
    static SyncLocalRow messageColumnsRow(const store::RawRow &raw, const QString &threadId) {
        using store::StoreCodec;
        auto text = [&](int c) { return StoreCodec<QString>::decode(raw.value(c)); };
        auto optText = [&](int c) { return StoreCodec<std::optional<QString>>::decode(raw.value(c)); };
        SyncRow row;
        // Optional columns that are null leave their key out of the row, rather than putting in an
        // empty value.
        auto putText = [&](const char *key, int c) {
            if (auto v = optText(c)) row[key] = str(*v);
        };
        auto putInteger = [&](const char *key, int c) {
            if (auto v = StoreCodec<std::optional<qint64>>::decode(raw.value(c))) row[key] = SyncJSON::integer(*v);
        };
        const QString id = text(0);
        const QString content = text(2);
        row["id"] = str(id);
        row["threadId"] = str(threadId);
        row["roleRaw"] = str(text(1));
        row["content"] = str(content);
        // Stored dates are turned back into milliseconds, the unit rows use.
        row["createdAt"] = SyncJSON::integer(backup::BackupRow::millis(StoreCodec<store::Date>::decode(raw.value(3))));
        putText("providerType", 4);
        putText("providerModel", 5);
        putText("providerRequestId", 6);
        putText("agentName", 7);
        putInteger("promptTokens", 8);
        putInteger("completionTokens", 9);
        putInteger("totalTokens", 10);
        // Must count attachments by the same rule as messageRow.
        if (const auto attachments = optText(11)) {
            auto parsed = SyncJSON::parse(*attachments);
            if (parsed && parsed->arrayValue() && !parsed->arrayValue()->empty())
                row["attachmentCount"] = SyncJSON::integer(std::int64_t(parsed->arrayValue()->size()));
        }
        row["isBookmarked"] = SyncJSON::boolean(StoreCodec<bool>::decode(raw.value(12)));
        putText("branchId", 13);
        putInteger("branchIndex", 14);
        putText("thinkingContent", 15);
        return SyncLocalRow{id, std::move(row), text::graphemePrefix(content, labelLength), threadId, false, optText(16)};
    }

    // Reads the id of each thread by its primary key, since a message's raw thread column holds
    // just that key. The map is cleared first, so a failure leaves it incomplete, and callers then
    // drop the whole scan.
    std::expected<void, SyncGatewayError> readThreadIds(store::ModelContext &ctx) {
        messageScan.threadIds.clear();
        auto read = ctx.readRawColumns(store::ChatThread::description(), std::nullopt, {QStringLiteral("id")},
                                       [&](qint64 pk, const store::RawRow &raw) {
                                           messageScan.threadIds.emplace(pk, raw.text(0).toString());
                                       });
        if (!read) return std::unexpected(SyncGatewayError{read.error().message()});
        return {};
    }

    // Fixes the order of a scan by reading the id and key of each message. It appends to the lists
    // in messageScan, so the caller has to reset that first.
    std::expected<void, SyncGatewayError> startMessageScan(store::ModelContext &ctx) {
        struct Entry {
            QString id;
            qint64 pk;
        };
        std::vector<Entry> all;
        auto read = ctx.readRawColumns(store::ChatMessage::description(), std::nullopt, {QStringLiteral("id")},
                                       [&](qint64 pk, const store::RawRow &raw) { all.push_back({raw.text(0).toString(), pk}); });
        if (!read) return std::unexpected(SyncGatewayError{read.error().message()});
        // Sorts ids in natural order; equal ids fall back on the primary key, so the order is the
        // same each time the same rows are sorted.
        std::sort(all.begin(), all.end(), [](const Entry &a, const Entry &b) {
            const int c = store::naturalCompare(a.id, b.id);
            return c != 0 ? c < 0 : a.pk < b.pk;
        });
        messageScan.pks.reserve(all.size());
        for (const auto &e : all) messageScan.pks.push_back(e.pk);
        return readThreadIds(ctx);
    }

    // The page of messages at offset of the scan's order. A message deleted since the scan
    // began gives no row, nor one of no chat; one made since waits for the next scan. Offsets
    // count the listed messages, with or without a row.
    std::expected<SyncLocalPage, SyncGatewayError> messagePage(int offset, int limit) {
        // Serves a page in three steps: make sure a scan fits the offset, read the page's rows by
        // key, and put them in scan order. Each failure drops the scan, so the next call starts
        // from a fresh one.
        if (auto e = injected(store::ChatMessage::description().name)) return std::unexpected(SyncGatewayError{*e});
        offset = std::max(offset, 0);
        // A page of no size says nothing about the end, so end stays false and the offset does not
        // move.
        if (limit <= 0) return SyncLocalPage{{}, offset, false};
        // An offset that does not continue the scan gets a newly sorted one and is taken as a
        // position in that new order.
        if (offset == 0 || messageScan.nextOffset != offset || !messageScan.reader) {
            messageScan = {};
            auto made = context();
            if (!made) return std::unexpected(made.error());
            if (auto started = startMessageScan(**made); !started) {
                messageScan = {};
                return std::unexpected(started.error());
            }
            // The context joins the scan when its lists are complete, so a scan with a reader is
            // one that can be paged.
            messageScan.reader = std::move(*made);
        }
        auto *ctx = &messageScan.reader;
        // Both ends are held within the list. With 450 messages, offset 400 and limit 200 the
        // range is 400 to 450, next is 450 and end is true.
        const size_t from = std::min(size_t(offset), messageScan.pks.size());
        const size_t to = std::min(from + size_t(limit), messageScan.pks.size());
        // Nothing is left at this offset: the scan's lists and its connection are let go, and next
        // is the size of the list.
        if (from == to) {
            messageScan = {};
            return SyncLocalPage{{}, int(from), true};
        }
        std::vector<store::StoreValue> keys;
        // Rows read by a set of keys need not come back in the order of the keys. The map gives
        // each its place on the page: for a page from 400, the message at 401 goes to slot 1.
        std::unordered_map<qint64, size_t> slotOf;
        for (size_t i = from; i < to; ++i) {
            keys.emplace_back(messageScan.pks[i]);
            slotOf.emplace(messageScan.pks[i], i - from);
        }
        QStringList columns = messageColumns();
        // Added behind the columns messageColumnsRow counts on, so its numbers stay right and the
        // thread's key is column 17.
        columns << QStringLiteral("thread");
        const int threadColumn = int(columns.size()) - 1;
        // A slot that stays empty, for a message that was deleted or has no thread, is skipped
        // when the page is put together.
        std::vector<std::optional<SyncLocalRow>> slots(to - from);
        std::vector<std::pair<qint64, size_t>> unknownThread;
        auto read = (*ctx)->readRawColumns(
            store::ChatMessage::description(), store::Predicate::in(QStringLiteral("pk"), std::move(keys)), columns,
            [&](qint64 pk, const store::RawRow &raw) {
                if (raw.isNull(threadColumn)) return;  // a message without a thread gives no row
                const auto slot = slotOf.find(pk);
                if (slot == slotOf.end()) return;
                const auto thread = messageScan.threadIds.find(raw.int64(threadColumn));
                // The thread is not in the scan's map, so the message is set aside until the map
                // has been read again.
                if (thread == messageScan.threadIds.end()) {
                    unknownThread.emplace_back(pk, slot->second);
                    return;
                }
                slots[slot->second] = messageColumnsRow(raw, thread->second);
            });
        if (!read) {
            messageScan = {};
            return std::unexpected(SyncGatewayError{read.error().message()});
        }
        if (!unknownThread.empty()) {
            // Moved to a thread made since the scan began: read those rows again by key.
            if (auto threads = readThreadIds(**ctx); !threads) {
                messageScan = {};
                return std::unexpected(threads.error());
            }
            std::vector<store::StoreValue> again;
            for (const auto &[pk, slot] : unknownThread) again.emplace_back(pk);
            // Reads the messages again too, not just the thread ids, because a message may have
            // moved or lost its thread since the first read. One whose thread is still unknown
            // gives no row.
            auto reread = (*ctx)->readRawColumns(
                store::ChatMessage::description(), store::Predicate::in(QStringLiteral("pk"), std::move(again)), columns,
                [&](qint64 pk, const store::RawRow &raw) {
                    if (raw.isNull(threadColumn)) return;
                    const auto thread = messageScan.threadIds.find(raw.int64(threadColumn));
                    if (thread != messageScan.threadIds.end()) slots[slotOf.at(pk)] = messageColumnsRow(raw, thread->second);
                });
            if (!reread) {
                messageScan = {};
                return std::unexpected(SyncGatewayError{reread.error().message()});
            }
        }
        // Advances by keys listed, with or without a row, to match the offsets handed out. The
        // scan stays in memory after its last page until a later page call replaces or drops it.
        messageScan.nextOffset = qint64(to);
        SyncLocalPage out{{}, int(to), to == messageScan.pks.size()};
        out.rows.reserve(slots.size());
        for (auto &slot : slots)
            if (slot) out.rows.push_back(std::move(*slot));
        return out;
    }

    // Calls f.operator()<Entity>(rowOf) for the entity type of a record type that has one;
    // rowOf answers the entity's local row, none for one that does not sync.
    template <class F>
    static auto withEntity(SyncType type, F &&f) {
        using R = std::optional<SyncLocalRow>;
        // The two lambdas, the one passed in and the row function, are tied to the entity here, so
        // callers are written once for all types. Callers must deal with settings first: a setting
        // has no entity and would fall through to the message branch below.
        switch (type) {
        case SyncType::thread: return f.template operator()<store::ChatThread>([](const auto &t) -> R { return threadRow(t); });
        case SyncType::agent: return f.template operator()<store::AgentProfile>([](const auto &a) -> R { return agentRow(a); });
        case SyncType::persona:
            return f.template operator()<store::Persona>([](const store::Persona &p) -> R {
                // The filter matches the one in page, so a built-in persona does not show up in a
                // single read either.
                if (p.isBuiltIn()) return std::nullopt;
                return personaRow(p);
            });
        case SyncType::prompt: return f.template operator()<store::SavedPrompt>([](const auto &p) -> R { return promptRow(p); });
        case SyncType::memory: return f.template operator()<store::MemoryEntry>([](const auto &m) -> R { return memoryRow(m); });
        case SyncType::kbMeta:
            return f.template operator()<store::KnowledgeBase>([](const auto &k) -> R { return knowledgeRow(k); });
        case SyncType::message:
        case SyncType::setting: break;
        }
        // A message outside any thread does not sync, as in messagePage.
        return f.template operator()<store::ChatMessage>([](const store::ChatMessage &m) -> R {
            if (!m.thread()) return std::nullopt;
            return messageRow(m);
        });
    }

    // None covers both an id that does not exist and an entity that does not sync; an error means
    // the store could not tell.
    std::expected<std::optional<SyncLocalRow>, SyncGatewayError> read(SyncType type, const QString &id) {
        if (type == SyncType::setting) return settingRow(id);
        auto ctx = sharedContext(false);
        if (!ctx) return std::unexpected(ctx.error());
        return withEntity(type, [&]<class T>(auto rowOf) -> std::expected<std::optional<SyncLocalRow>, SyncGatewayError> {
            auto found = fetchEntityChecked<T>(**ctx, id);
            if (!found) return std::unexpected(found.error());
            if (!*found) return std::optional<SyncLocalRow>();
            return rowOf(**found);
        });
    }

    // As read for each, with one fetch for the entities of each type. With lookAhead, the fetched
    // entities (and the absent ones) answer the next lookups of their ids (see lookedUp).
    std::expected<std::vector<std::optional<SyncLocalRow>>, SyncGatewayError> readMany(
        const std::vector<std::pair<SyncType, QString>> &entities, bool lookAhead = false) {
        // Results are placed by the position of the request, so the output lines up with the input
        // however the requests are grouped by type. An id asked for twice is answered in both
        // places.
        std::vector<std::optional<SyncLocalRow>> out(entities.size());
        std::map<SyncType, std::vector<size_t>> byType;
        for (size_t i = 0; i < entities.size(); ++i) byType[entities[i].first].push_back(i);
        auto ctx = sharedContext(false);
        if (!ctx) return std::unexpected(ctx.error());
        for (const auto &[type, slots] : byType) {
            // Has to come before withEntity, which has no branch of its own for settings.
            if (type == SyncType::setting) {
                for (size_t slot : slots) out[slot] = settingRow(entities[slot].second);
                continue;
            }
            auto fetched = withEntity(type, [&]<class T>(auto rowOf) -> std::expected<void, SyncGatewayError> {
                // Looking ahead reads past a failing fetch: each lookup still meets it itself.
                if (!lookAhead)
                    if (auto e = injected(T::description().name)) return std::unexpected(SyncGatewayError{*e});
                // Bounds the number of values bound to one query: 1200 ids of a type take three
                // fetches, of 500, 500 and 200.
                constexpr size_t chunk = 500;
                for (size_t from = 0; from < slots.size(); from += chunk) {
                    std::vector<store::StoreValue> ids;
                    for (size_t i = from; i < std::min(slots.size(), from + chunk); ++i) ids.emplace_back(entities[slots[i]].second);
                    store::FetchDescriptor<T> d(store::Predicate::in(QStringLiteral("id"), std::move(ids)));
                    auto rows = (*ctx)->fetch(d);
                    if (!rows) return std::unexpected(SyncGatewayError{rows.error().message()});
                    QHash<QString, std::shared_ptr<T>> byId;  // the first of an id, as a single fetch takes
                    for (const auto &entity : *rows)
                        if (!byId.contains(entity->id())) byId.insert(entity->id(), entity);
                    for (size_t i = from; i < std::min(slots.size(), from + chunk); ++i) {
                        const QString &id = entities[slots[i]].second;
                        const auto entity = byId.value(id);
                        // Absent ids are entered with a null pointer, which spares the apply of a
                        // new entity its fetch as well.
                        if (lookAhead) lookedUp.insert_or_assign(std::pair(T::description().name, id), entity);
                        if (entity) out[slots[i]] = rowOf(*entity);
                    }
                }
                return {};
            });
            if (!fetched) return std::unexpected(fetched.error());
        }
        return out;
    }

    // Answers false both for a missing thread and for a failed lookup, so false does not prove
    // that the thread is absent.
    bool hasThread(const QString &id) {
        auto ctx = sharedContext(false);
        if (!ctx) return false;
        auto found = fetchEntityChecked<store::ChatThread>(**ctx, id);
        return found && *found;
    }

    // Lists the fields of a thread's messages that describe its branches. The list is empty for a
    // missing thread, a thread without messages and a failed fetch alike.
    std::vector<SyncAppleBranches::Row> treeRows(const QString &id) {
        auto ctx = sharedContext(false);
        if (!ctx) return {};
        auto found = fetchEntityChecked<store::ChatThread>(**ctx, id);
        if (!found || !*found) return {};
        std::vector<SyncAppleBranches::Row> rows;
        for (const auto &m : (*found)->allMessages()) {
            const auto ordinal = m->variantOrdinal();
            rows.push_back(SyncAppleBranches::Row{m->id(), m->roleRaw(), backup::BackupRow::millis(m->createdAt()),
                                                  m->variantSetId(), ordinal ? std::optional<int>(int(*ordinal)) : std::nullopt,
                                                  m->archivedBranchId(), m->compactionJSON()});
        }
        return rows;
    }

    // Writing ---------------------------------------------------------------------------

    static void applyTreeFields(const SyncLocalTreeFields &f, store::ChatMessage &m) {
        // These three are written even when absent, which clears the old value: a message that
        // left a branch must not keep its mark. The compaction and the role below are changed just
        // when given.
        m.setArchivedBranchId(f.archivedBranchId);
        m.setVariantSetId(f.variantSetId);
        m.setVariantOrdinal(f.variantOrdinal ? std::optional<qint64>(*f.variantOrdinal) : std::nullopt);
        if (f.compactionJSON) m.setCompactionJSON(f.compactionJSON);
        if (f.roleRaw) m.setRoleRaw(*f.roleRaw);
    }

    // Used for the date of a new entity, where some value is needed. For an entity that exists, a
    // row without a date leaves the stored one alone.
    static store::Date dateOr1970(const SyncRow &row, const char *key) {
        auto ms = Read::dateMillis(key, row);
        return ms ? dateFromMillis(*ms) : store::Date{};
    }

    // The one text field a row of the type cannot do without. applyIn refuses the row if it is
    // missing and otherwise passes the value to the type's title, name, content or setting.
    static const char *requiredMember(SyncType type) {
        switch (type) {
        case SyncType::thread: return "title";
        case SyncType::agent: return "name";
        case SyncType::persona: return "name";
        case SyncType::prompt: return "title";
        case SyncType::memory: return "content";
        case SyncType::kbMeta: return "name";
        case SyncType::message: return "content";
        case SyncType::setting: return "value";
        }
        return "id";
    }

    // The rules of one row, into ctx without saving. A failed lookup is `failed`: taking it for
    // "none" would make a second entity with the same id.
    SyncApplyResult applyIn(SyncType type, const SyncRow &row, const std::optional<SyncLocalTreeFields> &treeFields,
                            store::ModelContext &ctx) {
        // The checks up to the switch, and the lookups in each case, return before anything is
        // inserted or changed, so a result other than applied leaves no pending change in the
        // context.
        const auto id = SyncLocalRow::entityIdIn(row, type);
        if (!id) return SyncApplyResult::invalid;
        const auto required = Read::string(requiredMember(type), row);
        if (!required) return SyncApplyResult::invalid;
        // Checked here so that the message case below can read the thread id without testing it
        // again.
        if (type == SyncType::message && !Read::string("threadId", row)) return SyncApplyResult::invalid;

        switch (type) {
        case SyncType::setting: {
            const auto &all = sync::SyncedSettingKeys::all();
            // Keys outside the synced list are refused, so a row cannot write any other setting.
            if (std::find(all.begin(), all.end(), *id) == all.end()) return SyncApplyResult::invalid;
            // Goes straight to the settings and not through the context, so the save and the
            // batch's held write do not govern it.
            currentSettings()->write(*id, *required);
            return SyncApplyResult::applied;
        }
        case SyncType::thread: {
            // The pattern of the entity cases: look up by id, make the entity if there is none,
            // then write the row's fields over it, so new and existing entities go through the
            // same lines.
            auto found = fetchEntityChecked<store::ChatThread>(ctx, *id);
            if (!found) return SyncApplyResult::failed;
            auto t = *found;
            if (!t) {
                // The mode given here is a start value, replaced below when the row carries one.
                t = store::ChatThread::make(*id, *required, dateOr1970(row, "createdAt"), store::ThreadMode::singleChat,
                                            std::optional<QString>());
                ctx.insert(t);
                madeByApply = t;
            }
            t->setTitle(*required);
            if (auto ms = Read::dateMillis("createdAt", row)) t->setCreatedAt(dateFromMillis(*ms));
            if (auto mode = Read::string("modeRaw", row)) t->setModeRaw(*mode);
            // From here, setters given an optional clear the field when the row lacks it, while
            // those under an if keep the stored value. A row without folder takes the thread out
            // of its folder; one without modeRaw leaves the mode as it was.
            t->setSelectedProviderId(Read::string("selectedProviderId", row));
            t->setSelectedModel(Read::string("selectedModel", row));
            t->setDiscussionStateRaw(Read::string("discussionStateRaw", row));
            t->setDiscussionConfigJSON(Read::string("discussionConfigJSON", row));
            t->setSystemPrompt(Read::string("systemPrompt", row));
            t->setPersonaId(Read::string("personaId", row));
            t->setFolder(Read::string("folder", row));
            t->setConsensusDataJSON(Read::string("consensusDataJSON", row));
            t->setGroundingDocumentTitle(Read::string("groundingDocumentTitle", row));
            t->setReportDataJSON(Read::string("reportDataJSON", row));
            t->setGenerationSettingsJSON(Read::string("generationSettingsJSON", row));
            t->setCurrentTurnNumber(Read::integer("currentTurnNumber", row));
            t->setContextWindowOverride(Read::integer("contextWindowOverride", row));
            t->setUseMemory(Read::boolean("useMemory", row));
            t->setHasBeenSummarized(Read::boolean("hasBeenSummarized", row));
            t->setUseTools(Read::boolean("useTools", row));
            t->setEnabledMCPServers(Read::stringArray("enabledMCPServers", row));
            // A thread whose row says nothing about pinning ends up not pinned.
            t->setIsPinned(Read::boolean("isPinned", row).value_or(false));
            appliedTo = t;
            return SyncApplyResult::applied;
        }
        case SyncType::agent: {
            auto found = fetchEntityChecked<store::AgentProfile>(ctx, *id);
            if (!found) return SyncApplyResult::failed;
            auto a = *found;
            if (!a) {
                a = store::AgentProfile::make();  // the entity's own defaults
                a->setId(*id);
                a->setName(*required);
                ctx.insert(a);
                madeByApply = a;
            }
            a->setName(*required);
            // These five fields hold plain values, so a missing one keeps what the agent has,
            // which for a new agent is the default from make.
            if (auto v = Read::string("systemPrompt", row)) a->setSystemPrompt(*v);
            if (auto v = Read::string("providerId", row)) a->setProviderId(*v);
            if (auto v = Read::string("model", row)) a->setModel(*v);
            if (auto v = Read::string("avatarSystemImage", row)) a->setAvatarSystemImage(*v);
            if (auto v = Read::string("themeColorHex", row)) a->setThemeColorHex(*v);
            a->setUseTools(Read::boolean("useTools", row));
            a->setEnabledMCPServers(Read::stringArray("enabledMCPServers", row));
            a->setCharacterId(Read::string("characterId", row));
            appliedTo = a;
            return SyncApplyResult::applied;
        }
        case SyncType::persona: {
            auto found = fetchEntityChecked<store::Persona>(ctx, *id);
            if (!found) return SyncApplyResult::failed;
            auto p = *found;
            // A row that names a built-in persona by its id is refused before any field is
            // touched.
            if (p && p->isBuiltIn()) return SyncApplyResult::invalid;
            if (!p) {
                // The icon and colour are stand-by values for rows that carry none. On an existing
                // persona the lines below keep its own instead.
                p = store::Persona::make(*id, *required, QString(), QStringLiteral("person.crop.circle.fill"),
                                         QStringLiteral("#007AFF"), false, dateOr1970(row, "createdAt"));
                ctx.insert(p);
                madeByApply = p;
            }
            p->setName(*required);
            if (auto v = Read::string("systemPrompt", row)) p->setSystemPrompt(*v);
            if (auto v = Read::string("icon", row)) p->setIcon(*v);
            if (auto v = Read::string("colorHex", row)) p->setColorHex(*v);
            p->setIsBuiltIn(false);
            if (auto ms = Read::dateMillis("createdAt", row)) p->setCreatedAt(dateFromMillis(*ms));
            appliedTo = p;
            return SyncApplyResult::applied;
        }
        case SyncType::prompt: {
            // As for a thread, but a row without tags empties them, while one without content or
            // category keeps those of the prompt.
            auto found = fetchEntityChecked<store::SavedPrompt>(ctx, *id);
            if (!found) return SyncApplyResult::failed;
            auto p = *found;
            if (!p) {
                p = store::SavedPrompt::make(*id, *required, QString(), QStringList(), QStringLiteral("Custom"), qint64(0),
                                             std::optional<store::Date>(), dateOr1970(row, "createdAt"));
                ctx.insert(p);
                madeByApply = p;
            }
            p->setTitle(*required);
            if (auto v = Read::string("content", row)) p->setContent(*v);
            p->setTags(Read::stringArray("tags", row).value_or(QStringList()));
            if (auto v = Read::string("category", row)) p->setCategory(*v);
            if (auto ms = Read::dateMillis("createdAt", row)) p->setCreatedAt(dateFromMillis(*ms));
            appliedTo = p;
            return SyncApplyResult::applied;
        }
        case SyncType::memory: {
            auto found = fetchEntityChecked<store::MemoryEntry>(ctx, *id);
            if (!found) return SyncApplyResult::failed;
            auto e = *found;
            // Remembered now because the pointer is set in a moment, and the lines below need to
            // know whether the entry is new.
            const bool created = !e;
            if (created) {
                const auto createdAt = dateOr1970(row, "createdAt");
                e = store::MemoryEntry::make(*id, *required, std::vector<float>(), std::optional<QString>(),
                                             std::optional<QString>(), QStringList(), createdAt,
                                             std::optional<store::Date>(createdAt), QStringLiteral("local"),
                                             QStringLiteral("chat"), 0.5f, false, false, QStringList(), std::optional<QString>());
                ctx.insert(e);
                madeByApply = e;
            }
            // Compared before setContent replaces the old text. If the text is the same, the entry
            // keeps its embedding; if it changed, the embedding no longer matches and is cleared
            // with its provider. A new entry has none to keep.
            const bool keepEmbedding = !created && e->content() == *required;
            if (!keepEmbedding) {
                e->setEmbedding({});
                e->setEmbeddingProvider(QString());
            }
            e->setContent(*required);
            e->setSourceThreadId(Read::string("sourceThreadId", row));
            e->setSourceAgentName(Read::string("sourceAgentName", row));
            e->setTags(Read::stringArray("tags", row).value_or(QStringList()));
            if (auto ms = Read::dateMillis("createdAt", row)) e->setCreatedAt(dateFromMillis(*ms));
            const auto updated = Read::dateMillis("updatedAt", row);
            // Falls back on the creation date, which the line above has just updated, so the order
            // of the two matters.
            e->setUpdatedAt(updated ? dateFromMillis(*updated) : e->createdAt());
            if (auto v = Read::string("category", row)) e->setCategory(*v);
            if (auto v = Read::number("importance", row)) e->setImportance(float(*v));
            e->setIsPinned(Read::boolean("isPinned", row).value_or(false));
            e->setIsUserCreated(Read::boolean("isUserCreated", row).value_or(false));
            e->setRelatedEntryIds(Read::stringArray("relatedEntryIds", row).value_or(QStringList()));
            e->setSummary(Read::string("summary", row));
            // Access time and count are set for a new entry alone. They belong to this device's
            // use of the entry, so later rows leave them as they are.
            if (created) {
                e->setLastAccessedAt(e->updatedAt());
                e->setAccessCount(0);
            }
            appliedTo = e;
            return SyncApplyResult::applied;
        }
        // Writes just the name and the creation date, so what else an existing knowledge base
        // holds is left as it is.
        case SyncType::kbMeta: {
            auto found = fetchEntityChecked<store::KnowledgeBase>(ctx, *id);
            if (!found) return SyncApplyResult::failed;
            auto k = *found;
            if (!k) {
                k = store::KnowledgeBase::make(*id, *required, dateOr1970(row, "createdAt"), QStringLiteral("local"), qint64(0),
                                               qint64(0));
                ctx.insert(k);
                madeByApply = k;
            }
            k->setName(*required);
            if (auto ms = Read::dateMillis("createdAt", row)) k->setCreatedAt(dateFromMillis(*ms));
            appliedTo = k;
            return SyncApplyResult::applied;
        }
        case SyncType::message: {
            const QString threadId = *Read::string("threadId", row);
            // The parent is looked up before the message. A missing thread has its own result, so
            // the caller can tell a row that came too early from a bad one or a failed fetch.
            auto thread = fetchEntityChecked<store::ChatThread>(ctx, threadId);
            if (!thread) return SyncApplyResult::failed;
            if (!*thread) return SyncApplyResult::missingParent;
            auto found = fetchEntityChecked<store::ChatMessage>(ctx, *id);
            if (!found) return SyncApplyResult::failed;
            auto m = *found;
            if (m) {
                // Moves a message that sits under a thread with another id; one already in the
                // right thread is not attached again.
                const auto current = m->thread();
                if (current && current->id() != threadId) m->setThread(*thread);
            } else {
                // Made with an empty text and the user role just to exist; both are overwritten
                // below from the row.
                m = store::ChatMessage::make(*id, store::MessageRole::user, QString(), dateOr1970(row, "createdAt"));
                m->setThread(*thread);
                ctx.insert(m);
                madeByApply = m;
            }
            QString role = Read::string("roleRaw", row).value_or(QStringLiteral("user"));
            // The role summary is stored as system. Tree fields are applied after this, so a role
            // given there has the last word.
            if (role == QLatin1String("summary")) role = QStringLiteral("system");
            m->setRoleRaw(role);
            m->setContent(*required);
            if (auto ms = Read::dateMillis("createdAt", row)) m->setCreatedAt(dateFromMillis(*ms));
            m->setProviderType(Read::string("providerType", row));
            m->setProviderModel(Read::string("providerModel", row));
            m->setProviderRequestId(Read::string("providerRequestId", row));
            m->setAgentName(Read::string("agentName", row));
            m->setBranchId(Read::string("branchId", row));
            m->setThinkingContent(Read::string("thinkingContent", row));
            m->setPromptTokens(Read::integer("promptTokens", row));
            m->setCompletionTokens(Read::integer("completionTokens", row));
            m->setTotalTokens(Read::integer("totalTokens", row));
            // The row's own branch fields are separate from the tree fields below, which arrive
            // beside the row and not in it.
            m->setBranchIndex(Read::integer("branchIndex", row));
            m->setIsBookmarked(Read::boolean("isBookmarked", row).value_or(false));
            if (treeFields) applyTreeFields(*treeFields, *m);
            appliedTo = m;
            return SyncApplyResult::applied;
        }
        }
        return SyncApplyResult::invalid;
    }

    // The entity the last apply made, saved or not; none when it changed one that was there.
    std::shared_ptr<store::PersistentModel> madeByApply;
    // The entity the last apply wrote, made or not.
    std::shared_ptr<store::PersistentModel> appliedTo;

    // The fields a held entity keeps: all but its id and its place under a parent, which the
    // row puts back.
    static bool heldField(const store::EntityDescription &entity, int field) {
        // The place in the parent's order is skipped with the link to the parent, since a stored
        // position means nothing once the entity is put under a parent again.
        if (field == entity.idField || entity.fields[size_t(field)].kind == store::FieldKind::ToOne) return false;
        return !entity.parentRelationship || field != entity.parentRelationship->childOrderField;
    }

    // Each kept field's stored value as it stands: numbers and text as JSON, bytes as base64.
    static SyncRow storedFieldsOf(const store::PersistentModel &object) {
        // Builds the copy from raw values, so the fields that do not sync are kept too. A field
        // without a value is kept as null, which writeStoredFields turns back into no value.
        SyncRow out;
        const auto &entity = object.entity();
        for (int i = 0; i < int(entity.fields.size()); ++i) {
            if (!heldField(entity, i)) continue;
            const auto &value = object.rawValue(i);
            SyncJSON v;
            if (const auto *n = std::get_if<qint64>(&value)) {
                v = SyncJSON::integer(*n);
            } else if (const auto *d = std::get_if<double>(&value)) {
                // JSON has no number for infinity or NaN, so such a field is left out and later
                // keeps what the row gives it.
                if (!std::isfinite(*d)) continue;
                v = SyncJSON::real(*d);
            } else if (const auto *t = std::get_if<QString>(&value)) {
                v = str(*t);
            } else if (const auto *b = std::get_if<QByteArray>(&value)) {
                // The wrapping object tells bytes from text when they are read back. The three
                // bytes 1, 2 and 3 become an object whose base64 is AQID.
                v = SyncJSON::object({{"base64", SyncJSON::string(b->toBase64().toStdString())}});
            }
            out.emplace(entity.fields[size_t(i)].name.toStdString(), std::move(v));
        }
        return out;
    }

    // Writes the kept fields back; a field the copy lacks (newer than it) keeps what the row gave.
    static void writeStoredFields(store::PersistentModel &object, const SyncRow &stored) {
        // The counterpart of storedFieldsOf. It runs after applyIn, so a kept value wins over the
        // row's value for the same field.
        const auto &entity = object.entity();
        for (int i = 0; i < int(entity.fields.size()); ++i) {
            if (!heldField(entity, i)) continue;
            const auto found = stored.find(entity.fields[size_t(i)].name.toStdString());
            if (found == stored.end()) continue;
            const auto &v = found->second;
            store::StoreValue value;
            switch (v.kind()) {
            // Leaves the value empty, so the field is cleared and does not keep what the row gave.
            case SyncJSON::Kind::null: break;
            case SyncJSON::Kind::integer: value = qint64(v.asInt()); break;
            case SyncJSON::Kind::real: value = v.asDouble(); break;
            case SyncJSON::Kind::string: value = QString::fromStdString(v.asString()); break;
            case SyncJSON::Kind::object: {
                const auto *bytes = v["base64"];
                // An object without base64 text is not one this code writes; the field is skipped,
                // not cleared. Kinds the switch does not name are skipped as well.
                if (!bytes || !bytes->stringValue()) continue;
                value = QByteArray::fromBase64(QByteArray::fromStdString(*bytes->stringValue()));
                break;
            }
            default: continue;
            }
            object.setRawValue(i, std::move(value));
        }
    }

    // Answers in the order asked, with none for a setting, a missing entity and one that does not
    // sync. The first failed lookup fails the whole call.
    std::expected<std::vector<std::optional<SyncRow>>, SyncGatewayError> storedFields(
        const std::vector<std::pair<SyncType, QString>> &entities) {
        using One = std::expected<std::optional<SyncRow>, SyncGatewayError>;
        std::vector<std::optional<SyncRow>> out(entities.size());
        auto ctx = sharedContext(false);
        if (!ctx) return std::unexpected(ctx.error());
        for (size_t i = 0; i < entities.size(); ++i) {
            const auto &[type, id] = entities[i];
            if (type == SyncType::setting) continue;
            auto read = withEntity(type, [&]<class T>(auto rowOf) -> One {
                auto found = fetchEntityChecked<T>(**ctx, id);
                if (!found) return std::unexpected(found.error());
                // The row function is called for its verdict alone: if it gives no row, the entity
                // does not sync and nothing is kept of it.
                if (!*found || !rowOf(**found)) return std::optional<SyncRow>();
                return std::optional<SyncRow>(storedFieldsOf(**found));
            });
            if (!read) return std::unexpected(read.error());
            out[i] = std::move(*read);
        }
        return out;
    }

    // What storedFieldsOf would make of each entity, from its columns as the file holds them:
    // each row is looked at in SQLite's buffer, one at a time, and nothing is kept of it.
    std::expected<std::vector<qint64>, SyncGatewayError> storedSizes(const std::vector<std::pair<SyncType, QString>> &entities) {
        // Entities that are not found, and settings, keep the size 0. No row function is asked
        // here, so a built-in persona gets a size although storedFields gives it none.
        std::vector<qint64> out(entities.size(), 0);
        std::map<SyncType, std::vector<size_t>> byType;
        for (size_t i = 0; i < entities.size(); ++i)
            if (entities[i].first != SyncType::setting) byType[entities[i].first].push_back(i);
        auto ctx = sharedContext(false);
        if (!ctx) return std::unexpected(ctx.error());
        for (const auto &[type, slots] : byType) {
            auto read = withEntity(type, [&]<class T>(auto) -> std::expected<void, SyncGatewayError> {
                if (auto e = injected(T::description().name)) return std::unexpected(SyncGatewayError{*e});
                const auto &entity = T::description();
                // The id comes first, to match rows with requests. It is not a held field, so it
                // is not counted, and the sum below starts at column 1.
                QStringList columns{entity.fields[size_t(entity.idField)].name};
                for (int f = 0; f < int(entity.fields.size()); ++f)
                    if (heldField(entity, f)) columns << entity.fields[size_t(f)].name;
                constexpr size_t chunk = 500;
                for (size_t from = 0; from < slots.size(); from += chunk) {
                    std::vector<store::StoreValue> ids;
                    QHash<QString, std::vector<size_t>> slotsOf;
                    for (size_t i = from; i < std::min(slots.size(), from + chunk); ++i) {
                        ids.emplace_back(entities[slots[i]].second);
                        // One id can be asked for more than once; each of its places gets the
                        // size.
                        slotsOf[entities[slots[i]].second].push_back(slots[i]);
                    }
                    QSet<QString> seen;  // the first row of an id, as a fetch takes
                    auto done = (*ctx)->readRawColumns(entity, store::Predicate::in(QStringLiteral("id"), std::move(ids)), columns,
                                                       [&](qint64, const store::RawRow &row) {
                        const QString id = row.text(0).toString();
                        if (seen.contains(id)) return;
                        seen.insert(id);
                        // An estimate, since characters that JSON would escape are counted as they
                        // are. An entity whose one kept column is title with the text Plans comes
                        // to 32, plus 5 + 4 for the name, plus 5 + 2 for the text, or 48.
                        qint64 bytes = 32;  // {"fields":{},"version":1}
                        for (int c = 1; c < columns.size(); ++c) {
                            bytes += columns[c].size() + 4;
                            switch (row.type(c)) {
                            case SQLITE_TEXT: bytes += row.text(c).size() + 2; break;
                            // Base64 turns each started group of three bytes into four characters:
                            // 10 bytes give (10 + 2) / 3 = 4 groups, 16 characters, and 30 with
                            // the wrapping.
                            case SQLITE_BLOB: bytes += (row.blob(c).size() + 2) / 3 * 4 + 14; break;
                            case SQLITE_NULL: bytes += 4; break;
                            // Integers and reals get one flat allowance instead of being written
                            // out to be measured.
                            default: bytes += 24; break;
                            }
                        }
                        for (size_t slot : slotsOf.value(id)) out[slot] = bytes;
                    });
                    if (!done) return std::unexpected(SyncGatewayError{done.error().message()});
                }
                return {};
            });
            if (!read) return std::unexpected(read.error());
        }
        return out;
    }

    // Whether the file gives back every value the object holds when its row is read again:
    // each column keeps its value as it stands (text that re-encodes to the same UTF-8 bytes,
    // a finite REAL other than -0, which the file would keep as an integer 0, a whole number
    // in an INTEGER column, bytes in a BLOB one).
    static bool readsBackAsHeld(const store::PersistentModel &object) {
        using store::FieldKind;
        const auto &fields = object.entity().fields;
        for (size_t i = 0; i < fields.size(); ++i) {
            const auto &value = object.rawValue(int(i));
            // An empty value passes for each kind of field, since a null column reads back as
            // null.
            if (std::holds_alternative<std::monostate>(value)) continue;
            switch (fields[i].kind) {
            case FieldKind::String:
            case FieldKind::OptString:
            case FieldKind::StringList:
            case FieldKind::OptStringList:
            case FieldKind::StringMap: {
                const auto *text = std::get_if<QString>(&value);
                // Text with a zero character or half of a surrogate pair fails here, as it may
                // come back from the file cut short or altered.
                if (!text || text->contains(QChar(0)) || QString::fromUtf8(text->toUtf8()) != *text) return false;
                break;
            }
            case FieldKind::Double:
            case FieldKind::Float: {
                const auto *number = std::get_if<double>(&value);
                if (!number || !std::isfinite(*number) || (*number == 0 && std::signbit(*number))) return false;
                break;
            }
            case FieldKind::OptData:
            case FieldKind::FloatList:
                if (!std::holds_alternative<QByteArray>(value)) return false;
                break;
            case FieldKind::ToOne: break;  // rows name the parent through its object, not this key
            default:
                if (!std::holds_alternative<qint64>(value)) return false;
                break;
            }
        }
        return true;
    }

    // The row of an entity this apply run made and saved, without reading it again: only when
    // the held write that saved it is still open (nothing else can have written the row since)
    // and the file gives back every value as held. Otherwise none, and the row is read back.
    std::optional<std::optional<SyncLocalRow>> rowAsSaved(SyncType type, const std::shared_ptr<store::PersistentModel> &object,
                                                          quint64 savedIn) {
        // The outer optional says whether the object can be trusted to stand for the file; the
        // inner one is the row, or none if the entity does not sync. The context is compared
        // because settle may have dropped the one the object was saved in, and the hold number
        // because a flush since then lets others write.
        if (!object || type == SyncType::setting || !batch || !shared || object->modelContext() != shared.get() ||
            !store::HeldWrite::holds(*shared) || holdGeneration != savedIn || object->hasChanges() || object->isDeleted() ||
            !readsBackAsHeld(*object))
            return std::nullopt;
        return withEntity(type, [&]<class T>(auto rowOf) -> std::optional<std::optional<SyncLocalRow>> {
            // An object of another type than the one named gives no answer, and the row is then
            // read from the store.
            const auto typed = std::dynamic_pointer_cast<T>(object);
            if (!typed) return std::nullopt;
            return std::optional<std::optional<SyncLocalRow>>(rowOf(*typed));
        });
    }

    SyncApplyResult apply(SyncType type, const SyncRow &row, const std::optional<SyncLocalTreeFields> &treeFields,
                          const std::optional<SyncRow> &stored = std::nullopt) {
        // Cleared before anything can fail, so after a failed apply madeByApply does not still
        // name an entity of an earlier one.
        madeByApply.reset();
        auto ctx = sharedContext(true);
        if (!ctx) return SyncApplyResult::failed;
        const auto result = applyIn(type, row, treeFields, **ctx);
        // Taken out of the member so the entity is not kept alive between operations; the context
        // itself holds its objects weakly.
        auto wrote = std::exchange(appliedTo, nullptr);
        if (result != SyncApplyResult::applied) return result;
        // Before the save, so the row's fields and the kept ones are stored together.
        if (stored && wrote) writeStoredFields(*wrote, *stored);
        auto saved = (*ctx)->save();  // refused, its changes stay pending until settle drops them
        return saved ? SyncApplyResult::applied : SyncApplyResult::failed;
    }

    // Gone means that the entity is not there afterwards, so deleting a missing one succeeds and
    // the call can be repeated. Kept means that it is not to be deleted, as with a built-in
    // persona.
    SyncDeleteResult remove(SyncType type, const QString &id) {
        if (type == SyncType::setting) return SyncDeleteResult::kept;  // the settings keep their value
        auto ctx = sharedContext(true);
        if (!ctx) return SyncDeleteResult::failed;
        // Written once as a template, because the lookup, the built-in check and the save differ
        // just in the entity type.
        auto drop = [&]<class T>() -> SyncDeleteResult {
            auto found = fetchEntityChecked<T>(**ctx, id);
            if (!found) return SyncDeleteResult::failed;
            if (!*found) return SyncDeleteResult::gone;
            if constexpr (std::is_same_v<T, store::Persona>)
                if ((*found)->isBuiltIn()) return SyncDeleteResult::kept;
            (*ctx)->remove(*found);
            // A refused save leaves the removal pending; settle then drops the context, so it does
            // not happen later by surprise.
            auto saved = (*ctx)->save();
            return saved ? SyncDeleteResult::gone : SyncDeleteResult::failed;
        };
        switch (type) {
        case SyncType::thread: return drop.template operator()<store::ChatThread>();
        case SyncType::agent: return drop.template operator()<store::AgentProfile>();
        case SyncType::persona: return drop.template operator()<store::Persona>();
        case SyncType::prompt: return drop.template operator()<store::SavedPrompt>();
        case SyncType::memory: return drop.template operator()<store::MemoryEntry>();
        case SyncType::kbMeta: return drop.template operator()<store::KnowledgeBase>();
        case SyncType::message: return drop.template operator()<store::ChatMessage>();
        case SyncType::setting: break;
        }
        return SyncDeleteResult::kept;
    }

    // Stores the row as a new entity under copyId. The row is taken by value because its id and
    // some fields are changed for the copy.
    SyncCopyResult copy(SyncType type, SyncRow row, const QString &copyId, const QString &suffix) {
        if (type == SyncType::setting) return SyncCopyResult::failed;
        auto ctx = sharedContext(false);
        if (!ctx) return SyncCopyResult::failed;
        auto exists = [&]<class T>() -> std::expected<bool, SyncGatewayError> {
            auto found = fetchEntityChecked<T>(**ctx, copyId);
            if (!found) return std::unexpected(found.error());
            return bool(*found);
        };
        // The lookup comes first because apply updates an entity that exists. Without it, making
        // the same copy twice would overwrite what the user has since done to the first.
        std::expected<bool, SyncGatewayError> there = false;
        switch (type) {
        case SyncType::thread: there = exists.template operator()<store::ChatThread>(); break;
        case SyncType::agent: there = exists.template operator()<store::AgentProfile>(); break;
        case SyncType::persona: there = exists.template operator()<store::Persona>(); break;
        case SyncType::prompt: there = exists.template operator()<store::SavedPrompt>(); break;
        case SyncType::memory: there = exists.template operator()<store::MemoryEntry>(); break;
        case SyncType::kbMeta: there = exists.template operator()<store::KnowledgeBase>(); break;
        case SyncType::message: there = exists.template operator()<store::ChatMessage>(); break;
        case SyncType::setting: break;
        }
        if (!there) return SyncCopyResult::failed;
        if (*there) return SyncCopyResult::alreadyThere;

        // From here the row names the copy. Applied with the old id it would overwrite the entity
        // it was copied from.
        row["id"] = str(copyId);
        // Adds the suffix to the text already in the row: Plan with the suffix 2 becomes Plan2. A
        // missing text counts as empty, so the suffix stands alone.
        auto suffixed = [&](const char *key) { row[key] = str(Read::string(key, row).value_or(QString()) + suffix); };
        switch (type) {
        case SyncType::thread:
            suffixed("title");
            // A copy of a thread or memory is not pinned, even if the row it came from was.
            row["isPinned"] = SyncJSON::boolean(false);
            break;
        case SyncType::agent:
        case SyncType::persona:
        case SyncType::kbMeta: suffixed("name"); break;
        case SyncType::prompt: suffixed("title"); break;
        // A memory has no title for a suffix, so its copy is marked with the tag conflict, added
        // once if the row does not have it yet.
        case SyncType::memory: {
            row["isPinned"] = SyncJSON::boolean(false);
            QStringList tags = Read::stringArray("tags", row).value_or(QStringList());
            if (!tags.contains(QStringLiteral("conflict"))) tags << QStringLiteral("conflict");
            SyncJSON::Array array;
            for (const auto &t : tags) array.push_back(str(t));
            row["tags"] = SyncJSON::array(std::move(array));
            break;
        }
        // A message copy differs from its source by id alone and stays in the thread its row
        // names.
        case SyncType::message:
        case SyncType::setting: break;
        }
        // The reasons apply can give for not storing the row, such as a missing parent thread, are
        // folded into failed.
        return apply(type, row, std::nullopt) == SyncApplyResult::applied ? SyncCopyResult::made : SyncCopyResult::failed;
    }

    // Changes all the messages first and saves once. Ids with no message are passed over, and
    // nothing is reported back for them.
    void writeTreeFields(const QHash<QString, SyncLocalTreeFields> &fields) {
        auto ctx = sharedContext(true);
        if (!ctx) return;
        for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
            auto found = fetchEntityChecked<store::ChatMessage>(**ctx, it.key());
            if (!found || !*found) continue;
            applyTreeFields(it.value(), **found);
        }
        auto saved = (*ctx)->save();
        (void)saved;
    }
};

// Sets everything up before the thread starts. The worker is shared, so an operation in the queue
// holds its own reference to it.
SwiftDataSyncGateway::SwiftDataSyncGateway(std::shared_ptr<store::ModelContainer> container,
                                           std::shared_ptr<SyncedSettingsStoring> settings, store::OwnedWork *ownedWork)
    : m_worker(std::make_shared<Worker>()), m_ownedWork(ownedWork) {
    m_worker->container = std::move(container);
    try {
        // Read-only, so this idle connection cannot write to the file or hold its write lock.
        auto held = std::make_unique<SQLite::Database>(m_worker->container->path().toStdString(), SQLite::OPEN_READONLY);
        // A connection joins the log's shared index at its first read, and only then counts.
        (void)held->execAndGet("SELECT count(*) FROM sqlite_master").getInt();
        m_worker->keepOpen = std::move(held);
    } catch (const std::exception &) {
        // Only slower without it: each operation still opens what it needs and reports its failure.
    }
    m_worker->settings = std::move(settings);
    m_thread.setObjectName(QStringLiteral("pellix-sync-gateway"));
    m_inbox = std::make_unique<QObject>();
    // A call queued to the inbox runs on the thread the inbox lives on, and that is what puts the
    // work on the gateway's thread.
    m_inbox->moveToThread(&m_thread);
    // A plain pointer for timers; m_inbox owns the object.
    m_worker->inbox = m_inbox.get();
    m_thread.start();
}

SwiftDataSyncGateway::~SwiftDataSyncGateway() {
    // The inbox goes on its own thread, after every queued operation, and so do the contexts,
    // which belong to that thread; what a batch left held is committed first.
    QObject *inbox = m_inbox.release();
    QMetaObject::invokeMethod(
        inbox,
        [inbox, worker = m_worker] {
            worker->flush();
            worker->shared.reset();
            worker->messageScan = {};
            delete inbox;
        },
        Qt::QueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

// Can be called from any thread. Settings are fetched anew for each key, so an operation already
// running may read some keys from the old object and some from the new one.
void SwiftDataSyncGateway::setSettings(std::shared_ptr<SyncedSettingsStoring> settings) {
    std::lock_guard guard(m_worker->lock);
    m_worker->settings = std::move(settings);
}

// An empty function turns the fault off. The call waits while a fault is being asked, since
// injected holds the same lock.
void SwiftDataSyncGateway::setFetchFault(FetchFault fault) {
    std::lock_guard guard(m_worker->lock);
    m_worker->fault = std::move(fault);
}

// Queues the work to the gateway's thread and resumes the caller with its result. Calls run whole
// and in the order they were queued, which is why the Worker's members need no lock. The work must
// own what it uses, since it runs after this call has returned to its caller.
template <class T>
QCoro::Task<T> SwiftDataSyncGateway::onGateway(std::function<T(Worker &)> work) {
    // The channel has its own optional for no more results, and T is often an optional itself; the
    // box keeps the two apart.
    struct Boxed {
        T value;
    };
    auto [sender, results] = async::AsyncChannel<Boxed>::make();
    QMetaObject::invokeMethod(
        m_inbox.get(),
        [worker = m_worker, work = std::move(work), sender = std::move(sender)]() mutable {
            Boxed result{work(*worker)};
            // Settled before the result is sent, so the caller does not resume while a refused
            // change is still pending. A commit that fails here does not alter the result; the end
            // of the batch reports it.
            worker->settle();
            sender.send(std::move(result));
            sender.finish();
        },
        Qt::QueuedConnection);
    std::optional<Boxed> result = co_await results.next();
    co_return std::move(result->value);
}

QCoro::Task<std::expected<SyncLocalPage, SyncGatewayError>> SwiftDataSyncGateway::pageChecked(SyncType type, int offset,
                                                                                              int limit) {
    using R = std::expected<SyncLocalPage, SyncGatewayError>;
    // The named task stays in this frame until it is done. The other calls below are forwarded in
    // the same way, with their arguments captured by value.
    auto running = onGateway<R>([type, offset, limit](Worker &w) { return w.page(type, offset, limit); });
    co_return co_await std::move(running);
}

QCoro::Task<std::expected<std::optional<SyncLocalRow>, SyncGatewayError>> SwiftDataSyncGateway::readChecked(SyncType type,
                                                                                                            QString id) {
    using R = std::expected<std::optional<SyncLocalRow>, SyncGatewayError>;
    auto running = onGateway<R>([type, id](Worker &w) { return w.read(type, id); });
    co_return co_await std::move(running);
}

QCoro::Task<std::expected<std::vector<std::optional<SyncLocalRow>>, SyncGatewayError>> SwiftDataSyncGateway::readManyChecked(
    std::vector<std::pair<SyncType, QString>> entities) {
    using R = std::expected<std::vector<std::optional<SyncLocalRow>>, SyncGatewayError>;
    auto running = onGateway<R>([entities = std::move(entities)](Worker &w) { return w.readMany(entities); });
    co_return co_await std::move(running);
}

QCoro::Task<std::vector<SyncApplied>> SwiftDataSyncGateway::applyAll(std::vector<SyncApplyOp> ops, std::stop_token stop) {
    // The whole list runs as one operation on the gateway's thread, so no other gateway call comes
    // between its rows and the batch's timer cannot fire until it is done.
    auto running = onGateway<std::vector<SyncApplied>>([ops = std::move(ops), stop](Worker &w) {
        std::vector<SyncApplied> out(ops.size());
        // The entities looked up in one fetch a type, not one each.
        std::vector<std::pair<SyncType, QString>> entities;
        // Rows without a usable id are left out here; their apply refuses them by itself.
        for (const auto &op : ops)
            if (op.type != SyncType::setting)
                if (auto id = SyncLocalRow::entityIdIn(op.row, op.type)) entities.emplace_back(op.type, *id);
        // The result is ignored on purpose: a failed look ahead leaves fewer entities at hand, and
        // each apply then fetches for itself and meets the failure there.
        if (w.sharedContext(false)) (void)w.readMany(entities, true);
        // What is needed after the loop to answer for an applied row: its place in ops, the entity
        // if it was made here, and the hold it was saved in.
        struct Saved {
            size_t op;
            std::shared_ptr<store::PersistentModel> made;
            quint64 heldIn;
        };
        std::vector<Saved> applied;
        for (size_t i = 0; i < ops.size(); ++i) {
            // Rows not reached keep the result they were created with and are not marked as ran,
            // so the caller can tell them from failed ones. Those already applied still get their
            // answer below.
            if (stop.stop_requested()) break;
            const auto &op = ops[i];
            out[i].ran = true;
            out[i].result = w.apply(op.type, op.row, op.treeFields, op.storedFields);
            // Noted before settle, which may flush. A flush raises the number, so the row no
            // longer matches and is read back from the store.
            const quint64 heldIn = w.holdGeneration;
            w.settle();  // as after an operation of its own: a refused save rides along with nothing
            if (out[i].result == SyncApplyResult::applied) applied.push_back(Saved{i, std::move(w.madeByApply), heldIn});
            w.madeByApply.reset();
        }
        // Answers nobody asked for, such as those left by a stop, would be stale for later
        // operations.
        w.lookedUp.clear();
        // Each answers what the store then holds: a row made here and still under the held
        // write as its object, the others read back together once all are written.
        std::vector<std::pair<SyncType, QString>> back;
        std::vector<size_t> readBack;
        for (const auto &saved : applied) {
            const auto &op = ops[saved.op];
            if (auto row = w.rowAsSaved(op.type, saved.made, saved.heldIn)) {
                out[saved.op].back = std::move(*row);
                continue;
            }
            // Rows that changed an entity already there come here as well, since madeByApply is
            // null for them.
            back.emplace_back(op.type, op.entityId);
            readBack.push_back(saved.op);
        }
        applied.clear();  // the objects go before the reads, which then make them afresh
        if (!back.empty()) {
            auto rows = w.readMany(back);
            // If the read fails, each waiting row gets the same error in back while its result
            // stays applied: it was written, but what the store holds is not known.
            for (size_t k = 0; k < readBack.size(); ++k) {
                if (rows) out[readBack[k]].back = std::move((*rows)[k]);
                else out[readBack[k]].back = std::unexpected(rows.error());
            }
        }
        return out;
    });
    co_return co_await std::move(running);
}

QCoro::Task<std::expected<std::vector<std::optional<SyncRow>>, SyncGatewayError>> SwiftDataSyncGateway::storedFieldsChecked(
    std::vector<std::pair<SyncType, QString>> entities) {
    using R = std::expected<std::vector<std::optional<SyncRow>>, SyncGatewayError>;
    auto running = onGateway<R>([entities = std::move(entities)](Worker &w) { return w.storedFields(entities); });
    co_return co_await std::move(running);
}

QCoro::Task<std::expected<std::vector<qint64>, SyncGatewayError>> SwiftDataSyncGateway::storedSizesChecked(
    std::vector<std::pair<SyncType, QString>> entities) {
    using R = std::expected<std::vector<qint64>, SyncGatewayError>;
    auto running = onGateway<R>([entities = std::move(entities)](Worker &w) { return w.storedSizes(entities); });
    co_return co_await std::move(running);
}

QCoro::Task<SyncApplyResult> SwiftDataSyncGateway::apply(SyncType type, SyncRow row,
                                                         std::optional<SyncLocalTreeFields> treeFields) {
    // Passes no stored fields; those reach the worker through applyAll alone.
    auto running = onGateway<SyncApplyResult>(
        [type, row = std::move(row), treeFields](Worker &w) { return w.apply(type, row, treeFields); });
    co_return co_await std::move(running);
}

namespace {
// Runs the quiesce on the main thread, whichever thread asks, and waits for it.
QCoro::Task<void> quiesceOnMain(store::OwnedWork *owned, store::WorkSubject subject) {
    auto [sender, done] = async::AsyncChannel<int>::make();
    async::postToMain([owned, subject, sender = std::move(sender)]() mutable {
        // This coroutine goes on after the posted lambda has returned and its locals are gone. It
        // therefore captures nothing and takes what it needs as parameters, which are copied into
        // its own frame.
        auto run = [](store::OwnedWork *o, store::WorkSubject s, async::AsyncSender<int> tell) -> QCoro::Task<void> {
            auto quiescing = o->cancelAndQuiesce(store::WorkSubjects{s});
            co_await std::move(quiescing);
            // Sent after the quiescing is over; the value carries no meaning, its arrival is the
            // signal.
            tell.send(1);
            tell.finish();
        };
        run(owned, subject, std::move(sender));
    });
    // Suspends the asking coroutine instead of blocking its thread, so the main thread can ask too
    // without waiting for itself.
    auto finished = co_await done.next();
    (void)finished;
}
}  // namespace

// Deletes an entity in up to three steps: commit held writes, stop the work that belongs to the
// thread or agent, then remove it. The order keeps running work from saving into an entity that is
// being deleted. Other types, or a gateway without owned work, go straight to the removal.
QCoro::Task<SyncDeleteResult> SwiftDataSyncGateway::deleteEntity(SyncType type, QString entityId) {
    if (m_ownedWork && (type == SyncType::thread || type == SyncType::agent)) {
        // The work being stopped may save on the main thread: it must not wait for held writes.
        auto flushing = onGateway<bool>([](Worker &w) {
            w.flush();
            return true;
        });
        const bool flushed = co_await std::move(flushing);
        (void)flushed;
        auto quiescing = quiesceOnMain(m_ownedWork, type == SyncType::thread ? store::WorkSubject::thread(entityId)
                                                                             : store::WorkSubject::agent(entityId));
        // The removal is queued after this has finished, not along with it, so the work has
        // stopped by the time the entity goes.
        co_await std::move(quiescing);
    }
    auto running = onGateway<SyncDeleteResult>([type, entityId](Worker &w) { return w.remove(type, entityId); });
    co_return co_await std::move(running);
}

QCoro::Task<bool> SwiftDataSyncGateway::hasThread(QString threadId) {
    auto running = onGateway<bool>([threadId](Worker &w) { return w.hasThread(threadId); });
    co_return co_await std::move(running);
}

QCoro::Task<SyncCopyResult> SwiftDataSyncGateway::createConflictCopy(SyncType type, SyncRow row, QString copyId,
                                                                     QString suffix) {
    auto running = onGateway<SyncCopyResult>([type, row = std::move(row), copyId, suffix](Worker &w) {
        return w.copy(type, row, copyId, suffix);
    });
    co_return co_await std::move(running);
}

QCoro::Task<std::vector<SyncAppleBranches::Row>> SwiftDataSyncGateway::treeRows(QString threadId) {
    auto running = onGateway<std::vector<SyncAppleBranches::Row>>([threadId](Worker &w) { return w.treeRows(threadId); });
    co_return co_await std::move(running);
}

QCoro::Task<void> SwiftDataSyncGateway::writeTreeFields(QHash<QString, SyncLocalTreeFields> fields) {
    auto running = onGateway<bool>([fields = std::move(fields)](Worker &w) {
        w.writeTreeFields(fields);
        return true;
    });
    auto done = co_await std::move(running);
    (void)done;
}

// Later operations join the batch by themselves; the hold starts with the first one that writes.
QCoro::Task<void> SwiftDataSyncGateway::beginBatch() {
    auto running = onGateway<bool>([](Worker &w) {
        w.beginBatch();
        return true;
    });
    const bool begun = co_await std::move(running);
    (void)begun;
}

// The place where a batch learns of a failed commit. Single applies may have reported success
// before it, so the caller has to treat the batch's rows as uncertain when this gives an error.
QCoro::Task<std::expected<void, SyncGatewayError>> SwiftDataSyncGateway::endBatchChecked() {
    using R = std::expected<void, SyncGatewayError>;
    auto running = onGateway<R>([](Worker &w) { return w.endBatch(); });
    co_return co_await std::move(running);
}

// The defaults from here on let a gateway without batches or bulk reads work unchanged. With this
// one, each write simply stands alone.
QCoro::Task<void> SyncGateway::beginBatch() { co_return; }

QCoro::Task<std::expected<std::vector<std::optional<SyncLocalRow>>, SyncGatewayError>> SyncGateway::readManyChecked(
    std::vector<std::pair<SyncType, QString>> entities) {
    // Reads one after another in the order asked, and gives up at the first error without
    // returning the rows read so far.
    std::vector<std::optional<SyncLocalRow>> out;
    for (auto &[type, id] : entities) {
        auto one = co_await readChecked(type, std::move(id));
        if (!one) co_return std::unexpected(one.error());
        out.push_back(std::move(*one));
    }
    co_return out;
}

QCoro::Task<std::expected<std::vector<std::optional<SyncRow>>, SyncGatewayError>> SyncGateway::storedFieldsChecked(
    std::vector<std::pair<SyncType, QString>> entities) {
    // One empty answer for each entity, so the result still lines up with the request and says
    // that nothing was kept.
    co_return std::vector<std::optional<SyncRow>>(entities.size());
}

QCoro::Task<std::expected<std::vector<qint64>, SyncGatewayError>> SyncGateway::storedSizesChecked(
    std::vector<std::pair<SyncType, QString>> entities) {
    // A size of 0 for each entity, matching the empty answers of storedFieldsChecked above.
    co_return std::vector<qint64>(entities.size(), 0);
}

// Applies and reads back one row at a time. Each row sees what the earlier ones left, and the
// stored fields of an op are not passed on here.
QCoro::Task<std::vector<SyncApplied>> SyncGateway::applyAll(std::vector<SyncApplyOp> ops, std::stop_token stop) {
    std::vector<SyncApplied> out(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        if (stop.stop_requested()) break;
        auto &op = ops[i];
        out[i].ran = true;
        out[i].result = co_await apply(op.type, std::move(op.row), std::move(op.treeFields));
        // Uses the op's own entity id, because its row has been moved into apply. A row that was
        // not applied is not read back.
        if (out[i].result == SyncApplyResult::applied) out[i].back = co_await readChecked(op.type, op.entityId);
    }
    co_return out;
}

QCoro::Task<std::expected<void, SyncGatewayError>> SyncGateway::endBatchChecked() {
    co_return std::expected<void, SyncGatewayError>{};
}

// For callers that need just the rows: an error looks like an empty page, and next and end are
// lost, so a full listing should use pageChecked.
QCoro::Task<std::vector<SyncLocalRow>> SyncGateway::page(SyncType type, int offset, int limit) {
    auto checked = co_await pageChecked(type, offset, limit);
    co_return checked ? std::move(checked->rows) : std::vector<SyncLocalRow>{};
}

// Turns an error into none, which then looks the same as a missing entity; readChecked tells them
// apart.
QCoro::Task<std::optional<SyncLocalRow>> SyncGateway::read(SyncType type, QString entityId) {
    auto checked = co_await readChecked(type, std::move(entityId));
    co_return checked ? std::move(*checked) : std::optional<SyncLocalRow>{};
}

}  // namespace pellix::syncstore
