// The standing-agent widget's snapshot on a target conversation of 20,000 messages, beside the
// same three single-row lookups on plain sqlite3, on one file in the same run (goal: within 2x).
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/standingagent.h"
#include "text/textutil.h"
#include "widgetdata/widgetdataproviders.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

using namespace pellix;
using namespace pellix::store;

namespace {

constexpr int conversationSize = 20'000;

// dir owns the folder that path points into and removes it when destroyed, so the path is good
// only as long as this object lives.
struct File {
    QTemporaryDir dir;
    QString path;
};

// Builds the store on the first call and returns the same one afterwards, so both benchmarks read
// one file whichever runs first. They call it ahead of their timed loops, which keeps the 20,000
// inserts out of the figures. The folder goes when the static is destroyed at exit.
const File &file() {
    static const File f = [] {
        File f;
        f.path = f.dir.filePath(QStringLiteral("default.store"));
        auto c = ModelContainer::open(f.path);
        auto ctx = std::move(*(*c)->makeContext());
        auto t = ChatThread::make(QStringLiteral("TARGET"), QStringLiteral("Runs"), currentDate(), ThreadMode::singleChat,
                                  std::nullopt);
        ctx->insert(t);
        MessageList list;
        const Date start = currentDate();
        // Dates rise by a second a message, so the last one, "Run 19999" from the assistant, is
        // the newest and the one the anchor's query finds.
        for (int i = 0; i < conversationSize; ++i)
            list.append(ChatMessage::make(text::makeUUIDString(), i % 2 ? MessageRole::assistant : MessageRole::user,
                                          QStringLiteral("Run %1: a sentence or two of ordinary text from the agent.").arg(i),
                                          start + std::chrono::seconds(i), std::nullopt, std::nullopt, std::nullopt,
                                          QStringLiteral("Brief")));
        t->setMessages(list);
        auto a = StandingAgent::make();
        a->setName(QStringLiteral("Brief"));
        a->setLastRunAt(currentDate());
        // The agent refers to its conversation by id text, which must equal the id given to the
        // thread above; the anchor follows the same link in its second query.
        a->setTargetThreadId(QStringLiteral("TARGET"));
        ctx->insert(a);
        // Stops the program rather than let both sides be timed on a store without its data.
        if (!ctx->save()) std::abort();
        return f;
    }();
    return f;
}

// A widget request's read: a fresh context on the file, then the snapshot.
void BM_StandingAgentSnapshot(benchmark::State &state) {
    // Opened once, outside the timing; a pass pays for a context and the fetch.
    auto container = *ModelContainer::open(file().path);
    for (auto _ : state) {
        auto context = std::move(*container->makeContext());
        const auto data = widgetdata::WidgetDataProviders::fetchStandingAgentWidgetData(*context, false);
        if (!data.latestMessageSnippet) state.SkipWithError("no snippet");
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_StandingAgentSnapshot)->Unit(benchmark::kMicrosecond);

// The anchor: the same lookups as prepared statements on a connection opened per request.
void BM_StandingAgentSnapshotSqlite(benchmark::State &state) {
    const std::string path = file().path.toStdString();
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *agent = nullptr, *thread = nullptr, *message = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, lastRunAt, targetThreadId FROM StandingAgent WHERE lastRunAt IS NOT NULL "
                               "ORDER BY lastRunAt DESC LIMIT 1", -1, &agent, nullptr);
        sqlite3_prepare_v2(db, "SELECT pk FROM ChatThread WHERE id = ?", -1, &thread, nullptr);
        // threadOrder decides between messages with equal createdAt, so the row chosen is
        // definite.
        sqlite3_prepare_v2(db, "SELECT content FROM ChatMessage WHERE thread = ? AND archivedBranchId IS NULL "
                               "ORDER BY createdAt DESC, threadOrder DESC LIMIT 1", -1, &message, nullptr);
        std::string snippet;
        if (sqlite3_step(agent) == SQLITE_ROW) {
            // Parameters count from 1 and columns from 0, so this binds targetThreadId.
            // SQLITE_TRANSIENT makes SQLite copy the text, which belongs to the agent statement
            // and is valid only until that is stepped, reset or finalized.
            sqlite3_bind_text(thread, 1, reinterpret_cast<const char *>(sqlite3_column_text(agent, 2)), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(thread) == SQLITE_ROW) {
                sqlite3_bind_int64(message, 1, sqlite3_column_int64(thread, 0));
                if (sqlite3_step(message) == SQLITE_ROW)
                    snippet = reinterpret_cast<const char *>(sqlite3_column_text(message, 0));
            }
        }
        if (snippet.empty()) state.SkipWithError("no snippet");
        benchmark::DoNotOptimize(snippet);
        // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while any is
        // left, and the connection would stay open on every pass.
        sqlite3_finalize(agent);
        sqlite3_finalize(thread);
        sqlite3_finalize(message);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_StandingAgentSnapshotSqlite)->Unit(benchmark::kMicrosecond);

}  // namespace
