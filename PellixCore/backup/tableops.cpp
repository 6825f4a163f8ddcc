/*
 * Gives each backup table a bundle of closures that count, page out, clear and restore its
 * records. TableOps::make picks the builder: record tables end in pageOps, some by way of plainOps
 * and entityOps, while meetings come from a MeetingStore instead of the model context. An export
 * calls exportRows repeatedly with one PageCursor, which pageOf moves on, and the backupRow and
 * messageRows functions shape the records it read. Restoring is handed to restoreBatch or
 * restoreMeetingPage. boundedImageFiles stands apart and makes the reader that image rows may take
 * their bytes from.
 */
#include "backup/tableops.h"

#include "backup/meetingrows.h"
#include "backup/restorerun.h"
#include "meetings/meetingstore.h"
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
#include "store/persona.h"
#include "store/savedprompt.h"
#include "store/standingagent.h"

#include <QDir>

#include <algorithm>

#include <sys/stat.h>

namespace pellix::backup {

using store::ModelContext;
using store::StoreError;
using Rows = std::vector<text::Json>;

std::vector<store::SortDescriptor> backupPageOrder(BackupTable table) {
    const store::SortDescriptor byId{QStringLiteral("id"), true, true};
    // The rows of these two tables carry no createdAt either, so id alone decides their order.
    if (table == BackupTable::agents || table == BackupTable::mcpServers) return {byId};
    return {{QStringLiteral("createdAt")}, byId};
}

namespace {

// One page of T from the cursor, in the table's page order.
template <class T>
std::expected<std::vector<std::shared_ptr<T>>, StoreError> pageOf(BackupTable table, ModelContext &ctx, PageCursor &cursor,
                                                                  int limit, const std::optional<store::Predicate> &only) {
    store::FetchDescriptor<T> spec;
    spec.predicate = only;
    spec.sortBy = backupPageOrder(table);
    spec.fetchLimit = std::max(0, limit);
    // The key wins over the offset. With a limit of 250 the first page has neither, and the second
    // starts after the 250th record's key although the offset also says 250.
    if (cursor.after) spec.after = cursor.after;
    else if (cursor.offset > 0) spec.fetchOffset = cursor.offset;
    auto page = ctx.fetch(spec);
    if (!page) return std::unexpected(page.error());
    // Moves by the limit, not by the records found: at 500 with 40 records left, the offset still
    // becomes 750. A failed fetch has returned before this, so the same cursor can be tried again.
    cursor.offset += std::max(0, limit);
    // Unsaved records have no place in the file's order: the next page then goes by offset.
    if (!page->empty() && page->back()->persistentId() > 0) cursor.after = store::sortKeyOf(*page->back(), spec.sortBy);
    else cursor.after.reset();
    // An empty page has cleared the key too, so a further call would go by the offset.
    return page;
}

// rowsOf(page, includeImageData) gives the rows of one page; `only` narrows the table to the
// records it holds, for the count, the pages and a replace's removal alike.
template <class T, class RowsOf>
TableOps pageOps(BackupTable table, int pageSize, RowsOf rowsOf, std::optional<store::Predicate> only = std::nullopt) {
    // The closures capture the table, the predicate and the row maker by value, so the result
    // stays usable after make and its arguments are gone.
    TableOps ops;
    ops.table = table;
    ops.pageSize = pageSize;
    ops.count = [only](ModelContext &ctx) {
        store::FetchSpec spec;
        spec.predicate = only;
        // Counts with the predicate the pages use, so messages without a thread are in neither.
        return ctx.fetchCount(T::description(), spec);
    };
    ops.exportRows = [table, rowsOf, only](ModelContext &ctx, PageCursor &cursor, int limit,
                                           bool includeImageData) -> std::expected<Rows, StoreError> {
        auto page = pageOf<T>(table, ctx, cursor, limit, only);
        if (!page) return std::unexpected(page.error());
        // rowsOf may give fewer rows than the page has records, so a short result does not prove
        // that the table is finished.
        return rowsOf(*page, includeImageData);
    };
    ops.deleteAll = [table, only](ModelContext &ctx) -> std::expected<qint64, StoreError> {
        // Reads everything before the first removal, because removing between offset pages would
        // shift the rest: with the first 500 gone, offset 500 would start at the former record
        // 1001 and skip 500 records.
        std::vector<std::shared_ptr<T>> all;
        for (;;) {
            store::FetchDescriptor<T> spec;
            spec.predicate = only;
            spec.sortBy = backupPageOrder(table);
            spec.fetchLimit = 500;
            // Continues after what is already gathered and stops at the first empty page: 1200
            // records take four fetches, at offsets 0, 500, 1000 and 1200.
            spec.fetchOffset = qint64(all.size());
            auto page = ctx.fetch(spec);
            if (!page) return std::unexpected(page.error());
            if (page->empty()) break;
            all.insert(all.end(), page->begin(), page->end());
        }
        qint64 deleted = 0;
        for (const auto &record : all) {
            if constexpr (std::is_same_v<T, store::Persona>) {
                // Built-in personas stay and are not counted. The test is compiled for Persona
                // alone, so other entities need no isBuiltIn().
                if (record->isBuiltIn()) continue;
            }
            ctx.remove(record);
            ++deleted;
        }
        return deleted;
    };
    ops.restore = [table](const std::vector<text::Json> &rows, RestoreRun &run) { return restoreBatch(table, rows, run); };
    return ops;
}

// rowOf(record, includeImageData, rows) adds the row of one record.
template <class T, class RowOf>
TableOps entityOps(BackupTable table, int pageSize, RowOf rowOf) {
    return pageOps<T>(table, pageSize, [rowOf](const std::vector<std::shared_ptr<T>> &page, bool includeImageData) {
        Rows rows;
        rows.reserve(page.size());
        for (const auto &record : page) rowOf(*record, includeImageData, rows);
        return rows;
    });
}

template <class T>
TableOps plainOps(BackupTable table) {
    // The overload of backupRow is chosen by T at compile time, so an entity used here needs one
    // that takes the record alone.
    return entityOps<T>(table, 250, [](const T &record, bool, Rows &rows) { rows.push_back(backupRow(record)); });
}

TableOps meetingOps(std::shared_ptr<const meetings::MeetingStore> store) {
    TableOps ops;
    ops.table = BackupTable::meetings;
    ops.pageSize = 4;
    ops.count = [store](ModelContext &) -> std::expected<qint64, StoreError> {
        return store ? qint64(store->storedIds().size()) : 0;
    };
    ops.exportRows = [store](ModelContext &, PageCursor &cursor, int limit, bool) -> std::expected<Rows, StoreError> {
        Rows rows;
        const qint64 from = cursor.offset;
        cursor.offset += std::max(0, limit);
        // Without a store the cursor has still moved on, as it does for the other tables.
        if (!store) return rows;
        auto ids = store->storedIds();
        // The ids are listed anew for each page; sorting makes positions independent of the order
        // storedIds gives. Offset 4 with limit 4 reads positions 4 to 7 and leaves the cursor at
        // 8. A meeting that does not load is left out and makes the page shorter.
        std::sort(ids.begin(), ids.end());
        for (qint64 i = std::max<qint64>(0, from); i < qint64(ids.size()) && i < from + limit; ++i)
            if (const auto record = store->load(ids[size_t(i)])) rows.push_back(backupRow(*record));
        return rows;
    };
    ops.deleteAll = [](ModelContext &) -> std::expected<qint64, StoreError> { return 0; };
    ops.restore = [](const std::vector<text::Json> &rows, RestoreRun &run) -> std::expected<void, StoreError> {
        restoreMeetingPage(rows, run);
        return {};
    };
    return ops;
}

}  // namespace

TableOps TableOps::make(BackupTable table, std::shared_ptr<const meetings::MeetingStore> meetingStore, RowInputs inputs) {
    using namespace store;
    switch (table) {
    case BackupTable::threads: return plainOps<ChatThread>(table);
    case BackupTable::messages:
        // The messages of chats: a usage row (no chat, no content) is the month's spend on this
        // device, neither a message the file holds nor one a replace removes.
        return pageOps<ChatMessage>(
            table, 300, [](const std::vector<std::shared_ptr<ChatMessage>> &page, bool) { return messageRows(page); },
            Predicate::isNotNull(QStringLiteral("thread")));
    case BackupTable::agents: return plainOps<AgentProfile>(table);
    case BackupTable::customProviders: return plainOps<CustomProvider>(table);
    case BackupTable::mcpServers:
        return entityOps<MCPServerConfig>(table, 250, [secrets = inputs.knownSecrets](const MCPServerConfig &s, bool, Rows &rows) {
            rows.push_back(backupRow(s, secrets));
        });
    case BackupTable::memories: return plainOps<MemoryEntry>(table);
    case BackupTable::knowledgeBases: return plainOps<KnowledgeBase>(table);
    case BackupTable::knowledgeChunks: return plainOps<KnowledgeChunk>(table);
    case BackupTable::personas: return plainOps<Persona>(table);
    case BackupTable::prompts: return plainOps<SavedPrompt>(table);
    case BackupTable::standingAgents: return plainOps<StandingAgent>(table);
    case BackupTable::autonomousRuns: return plainOps<AutonomousAgentRun>(table);
    case BackupTable::autonomousSteps: return plainOps<AutonomousAgentStep>(table);
    case BackupTable::images:
        // With images included, each row can hold a whole picture as base64, so the page size also
        // bounds how many are in memory at once.
        return entityOps<GeneratedImageRecord>(
            table, 20, [files = inputs.imageFiles](const GeneratedImageRecord &image, bool includeImages, Rows &rows) {
                rows.push_back(backupRow(image, includeImages, files));
            });
    case BackupTable::meetings: return meetingOps(std::move(meetingStore));
    }
    // Reached only by a value that matches no case above.
    return plainOps<ChatThread>(BackupTable::threads);
}

ImageFileBytes boundedImageFiles(QString folder, std::function<std::optional<QByteArray>(const QString &)> load,
                                 qint64 maxBytes) {
    return [folder = std::move(folder), load = std::move(load), maxBytes](const QString &name) -> std::optional<QByteArray> {
        // Comes before the path is built, since QDir::filePath returns an absolute name unchanged,
        // outside the folder.
        if (!store::GeneratedImageRecord::isBareFileName(name)) return std::nullopt;
        struct stat st {};
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        // lstat looks at a link itself, not its target, so a link fails the regular file test. The
        // size is tested before loading to avoid reading a large file; exactly maxBytes is
        // accepted.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) return std::nullopt;
        auto bytes = load(name);
        // Tested again on the bytes in hand, as the file may have grown since lstat.
        if (!bytes || bytes->size() > maxBytes) return std::nullopt;
        return bytes;
    };
}

}  // namespace pellix::backup
