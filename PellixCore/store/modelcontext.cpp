/*
 * Reads and writes the entities of one store file over a connection the context owns, keeping at
 * most one live object per row and gathering edits, insertions and deletions until save() writes
 * them in one transaction. Reads go through SQL texts prepared once and kept, and their rows
 * become objects through the identity maps, so a row already held gives its live object back.
 * After a commit the changes go to the write hooks, then through ChangeHub to the other contexts
 * on the same path, then out as a signal. A held write keeps one transaction open across several
 * saves and puts those notices off until its commit. A context, its objects and its statements
 * belong to the thread that made it; what threads share is the hub's list and the tables of held
 * and deferred writes, each under its own lock.
 */
#include "store/modelcontext.h"
#include "store/heldwrite.h"
#include "store/childprefetch.h"

#include "async/executor.h"
#include "store/naturalorder.h"
#include "store/storelog.h"
#include "store/writehook.h"
#include "store/storebind.h"
#include "store/tablelayout.h"
#include "text/searchfold.h"
#include "text/searchtokens.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace pellix::store {

namespace {

// Carries an SQLite result code and its message up to the catch in the calling method. It does not
// derive from std::exception, so save() needs a second catch for what SQLiteCpp throws.
struct SqlFailure {
    int code;
    QString message;
};

}  // namespace

// Chooses the SQLite type by the position of the alternative in StoreValue: 0 null, 1 integer, 2
// real, 3 text, and anything else as bytes. A change to the order of the variant's alternatives
// has to be made here too.
int bindStoreValue(sqlite3_stmt *stmt, int index, const StoreValue &v) {
    switch (v.index()) {
    case 0: return sqlite3_bind_null(stmt, index);
    case 1: return sqlite3_bind_int64(stmt, index, std::get<qint64>(v));
    case 2: return sqlite3_bind_double(stmt, index, std::get<double>(v));
    case 3: {
        // The UTF-8 copy dies when this function returns, while SQLite reads the value at the
        // later step; SQLITE_TRANSIENT makes SQLite take its own copy at once. Blobs need the
        // same, as callers may pass temporaries.
        const QByteArray utf8 = std::get<QString>(v).toUtf8();
        return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    default: {
        const auto &b = std::get<QByteArray>(v);
        return sqlite3_bind_blob(stmt, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
    }
    }
}

// A prepared statement kept for the life of the context; reset after every use so that no
// read snapshot stays open.
struct ModelContext::Statement {
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;

    // Finalising a null statement does nothing, so a Statement whose prepare failed can be
    // destroyed too. The connection is borrowed and has to outlive this object.
    ~Statement() { sqlite3_finalize(stmt); }

    // Does not return. The message is copied here because the next call on the connection may
    // replace it.
    void fail(int rc) const { throw SqlFailure{rc, QString::fromUtf8(sqlite3_errmsg(db))}; }

    void bind(int index, const StoreValue &v) {
        if (const int rc = bindStoreValue(stmt, index, v); rc != SQLITE_OK) fail(rc);
    }

    // True while there is a row to read, false once the statement has run to its end; every other
    // result code leaves as an SqlFailure.
    bool step() {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(rc);
        return false;
    }

    qint64 int64(int col) const { return sqlite3_column_int64(stmt, col); }

    // Follows the type of the stored value itself, not the declared type of the column, so a
    // column may give different alternatives from row to row. NULL comes back as monostate.
    StoreValue column(int col) const {
        switch (sqlite3_column_type(stmt, col)) {
        case SQLITE_INTEGER: return qint64(sqlite3_column_int64(stmt, col));
        case SQLITE_FLOAT: return sqlite3_column_double(stmt, col);
        case SQLITE_TEXT: {
            auto p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
            return QString::fromUtf8(p, sqlite3_column_bytes(stmt, col));
        }
        case SQLITE_BLOB: {
            // The pointer is asked for before the size, the order SQLite wants. A zero-length blob
            // gives a null pointer and size 0, which becomes an empty QByteArray and stays
            // distinct from the monostate of a NULL.
            auto p = static_cast<const char *>(sqlite3_column_blob(stmt, col));
            return QByteArray(p, sqlite3_column_bytes(stmt, col));
        }
        default: return std::monostate{};
        }
    }
};

namespace {

// A text's term statistics as pellix_terms makes them in SQL.
StoreValue termsOf(const StoreValue &v) {
    // NULL or a value that is not text has no statistics, so the derived column is written as
    // NULL, not as an empty list.
    const auto *text = std::get_if<QString>(&v);
    if (!text) return StoreValue{};
    return text::termStatistics(*text);
}

// The folded copy of a text as pellix_fold makes it in SQL (the same fold, on the same bytes).
StoreValue foldedCopy(const StoreValue &v) {
    const auto *text = std::get_if<QString>(&v);
    if (!text) return StoreValue{};
    const QByteArray utf8 = text->toUtf8();
    std::string folded;
    text::appendFoldedUtf8(utf8.constData(), utf8.size(), folded);
    return QString::fromUtf8(folded.data(), qsizetype(folded.size()));
}

// Made right after a statement is picked and before its first bind, so that a throw from bind or
// step resets it as well. Statements are shared by SQL text: a loop that is stepping one must not
// call anything that uses the same text, or its cursor is reset beneath it.
struct ResetGuard {
    sqlite3_stmt *stmt;
    ~ResetGuard() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

QString quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

}  // namespace

// Contexts on the same file hear of each other's commits.
class ChangeHub {
public:
    static ChangeHub &instance() {
        static ChangeHub hub;
        return hub;
    }

    void add(ModelContext *c) {
        std::lock_guard lock(m_mutex);
        m_contexts.push_back(c);
    }

    void drop(ModelContext *c) {
        std::lock_guard lock(m_mutex);
        std::erase(m_contexts, c);
    }

    static std::expected<void, StoreError> beginHeld(ModelContext &c);
    static std::expected<void, StoreError> checkHeld(ModelContext &c);
    static std::expected<void, StoreError> commitHeld(ModelContext &c);
    static void rollbackHeld(ModelContext &c);
    // Whether another context of this process holds a write on c's file; if so c is saved again
    // on its thread once the last such hold ends.
    static bool deferWhileHeld(ModelContext &c);
    static void saveDeferred(const QString &path);
    static std::expected<void, StoreError> prefetchChildren(ModelContext &c, const RelationshipDescription &rel,
                                                            const std::vector<qint64> &parents,
                                                            const std::vector<int> &heavy);

    // Takes the saved changes to the other contexts on the sender's path. Those on this thread are
    // merged after the lock is released: a merge emits signals, and a listener that makes or
    // destroys a context needs the same mutex. The QPointer covers a context destroyed by an
    // earlier merge in the loop.
    void announce(ModelContext *sender, const std::vector<StoreChange> &changes) {
        if (changes.empty()) return;
        std::vector<QPointer<ModelContext>> here;
        {
            std::lock_guard lock(m_mutex);
            for (auto *c : m_contexts) {
                if (c == sender || c->m_container->path() != sender->m_container->path()) continue;
                if (c->thread() == QThread::currentThread()) {
                    here.emplace_back(c);
                } else {
                    // Posted under the lock, so the receiver is alive at the post; it runs on
                    // the receiver's thread, which is also the only one that can destroy it.
                    c->m_mailbox->post([c, alive = c->m_alive, changes] {
                        // The context may be destroyed between the post and this run. The flag is
                        // shared with the task, so it can be read when the context itself is gone.
                        if (alive->load()) c->merge(changes);
                    });
                }
            }
        }
        for (auto &c : here)
            if (c) c->merge(changes);
    }

private:
    std::mutex m_mutex;
    // Borrowed pointers: a context adds itself at the end of its constructor and takes itself out
    // in its destructor.
    std::vector<ModelContext *> m_contexts;
};

// The write hooks of this context's file as last seen, with the watches sorted by entity so that
// save() finds those of a row by index. The table is rebuilt by hooks() when the generation of the
// registered hooks has moved.
struct ModelContext::Hooks {
    struct Slot {
        std::shared_ptr<WriteHook> hook;
        std::unique_ptr<WriteObserver> observer;  // on this context's connection, made when first needed
    };
    struct Watcher {
        size_t slot;
        int watch;
        // Points into the list the hook's watches() gives, so that list has to stay as it is while
        // the slot keeps the hook.
        const std::vector<int> *fields;
    };
    quint64 generation = 0;
    std::vector<Slot> slots;
    std::vector<std::vector<Watcher>> byEntity;  // per schema index; empty without hooks

    const std::vector<Watcher> *of(const EntityDescription &entity) const {
        if (byEntity.empty()) return nullptr;
        const auto &w = byEntity[size_t(entity.schemaIndex)];
        return w.empty() ? nullptr : &w;
    }
};

namespace {

// A write transaction held across saves (see heldwrite.h), kept beside the context it belongs to.
struct HeldHookWrites {
    // An index into Hooks::slots, which means something only together with the generation the list
    // was built for; HeldState keeps that generation beside the writes.
    size_t slot = 0;
    std::vector<RowWrite> writes;
};
struct HeldState {
    // What the held saves changed, announced at the commit: inserted rows carry only their
    // parent and order columns, which is all another context needs to see them. Past the
    // bound an entity's notices become one `many` notice, so a long restore keeps no notice
    // per row.
    std::vector<StoreChange> changes;
    std::vector<size_t> noticesOf;  // per entity; past the bound once coalesced
    void note(StoreChange change);
    std::vector<HeldHookWrites> hookWrites;
    quint64 hookGeneration = 0;
    QString path;  // the file held
};
// With a bound of N, the first N changes of an entity are kept one by one. Change N + 1 takes them
// out and puts a single `many` notice in their place, and later ones return at the first test,
// since the count stays at N + 1. Other entities keep their own counts and notices.
void HeldState::note(StoreChange change) {
    const auto entity = size_t(change.entityIndex);
    if (noticesOf.size() <= entity) noticesOf.resize(entity + 1, 0);
    auto &count = noticesOf[entity];
    if (count > HeldWrite::rowsAnnouncedOneByOne) return;  // already told as many
    if (++count <= HeldWrite::rowsAnnouncedOneByOne) {
        changes.push_back(std::move(change));
        return;
    }
    std::erase_if(changes, [&](const StoreChange &c) { return c.entityIndex == change.entityIndex; });
    changes.push_back({change.entityIndex, 0, StoreChange::Kind::many, {}});
}

// Guards heldStates and deferredSaves, which contexts of several threads share. A task posted
// under it must be queued, not run in place: the queued save takes this same lock, and std::mutex
// is not recursive.
std::mutex heldLock;
std::unordered_map<const ModelContext *, HeldState> heldStates;
// Main-thread contexts whose save met a held write, by file: saved again when the last hold on
// their file ends. Under heldLock.
std::unordered_map<const ModelContext *, QString> deferredSaves;
// The context whose destructor makes its queued save: that one waits for the lock.
thread_local const ModelContext *savingQueued = nullptr;

// The pointer is used after the lock is released. An unordered_map keeps the addresses of its
// elements when others come and go, and an entry is removed by its own context's commit, rollback
// or destructor.
HeldState *heldStateOf(const ModelContext *context) {
    std::lock_guard lock(heldLock);
    const auto it = heldStates.find(context);
    return it == heldStates.end() ? nullptr : &it->second;
}

// A save's transaction: its own IMMEDIATE one, or a savepoint inside a held write, so that a
// failed save is undone alone and its changes stay pending either way.
// Inside a held write the savepoint's two statements come prepared: a pulled page saves each of
// its rows on its own, and parsing them again for every save cost a fifth of the save.
class SaveTransaction {
public:
    // A savepoint statement means the context already holds a write, in which a second BEGIN would
    // fail. Without one, IMMEDIATE takes the write lock at the start, so the save does not read
    // first and then fail to become a writer.
    SaveTransaction(SQLite::Database &db, sqlite3_stmt *savepoint, sqlite3_stmt *release)
        : m_db(db), m_held(savepoint != nullptr), m_release(release) {
        if (savepoint) run(savepoint);
        else m_tx.emplace(db, SQLite::TransactionBehavior::IMMEDIATE);
    }
    // ROLLBACK TO undoes the savepoint's work but leaves the savepoint itself open, hence the
    // RELEASE after it. For a transaction of its own, destroying m_tx without a commit rolls back.
    ~SaveTransaction() {
        if (m_held && !m_done)
            sqlite3_exec(m_db.getHandle(), "ROLLBACK TO pellix_save; RELEASE pellix_save", nullptr, nullptr, nullptr);
    }
    void commit() {
        if (m_held) run(m_release);
        else m_tx->commit();
        // Set after the commit has succeeded, so a commit that throws still ends in the
        // destructor's rollback.
        m_done = true;
    }

private:
    void run(sqlite3_stmt *st) {
        ResetGuard guard{st};
        if (const int rc = sqlite3_step(st); rc != SQLITE_DONE)
            throw SqlFailure{rc, QString::fromUtf8(sqlite3_errmsg(m_db.getHandle()))};
    }

    SQLite::Database &m_db;
    bool m_held;
    sqlite3_stmt *m_release;
    bool m_done = false;
    std::optional<SQLite::Transaction> m_tx;
};

}  // namespace

ModelContext::Hooks &ModelContext::hooks() {
    // The generation is read before the list of hooks. A hook registered between the two reads is
    // then stored under an older number, and the next call builds the table again; read the other
    // way round, it could be missed until some later registration.
    const quint64 generation = writeHookGeneration();
    if (generation == m_hooks->generation) return *m_hooks;
    std::vector<Hooks::Slot> slots;
    for (auto &hook : writeHooksOf(m_container->path())) {
        Hooks::Slot slot{std::move(hook), nullptr};
        // A hook that stays registered keeps its observer, and with it whatever the observer has
        // prepared on this connection. Observers of hooks that are gone are destroyed when the old
        // slots are replaced.
        for (auto &old : m_hooks->slots)
            if (old.hook == slot.hook) slot.observer = std::move(old.observer);
        slots.push_back(std::move(slot));
    }
    m_hooks->slots = std::move(slots);
    m_hooks->byEntity.clear();
    const auto &entities = m_container->schema().entities;
    for (size_t i = 0; i < m_hooks->slots.size(); ++i) {
        const auto &watches = m_hooks->slots[i].hook->watches();
        for (size_t w = 0; w < watches.size(); ++w) {
            // A watch is taken only for the very entity object this container's schema holds,
            // compared by address. The table is sized at the first such watch, so it stays empty
            // when no hook watches this schema and of() can return at once.
            const EntityDescription *e = watches[w].entity;
            if (!e || e->schemaIndex < 0 || size_t(e->schemaIndex) >= entities.size() || entities[size_t(e->schemaIndex)] != e)
                continue;
            m_hooks->byEntity.resize(entities.size());
            m_hooks->byEntity[size_t(e->schemaIndex)].push_back({i, int(w), &watches[w].fields});
        }
    }
    m_hooks->generation = generation;
    return *m_hooks;
}

// Remembers the creating thread's mailbox, through which other threads reach the context. The
// object maps are sized first and the hub told last, because from then on another thread may post
// a merge.
ModelContext::ModelContext(std::shared_ptr<ModelContainer> container, std::unique_ptr<SQLite::Database> db)
    : m_container(std::move(container)), m_mailbox(async::currentThreadContext()),
      m_alive(std::make_shared<std::atomic<bool>>(true)), m_db(std::move(db)), m_hooks(std::make_unique<Hooks>()) {
    m_objects.resize(m_container->schema().entities.size());
    ChangeHub::instance().add(this);
}

namespace {
// Children read ahead for a context (see childprefetch.h), per relationship and parent pk. A
// context is confined to its thread, so the lists live beside it on that thread.
using PrefetchedLists = std::map<std::pair<const RelationshipDescription *, qint64>, std::vector<std::shared_ptr<PersistentModel>>>;
thread_local std::unordered_map<const ModelContext *, PrefetchedLists> prefetchedChildren;
}  // namespace

// Reads the children of many parents in a few queries and files them by relationship and parent pk
// for loadChildren() to pick up. The lists hold strong references, so the children stay alive
// until they are taken or the lists dropped. A heavy field is added only if it is asked for,
// exists and is not in the list yet.
std::expected<void, StoreError> ChangeHub::prefetchChildren(ModelContext &c, const RelationshipDescription &rel,
                                                            const std::vector<qint64> &parents,
                                                            const std::vector<int> &heavy) {
    const auto &child = *rel.child;
    std::vector<int> cols = c.lightColumns(child);
    for (int f : heavy)
        if (f >= 0 && size_t(f) < child.fields.size() && child.fields[size_t(f)].heavy && std::ranges::find(cols, f) == cols.end())
            cols.push_back(f);
    // The place of the parent column among the selected ones. With cols {0, 1, 3} and parent field
    // 1 it is 1, read below as statement column 2 because pk is column 0. The parent field has to
    // be a light one to be found here.
    const auto parentAt = std::ranges::find(cols, rel.childParentField) - cols.begin();
    auto &lists = prefetchedChildren[&c];
    constexpr size_t perQuery = 500;  // well within SQLite's bound on parameters
    try {
        // For 1,200 parents this makes three queries, of 500, 500 and 200 placeholders.
        for (size_t from = 0; from < parents.size(); from += perQuery) {
            const size_t n = std::min(perQuery, parents.size() - from);
            QString marks = QStringLiteral("?");
            for (size_t i = 1; i < n; ++i) marks += QStringLiteral(", ?");
            auto &st = c.statement(c.selectList(child, cols) +
                                   QStringLiteral(" WHERE %1 IN (%2) ORDER BY %1, %3, pk")
                                       .arg(quoted(child.fields[size_t(rel.childParentField)].name), marks,
                                            quoted(child.fields[size_t(rel.childOrderField)].name)));
            ResetGuard guard{st.stmt};
            for (size_t i = 0; i < n; ++i) {
                st.bind(int(i) + 1, StoreValue{parents[from + i]});
                lists.try_emplace({&rel, parents[from + i]});  // a parent without children has an empty list
            }
            while (st.step()) {
                const qint64 parentPk = st.int64(int(parentAt) + 1);
                lists[{&rel, parentPk}].push_back(c.materialise(child, st, cols));
            }
        }
    } catch (const SqlFailure &f) {
        // Part of the lists is not the lists: every parent reads its own again.
        prefetchedChildren.erase(&c);
        qCWarning(lcStore) << "reading" << rel.name << "ahead failed:" << f.message;
        return std::unexpected(c.readFailed(f.code, f.message));
    }
    return {};
}

std::expected<PrefetchedChildren, StoreError> PrefetchedChildren::read(ModelContext &context,
                                                                      const RelationshipDescription &rel,
                                                                      const std::vector<qint64> &parentPks,
                                                                      const std::vector<int> &heavyFields) {
    // The handle is made before the read, so a failed read also goes through its destructor and
    // leaves no lists behind.
    PrefetchedChildren handle(&context);
    if (auto done = ChangeHub::prefetchChildren(context, rel, parentPks, heavyFields); !done) return std::unexpected(done.error());
    return handle;
}

PrefetchedChildren::~PrefetchedChildren() {
    // Drops the context's lists for every relationship, not just the one this handle read.
    if (m_context) prefetchedChildren.erase(m_context);
}

ModelContext::~ModelContext() {
    // Leaving deferredSaves comes first and under the lock: from here on the end of a hold can no
    // longer post a save for this context.
    bool queued = false;
    {
        std::lock_guard lock(heldLock);
        queued = deferredSaves.erase(this) > 0;
    }
    // A queued save not made yet is made now, waiting for the lock as any save off the main
    // thread does: the caller was told it would land.
    if (queued && hasChanges()) {
        // Makes save() pass over the queueing branch. Without the mark a save on the main thread
        // would put itself back in the queue of a context that is about to end.
        savingQueued = this;
        const auto saved = save();
        savingQueued = nullptr;
        if (!saved) {
            qCWarning(lcStore) << "changes queued behind a held write were lost:" << saved.error().message();
            Q_EMIT queuedSaveFailed(saved.error());
        }
    }
    prefetchedChildren.erase(this);
    {
        // The connection's close rolls an unfinished held write back.
        std::lock_guard lock(heldLock);
        heldStates.erase(this);
    }
    // The hub is left before the flag goes down: the first stops new posts, the second turns those
    // already in the mailbox into no-ops.
    ChangeHub::instance().drop(this);
    m_alive->store(false);
    // Objects may outlive the context: they keep their values and forget the context.
    std::vector<std::shared_ptr<PersistentModel>> live;
    // Objects are gathered from two sources: the identity maps know the saved ones by weak
    // reference, while an inserted object without a pk stands only in the pending lists. An object
    // may come up twice, which does no harm here.
    for (auto &map : m_objects)
        for (auto &[pk, weak] : map)
            if (auto sp = weak.lock()) live.push_back(std::move(sp));
    for (auto *list : {&m_inserted, &m_deleted, &m_changed})
        for (auto &sp : *list) live.push_back(sp);
    for (auto &sp : live) sp->m_context = nullptr;
    m_inserted.clear();
    m_deleted.clear();
    m_changed.clear();
    m_hooks.reset();  // observers hold statements on the connection
    // Prepared statements are finalised while the connection is still open; m_db goes only with
    // the members, after this body.
    m_statements.clear();
    live.clear();
}

// Gives the prepared statement of this exact SQL text, made at first use. Entries are held by
// pointer and removed only in the destructor, so the references that insertStatement() and m_byKey
// keep stay good as the map grows. A text that does not prepare throws SqlFailure, so callers stay
// inside a try.
ModelContext::Statement &ModelContext::statement(const QString &sql) {
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return *it->second;
    auto st = std::make_unique<Statement>();
    st->db = m_db->getHandle();
    QByteArray utf8 = sql.toUtf8();
    int rc = sqlite3_prepare_v3(st->db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &st->stmt, nullptr);
    if (rc != SQLITE_OK) st->fail(rc);
    auto &ref = *st;
    m_statements.emplace(sql, std::move(st));
    return ref;
}

ModelContext::Statement &ModelContext::insertStatement(const EntityDescription &entity) {
    if (m_insertStatements.empty()) m_insertStatements.resize(m_objects.size(), nullptr);
    auto &slot = m_insertStatements[size_t(entity.schemaIndex)];
    if (slot) return *slot;
    QString cols, marks;
    for (size_t i = 0; i < entity.fields.size(); ++i) {
        if (i) {
            cols += QStringLiteral(", ");
            marks += QStringLiteral(", ");
        }
        cols += quoted(entity.fields[i].name);
        marks += QLatin1Char('?');
    }
    // Folded copies follow after all the fields, in field order, and save() binds them in that
    // order. With fields a, b, c and b folded, the columns are a, b, c, then b's copy, which is
    // parameter 4.
    for (const auto &f : entity.fields)
        if (f.folded) {
            cols += QStringLiteral(", ") + quoted(foldedColumn(f));
            marks += QStringLiteral(", ?");
        }
    slot = &statement(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(quoted(entity.name), cols, marks));
    return *slot;
}

// Keeps the statistics table beside the entity's in step with the row just written. With dirty
// given, only the edited fields count; null stands for all of them, as after an insertion. It runs
// inside the save's transaction, so row and statistics land or fail together.
void ModelContext::writeTerms(const EntityDescription &entity, qint64 pk, const std::vector<StoreValue> &values,
                              const std::bitset<PersistentModel::maxFields> *dirty) {
    std::vector<size_t> fields;
    QString columns, marks, sets;
    for (size_t i = 0; i < entity.fields.size(); ++i) {
        if (!entity.fields[i].termStatistics || (dirty && !dirty->test(i))) continue;
        const QString column = quoted(termsColumn(entity.fields[i]));
        columns += QStringLiteral(", ") + column;
        marks += QStringLiteral(", ?");
        // An upsert, since the row may have no entry in the statistics table yet. Only the named
        // columns are set on a conflict, so with two such fields and one edited, the other's
        // statistics stay as they are.
        sets += (fields.empty() ? QString() : QStringLiteral(", ")) + column + QStringLiteral(" = excluded.") + column;
        fields.push_back(i);
    }
    if (fields.empty()) return;
    auto &st = statement(QStringLiteral("INSERT INTO %1 (pk%2) VALUES (?%3) ON CONFLICT(pk) DO UPDATE SET %4")
                             .arg(quoted(termsTable(entity)), columns, marks, sets));
    ResetGuard guard{st.stmt};
    st.bind(1, pk);
    int n = 2;
    for (size_t f : fields) st.bind(n++, termsOf(values[f]));
    st.step();
}

// The columns that ordinary reads carry. Heavy fields are left to loadHeavy(), which reads one
// when it is asked for.
std::vector<int> ModelContext::lightColumns(const EntityDescription &entity) const {
    std::vector<int> cols;
    for (size_t i = 0; i < entity.fields.size(); ++i)
        if (!entity.fields[i].heavy) cols.push_back(int(i));
    return cols;
}

QString ModelContext::selectList(const EntityDescription &entity, const std::vector<int> &columns) const {
    // The pk is statement column 0 and columns[j] is column j + 1; each reader of such a row
    // counts on that shift.
    QString sql = QStringLiteral("SELECT pk");
    for (int c : columns) sql += QStringLiteral(", ") + quoted(entity.fields[size_t(c)].name);
    sql += QStringLiteral(" FROM ") + quoted(entity.name);
    return sql;
}

// The map holds a weak reference: an unedited object lives as long as someone outside uses it. The
// model has to be owned by a shared_ptr, or weak_from_this() gives an empty reference.
void ModelContext::attachObject(PersistentModel &model, qint64 pk) {
    model.m_pk = pk;
    model.m_context = this;
    auto &map = m_objects[size_t(model.m_entity->schemaIndex)];
    map[pk] = model.weak_from_this();
    if (map.size() >= m_purgeAt) purgeExpired();
}

void ModelContext::purgeExpired() {
    size_t total = 0;
    for (auto &map : m_objects) {
        std::erase_if(map, [](const auto &kv) { return kv.second.expired(); });
        total += map.size();
    }
    // The next clearing waits until one entity's map is as large as twice all that is live now:
    // 3,000 live entries put it at 6,000, 200 put it at the floor of 1,024. So the cost of a sweep
    // is spread over many attachments.
    m_purgeAt = std::max<size_t>(1024, total * 2);
}

// Turns the statement's current row into an object. The columns have to include every light field,
// because only heavy ones are marked as not loaded.
std::shared_ptr<PersistentModel> ModelContext::materialise(const EntityDescription &entity, Statement &row,
                                                           const std::vector<int> &columns) {
    qint64 pk = row.int64(0);
    auto &map = m_objects[size_t(entity.schemaIndex)];
    // A live object is returned as it is, without the row's values: it may carry unsaved edits,
    // and what others saved reaches it through merge().
    if (auto it = map.find(pk); it != map.end())
        if (auto live = it->second.lock()) return live;
    auto obj = entity.make();
    for (size_t i = 0; i < entity.fields.size(); ++i)
        if (entity.fields[i].heavy) obj->m_loaded.reset(i);
    // A heavy field read with the row (a read ahead) is loaded.
    for (size_t j = 0; j < columns.size(); ++j) {
        obj->m_values[size_t(columns[j])] = row.column(int(j) + 1);
        obj->m_loaded.set(size_t(columns[j]));
    }
    attachObject(*obj, pk);
    return obj;
}

// Decides whether a failed read means a damaged file or just a failed read, and records the former
// on the container. Callers that return no error still call it for that record.
StoreError ModelContext::readFailed(int code, const QString &message) {
    // The file checks itself; a damaged one is written to no more, by any context.
    QStringList problems;
    // The low byte is the primary code of an extended one: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff gives 10, SQLITE_IOERR.
    int primary = code & 0xff;
    try {
        auto &st = statement(QStringLiteral("PRAGMA quick_check"));
        ResetGuard guard{st.stmt};
        while (st.step()) problems << StoreCodec<QString>::decode(st.column(0));
        // A sound file answers with the single row `ok`, which is no problem to report.
        if (problems == QStringList{QStringLiteral("ok")}) problems.clear();
    } catch (const SqlFailure &f) {
        problems << f.message;
        primary = f.code & 0xff;
    }
    // SQLITE_CORRUPT or SQLITE_NOTADB, from the read or from the check itself, counts as damage
    // even when the check listed nothing.
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) problems.prepend(message);
    if (!problems.isEmpty()) {
        m_container->noteDamage(problems.join(QStringLiteral("; ")));
        return *m_container->damage();
    }
    return StoreError{StoreError::Code::fetchFailed, message};
}

void ModelContext::refuseChange(const StoreError &error) {
    // The first refusal is kept until a save reports it; later ones before that save add nothing.
    if (!m_refusedChange) m_refusedChange = error;
}

bool ModelContext::loadHeavy(const PersistentModel &model, int field) {
    const auto &entity = *model.m_entity;
    try {
        auto &st = statement(QStringLiteral("SELECT %1 FROM %2 WHERE pk = ?")
                                 .arg(quoted(entity.fields[size_t(field)].name), quoted(entity.name)));
        ResetGuard guard{st.stmt};
        st.bind(1, model.m_pk);
        // A row that is gone gives a null value and still counts as read. On an error the stored
        // value is left alone and the caller gets false.
        model.m_values[size_t(field)] = st.step() ? st.column(0) : StoreValue{};
        return true;
    } catch (const SqlFailure &f) {
        qCWarning(lcStore) << "reading" << entity.name << entity.fields[size_t(field)].name << "failed:" << f.message;
        (void)readFailed(f.code, f.message);
        return false;
    }
}

// Returns the live object for the pk without touching the file, or reads the row. A missing row
// and a failed read both give nullptr; the failure is logged and the file checked.
std::shared_ptr<PersistentModel> ModelContext::model(const EntityDescription &entity, qint64 pk) {
    auto &map = m_objects[size_t(entity.schemaIndex)];
    if (auto it = map.find(pk); it != map.end())
        if (auto live = it->second.lock()) return live;
    try {
        if (m_byKey.empty()) m_byKey.resize(m_objects.size());
        auto &byKey = m_byKey[size_t(entity.schemaIndex)];
        // Statement and columns are kept per entity, so a lookup by key does not build its SQL
        // text again each time.
        if (!byKey.statement) {
            byKey.columns = lightColumns(entity);
            byKey.statement = &statement(selectList(entity, byKey.columns) + QStringLiteral(" WHERE pk = ?"));
        }
        auto &st = *byKey.statement;
        const auto &cols = byKey.columns;
        ResetGuard guard{st.stmt};
        st.bind(1, pk);
        if (!st.step()) return nullptr;
        return materialise(entity, st, cols);
    } catch (const SqlFailure &f) {
        qCWarning(lcStore) << "reading" << entity.name << "failed:" << f.message;
        (void)readFailed(f.code, f.message);
        return nullptr;
    }
}

// Fills the parent's list from what was read ahead, or else from the file in order column, then pk
// order. Nothing is handed to adoptLoaded() before the whole list has been read.
std::expected<void, StoreError> ModelContext::loadChildren(const RelationshipDescription &rel, PersistentModel &parent) {
    const auto &child = *rel.child;
    std::vector<std::shared_ptr<PersistentModel>> children;
    if (!prefetchedChildren.empty())
        if (auto mine = prefetchedChildren.find(this); mine != prefetchedChildren.end())
            if (auto read = mine->second.find({&rel, parent.m_pk}); read != mine->second.end()) {
                // A list read ahead serves once: it is moved out and its entry erased, so when the
                // parent's list is unloaded later, the next look goes to the file.
                auto rows = std::move(read->second);
                mine->second.erase(read);
                auto self = parent.shared_from_this();
                for (auto &obj : rows) {
                    // As below: what this context deleted or moved elsewhere since is not the list's.
                    if (obj->m_deleted || obj->m_dirty.test(size_t(rel.childParentField))) continue;
                    obj->m_parent = self;
                    children.push_back(std::move(obj));
                }
                rel.adoptLoaded(parent, std::move(children));
                return {};
            }
    try {
        auto cols = lightColumns(child);
        auto &st = statement(selectList(child, cols) +
                             QStringLiteral(" WHERE %1 = ? ORDER BY %2, pk")
                                 .arg(quoted(child.fields[size_t(rel.childParentField)].name),
                                      quoted(child.fields[size_t(rel.childOrderField)].name)));
        ResetGuard guard{st.stmt};
        st.bind(1, parent.m_pk);
        auto self = parent.shared_from_this();
        while (st.step()) {
            auto obj = materialise(child, st, cols);
            if (obj->m_deleted) continue;
            // A child moved elsewhere in this context but not saved yet belongs there.
            if (obj->m_dirty.test(size_t(rel.childParentField))) continue;
            obj->m_parent = self;
            children.push_back(std::move(obj));
        }
    } catch (const SqlFailure &f) {
        // Part of a list is not the list: nothing is kept as loaded, and the next look reads again.
        qCWarning(lcStore) << "reading" << rel.name << "failed after" << children.size() << "rows:" << f.message;
        return std::unexpected(readFailed(f.code, f.message));
    }
    rel.adoptLoaded(parent, std::move(children));
    return {};
}

void ModelContext::noteChanged(PersistentModel &model) {
    // The set keeps an object from being listed twice, and the list holds a strong reference, so
    // an edited object stays alive until it is saved even when nobody else holds it. That
    // reference also keeps the raw pointer in the set valid.
    if (m_changedSet.insert(&model).second) m_changed.push_back(model.shared_from_this());
}

// Takes an object without a row, together with its unsaved parent and loaded children, into the
// next save. It gets no pk here; save() assigns one. An object already in this context is left
// alone, so repeated calls do no harm.
void ModelContext::insert(const std::shared_ptr<PersistentModel> &model) {
    if (!model || model->m_context == this) return;
    if (model->m_context || model->m_pk != 0) {
        qCWarning(lcStore) << "an object of" << model->m_entity->name << "belongs to another context";
        return;
    }
    if (!m_container->schema().holds(*model->m_entity)) {
        qCWarning(lcStore) << model->m_entity->name << "is not an entity of this store";
        return;
    }
    // A child comes with its parent (which brings its other children), so that it is never
    // written without one.
    if (model->m_entity->parentRelationship)
        if (auto parent = model->m_parent.lock(); parent && !parent->m_context && parent->m_pk == 0 && !parent->m_deleted) {
            insert(parent);
            if (model->m_context == this) return;
        }
    model->m_deleted = false;
    // Set before the children are visited. Each child's own insert() then sees a parent that has a
    // context and does not climb back up, which ends the recursion.
    model->m_context = this;
    for (size_t i = 0; i < model->m_entity->fields.size(); ++i) model->m_dirty.set(i);
    m_inserted.push_back(model);
    for (const auto *rel : model->m_entity->childRelationships)
        if (rel->isLoaded(*model))
            for (auto &child : rel->loadedChildren(*model)) insert(child);
}

void ModelContext::remove(const std::shared_ptr<PersistentModel> &model) {
    if (!model || model->m_context != this || model->m_deleted) return;
    // Marked before the children are walked. The same child can be collected from the loaded list,
    // the identity map and the insertions; the second visit returns at the first test.
    model->m_deleted = true;
    // Cascade: every child this context knows of, loaded through the list or on its own;
    // rows never loaded go with the parent's row in the file.
    for (const auto *rel : model->m_entity->childRelationships) {
        // Children are collected in a list of their own because remove() changes m_inserted and
        // the parent's loaded list, which are being read here.
        std::vector<std::shared_ptr<PersistentModel>> children;
        if (rel->isLoaded(*model)) children = rel->loadedChildren(*model);
        if (model->m_pk > 0) {
            for (auto &[pk, weak] : m_objects[size_t(rel->child->schemaIndex)]) {
                auto c = weak.lock();
                if (!c) continue;
                auto parentPk = StoreCodec<std::optional<qint64>>::decode(c->m_values[size_t(rel->childParentField)]);
                if (parentPk == model->m_pk) children.push_back(std::move(c));
            }
        }
        for (auto &c : m_inserted)
            if (c->m_entity == rel->child && c->m_parent.lock() == model) children.push_back(c);
        for (auto &c : children) remove(c);
    }
    // An object without a pk has no row to delete, so it just leaves the insertions. One with a
    // row joins m_deleted after its children, an order save() profits from.
    if (model->m_pk == 0) {
        std::erase(m_inserted, model);
        model->m_context = nullptr;
    } else {
        m_deleted.push_back(model);
    }
    if (const auto *rel = model->m_entity->parentRelationship)
        if (auto parent = model->m_parent.lock(); parent && rel->isLoaded(*parent)) rel->removeChild(*parent, *model);
}

// Takes back the deletion of this object alone: children that remove() took along need a call of
// their own. Edits made before the deletion count as pending again.
void ModelContext::restore(const std::shared_ptr<PersistentModel> &model) {
    if (!model || model->m_context != this || !model->m_deleted) return;
    std::erase(m_deleted, model);
    model->m_deleted = false;
    if (model->m_pk > 0 && model->hasChanges()) noteChanged(*model);
}

bool ModelContext::hasChanges() const {
    if (!m_inserted.empty() || !m_deleted.empty()) return true;
    // An object can stay in m_changed after its edits are undone or after it was deleted, so being
    // listed is not enough; deleted ones with a row are covered by the test above.
    return std::any_of(m_changed.begin(), m_changed.end(),
                       [](const auto &m) { return m->hasChanges() && !m->m_deleted; });
}

// Holds one state of the file for all the reads that follow, until endReadSnapshot(). Calls are
// not counted: a second one changes nothing, and one end closes it. save() and a held write are
// refused meanwhile.
std::expected<void, StoreError> ModelContext::beginReadSnapshot() {
    if (m_snapshot) return {};
    char *err = nullptr;
    // The snapshot is taken by the first read inside the transaction, so one is made at once.
    int rc = sqlite3_exec(m_db->getHandle(), "BEGIN DEFERRED; SELECT count(*) FROM sqlite_master", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        QString message = QString::fromUtf8(err ? err : "");
        sqlite3_free(err);
        // BEGIN may have succeeded and the read after it failed; autocommit is off then, and the
        // open transaction has to be closed before the file is checked.
        if (!sqlite3_get_autocommit(m_db->getHandle())) sqlite3_exec(m_db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return std::unexpected(readFailed(rc, message));
    }
    m_snapshot = true;
    return {};
}

void ModelContext::endReadSnapshot() {
    if (!m_snapshot) return;
    m_snapshot = false;
    // Nothing was written under the snapshot, so a rollback is enough to let go of it.
    if (!sqlite3_get_autocommit(m_db->getHandle())) sqlite3_exec(m_db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// Writes all pending changes in one transaction: insertions, then updates, then deletions, then
// the hooks' own writes. Until the commit, results go to local lists and the objects stay as they
// were, so after a failure the same changes can be saved again.
std::expected<void, StoreError> ModelContext::save() {
    if (auto damage = m_container->damage()) return std::unexpected(*damage);
    if (m_snapshot)
        return std::unexpected(StoreError{StoreError::Code::saveFailed, QStringLiteral("a read snapshot is held")});
    if (m_refusedChange) {
        // Reported once and cleared, so the following save goes ahead with the changes still
        // pending.
        auto refused = *std::exchange(m_refusedChange, std::nullopt);
        return std::unexpected(refused);
    }
    if (!hasChanges()) return {};
    HeldState *held = heldStateOf(this);
    // On the main thread a save that met another context's held write (a restore, a sync
    // batch) would wait out the busy time-out with the screens frozen, then fail: it is queued,
    // its changes kept pending, and made on this thread once the hold ends.
    if (!held && savingQueued != this && async::isMainThread() && ChangeHub::deferWhileHeld(*this)) return {};
    const auto &schema = m_container->schema();
    // The pks given out inside the transaction stay here until it commits; a rollback would make
    // them worthless, and an object with a pk counts as saved.
    std::unordered_map<const PersistentModel *, qint64> newPks;
    std::vector<StoreChange> changes;
    std::vector<std::pair<PersistentModel *, std::pair<int, StoreValue>>> resolvedParents;
    std::vector<std::pair<int, qint64>> cascaded;  // (entity, pk) of children deleted with a parent

    // Finds the pk for a parent column at the moment of writing. A parent inserted earlier in this
    // save has its pk only in newPks: if it got 12, its child is bound with 12. Without a live
    // parent object the stored value stands, and a parent that has no pk at all gives NULL.
    auto parentValue = [&](PersistentModel &m, int field) -> StoreValue {
        auto parent = m.m_parent.lock();
        if (!parent) return m.m_values[size_t(field)];
        if (parent->m_pk > 0) return parent->m_pk;
        if (auto it = newPks.find(parent.get()); it != newPks.end()) return it->second;
        return std::monostate{};
    };
    auto isParentField = [](const PersistentModel &m, size_t f) {
        const auto *rel = m.m_entity->parentRelationship;
        return rel && rel->childParentField == int(f);
    };

    Hooks *hooks = nullptr;
    std::vector<std::vector<RowWrite>> hookWrites;
    // The watched fields of a row as the file holds them now; none when the row is gone.
    auto watchedRows = [&](const EntityDescription &entity, const std::vector<int> &fields, const QString &where,
                           qint64 key, auto &&take) {
        // Reads the watched fields of all rows whose `where` column equals the key: one row when
        // that is pk, several when it is a child's parent column.
        QString sql = QStringLiteral("SELECT pk");
        for (int f : fields) sql += QStringLiteral(", ") + quoted(entity.fields[size_t(f)].name);
        auto &st = statement(sql + QStringLiteral(" FROM %1 WHERE %2 = ?").arg(quoted(entity.name), quoted(where)));
        ResetGuard guard{st.stmt};
        st.bind(1, key);
        while (st.step()) {
            std::vector<StoreValue> values;
            values.reserve(fields.size());
            for (size_t i = 0; i < fields.size(); ++i) values.push_back(st.column(int(i) + 1));
            take(st.int64(0), std::move(values));
        }
    };
    auto reportBefore = [&](const EntityDescription &entity, const QString &where, qint64 key) {
        if (const auto *watchers = hooks->of(entity))
            for (const auto &w : *watchers)
                watchedRows(entity, *w.fields, where, key, [&](qint64 pk, std::vector<StoreValue> before) {
                    // Old values and an empty `after` tell the hook that the row goes away.
                    hookWrites[w.slot].push_back({w.watch, pk, std::move(before), {}});
                });
    };

    try {
        SaveTransaction tx(*m_db, held ? statement(QStringLiteral("SAVEPOINT pellix_save")).stmt : nullptr,
                           held ? statement(QStringLiteral("RELEASE pellix_save")).stmt : nullptr);
        // Read under the write lock: a hook registered before another connection's write
        // transaction is seen by every save after it.
        hooks = &this->hooks();
        // Sized after hooks() has run, which may have rebuilt the slots; list i belongs to slot i.
        hookWrites.resize(hooks->slots.size());
        // Parents come before children in the schema, so a child's parent has its pk first.
        for (const auto *entity : schema.entities) {
            for (auto &m : m_inserted) {
                if (m->m_entity != entity) continue;
                auto &st = insertStatement(*entity);
                ResetGuard guard{st.stmt};
                StoreChange change{entity->schemaIndex, 0, StoreChange::Kind::inserted, {}};
                for (size_t i = 0; i < entity->fields.size(); ++i) {
                    StoreValue v = isParentField(*m, i) ? parentValue(*m, int(i)) : m->m_values[i];
                    st.bind(int(i) + 1, v);
                    if (isParentField(*m, i)) resolvedParents.push_back({m.get(), {int(i), v}});
                    if (!entity->fields[i].heavy) change.values.emplace_back(int(i), std::move(v));
                }
                // Parameters past the fields belong to the folded copies: with 5 fields the first
                // copy is bound at 6.
                int folded = int(entity->fields.size());
                for (size_t i = 0; i < entity->fields.size(); ++i)
                    if (entity->fields[i].folded) st.bind(++folded, foldedCopy(m->m_values[i]));
                st.step();
                // Read before writeTerms(), whose own insertion would replace the connection's
                // last rowid.
                change.pk = sqlite3_last_insert_rowid(m_db->getHandle());
                writeTerms(*entity, change.pk, m->m_values, nullptr);
                newPks[m.get()] = change.pk;
                if (const auto *watchers = hooks->of(*entity))
                    for (const auto &w : *watchers) {
                        // The mirror of a deletion: `before` stays empty, as there was no row. The
                        // parent field is taken from parentValue(), since the object does not hold
                        // its new value yet.
                        RowWrite write{w.watch, change.pk, {}, {}};
                        write.after.reserve(w.fields->size());
                        for (int f : *w.fields)
                            write.after.push_back(isParentField(*m, size_t(f)) ? parentValue(*m, f) : m->m_values[size_t(f)]);
                        hookWrites[w.slot].push_back(std::move(write));
                    }
                changes.push_back(std::move(change));
            }
        }
        // Updates follow the insertions, so a row moved to a parent made in this same save finds
        // that parent's pk in newPks.
        for (auto &m : m_changed) {
            if (m->m_deleted || !m->m_dirty.any() || m->m_pk == 0) continue;
            const auto &entity = *m->m_entity;
            QString sets;
            std::vector<size_t> fields;
            // Only edited fields are written, so another context's saved change to a different
            // field of the row survives. Parameters run in the order edited fields, folded copies,
            // pk: with fields 1 (folded) and 3 edited they are 1, 2, then 3 for the copy and 4 for
            // the pk.
            for (size_t i = 0; i < entity.fields.size(); ++i) {
                if (!m->m_dirty.test(i)) continue;
                if (!fields.empty()) sets += QStringLiteral(", ");
                sets += quoted(entity.fields[i].name) + QStringLiteral(" = ?");
                fields.push_back(i);
            }
            std::vector<size_t> foldedFields;
            for (size_t i : fields)
                if (entity.fields[i].folded) {
                    sets += QStringLiteral(", ") + quoted(foldedColumn(entity.fields[i])) + QStringLiteral(" = ?");
                    foldedFields.push_back(i);
                }
            if (const auto *watchers = hooks->of(entity))
                for (const auto &w : *watchers) {
                    // A watch hears of the update only if it watches one of the edited fields.
                    if (std::none_of(w.fields->begin(), w.fields->end(), [&](int f) { return m->m_dirty.test(size_t(f)); }))
                        continue;
                    watchedRows(entity, *w.fields, QStringLiteral("pk"), m->m_pk, [&](qint64 pk, std::vector<StoreValue> before) {
                        // Members in braces are initialised from left to right, so `before` is
                        // copied before it is moved into `after`. Edited fields are then replaced;
                        // the others keep what the file holds. This has to be read ahead of the
                        // UPDATE below.
                        RowWrite write{w.watch, pk, before, std::move(before)};
                        for (size_t i = 0; i < w.fields->size(); ++i) {
                            const int f = (*w.fields)[i];
                            if (m->m_dirty.test(size_t(f)))
                                write.after[i] = isParentField(*m, size_t(f)) ? parentValue(*m, f) : m->m_values[size_t(f)];
                        }
                        hookWrites[w.slot].push_back(std::move(write));
                    });
                }
            auto &st = statement(QStringLiteral("UPDATE %1 SET %2 WHERE pk = ?").arg(quoted(entity.name), sets));
            ResetGuard guard{st.stmt};
            StoreChange change{entity.schemaIndex, m->m_pk, StoreChange::Kind::updated, {}};
            int n = 1;
            for (size_t f : fields) {
                StoreValue v = isParentField(*m, f) ? parentValue(*m, int(f)) : m->m_values[f];
                st.bind(n++, v);
                if (isParentField(*m, f)) resolvedParents.push_back({m.get(), {int(f), v}});
                // The notice names a heavy field without its value; a receiver drops its own copy
                // and reads it when next asked.
                change.values.emplace_back(int(f), entity.fields[f].heavy ? StoreValue{} : std::move(v));
            }
            for (size_t f : foldedFields) st.bind(n++, foldedCopy(m->m_values[f]));
            st.bind(n, m->m_pk);
            st.step();
            writeTerms(entity, m->m_pk, m->m_values, &m->m_dirty);
            changes.push_back(std::move(change));
        }
        // Deletions come after the updates, so a child moved away from a parent is no longer under
        // it when the parent's row takes its children along. Children removed in memory stand
        // before their parent in m_deleted, so the queries by parent find just the rows this
        // context had not deleted itself.
        for (auto &m : m_deleted) {
            const auto &entity = *m->m_entity;
            reportBefore(entity, QStringLiteral("pk"), m->m_pk);
            for (const auto *rel : entity.childRelationships) {
                // The file deletes the children with the row (ON DELETE CASCADE).
                reportBefore(*rel->child, rel->child->fields[size_t(rel->childParentField)].name, m->m_pk);
                // The pks have to be collected before the DELETE, after which nothing in the file
                // says which children went with the row.
                auto &st = statement(QStringLiteral("SELECT pk FROM %1 WHERE %2 = ?")
                                         .arg(quoted(rel->child->name),
                                              quoted(rel->child->fields[size_t(rel->childParentField)].name)));
                ResetGuard guard{st.stmt};
                st.bind(1, m->m_pk);
                while (st.step()) cascaded.emplace_back(rel->child->schemaIndex, st.int64(0));
            }
            auto &st = statement(QStringLiteral("DELETE FROM %1 WHERE pk = ?").arg(quoted(entity.name)));
            ResetGuard guard{st.stmt};
            st.bind(1, m->m_pk);
            st.step();
            changes.push_back({entity.schemaIndex, m->m_pk, StoreChange::Kind::deleted, {}});
        }
        // Hooks run on this connection inside the transaction, so their writes commit with the
        // rows. An error from one throws and undoes the whole save. An observer is made the first
        // time its hook has something to hear.
        for (size_t i = 0; i < hookWrites.size(); ++i) {
            if (hookWrites[i].empty()) continue;
            auto &slot = hooks->slots[i];
            if (!slot.observer) slot.observer = slot.hook->makeObserver();
            if (auto done = slot.observer->willCommit(m_db->getHandle(), hookWrites[i]); !done)
                throw SqlFailure{SQLITE_ERROR, done.error()};
        }
        tx.commit();
    } catch (const SqlFailure &f) {
        qCWarning(lcStore) << "save failed:" << f.message;
        const int primary = f.code & 0xff;
        // Only codes that speak of the file's own state lead to a check of the whole file. A full
        // disk or a lock that could not be had comes back as a plain failed save.
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
            if (readFailed(f.code, f.message).code == StoreError::Code::damaged) return std::unexpected(*m_container->damage());
        }
        return std::unexpected(StoreError{StoreError::Code::saveFailed, f.message});
    } catch (const std::exception &e) {
        // SaveTransaction uses SQLiteCpp for its own transaction, whose errors arrive as
        // std::exception.
        qCWarning(lcStore) << "save failed:" << e.what();
        return std::unexpected(StoreError{StoreError::Code::saveFailed, QString::fromUtf8(e.what())});
    }

    // Committed: only now does memory take the new identities and lose the dirty marks.
    for (auto &[m, fv] : resolvedParents) m->m_values[size_t(fv.first)] = fv.second;
    // The lists are moved out before the objects are touched, and the moved-from members cleared,
    // since a move does not promise to leave them empty.
    auto inserted = std::move(m_inserted);
    auto changed = std::move(m_changed);
    auto deleted = std::move(m_deleted);
    m_inserted.clear();
    m_changed.clear();
    m_deleted.clear();
    m_changedSet.clear();
    for (auto &m : inserted) {
        m->m_dirty.reset();
        attachObject(*m, newPks[m.get()]);
    }
    for (auto &m : changed)
        if (!m->m_deleted) m->m_dirty.reset();
    for (auto &m : deleted) markGone(*m);
    // Children the file deleted with their parent get notices of their own. An object this context
    // still holds for such a row is marked deleted and let go.
    for (auto &[entityIndex, pk] : cascaded) {
        changes.push_back({entityIndex, pk, StoreChange::Kind::deleted, {}});
        auto &map = m_objects[size_t(entityIndex)];
        if (auto it = map.find(pk); it != map.end())
            if (auto c = it->second.lock()) {
                c->m_deleted = true;
                markGone(*c);
            }
    }
    if (held) {
        // Nothing is committed yet: the hooks and the other contexts hear of it at the commit.
        if (held->hookGeneration != hooks->generation) held->hookWrites.clear();
        // Slot numbers gathered under an older generation may now mean other hooks, so they were
        // dropped just above; from here the list belongs to this generation.
        held->hookGeneration = hooks->generation;
        for (size_t i = 0; i < hookWrites.size(); ++i)
            if (!hookWrites[i].empty()) held->hookWrites.push_back({i, std::move(hookWrites[i])});
        for (auto &change : changes) {
            if (change.kind == StoreChange::Kind::inserted) {
                // Copied out, so the notice keeps no room for the columns it drops.
                const auto *rel = schema.entities[size_t(change.entityIndex)]->parentRelationship;
                std::vector<std::pair<int, StoreValue>> kept;
                if (rel)
                    for (auto &fv : change.values)
                        if (fv.first == rel->childParentField || fv.first == rel->childOrderField) kept.push_back(std::move(fv));
                change.values = std::move(kept);
            }
            held->note(std::move(change));
        }
        purgeExpired();
        return {};
    }
    // A non-empty list has been through willCommit() above, so its observer exists.
    for (size_t i = 0; i < hookWrites.size(); ++i)
        if (!hookWrites[i].empty()) hooks->slots[i].observer->didCommit(hookWrites[i]);
    ChangeHub::instance().announce(this, changes);
    Q_EMIT didSave(changes);
    return {};
}

// Opens the transaction that later saves of this context nest in as savepoints. A second call
// while the write is held succeeds without counting, so one commit or rollback ends it.
std::expected<void, StoreError> ChangeHub::beginHeld(ModelContext &c) {
    if (heldStateOf(&c)) return {};
    if (auto damage = c.m_container->damage()) return std::unexpected(*damage);
    if (c.m_snapshot)
        return std::unexpected(StoreError{StoreError::Code::saveFailed, QStringLiteral("a read snapshot is held")});
    char *err = nullptr;
    // Takes the write lock now, waiting at most the connection's busy time-out, so a hold that
    // cannot be had fails here and not in its first save.
    const int rc = sqlite3_exec(c.m_db->getHandle(), "BEGIN IMMEDIATE", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        QString message = QString::fromUtf8(err ? err : "");
        sqlite3_free(err);
        if (!sqlite3_get_autocommit(c.m_db->getHandle())) sqlite3_exec(c.m_db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return std::unexpected(StoreError{StoreError::Code::saveFailed, message});
    }
    std::lock_guard lock(heldLock);
    heldStates[&c] = HeldState{.path = c.m_container->path()};
    return {};
}

// The test and the entry in deferredSaves happen under one lock, the one saveDeferred() takes. A
// hold that ends at the same moment is therefore either seen as ended, or finds the entry and
// posts the save.
bool ChangeHub::deferWhileHeld(ModelContext &c) {
    const QString &path = c.m_container->path();
    std::lock_guard lock(heldLock);
    const bool held = std::any_of(heldStates.begin(), heldStates.end(),
                                  [&](const auto &entry) { return entry.first != &c && entry.second.path == path; });
    if (held) deferredSaves[&c] = path;
    return held;
}

// Called after a hold on the path has ended. While another context still holds the file it does
// nothing, and the end of that hold calls it again.
void ChangeHub::saveDeferred(const QString &path) {
    std::lock_guard lock(heldLock);
    if (std::any_of(heldStates.begin(), heldStates.end(), [&](const auto &entry) { return entry.second.path == path; })) return;
    for (auto it = deferredSaves.begin(); it != deferredSaves.end();) {
        if (it->second != path) {
            ++it;
            continue;
        }
        // Posted under the lock, so the context is alive at the post (its destructor takes
        // itself out under the same lock); after the merges of the commit, on its thread.
        auto *c = const_cast<ModelContext *>(it->first);
        c->m_mailbox->post([c, alive = c->m_alive] {
            if (!alive->load()) return;
            // If a new hold has begun by now, save() queues the context once more and reports
            // success, with the changes still pending.
            const auto saved = c->save();
            if (saved) return;
            qCWarning(lcStore) << "changes queued behind a held write were not saved:" << saved.error().message();
            Q_EMIT c->queuedSaveFailed(saved.error());
        });
        it = deferredSaves.erase(it);
    }
}

// Checks the file as the open transaction sees it, uncommitted rows included. It changes nothing:
// after an error the write is still held, and the caller chooses between commit and rollback.
std::expected<void, StoreError> ChangeHub::checkHeld(ModelContext &c) {
    if (!heldStateOf(&c)) return std::unexpected(StoreError{StoreError::Code::saveFailed, QStringLiteral("no write is held")});
    try {
        // Gives one row per broken reference, with the child's table in column 0; the first is
        // enough to refuse. quick_check does not look at foreign keys, so both are run.
        SQLite::Statement keys(*c.m_db, "PRAGMA foreign_key_check");
        if (keys.executeStep())
            return std::unexpected(StoreError{StoreError::Code::saveFailed,
                                              QStringLiteral("a row names a missing parent in %1")
                                                  .arg(QString::fromStdString(keys.getColumn(0).getString()))});
        SQLite::Statement quick(*c.m_db, "PRAGMA quick_check");
        while (quick.executeStep()) {
            const std::string line = quick.getColumn(0).getString();
            if (line != "ok") return std::unexpected(StoreError{StoreError::Code::saveFailed, QString::fromStdString(line)});
        }
    } catch (const std::exception &e) {
        return std::unexpected(StoreError{StoreError::Code::saveFailed, QString::fromUtf8(e.what())});
    }
    return {};
}

// Commits what the held saves wrote and then sends the notices they put off. Without a held write
// it succeeds and does nothing; a failed commit rolls the whole hold back.
std::expected<void, StoreError> ChangeHub::commitHeld(ModelContext &c) {
    if (!heldStateOf(&c)) return {};
    char *err = nullptr;
    const int rc = sqlite3_exec(c.m_db->getHandle(), "COMMIT", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        QString message = QString::fromUtf8(err ? err : "");
        sqlite3_free(err);
        rollbackHeld(c);
        return std::unexpected(StoreError{StoreError::Code::saveFailed, message});
    }
    HeldState state;
    {
        std::lock_guard lock(heldLock);
        // Taken out of the table before saveDeferred() runs, or this hold would still count and
        // the queued saves would stay where they are.
        state = std::move(heldStates[&c]);
        heldStates.erase(&c);
    }
    auto &hooks = c.hooks();
    // Held writes name hooks by slot, so they are passed on only if the list of hooks is the one
    // they were gathered for.
    if (hooks.generation == state.hookGeneration)
        for (auto &held : state.hookWrites)
            if (held.slot < hooks.slots.size() && hooks.slots[held.slot].observer)
                hooks.slots[held.slot].observer->didCommit(held.writes);
    instance().announce(&c, state.changes);
    saveDeferred(state.path);
    Q_EMIT c.didSave(state.changes);
    return {};
}

// Undoes all the saves made since the hold began and empties the context: every live object is
// detached, also those read before the hold, and unsaved changes are dropped. Callers have to
// fetch their objects again.
void ChangeHub::rollbackHeld(ModelContext &c) {
    // SQLite ends a transaction by itself after some errors; autocommit is on again then, and a
    // ROLLBACK would only fail.
    if (heldStateOf(&c) && !sqlite3_get_autocommit(c.m_db->getHandle()))
        sqlite3_exec(c.m_db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
    QString path;
    {
        std::lock_guard lock(heldLock);
        if (const auto it = heldStates.find(&c); it != heldStates.end()) path = it->second.path;
        heldStates.erase(&c);
    }
    if (!path.isEmpty()) saveDeferred(path);
    // Saved rows of the undone transaction no longer exist: forget every object.
    std::vector<std::shared_ptr<PersistentModel>> live;
    // Strong references are gathered first because markGone() takes entries out of the maps being
    // walked.
    for (auto &map : c.m_objects)
        for (auto &[pk, weak] : map)
            if (auto sp = weak.lock()) live.push_back(std::move(sp));
    for (auto *list : {&c.m_inserted, &c.m_deleted, &c.m_changed})
        for (auto &sp : *list) live.push_back(sp);
    for (auto &sp : live) c.markGone(*sp);
    for (auto &map : c.m_objects) map.clear();
    c.m_inserted.clear();
    c.m_deleted.clear();
    c.m_changed.clear();
    c.m_changedSet.clear();
    c.m_refusedChange.reset();
}

namespace HeldWrite {
// These calls go through ChangeHub, which works on the context's private members.
std::expected<void, StoreError> begin(ModelContext &context) { return ChangeHub::beginHeld(context); }
std::expected<void, StoreError> checkIntegrity(ModelContext &context) { return ChangeHub::checkHeld(context); }
std::expected<void, StoreError> commit(ModelContext &context) { return ChangeHub::commitHeld(context); }
void rollback(ModelContext &context) { ChangeHub::rollbackHeld(context); }
bool holds(const ModelContext &context) { return heldStateOf(&context) != nullptr; }
}  // namespace HeldWrite

void ModelContext::markGone(PersistentModel &model) {
    if (model.m_pk > 0) {
        auto &map = m_objects[size_t(model.m_entity->schemaIndex)];
        // The entry goes only if it names this very object; by now the pk may belong to another
        // one made for the same row.
        if (auto it = map.find(model.m_pk); it != map.end() && it->second.lock().get() == &model) map.erase(it);
    }
    model.m_context = nullptr;
}

// A list counts as changed when a child in it has no row yet, or has an unsaved parent or order
// column.
bool ModelContext::listIsClean(const RelationshipDescription &rel, const PersistentModel &parent) const {
    for (const auto &c : rel.loadedChildren(parent)) {
        if (c->m_pk == 0 || c->m_dirty.test(size_t(rel.childParentField)) || c->m_dirty.test(size_t(rel.childOrderField)))
            return false;
    }
    return true;
}

void ModelContext::invalidateList(const RelationshipDescription &rel, qint64 parentPk) {
    auto &map = m_objects[size_t(rel.parent->schemaIndex)];
    auto it = map.find(parentPk);
    // With no live parent there is no loaded list to drop; a parent read later loads its list from
    // the file.
    if (it == map.end()) return;
    auto parent = it->second.lock();
    // A list this context has changed itself is kept; its own save decides.
    if (parent && rel.isLoaded(*parent) && listIsClean(rel, *parent)) rel.unload(*parent);
}

// Brings another context's saved changes into the objects held here, on this context's thread.
// Unsaved edits win field by field, rows without a live object cost no read, and listeners get one
// signal after all the changes are in.
void ModelContext::merge(const std::vector<StoreChange> &changes) {
    prefetchedChildren.erase(this);  // lists read ahead may no longer be the file's
    const auto &schema = m_container->schema();
    for (const auto &change : changes) {
        const auto &entity = *schema.entities[size_t(change.entityIndex)];
        const auto *parentRel = entity.parentRelationship;
        auto &map = m_objects[size_t(change.entityIndex)];
        std::shared_ptr<PersistentModel> obj;
        if (auto it = map.find(change.pk); it != map.end()) obj = it->second.lock();

        auto touchParents = [&](qint64 oldParent) {
            if (!parentRel) return;
            for (const auto &[f, v] : change.values) {
                if (f != parentRel->childParentField && f != parentRel->childOrderField) continue;
                if (auto p = std::get_if<qint64>(&v)) invalidateList(*parentRel, *p);
                if (oldParent > 0) invalidateList(*parentRel, oldParent);
            }
        };

        switch (change.kind) {
        case StoreChange::Kind::inserted: touchParents(0); break;
        case StoreChange::Kind::updated: {
            if (!obj) {
                touchParents(0);
                break;
            }
            // Read before the loop below overwrites it. When a child moves from parent 3 to parent
            // 8, the notice carries 8 and the object still says 3, and both lists have to be read
            // again.
            qint64 oldParent = 0;
            if (parentRel)
                oldParent = StoreCodec<qint64>::decode(obj->m_values[size_t(parentRel->childParentField)]);
            for (const auto &[f, v] : change.values) {
                if (obj->m_dirty.test(size_t(f))) continue;
                if (entity.fields[size_t(f)].heavy) {
                    // The notice has no value for a heavy field, so the old one is dropped and the
                    // field marked as not loaded.
                    obj->m_values[size_t(f)] = std::monostate{};
                    obj->m_loaded.reset(size_t(f));
                } else {
                    obj->m_values[size_t(f)] = v;
                }
                obj->didChangeField(f);
            }
            touchParents(oldParent);
            break;
        }
        case StoreChange::Kind::deleted:
            // A deletion by another context wins over unsaved edits here, as there is no row left
            // to write them to.
            if (obj) dropDeleted(obj);
            break;
        case StoreChange::Kind::many: reloadHeld(entity); break;
        }
    }
    Q_EMIT didMergeChanges();
}

// Takes the object out of its parent's list and out of all pending lists; otherwise the next save
// would write to or delete a row that is gone.
void ModelContext::dropDeleted(const std::shared_ptr<PersistentModel> &obj) {
    obj->m_deleted = true;
    if (const auto *parentRel = obj->m_entity->parentRelationship)
        if (auto parent = obj->m_parent.lock(); parent && parentRel->isLoaded(*parent)) parentRel->removeChild(*parent, *obj);
    std::erase(m_inserted, obj);
    m_changedSet.erase(obj.get());
    std::erase(m_changed, obj);
    std::erase(m_deleted, obj);
    markGone(*obj);
}

void ModelContext::reloadHeld(const EntityDescription &entity) {
    // Every list of the entity may have gained or lost rows: the clean ones are read again.
    if (const auto *rel = entity.parentRelationship)
        for (const auto &[pk, weak] : m_objects[size_t(rel->parent->schemaIndex)]) invalidateList(*rel, pk);
    // Strong references are taken before anything is read: didChangeField() may reach listeners,
    // and neither a dying object nor a changed map may disturb the walk.
    std::vector<std::shared_ptr<PersistentModel>> held, gone;
    for (const auto &[pk, weak] : m_objects[size_t(entity.schemaIndex)])
        if (auto obj = weak.lock()) held.push_back(std::move(obj));
    const auto cols = lightColumns(entity);
    try {
        auto &st = statement(selectList(entity, cols) + QStringLiteral(" WHERE pk = ?"));
        for (const auto &obj : held) {
            // Made anew for each object, because a statement that has been stepped must be reset
            // before it can be bound again.
            ResetGuard guard{st.stmt};
            st.bind(1, obj->m_pk);
            if (!st.step()) {
                gone.push_back(obj);
                continue;
            }
            // As an update: this context's own unsaved edits are kept; heavy fields are read
            // again when next asked for.
            for (size_t j = 0; j < cols.size(); ++j) {
                const auto f = size_t(cols[j]);
                if (obj->m_dirty.test(f)) continue;
                StoreValue v = st.column(int(j) + 1);
                // Listeners hear only of fields whose value differs, though the `many` notice does
                // not say which rows changed.
                if (sameValue(v, obj->m_values[f])) continue;
                obj->m_values[f] = std::move(v);
                obj->didChangeField(int(f));
            }
            for (size_t f = 0; f < entity.fields.size(); ++f)
                if (entity.fields[f].heavy && obj->m_loaded.test(f) && !obj->m_dirty.test(f)) {
                    obj->m_values[f] = std::monostate{};
                    obj->m_loaded.reset(f);
                    obj->didChangeField(int(f));
                }
        }
    } catch (const SqlFailure &f) {
        qCWarning(lcStore) << "reading" << entity.name << "again failed:" << f.message;
        (void)readFailed(f.code, f.message);
    }
    // Dropped after the walk, and also when it broke off: a row already found missing is gone
    // either way.
    for (const auto &obj : gone) dropDeleted(obj);
}

// Turns a fetch into the pieces of SQL that fetch(), fetchColumns() and fetchCount() share. Values
// go into binds in the order of their placeholders, the predicate's first and the sort key's
// after; a LIMIT is appended by the caller. Counts pass ordered as false.
std::expected<ModelContext::Query, StoreError> ModelContext::query(const EntityDescription &entity, const FetchSpec &spec,
                                                                   bool ordered) const {
    if (!m_container->schema().holds(entity))
        return std::unexpected(StoreError{StoreError::Code::fetchFailed, entity.name + QStringLiteral(" is not stored here")});
    Query q;
    if (spec.predicate) {
        q.where = QStringLiteral(" WHERE ");
        if (!spec.predicate->toSql(entity, q.where, q.binds))
            return std::unexpected(StoreError{StoreError::Code::unknownField, entity.name});
    }
    for (const auto &s : spec.sortBy) {
        int idx = entity.fieldIndex(s.field);
        if (idx < 0) return std::unexpected(StoreError{StoreError::Code::unknownField, s.field});
        q.sortFields.push_back(idx);
    }
    auto sortColumn = [&](size_t i) {
        QString column = quoted(entity.fields[size_t(q.sortFields[i])].name);
        if (spec.sortBy[i].natural) column += QStringLiteral(" COLLATE ") + QLatin1String(naturalCollation);
        return column;
    };
    if (spec.after) {
        // Rows after the key: for each sort field in turn, beyond the key's value, or level
        // with it and after it on the next fields; pk last. NULL sorts first, as in SQLite.
        // A leading range on the first field lets an index on it start at the key.
        if (spec.after->values.size() != spec.sortBy.size())
            return std::unexpected(StoreError{StoreError::Code::fetchFailed, QStringLiteral("a sort key of another order")});
        // Built from the last sort field outwards. For a ascending, b descending and the key (5,
        // 7, pk 40), the inner step gives `((b < ? OR b IS NULL) OR (b IS ? AND pk > ?))` with 7,
        // 7, 40. The outer one wraps it as `(a > ? OR (a IS ? AND ...))` with 5, 5 in front.
        QString cond = QStringLiteral("pk > ?");
        std::vector<StoreValue> condBinds{spec.after->pk};
        for (size_t n = spec.sortBy.size(); n-- > 0;) {
            const QString column = sortColumn(n);
            const StoreValue &v = spec.after->values[n];
            const bool asc = spec.sortBy[n].ascending;
            QString beyond;
            std::vector<StoreValue> b;
            // From a NULL key, everything not NULL lies beyond it when ascending. Descending puts
            // NULL last, so nothing does, and `0` leaves the level branch alone to go on. `IS ?`
            // is used for level because `= ?` does not match NULL.
            if (isNull(v)) {
                beyond = asc ? column + QStringLiteral(" IS NOT NULL") : QStringLiteral("0");
            } else {
                beyond = asc ? column + QStringLiteral(" > ?") : QStringLiteral("(") + column + QStringLiteral(" < ? OR ") + column + QStringLiteral(" IS NULL)");
                b.push_back(v);
            }
            QString level = column + QStringLiteral(" IS ?");
            b.push_back(v);
            cond = QStringLiteral("(") + beyond + QStringLiteral(" OR (") + level + QStringLiteral(" AND ") + cond + QStringLiteral("))");
            b.insert(b.end(), condBinds.begin(), condBinds.end());
            condBinds = std::move(b);
        }
        // Adds nothing to the answer, as the condition already implies it. It is left out for a
        // descending first field, whose NULL rows come after the key and would fail a range, and
        // for a NULL key.
        if (!spec.sortBy.empty() && spec.sortBy[0].ascending && !isNull(spec.after->values[0])) {
            cond = sortColumn(0) + QStringLiteral(" >= ? AND ") + cond;
            condBinds.insert(condBinds.begin(), spec.after->values[0]);
        }
        // mid(7) cuts off the leading ` WHERE `, which is 7 characters long. The brackets keep an
        // OR in the predicate from joining with the key's condition.
        q.where = q.where.isEmpty() ? QStringLiteral(" WHERE ") + cond
                                    : QStringLiteral(" WHERE (") + q.where.mid(7) + QStringLiteral(") AND ") + cond;
        q.binds.insert(q.binds.end(), condBinds.begin(), condBinds.end());
    }
    if (ordered) {
        q.order = QStringLiteral(" ORDER BY ");
        for (size_t i = 0; i < spec.sortBy.size(); ++i)
            q.order += sortColumn(i) + (spec.sortBy[i].ascending ? QStringLiteral(" ASC, ") : QStringLiteral(" DESC, "));
        q.order += QStringLiteral("pk");
    }
    return q;
}

// An object that was edited and then deleted stands in both lists and counts twice. For the limit
// in fetch() that only asks for a row more than needed.
size_t ModelContext::pendingCount(const EntityDescription &entity, bool withInserted) const {
    auto ofEntity = [&](const auto &list) {
        return size_t(std::count_if(list.begin(), list.end(), [&](const auto &m) { return m->m_entity == &entity; }));
    };
    return ofEntity(m_deleted) + ofEntity(m_changed) + (withInserted ? ofEntity(m_inserted) : 0);
}

// Asks the file first and then lays this context's unsaved changes over the answer, unless the
// spec leaves them out or there are none. The objects come from the identity maps, so edited ones
// show their unsaved values.
std::expected<std::vector<std::shared_ptr<PersistentModel>>, StoreError> ModelContext::fetch(const EntityDescription &entity,
                                                                                            const FetchSpec &spec) {
    auto q = query(entity, spec, true);
    if (!q) return std::unexpected(q.error());
    auto cols = lightColumns(entity);
    QString sql = selectList(entity, cols) + q->where + q->order;
    auto binds = q->binds;
    const auto &sortFields = q->sortFields;

    const bool pendingHere = spec.includePendingChanges && pendingCount(entity, true) > 0;
    const qint64 offset = std::max<qint64>(0, spec.fetchOffset.value_or(0));
    if (spec.fetchLimit || offset > 0) {
        // Each unsaved deletion or edit can take at most one row out of the file's answer, so
        // the file is asked for that many more and the answer is cut after the merge below;
        // with changes pending the offset too is taken after the merge.
        qint64 limit = spec.fetchLimit ? std::max(0, *spec.fetchLimit) : -1;
        // For a limit of 20, an offset of 10 and 3 unsaved edits or deletions, the file is asked
        // for 33 rows from the start; the end of the method then drops 10 and keeps 20. A limit of
        // -1 means no limit to SQLite and stays as it is.
        if (pendingHere && limit >= 0) limit += qint64(pendingCount(entity, false)) + offset;
        const QString limitClause = pendingHere ? QStringLiteral(" LIMIT ?") : QStringLiteral(" LIMIT ? OFFSET ?");
        if (spec.sortBy.empty()) {
            sql += limitClause;
        } else {
            // The sort carries only pks through every matching row; the columns are read for
            // the few rows kept (same rows, same order: pk breaks every tie).
            sql = selectList(entity, cols) + QStringLiteral(" WHERE pk IN (SELECT pk FROM ") + quoted(entity.name) +
                  q->where + q->order + limitClause + QStringLiteral(")") + q->order;
        }
        // Bound last, since LIMIT and OFFSET stand after the placeholders of the condition, in the
        // nested form too.
        binds.push_back(limit);
        if (!pendingHere) binds.push_back(offset);
    }

    std::vector<std::shared_ptr<PersistentModel>> out;
    try {
        auto &st = statement(sql);
        ResetGuard guard{st.stmt};
        for (size_t i = 0; i < binds.size(); ++i) st.bind(int(i) + 1, binds[i]);
        while (st.step()) out.push_back(materialise(entity, st, cols));
    } catch (const SqlFailure &f) {
        return std::unexpected(readFailed(f.code, f.message));
    }
    if (!pendingHere) return out;

    // Unsaved changes as this context sees them: deletions gone, edits re-tested, insertions added.
    auto matches = [&](const PersistentModel &m) { return !spec.predicate || spec.predicate->matches(m); };
    std::unordered_set<const PersistentModel *> seen;
    bool reorder = false;
    // Each row of the answer is noted as seen before it is judged, so an edited row that no longer
    // matches is not added again by the loop below.
    std::erase_if(out, [&](const auto &m) {
        seen.insert(m.get());
        if (m_changedSet.count(m.get())) reorder = true;  // an edit may have moved it
        return m->m_deleted || (m_changedSet.count(m.get()) && !matches(*m));
    });
    auto afterKey = [&](const PersistentModel &m) {
        return !spec.after || compareInOrder(m, *spec.after, spec.sortBy, sortFields) > 0;
    };
    // Adds the edited rows the file did not give: those that match the predicate only through
    // their unsaved values, or that lay outside the file's limit.
    for (auto &m : m_changed)
        if (m->m_entity == &entity && !m->m_deleted && !seen.count(m.get()) && matches(*m) && afterKey(*m)) {
            out.push_back(m);
            reorder = true;
        }
    for (auto &m : m_inserted)
        if (m->m_entity == &entity && matches(*m) && afterKey(*m)) {
            out.push_back(m);
            reorder = true;
        }
    if (spec.after) std::erase_if(out, [&](const auto &m) { return !afterKey(*m); });
    if (reorder && !spec.sortBy.empty()) {
        // The file's order rests on saved values, so the list is sorted again once edits or
        // insertions are in it. The sort is stable: rows level on all sort fields stay as
        // gathered, the file's first and new insertions last.
        std::stable_sort(out.begin(), out.end(), [&](const auto &a, const auto &b) {
            for (size_t i = 0; i < sortFields.size(); ++i) {
                const StoreValue &x = a->rawValue(sortFields[i]), &y = b->rawValue(sortFields[i]);
                const auto *tx = std::get_if<QString>(&x);
                const auto *ty = std::get_if<QString>(&y);
                int c = spec.sortBy[i].natural && tx && ty ? naturalCompare(*tx, *ty) : compareStoreValues(x, y);
                if (c != 0) return spec.sortBy[i].ascending ? c < 0 : c > 0;
            }
            return false;
        });
    }
    // Clamped to the length, so an offset past the end gives an empty list.
    if (offset > 0) out.erase(out.begin(), out.begin() + std::min<qint64>(offset, qint64(out.size())));
    if (spec.fetchLimit && out.size() > size_t(std::max(0, *spec.fetchLimit))) out.resize(size_t(std::max(0, *spec.fetchLimit)));
    return out;
}

std::expected<std::vector<std::vector<StoreValue>>, StoreError> ModelContext::fetchColumns(
    const EntityDescription &entity, const FetchSpec &spec, const std::vector<int> &fields) {
    for (int f : fields)
        if (f < 0 || size_t(f) >= entity.fields.size())
            return std::unexpected(StoreError{StoreError::Code::unknownField, entity.name});
    std::vector<std::vector<StoreValue>> out;
    if (spec.includePendingChanges && pendingCount(entity, true) > 0) {
        // Rare (a save failed): the objects' own values are what this context sees.
        auto rows = fetch(entity, spec);
        if (!rows) return std::unexpected(rows.error());
        out.reserve(rows->size());
        for (const auto &m : *rows) {
            std::vector<StoreValue> row;
            row.reserve(fields.size());
            for (int f : fields) row.push_back(m->rawValue(f));
            out.push_back(std::move(row));
        }
        return out;
    }
    auto q = query(entity, spec, true);
    if (!q) return std::unexpected(q.error());
    QString sql = selectList(entity, fields) + q->where + q->order;
    auto binds = q->binds;
    // SQLite takes OFFSET only together with LIMIT, so an offset alone is sent with -1, which
    // means no limit. Negative limits and offsets count as 0.
    if (spec.fetchLimit || spec.fetchOffset) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        binds.push_back(spec.fetchLimit ? qint64(std::max(0, *spec.fetchLimit)) : qint64(-1));
        binds.push_back(std::max<qint64>(0, spec.fetchOffset.value_or(0)));
    }
    try {
        auto &st = statement(sql);
        ResetGuard guard{st.stmt};
        for (size_t i = 0; i < binds.size(); ++i) st.bind(int(i) + 1, binds[i]);
        while (st.step()) {
            std::vector<StoreValue> row;
            row.reserve(fields.size());
            for (size_t i = 0; i < fields.size(); ++i) row.push_back(st.column(int(i) + 1));
            out.push_back(std::move(row));
        }
    } catch (const SqlFailure &f) {
        return std::unexpected(readFailed(f.code, f.message));
    }
    return out;
}

std::expected<qint64, StoreError> ModelContext::fetchCount(const EntityDescription &entity, const FetchSpec &spec) {
    if (spec.includePendingChanges && pendingCount(entity, true) > 0) {
        auto rows = fetch(entity, spec);
        if (!rows) return std::unexpected(rows.error());
        return qint64(rows->size());
    }
    auto q = query(entity, spec, false);
    if (!q) return std::unexpected(q.error());
    QString sql = QStringLiteral("SELECT COUNT(*) FROM ") + quoted(entity.name) + q->where;
    auto binds = q->binds;
    // LIMIT on a COUNT(*) would apply to its single result row. Put inside a subquery it bounds
    // the rows counted, and SQLite can stop there: with a limit of 1 it ends at the first match.
    if (spec.fetchLimit) {
        sql = QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM ") + quoted(entity.name) + q->where +
              QStringLiteral(" LIMIT ?)");
        binds.push_back(qint64(std::max(0, *spec.fetchLimit)));
    }
    try {
        auto &st = statement(sql);
        ResetGuard guard{st.stmt};
        for (size_t i = 0; i < binds.size(); ++i) st.bind(int(i) + 1, binds[i]);
        if (!st.step()) return qint64(0);
        return st.int64(0);
    } catch (const SqlFailure &f) {
        return std::unexpected(readFailed(f.code, f.message));
    }
}

std::expected<void, StoreError> ModelContext::readColumns(const EntityDescription &entity,
                                                          const std::optional<Predicate> &predicate,
                                                          const QStringList &fields, const ColumnRow &row) {
    // One buffer serves all the rows, so a callback that keeps values has to copy them before it
    // returns.
    std::vector<StoreValue> values(size_t(fields.size()));
    return readRawColumns(entity, predicate, fields, [&](qint64 pk, const RawRow &raw) {
        for (size_t j = 0; j < values.size(); ++j) values[j] = raw.value(int(j));
        row(pk, values);
    });
}

// Streams the selected rows to the callback in pk order without making objects, and without a look
// at unsaved changes. The statement is being stepped while the callback runs, so the callback must
// not run the same read on this context.
std::expected<void, StoreError> ModelContext::readRawColumns(const EntityDescription &entity,
                                                             const std::optional<Predicate> &predicate,
                                                             const QStringList &fields, const RawColumnRow &row) {
    if (!m_container->schema().holds(entity))
        return std::unexpected(StoreError{StoreError::Code::fetchFailed, entity.name + QStringLiteral(" is not stored here")});
    // Fields, and the columns the store keeps beside them. A field's term statistics come from
    // the table beside the entity's, a row without them there reading as NULL.
    const auto derived = tableShape(entity).derived;
    const auto isTerms = [&](const QString &column) {
        return std::any_of(entity.fields.begin(), entity.fields.end(),
                           [&](const FieldDescription &f) { return f.termStatistics && termsColumn(f) == column; });
    };
    bool beside = false;
    QString sql = QStringLiteral("SELECT pk");
    // Each name has to be a field or a column derived from one; anything else is refused before it
    // gets into the SQL. Columns are named with their table because two may be joined.
    for (const QString &f : fields) {
        if (entity.fieldIndex(f) < 0 && std::find(derived.begin(), derived.end(), f) == derived.end())
            return std::unexpected(StoreError{StoreError::Code::unknownField, f});
        const bool terms = isTerms(f);
        beside = beside || terms;
        sql += QStringLiteral(", ") + quoted(terms ? termsTable(entity) : entity.name) + QLatin1Char('.') + quoted(f);
    }
    sql += QStringLiteral(" FROM ") + quoted(entity.name);
    if (beside) {
        sql += QStringLiteral(" LEFT JOIN ") + quoted(termsTable(entity)) + QStringLiteral(" USING (pk)");
        // A lexical query reads its base's statistics whole (5,000 chunks: about 10 MB); SQLite's
        // 2 MB default drops them before the next query, which then reads them all from the file
        // again. Only a connection that reads them grows, and only as far as it reads.
        if (!std::exchange(m_keepsTerms, true)) sqlite3_exec(m_db->getHandle(), "PRAGMA cache_size=-16384", nullptr, nullptr, nullptr);
    }
    std::vector<StoreValue> binds;
    if (predicate) {
        sql += QStringLiteral(" WHERE ");
        if (!predicate->toSql(entity, sql, binds))
            return std::unexpected(StoreError{StoreError::Code::unknownField, entity.name});
    }
    sql += QStringLiteral(" ORDER BY pk");
    try {
        auto &st = statement(sql);
        ResetGuard guard{st.stmt};
        for (size_t i = 0; i < binds.size(); ++i) st.bind(int(i) + 1, binds[i]);
        // Column j of the caller's list is column j + 1 of the statement (pk is 0).
        const RawRow raw(st.stmt);
        while (st.step()) row(st.int64(0), raw);
    } catch (const SqlFailure &f) {
        return std::unexpected(readFailed(f.code, f.message));
    }
    return {};
}

// Copies the value out, so it can be kept after the row has passed, unlike what text() and blob()
// give.
StoreValue RawRow::value(int column) const {
    switch (type(column)) {
    case SQLITE_INTEGER: return int64(column);
    case SQLITE_FLOAT: return real(column);
    case SQLITE_TEXT: {
        const QUtf8StringView t = text(column);
        return QString::fromUtf8(t.data(), t.size());
    }
    case SQLITE_BLOB: {
        const QByteArrayView b = blob(column);
        return QByteArray(b.data(), b.size());
    }
    default: return std::monostate{};
    }
}

// The + 1 here and in the methods below passes over the pk, which the statement selects first: the
// caller's column 0 is statement column 1.
int RawRow::type(int column) const { return sqlite3_column_type(m_stmt, column + 1); }
bool RawRow::isNull(int column) const { return sqlite3_column_type(m_stmt, column + 1) == SQLITE_NULL; }
bool RawRow::isText(int column) const { return sqlite3_column_type(m_stmt, column + 1) == SQLITE_TEXT; }
qint64 RawRow::int64(int column) const { return sqlite3_column_int64(m_stmt, column + 1); }
double RawRow::real(int column) const { return sqlite3_column_double(m_stmt, column + 1); }
// A view into SQLite's own memory, good until the statement steps or is reset. NULL gives a null
// view; a stored number would be converted to text in place, so type() is best asked first.
QUtf8StringView RawRow::text(int column) const {
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column + 1));
    return p ? QUtf8StringView(p, sqlite3_column_bytes(m_stmt, column + 1)) : QUtf8StringView();
}
QByteArrayView RawRow::blob(int column) const {
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, column + 1));
    return p ? QByteArrayView(p, sqlite3_column_bytes(m_stmt, column + 1)) : QByteArrayView();
}

}  // namespace pellix::store
