// The store beside the same statements on plain sqlite3, in one binary and on one file.
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/modelliveness.h"
#include "text/textutil.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace pellix::store;

namespace {

constexpr int threadSize = 10'000;
constexpr int lookupRows = 100'000;

struct Files {
    // The folder is deleted with this object, so the static in files() keeps the store files until
    // the program ends. threadId is given to the single thread in each thread file, so any copy
    // can be searched for it.
    QTemporaryDir dir;
    QString lookupStore;  // lookupRows threads
    const QString threadId = QStringLiteral("BENCH-THREAD");
};

Files &files() {
    // Built once, by whichever benchmark asks first, ahead of its timed loop. The lambda works on
    // its own f: calling files() in here would re-enter the static's initialisation.
    static Files f = [] {
        Files f;
        f.lookupStore = f.dir.filePath(QStringLiteral("lookup.store"));
        auto c = ModelContainer::open(f.lookupStore);
        auto ctx = std::move(*(*c)->makeContext());
        for (int i = 0; i < lookupRows; ++i) {
            auto t = ChatThread::make();
            t->setId(QStringLiteral("ID-%1").arg(i));
            ctx->insert(t);
        }
        // All 100,000 threads go in with one save. A failure ends the program, since the lookups
        // would have nothing to find.
        if (!ctx->save()) std::abort();
        return f;
    }();
    return f;
}

// A file holding one thread of size messages, made once per size.
const QString &threadStoreOf(int size) {
    // References to map values stay valid as more sizes are added, so a returned path isn't
    // disturbed by later calls.
    static std::map<int, QString> made;
    if (auto it = made.find(size); it != made.end()) return it->second;
    auto &f = files();
    const QString path = f.dir.filePath(QStringLiteral("thread-%1.store").arg(size));
    // c and ctx go out of scope when this function returns, before freshThreadStore copies the
    // path. The copy takes this one file and no log beside it, so the rows have to be in the main
    // file by then.
    auto c = ModelContainer::open(path);
    auto ctx = std::move(*(*c)->makeContext());
    auto t = ChatThread::make();
    t->setId(f.threadId);
    ctx->insert(t);
    MessageList list;
    for (int i = 0; i < size; ++i) {
        auto m = ChatMessage::make(pellix::text::makeUUIDString(), i % 2 ? MessageRole::assistant : MessageRole::user,
                                   QStringLiteral("Message number %1 with a sentence or two of ordinary text in it.").arg(i),
                                   currentDate(), QStringLiteral("openai"), QStringLiteral("gpt-6.1-sol"));
        m->setPromptTokens(i);
        list.append(m);
    }
    t->setMessages(list);
    if (!ctx->save()) std::abort();
    return made.emplace(size, path).first->second;
}

// Each run works on its own copy of the thread file, so no benchmark sees another's appends
// or the state of its log.
QString freshThreadStore(int size = threadSize) {
    // The library may call a benchmark function several times while it settles on an iteration
    // count, and each call takes a new number. QFile::copy doesn't overwrite, so a reused name
    // would leave the old copy in place.
    static int n = 0;
    QString copy = files().dir.filePath(QStringLiteral("run-%1.store").arg(++n));
    QFile::copy(threadStoreOf(size), copy);
    return copy;
}

sqlite3 *openRaw(const QString &path) {
    sqlite3 *db = nullptr;
    // Without the create flag a wrong path is an error instead of a new empty database. Foreign
    // keys are a per-connection setting, so they are turned on here for each raw connection; a
    // locked database is retried for up to 5 seconds.
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db, 5000);
    return db;
}

// pk has to stay first: the loader reads column 0 on its own and sorts the rest by type from
// column 1.
const char *messageColumns =
    "pk, id, roleRaw, content, createdAt, providerType, providerModel, providerRequestId, agentName, promptTokens, "
    "completionTokens, totalTokens, isBookmarked, branchId, branchIndex, thinkingContent, variantSetId, "
    "variantOrdinal, archivedBranchId, compactionJSON, thread, threadOrder";

// What a hand-written reader keeps of a row: its values, copied out.
struct RawMessage {
    qint64 pk;
    // Values are grouped by type and not by column, so an index doesn't name a fixed column: a
    // NULL adds an empty entry to text even where the column otherwise holds integers.
    std::vector<std::optional<std::string>> text;
    std::vector<std::optional<qint64>> ints;
};

// Container and context are opened before the loop, so a pass is the lookup by id, the message
// list and the content of the last message.
void BM_LoadThread_Store(benchmark::State &state) {
    auto &f = files();
    auto container = *ModelContainer::open(freshThreadStore());
    auto ctx = std::move(*container->makeContext());
    for (auto _ : state) {
        auto t = liveThread(*ctx, f.threadId);
        auto messages = t->messages();
        if (messages.size() != threadSize) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(messages.back()->content());
    }
}
BENCHMARK(BM_LoadThread_Store)->Unit(benchmark::kMillisecond);

void BM_LoadThread_RawSqlite(benchmark::State &state) {
    auto &f = files();
    sqlite3 *db = openRaw(freshThreadStore());
    sqlite3_stmt *find = nullptr, *load = nullptr;
    sqlite3_prepare_v2(db, "SELECT pk FROM ChatThread WHERE id = ? ORDER BY pk LIMIT 1", -1, &find, nullptr);
    // pk settles the order of rows that share a threadOrder.
    std::string sql = std::string("SELECT ") + messageColumns + " FROM ChatMessage WHERE thread = ? ORDER BY threadOrder, pk";
    sqlite3_prepare_v2(db, sql.c_str(), -1, &load, nullptr);
    QByteArray id = f.threadId.toUtf8();
    const int columns = sqlite3_column_count(load);
    for (auto _ : state) {
        sqlite3_bind_text(find, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_step(find);
        qint64 pk = sqlite3_column_int64(find, 0);
        // pk is read first because a reset ends access to the row. The reset is needed before the
        // next pass can bind again, as SQLite refuses to bind to a statement still in use.
        sqlite3_reset(find);
        sqlite3_bind_int64(load, 1, pk);
        std::vector<RawMessage> rows;
        while (sqlite3_step(load) == SQLITE_ROW) {
            RawMessage r;
            r.pk = sqlite3_column_int64(load, 0);
            for (int c = 1; c < columns; ++c) {
                switch (sqlite3_column_type(load, c)) {
                case SQLITE_TEXT:
                    // SQLite's text pointer doesn't outlast the next step, so the bytes are
                    // copied, using SQLite's length and not a terminating zero.
                    r.text.emplace_back(std::string(reinterpret_cast<const char *>(sqlite3_column_text(load, c)),
                                                    size_t(sqlite3_column_bytes(load, c))));
                    break;
                case SQLITE_INTEGER: r.ints.emplace_back(sqlite3_column_int64(load, c)); break;
                default: r.text.emplace_back(std::nullopt);
                }
            }
            rows.push_back(std::move(r));
        }
        sqlite3_reset(load);
        if (rows.size() != threadSize) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(rows.back().text.front());
    }
    // Statements go before the connection, since sqlite3_close refuses while any is left
    // unfinalized.
    sqlite3_finalize(find);
    sqlite3_finalize(load);
    sqlite3_close(db);
}
BENCHMARK(BM_LoadThread_RawSqlite)->Unit(benchmark::kMillisecond);

// A loaded thread of size messages on a fresh copy of its file.
struct OpenThread {
    // Members are initialised in this order and destroyed in reverse. The context is made from the
    // container and the thread from the context, so the order has to stay.
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<ModelContext> context;
    std::shared_ptr<ChatThread> thread;

    explicit OpenThread(int size)
        : container(*ModelContainer::open(freshThreadStore(size))), context(std::move(*container->makeContext())),
          thread(liveThread(*context, files().threadId)) {
        // Reads the list once here, ahead of the benchmarks' timed loops.
        thread->messages();
    }
};

std::shared_ptr<ChatMessage> oneMore() {
    return ChatMessage::make(pellix::text::makeUUIDString(), MessageRole::user, QStringLiteral("One more message."),
                             currentDate());
}

// The whole list copied, one message added and the list assigned back.
void BM_AppendAndSave_Store(benchmark::State &state) {
    // The argument is the starting length, and each pass adds one: after 500 passes a thread of
    // 1,000 holds 1,500 messages.
    OpenThread open(int(state.range(0)));
    for (auto _ : state) {
        auto list = open.thread->messages();
        list.append(oneMore());
        open.thread->setMessages(list);
        if (!open.context->save()) state.SkipWithError("save failed");
    }
}
// BM_AppendMessageAndSave_Store and the raw insert use the same three lengths, so the results can
// be compared at each size.
BENCHMARK(BM_AppendAndSave_Store)->Arg(1'000)->Arg(threadSize)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The append path: only the end of the list is touched, at any length of thread.
void BM_AppendMessageAndSave_Store(benchmark::State &state) {
    OpenThread open(int(state.range(0)));
    for (auto _ : state) {
        open.thread->appendMessage(oneMore());
        if (!open.context->save()) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_AppendMessageAndSave_Store)->Arg(1'000)->Arg(threadSize)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Only the save of one appended message: the row written, not the list handling before it.
void BM_SaveOneRow_Store(benchmark::State &state) {
    OpenThread open(threadSize);
    for (auto _ : state) {
        state.PauseTiming();
        open.thread->appendMessage(oneMore());
        state.ResumeTiming();
        if (!open.context->save()) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveOneRow_Store)->Unit(benchmark::kMicrosecond);

void BM_AppendAndSave_RawSqlite(benchmark::State &state) {
    sqlite3 *db = openRaw(freshThreadStore(int(state.range(0))));
    sqlite3_stmt *insert = nullptr;
    // The subqueries take the file's one thread and the number after its highest threadOrder, so
    // 999 is followed by 1,000. max is NULL for a thread without messages; the files used here
    // start with 1,000 or more. Only the id and the time are bound.
    sqlite3_prepare_v2(db,
                       "INSERT INTO ChatMessage (id, roleRaw, content, createdAt, providerType, providerModel, "
                       "providerRequestId, agentName, promptTokens, completionTokens, totalTokens, attachmentsJSON, "
                       "isBookmarked, branchId, branchIndex, thinkingContent, variantSetId, variantOrdinal, "
                       "archivedBranchId, compactionJSON, thread, threadOrder) "
                       "VALUES (?, 'user', 'One more message.', ?, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, "
                       "NULL, NULL, NULL, NULL, NULL, NULL, NULL, (SELECT pk FROM ChatThread LIMIT 1), "
                       "(SELECT max(threadOrder) + 1 FROM ChatMessage WHERE thread = (SELECT pk FROM ChatThread LIMIT 1)))",
                       -1, &insert, nullptr);
    for (auto _ : state) {
        // One message per transaction is the counterpart of one save per message in the store
        // benchmarks. IMMEDIATE takes the write lock at the start and not at the insert.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        QByteArray id = pellix::text::makeUUIDString().toUtf8();
        sqlite3_bind_text(insert, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, toMicroseconds(currentDate()));
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}
BENCHMARK(BM_AppendAndSave_RawSqlite)->Arg(1'000)->Arg(threadSize)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_IdLookup_Store(benchmark::State &state) {
    auto &f = files();
    // Both lookup benchmarks open the shared file and not a copy, as they add no rows.
    auto container = *ModelContainer::open(f.lookupStore);
    auto ctx = std::move(*container->makeContext());
    int i = 0;
    for (auto _ : state) {
        auto t = liveThread(*ctx, QStringLiteral("ID-%1").arg((i++ * 7919) % lookupRows));
        if (!t) state.SkipWithError("not found");
        benchmark::DoNotOptimize(t.get());
    }
}
BENCHMARK(BM_IdLookup_Store)->Unit(benchmark::kMicrosecond);

void BM_IdLookup_RawSqlite(benchmark::State &state) {
    auto &f = files();
    sqlite3 *db = openRaw(f.lookupStore);
    sqlite3_stmt *find = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT pk, id, title, createdAt, modeRaw, selectedProviderId, selectedModel, discussionStateRaw, "
                       "currentTurnNumber, discussionConfigJSON, useMemory, hasBeenSummarized, useTools, "
                       "enabledMCPServers, systemPrompt, personaId, isPinned, folder, contextWindowOverride, "
                       "lastReadMessageId, generationSettingsJSON, consensusDataJSON, groundingDocumentText, "
                       "groundingDocumentTitle, reportDataJSON FROM ChatThread WHERE id = ? ORDER BY pk LIMIT 1",
                       -1, &find, nullptr);
    int i = 0;
    for (auto _ : state) {
        QByteArray id = QStringLiteral("ID-%1").arg((i++ * 7919) % lookupRows).toUtf8();
        sqlite3_bind_text(find, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(find) != SQLITE_ROW) state.SkipWithError("not found");
        // Column 2 is the title. It is copied before the reset below, after which SQLite's buffer
        // can't be used.
        std::string title(reinterpret_cast<const char *>(sqlite3_column_text(find, 2)));
        benchmark::DoNotOptimize(title);
        sqlite3_reset(find);
    }
    sqlite3_finalize(find);
    sqlite3_close(db);
}
BENCHMARK(BM_IdLookup_RawSqlite)->Unit(benchmark::kMicrosecond);

}  // namespace
