// Each comparison measures both sides in turn within one run and prints medians and ranges:
// - an unchanged rescan of 5,000 files (the real scan: listing, comparing, the final save)
//   beside `find -printf '%s %T@'` over the same tree;
// - the content hash of a 25 MiB file beside `sha256sum` (both read from the page cache);
// - saving a record of 5,000 files beside python3's json.dump into a temporary file, fsync
//   and os.replace (timed inside Python);
// - global search over 100,000 messages, one in 500 holding the word in capitals, beside one
//   instr() scan in sqlite3 over the folded copy the rows keep (and, for the record, the
//   instr(lower(content), ?) scan it replaced).
#include "knowledge/globalsearchservice.h"
#include "knowledge/incrementalindexer.h"
#include "knowledge/knowledgebaseservice.h"
#include "knowledge/knowledgeindexstore.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/knowledgebase.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include "support/benchreport.h"
#include "support/benchstats.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>

using namespace pellix;
using namespace pellix::knowledge;

namespace {


using bench::report;

// Returns wall-clock seconds from just before the launch until the child has exited, so a
// program's start-up time counts towards its side of the comparison.
double timedProcess(const QString &program, const QStringList &arguments) {
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    // Sending the output to the null device keeps QProcess from buffering it and leaves nothing to
    // read while the clock runs.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, arguments);
    // The -1 lifts QProcess's default limit of 30 seconds.
    p.waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e9;
}

// Blocks the caller while an event loop runs until the coroutine has finished, then hands back its
// result. This lets a plain benchmark function put a stopwatch around an asynchronous call.
template <class T>
T wait(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// A throwaway database in a temporary folder. Members are destroyed in reverse order, so the
// context goes before the container and the folder is removed last; keep the declarations in this
// order.
struct Store {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    Store() {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        context = std::move(*container->makeContext());
    }
};

// Builds the tree once, fills a folder record to match it, then times scan and find in turn on
// every iteration.
void BM_UnchangedRescanBesideFind(benchmark::State &state) {
    Store s;
    const QString root = s.dir.filePath(QStringLiteral("tree"));
    for (int i = 0; i < 5000; ++i) {
        // Because 10 and 7 share no factor, the files spread over 70 leaf folders: file 23 becomes
        // d3/e2/f23.md.
        const QString path = QStringLiteral("%1/d%2/e%3/f%4.md").arg(root).arg(i % 10).arg(i % 7).arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    // Indexed as of an hour after the files were written: nothing needs reading.
    WatchedFolder folder;
    folder.id = QStringLiteral("0F5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B");
    folder.knowledgeBaseId = QStringLiteral("KB");
    folder.displayPath = root;
    folder.bookmark = *WatchedFolder::makeBookmark(root);
    folder.exclusionPatterns = WatchedFolder::defaultExclusions();
    const auto listing = IncrementalIndexer::enumerateFiles(root, folder.exclusionPatterns, 1 << 30, 100000);
    // The record takes its sizes and modification times from the listing itself, so comparing the
    // untouched tree with it finds no difference.
    for (const auto &f : listing.files)
        folder.files.insert(f.relativePath, {f.size, f.modifiedAt, QString(64, u'0'), 1, f.modifiedAt.addSecs(3600)});
    // The row's id is the same "KB" that the folder record names as its knowledge base.
    s.context->insert(store::KnowledgeBase::make(QStringLiteral("KB"), QStringLiteral("tree"), store::currentDate(),
                                                 QStringLiteral("local"), 0, 0));
    (void)s.context->save();
    IncrementalIndexer::Services services;
    services.knowledge = std::make_shared<KnowledgeBaseService>(KnowledgeBaseService::Dependencies{});
    // A borrowed pointer: s keeps ownership and outlives the loop.
    services.context = s.context.get();
    services.store = KnowledgeIndexStore(s.dir.filePath(QStringLiteral("index")));
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto outcome = wait(IncrementalIndexer::scan(folder, services, {}, {}, {}));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // If even one file counted as changed, the time would include work beyond listing and
        // comparing, so anything but 5000 marks the run as failed.
        if (outcome.report.unchanged != 5000) state.SkipWithError("files were read");
        ours.push_back(seconds);
        // The registration uses manual time, so the library's own figure covers just the scan and
        // leaves out find, which runs later in the same iteration.
        state.SetIterationTime(seconds);
        // The arguments reach find directly, without a shell, so the format needs no quoting. Size
        // and modification time make find look up each file's metadata, not just its name.
        theirs.push_back(timedProcess(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%s %T@\n")}));
    }
    report(state, "Unchanged rescan of 5000 files", "scan", ours, "find", theirs);
}
// A fixed count gives both sides 15 samples, rather than letting the library choose how often to
// launch a process.
BENCHMARK(BM_UnchangedRescanBesideFind)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_ContentHashBesideSha256sum(benchmark::State &state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    {
        // The inner scope closes the file, which flushes its last buffered bytes before anything
        // hashes it.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < 25; ++i) {
            // The cast keeps the low byte, and i shifts the pattern so that the 25 blocks differ:
            // j = 9 in block 3 gives 282, stored as 26.
            for (qsizetype j = 0; j < block.size(); ++j) block[j] = char(j * 31 + i);
            f.write(block);
        }
    }
    (void)KnowledgeIndexStore::contentHash(path);  // into the page cache
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Keeps the compiler from dropping a call whose result is otherwise unused.
        benchmark::DoNotOptimize(KnowledgeIndexStore::contentHash(path));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        theirs.push_back(timedProcess(QStringLiteral("sha256sum"), {path}));
    }
    report(state, "SHA-256 of 25 MiB", "contentHash", ours, "sha256sum", theirs);
}
BENCHMARK(BM_ContentHashBesideSha256sum)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_SaveRecordBesidePython(benchmark::State &state) {
    QTemporaryDir dir;
    WatchedFolder folder;
    folder.id = QStringLiteral("0F5E7C1B-3A2D-4E6F-8A9B-1C2D3E4F5A6B");
    folder.bookmark = QByteArray(64, 'b');
    folder.displayPath = QStringLiteral("/home/me/Notes");
    folder.knowledgeBaseId = QStringLiteral("7D1C4C1A-0D7B-4B57-9C43-2E8B1D6E9A10");
    folder.exclusionPatterns = WatchedFolder::defaultExclusions();
    folder.addedAt = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 5000; ++i)
        folder.files.insert(QStringLiteral("projects/notes/file-%1.md").arg(i),
                            {1000 + i, folder.addedAt, QString(64, u'a'), 3, folder.addedAt});
    KnowledgeIndexStore store(dir.filePath(QStringLiteral("index")));
    // Python gets the record as our own encoder writes it, so both sides serialise the same
    // content.
    const QString input = dir.filePath(QStringLiteral("record.json"));
    {
        QFile f(input);
        f.open(QIODevice::WriteOnly);
        f.write(KnowledgeIndexStore::encode(folder));
    }
    // The clock starts after the JSON is parsed, which leaves interpreter start-up and loading out
    // of Python's time. The flush must come before fsync, since fsync cannot see bytes still held
    // in Python's own buffer.
    const QString script = QStringLiteral(
        "import json, os, sys, time\n"
        "obj = json.load(open(sys.argv[1]))\n"
        "target = sys.argv[2]\n"
        "start = time.perf_counter()\n"
        "with open(target + '.tmp', 'w') as f:\n"
        "    json.dump(obj, f, separators=(',', ':'), sort_keys=True)\n"
        "    f.flush(); os.fsync(f.fileno())\n"
        "os.replace(target + '.tmp', target)\n"
        "print(time.perf_counter() - start)\n");
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(store.save(folder));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        QProcess p;
        // The target lies in the same temporary folder as our index, so both sides write to the
        // same file system.
        p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, input, dir.filePath(QStringLiteral("py.json"))});
        p.waitForFinished(-1);
        // The script prints its elapsed seconds, and that number is the sample; the process's
        // total run time is not used.
        theirs.push_back(p.readAllStandardOutput().trimmed().toDouble());
    }
    report(state, "Saving a record of 5000 files", "save", ours, "json.dump+os.replace", theirs);
}
BENCHMARK(BM_SaveRecordBesidePython)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

// Times a whole query from opening the database to closing it. The column is pasted into the SQL
// as text because a bound parameter can stand for a value but not for a column or an expression
// such as lower(content).
double instrScan(const QString &path, const QByteArray &query, const char *column) {
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *select = nullptr;
    // instr() returns a 1-based position, or 0 when the text is absent, so > 0 means "contains".
    // It compares case exactly, which is why the column must already be folded or lowered.
    const QByteArray sql = QByteArray("SELECT id FROM \"ChatMessage\" WHERE instr(") + column +
                           ", ?) > 0 AND thread IS NOT NULL ORDER BY createdAt DESC LIMIT 20";
    sqlite3_prepare_v2(db, sql.constData(), -1, &select, nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the query text.
    sqlite3_bind_text(select, 1, query.constData(), int(query.size()), SQLITE_TRANSIENT);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) ++rows;
    // The statement has to be finalized first: sqlite3_close refuses to close a connection that
    // still has one open.
    sqlite3_finalize(select);
    sqlite3_close(db);
    benchmark::DoNotOptimize(rows);
    return double(timer.nsecsElapsed()) / 1e9;
}

// Fills one thread with messages, then times the service and both SQL scans one after another in
// every iteration.
void BM_GlobalSearchBesideInstr(benchmark::State &state) {
    Store s;
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("T"));
    thread->setTitle(QStringLiteral("Long chat"));
    s.context->insert(thread);
    // The remainder test picks messages 7, 507 and so on up to 99507: 200 matches, well above the
    // limit of 20.
    for (int i = 0; i < 100000; ++i) {
        // One message in 500 holds the word searched for, so a search reads thousands of rows.
        auto m = store::ChatMessage::make(QString::number(i), store::MessageRole::user,
                                          QStringLiteral("Message %1 about the weekly report and the café on the %2, "
                                                         "with some more words to make it a usual length.")
                                              .arg(i)
                                              .arg(i % 500 == 7 ? QStringLiteral("CORNER") : QStringLiteral("square")),
                                          store::currentDate());
        // The SQL scans skip rows whose thread is null, so a message without this link would not
        // be found there.
        m->setThread(thread);
        s.context->insert(m);
    }
    (void)s.context->save();
    std::vector<double> ours, theirs, lowered;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The query is lower case while the stored word is in capitals, so hits appear only if the
        // search ignores case.
        const auto hits = GlobalSearchService::search(QStringLiteral("corner"), *s.context, 20);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (hits.size() != 20) return state.SkipWithError("the search did not find its 20 messages");
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        theirs.push_back(instrScan(s.container->path(), "corner", "\"contentFolded\""));
        lowered.push_back(instrScan(s.container->path(), "corner", "lower(content)"));
    }
    // Samples are in seconds; the factor 1e3 turns them into the milliseconds printed.
    const auto [lo, hi] = bench::range(lowered);
    std::printf("  (instr(lower(content)) on the same rows: %.2f ms (%.2f-%.2f))\n", bench::median(lowered) * 1e3, lo * 1e3,
                hi * 1e3);
    report(state, "Global search over 100000 messages", "search", ours, "sqlite3 instr() on the folded column", theirs);
}
BENCHMARK(BM_GlobalSearchBesideInstr)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
