// The unattended reply reader beside nlohmann's parse of the same object, and an autonomous
// run's step reload beside the same query on plain sqlite3, each pair in one binary.
#include "agents/autonomousagentengine.h"
#include "agents/unattendedrun.h"
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "text/textutil.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <string>
#include <vector>

using namespace pellix;

namespace {

// A request whose arguments fill the 256 KB the reader looks at, with prose around it.
const QString &bigReply() {
    // Built on the first call and kept for the life of the process, so both reply benchmarks work
    // on the same text.
    static const QString reply = [] {
        // The backslashes stay in the text, so the quotes are escaped inside the JSON string,
        // while the braces are bare. A scan for the object's end therefore can't just count
        // braces; it has to know when it is inside a string. The loop stops after the first whole
        // sentence past the limit: 3,226 copies of 62 characters make 200,012.
        QString text;
        while (text.size() < 200'000) text += QStringLiteral("A sentence of an ordinary note, with \\\"quotes\\\" and {braces}. ");
        return QStringLiteral("Here is my call: {\"tool\": \"mcp_summarize_text\", \"arguments\": {\"text\": \"") + text +
               QStringLiteral("\", \"maxLength\": 200}} Thanks.");
    }();
    return reply;
}

void BM_ReadToolRequest(benchmark::State &state) {
    const QSet<QString> offered{QStringLiteral("mcp_summarize_text")};
    for (auto _ : state) {
        auto request = agents::UnattendedRun::readToolRequest(bigReply(), offered);
        // SkipWithError marks the run as failed but does not leave a range-for loop.
        if (!request) state.SkipWithError("no request");
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_ReadToolRequest)->Unit(benchmark::kMicrosecond);

// The anchor: the object alone, already cut out and in UTF-8.
void BM_NlohmannParseOfTheObject(benchmark::State &state) {
    const QString &reply = bigReply();
    // The prose on either side holds no brace, so the first '{' (index 17) and the last '}' bound
    // exactly the object, whatever braces its text contains. Adding prose with braces to
    // bigReply() would break this cut.
    const qsizetype start = reply.indexOf(QLatin1Char('{'));
    const std::string object = reply.mid(start, reply.lastIndexOf(QLatin1Char('}')) - start + 1).toStdString();
    for (auto _ : state) {
        auto value = nlohmann::json::parse(object);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_NlohmannParseOfTheObject)->Unit(benchmark::kMicrosecond);

constexpr int stepCount = 100;
// With 100 steps this makes 6,000,000 characters of results per reload, so copying text outweighs
// the cost of finding the rows.
constexpr int resultSize = 60'000;

// The folder is declared first so that it is destroyed last, after the context and the container
// that use the file in it.
struct RunFile {
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<store::AutonomousAgentRun> run;
};

RunFile &runFile() {
    // One file serves both reload benchmarks, whichever runs first, so they read the same rows.
    static RunFile f = [] {
        RunFile f;
        f.path = f.dir.filePath(QStringLiteral("run.store"));
        f.container = *store::ModelContainer::open(f.path);
        f.context = std::move(*f.container->makeContext());
        const store::Date now = store::currentDate();
        f.run = store::AutonomousAgentRun::make(QStringLiteral("RUN"), QStringLiteral("goal"), std::nullopt, QStringLiteral("openai"),
                                                QStringLiteral("m"), store::AutonomousAgentRunStatus::completed, 200, stepCount,
                                                0, 0, 0, now, now);
        f.context->insert(f.run);
        // The ordinals run from 0 to 99, and the run id must equal the run's own, as the reload
        // selects by it. Results differ by letter: step 0 is all 'a', step 25 all 'z', step 26 'a'
        // again. Each letter is one byte in UTF-8.
        for (int i = 0; i < stepCount; ++i)
            f.context->insert(store::AutonomousAgentStep::make(text::makeUUIDString(), QStringLiteral("RUN"), i, std::nullopt,
                                                               QStringLiteral("mcp_read_file"), QStringLiteral("{}"),
                                                               QString(resultSize, QLatin1Char('a' + i % 26)), false,
                                                               store::AutonomousAgentStepApprovalState::notNeeded, now));
        // The plain sqlite3 benchmark opens the file by itself and sees only what was saved, so a
        // failed save ends the process rather than letting empty reloads be timed.
        if (!f.context->save()) std::abort();
        return f;
    }();
    return f;
}

// Opening a finished run reloads its steps and does nothing else.
void BM_ReloadSteps(benchmark::State &state) {
    auto &f = runFile();
    auto engine = agents::AutonomousAgentEngine::make(std::make_shared<agents::AutonomousAgentServices>());
    for (auto _ : state) {
        // The engine is reused, so each resume must replace the steps of the one before; appending
        // would give 200 on the second pass and fail the check. The count is read with no event
        // loop in between, so the reload has to be finished when resume returns.
        engine->resume(f.run, nullptr, *f.context);
        if (engine->steps().size() != stepCount) state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_ReloadSteps)->Unit(benchmark::kMillisecond);

void BM_ReloadSteps_RawSqlite(benchmark::State &state) {
    auto &f = runFile();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(f.path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *load = nullptr;
    // Prepared once outside the loop, so the timing covers binding, stepping and copying but not
    // compiling the SQL.
    sqlite3_prepare_v2(db, "SELECT * FROM AutonomousAgentStep WHERE runId = ? ORDER BY ordinal", -1, &load, nullptr);
    const int columns = sqlite3_column_count(load);
    for (auto _ : state) {
        // The literal outlives the statement, so SQLITE_STATIC lets sqlite use it without a copy.
        // The 3 is its length in bytes.
        sqlite3_bind_text(load, 1, "RUN", 3, SQLITE_STATIC);
        std::vector<std::vector<std::string>> rows;
        while (sqlite3_step(load) == SQLITE_ROW) {
            std::vector<std::string> row;
            // Only text columns are copied; nulls and numbers are passed over. The copy is needed
            // because sqlite's pointer is good only until the next step.
            for (int c = 0; c < columns; ++c)
                if (sqlite3_column_type(load, c) == SQLITE_TEXT)
                    row.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(load, c)), size_t(sqlite3_column_bytes(load, c)));
            rows.push_back(std::move(row));
        }
        // A statement that has been stepped must be reset before it can be bound again on the next
        // iteration.
        sqlite3_reset(load);
        if (rows.size() != stepCount) state.SkipWithError("wrong count");
    }
    // Finalized before the close, because sqlite3_close refuses a connection that still has
    // statements.
    sqlite3_finalize(load);
    sqlite3_close(db);
}
BENCHMARK(BM_ReloadSteps_RawSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
