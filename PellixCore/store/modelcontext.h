#pragma once

#include "store/entitydescription.h"
#include "store/modelcontainer.h"
#include "store/persistentmodel.h"
#include "store/predicate.h"
#include "store/storeerrors.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUtf8StringView>
#include <QByteArrayView>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3_stmt;
namespace SQLite {
class Database;
}  // namespace SQLite

namespace pellix::async {
class Mailbox;
}

namespace pellix::store {

// What one save changed, announced to the other contexts on the same file after commit.
// One row of ModelContext::readRawColumns: its columns as the file holds them, the text as
// UTF-8 views into SQLite's own buffer, valid only while the row is being handed over.
class RawRow {
public:
    explicit RawRow(sqlite3_stmt *stmt) : m_stmt(stmt) {}
    int type(int column) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL
    bool isNull(int column) const;
    bool isText(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QUtf8StringView text(int column) const;  // empty for NULL
    QByteArrayView blob(int column) const;
    StoreValue value(int column) const;  // as readColumns hands it over (text decoded, bytes copied)

private:
    sqlite3_stmt *m_stmt;
};

// A held write that changed more rows of an entity than it announces one by one
// (HeldWrite::rowsAnnouncedOneByOne) gives one `many` notice for them, without pk or values:
// a context then reads again whatever it holds of that entity.
struct StoreChange {
    enum class Kind { inserted, updated, deleted, many };
    int entityIndex = -1;
    qint64 pk = 0;
    Kind kind = Kind::updated;
    std::vector<std::pair<int, StoreValue>> values;  // changed light columns; heavy ones only by index
};

// A unit of work on the store, confined to the thread that made it. It keeps one live object
// per row (an identity map: clean objects are held weakly, changed, inserted and deleted ones
// strongly until saved), and writes every pending change in one transaction on save().
class ModelContext : public QObject {
    Q_OBJECT
public:
    ~ModelContext() override;

    const std::shared_ptr<ModelContainer> &container() const { return m_container; }

    // Adds a new object (and the loaded children of its relationships) to the context.
    void insert(const std::shared_ptr<PersistentModel> &model);
    // Marks an object deleted; deleting a parent deletes its children.
    void remove(const std::shared_ptr<PersistentModel> &model);

    // Takes back an unsaved deletion of a saved object (not of the children it cascaded to):
    // a deletion whose save was refused must not ride along with the next save.
    void restore(const std::shared_ptr<PersistentModel> &model);

    bool hasChanges() const;
    // Unsaved insertions, in the order they were inserted.
    const std::vector<std::shared_ptr<PersistentModel>> &insertedModels() const { return m_inserted; }

    // Writes every pending change in one transaction, only changed columns. On failure the
    // transaction is rolled back and every change stays pending, so a later save can retry.
    // A damaged file (see ModelContainer::damage) is not written to at all.
    std::expected<void, StoreError> save();

    std::expected<std::vector<std::shared_ptr<PersistentModel>>, StoreError> fetch(const EntityDescription &entity,
                                                                                   const FetchSpec &spec);
    template <class T>
    std::expected<std::vector<std::shared_ptr<T>>, StoreError> fetch(const FetchDescriptor<T> &descriptor) {
        auto rows = fetch(T::description(), descriptor);
        if (!rows) return std::unexpected(rows.error());
        std::vector<std::shared_ptr<T>> out;
        out.reserve(rows->size());
        for (auto &r : *rows) out.push_back(std::static_pointer_cast<T>(r));
        return out;
    }
    // The number of rows the fetch would give, counted by the file while nothing is pending.
    std::expected<qint64, StoreError> fetchCount(const EntityDescription &entity, const FetchSpec &spec);
    // A key's share of KeySummary::mixed (see ModelContainer::fetchKeySummary).
    static qint64 mixedKey(qint64 pk) { return pk % 4294967291 * 40503 % 4294967291; }
    // The chosen columns of the rows the fetch would give, as stored values, without making
    // objects: for long scans that read a few fields of many rows.
    std::expected<std::vector<std::vector<StoreValue>>, StoreError> fetchColumns(const EntityDescription &entity,
                                                                                const FetchSpec &spec,
                                                                                const std::vector<int> &fields);

    // Reads only the named columns (fields, or a field's termsColumn) of the saved rows the
    // predicate selects, in pk order, handing
    // each row's pk and values to `row` without making objects (for scans over many rows). Unsaved
    // changes of this context are not seen.
    using ColumnRow = std::function<void(qint64 pk, const std::vector<StoreValue> &values)>;
    std::expected<void, StoreError> readColumns(const EntityDescription &entity, const std::optional<Predicate> &predicate,
                                                const QStringList &fields, const ColumnRow &row);
    // The same read with the columns left as the file holds them (column j of `fields` is j of
    // the row): what a screen keeps it copies or decodes itself, and nothing else is made.
    using RawColumnRow = std::function<void(qint64 pk, const RawRow &row)>;
    std::expected<void, StoreError> readRawColumns(const EntityDescription &entity, const std::optional<Predicate> &predicate,
                                                   const QStringList &fields, const RawColumnRow &row);

    // Holds one read transaction on this context's connection: every read until
    // endReadSnapshot sees the file as it stood at the first (one WAL snapshot), whatever other
    // connections commit meanwhile, so counts and pages of a long read agree. No save while
    // it is held.
    std::expected<void, StoreError> beginReadSnapshot();
    void endReadSnapshot();
    bool holdsReadSnapshot() const { return m_snapshot; }

    // The object of a row by pk (from the identity map or the file); nothing when gone.
    std::shared_ptr<PersistentModel> model(const EntityDescription &entity, qint64 pk);

Q_SIGNALS:
    // Another context saved changes that were merged into this one's objects.
    void didMergeChanges();
    // This context's own save committed these changes; its objects already hold them.
    void didSave(const std::vector<pellix::store::StoreChange> &changes);
    // A save that was queued behind another context's held write, and answered as made, failed
    // when it ran at last: its changes stay pending, and the screen that saved says so.
    void queuedSaveFailed(const pellix::store::StoreError &error);

private:
    friend class ModelContainer;
    friend class PersistentModel;
    friend class ChangeHub;
    ModelContext(std::shared_ptr<ModelContainer> container, std::unique_ptr<SQLite::Database> db);

    struct Query {
        QString where;  // with its leading space, or empty
        QString order;  // likewise
        std::vector<StoreValue> binds;
        std::vector<int> sortFields;
    };
    std::expected<Query, StoreError> query(const EntityDescription &entity, const FetchSpec &spec, bool ordered) const;
    // Unsaved deletions and edits of the entity, and insertions when asked.
    size_t pendingCount(const EntityDescription &entity, bool withInserted) const;

    struct Statement;
    Statement &statement(const QString &sql);
    Statement &insertStatement(const EntityDescription &entity);
    // Keeps a row's term statistics in the table beside its own: every field's for a new row,
    // the changed fields' (dirty) for an edited one.
    void writeTerms(const EntityDescription &entity, qint64 pk, const std::vector<StoreValue> &values,
                    const std::bitset<PersistentModel::maxFields> *dirty);
    std::shared_ptr<PersistentModel> materialise(const EntityDescription &entity, Statement &row,
                                                 const std::vector<int> &columns);
    std::vector<int> lightColumns(const EntityDescription &entity) const;
    QString selectList(const EntityDescription &entity, const std::vector<int> &columns) const;

    void noteChanged(PersistentModel &model);
    bool loadHeavy(const PersistentModel &model, int field);
    std::expected<void, StoreError> loadChildren(const RelationshipDescription &rel, PersistentModel &parent);
    // After a failed read: checks the file (a damaged one is noted on the container) and
    // gives the error the reader reports.
    StoreError readFailed(int code, const QString &message);
    // A change that could not be made in memory (its list could not be read): the next save
    // reports it instead of success.
    void refuseChange(const StoreError &error);
    void attachObject(PersistentModel &model, qint64 pk);
    void purgeExpired();
    void merge(const std::vector<StoreChange> &changes);
    // After a `many` notice: the held objects of the entity take the file's rows again.
    void reloadHeld(const EntityDescription &entity);
    // A row another context deleted: its object leaves the lists and the pending changes.
    void dropDeleted(const std::shared_ptr<PersistentModel> &obj);
    void markGone(PersistentModel &model);
    bool listIsClean(const RelationshipDescription &rel, const PersistentModel &parent) const;
    void invalidateList(const RelationshipDescription &rel, qint64 parentPk);
    // The file's write hooks as registered now, with this connection's observers.
    struct Hooks;
    Hooks &hooks();

    std::shared_ptr<ModelContainer> m_container;
    async::Mailbox *m_mailbox;                 // the owning thread's queue, for announcements
    std::shared_ptr<std::atomic<bool>> m_alive;
    std::unique_ptr<SQLite::Database> m_db;
    std::unordered_map<QString, std::unique_ptr<Statement>> m_statements;
    std::vector<Statement *> m_insertStatements;  // per entity, made on first use
    // model()'s read of one row by its key, and the columns it reads: per entity, made on first use.
    struct ByKey {
        Statement *statement = nullptr;
        std::vector<int> columns;
    };
    std::vector<ByKey> m_byKey;
    std::vector<std::unordered_map<qint64, std::weak_ptr<PersistentModel>>> m_objects;  // per entity
    size_t m_purgeAt = 1024;
    std::vector<std::shared_ptr<PersistentModel>> m_inserted;
    std::vector<std::shared_ptr<PersistentModel>> m_deleted;
    std::vector<std::shared_ptr<PersistentModel>> m_changed;
    std::unordered_set<const PersistentModel *> m_changedSet;
    std::optional<StoreError> m_refusedChange;
    std::unique_ptr<Hooks> m_hooks;
    bool m_snapshot = false;
    bool m_keepsTerms = false;  // the cache has room for a base's term statistics
};

}  // namespace pellix::store
