// The folders sheet's folder list over 10,000 chats (60 folders and unfiled chats) beside one
// `SELECT folder, count(*) … GROUP BY folder` in sqlite3 on the same file, both in one run:
// - cold: a new store context for each opening, as a first opening after launch;
// - warm: the window's context, whose chats the sidebar has already read.
#include "Pellix_Mac/chatlibrary/chatfolderssheet.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include "support/benchreport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

using namespace pellix;

namespace {

constexpr int chats = 10'000;

struct Store {
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    Store() {
        container = *store::ModelContainer::open(dir.filePath(QStringLiteral("default.store")));
        auto context = std::move(*container->makeContext());
        for (int i = 0; i < chats; ++i) {
            auto thread = store::ChatThread::make();
            thread->setId(QStringLiteral("chat-%1").arg(i));
            thread->setTitle(QStringLiteral("Chat number %1 about the quarterly plan").arg(i));
            // One in five unfiled, the rest spread over 60 folders.
            if (i % 5 != 0) thread->setFolder(QStringLiteral("Folder %1").arg(i % 60));
            context->insert(thread);
        }
        (void)context->save();
    }
};

double groupBy(const QString &path, int &folders) {
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT folder, count(*) FROM \"ChatThread\" WHERE folder IS NOT NULL GROUP BY folder", -1,
                       &select, nullptr);
    folders = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
        ++folders;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return double(timer.nsecsElapsed()) / 1e9;
}

void run(benchmark::State &state, bool warm) {
    Store s;
    auto window = std::move(*s.container->makeContext());
    // Held as the sidebar holds them.
    std::vector<std::shared_ptr<store::ChatThread>> shown;
    if (warm) shown = *window->fetch(store::FetchDescriptor<store::ChatThread>());
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<store::ModelContext> fresh;
        if (!warm) fresh = std::move(*s.container->makeContext());
        chatlibrary::ChatFoldersSheet sheet(warm ? *window : *fresh);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        ours.push_back(seconds);
        state.SetIterationTime(seconds);
        int folders = 0;
        theirs.push_back(groupBy(s.container->path(), folders));
        if (folders != sheet.folders()->count()) state.SkipWithError("the two lists differ");
    }
    bench::report(state, warm ? "Folder list over 10000 chats, warm" : "Folder list over 10000 chats, cold",
                  "ChatFoldersSheet", ours, "sqlite3 GROUP BY", theirs);
}

void BM_FolderListColdBesideGroupBy(benchmark::State &state) { run(state, false); }
void BM_FolderListWarmBesideGroupBy(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_FolderListColdBesideGroupBy)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderListWarmBesideGroupBy)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
