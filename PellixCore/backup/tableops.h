#pragma once

#include "backup/backupformat.h"
#include "backup/tablerows.h"
#include "store/modelcontext.h"
#include "store/predicate.h"
#include "store/storeerrors.h"
#include "text/json.h"

#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::meetings {
class MeetingStore;
}

namespace pellix::backup {

class RestoreRun;

// Where the next page of a table starts: the offset in the table's page order, and the place of
// the last record read, so the next page starts at its key instead of skipping every earlier
// row again. A cursor without a key (a first page, or a caller that jumps) reads by offset.
struct PageCursor {
    qint64 offset = 0;
    std::optional<store::SortKey> after;
};

// What the rows of an export take besides the records: the device's known secrets for the MCP
// rows and the reader of image files for records without inline bytes.
struct RowInputs {
    QStringList knownSecrets;
    ImageFileBytes imageFiles;
};

// The operations of one backup table that an export uses. Each holds only constant values and
// works on the context it is given.
struct TableOps {
    BackupTable table = BackupTable::threads;
    std::function<std::expected<qint64, store::StoreError>(store::ModelContext &)> count;
    // One page of at most limit records from the cursor, as rows in page order (messages without
    // a thread give none); the cursor moves on by limit and to the last record read.
    std::function<std::expected<std::vector<text::Json>, store::StoreError>(store::ModelContext &, PageCursor &, int limit,
                                                                            bool includeImageData)>
        exportRows;
    // Deletes every record (but built-in personas) after reading them all in pages of 500;
    // the number deleted. Meetings delete nothing here: a replace removes them at installation.
    std::function<std::expected<qint64, store::StoreError>(store::ModelContext &)> deleteAll;
    // One page of rows through the restore loop (meetings: staged, not yet installed).
    std::function<std::expected<void, store::StoreError>(const std::vector<text::Json> &, RestoreRun &)> restore;
    int pageSize = 250;

    // messages 300, images 20, meetings 4, the others 250. Without a meeting store the meetings
    // count 0 and give no rows.
    static TableOps make(BackupTable table, std::shared_ptr<const meetings::MeetingStore> meetingStore = {},
                         RowInputs rows = {});
};

// The page order of a table's records: createdAt, then id in the natural order; agents and MCP
// servers by id alone. pk breaks the remaining ties.
std::vector<store::SortDescriptor> backupPageOrder(BackupTable table);

// Records whose id is in the list, in no order (an empty list gives none): the look-up a
// restore matches its rows with.
template <class T>
std::expected<std::vector<std::shared_ptr<T>>, store::StoreError> fetchByIds(const QStringList &ids, store::ModelContext &ctx) {
    std::vector<store::StoreValue> values(ids.cbegin(), ids.cend());
    return ctx.fetch(store::FetchDescriptor<T>(store::Predicate::in(QStringLiteral("id"), std::move(values))));
}

// The bytes of a bare file name in folder through load, only for a regular file (not a link)
// of at most maxBytes; nothing otherwise.
ImageFileBytes boundedImageFiles(QString folder, std::function<std::optional<QByteArray>(const QString &)> load,
                                 qint64 maxBytes);

}  // namespace pellix::backup
