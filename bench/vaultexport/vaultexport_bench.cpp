/*
 * Times the export of a generated chat store to a ZIP beside the zip tool packing the same notes.
 * The store is filled and saved once, then exported to a plain folder, which has to exist before
 * the timed loop because the tool reads its input there. Each pass runs the exporter first and the
 * tool second, with both archives going to one temporary directory, and collects the seconds of
 * both for a joint report. The exporter's seconds alone become the benchmark's own time.
 */
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "support/benchreport.h"
#include "vaultexport/obsidianexporter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace pellix;

namespace {

// An unset, unparsable, zero or negative variable gives the fallback: "500" yields 500, while "0"
// or "many" yields 10000 for chats.
qint64 fromEnvironment(const char *name, qint64 fallback) {
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}
const qint64 chats = fromEnvironment("PELLIX_BENCH_VAULTEXPORT_CHATS", 10000);

void BM_ZipBesideZipTool(benchmark::State &state) {
    QTemporaryDir dir;
    auto container = *store::ModelContainer::open(dir.filePath("default.store"));
    {
        auto context = std::move(*container->makeContext());
        for (qint64 i = 0; i < chats; ++i) {
            auto t = store::ChatThread::make(QStringLiteral("chat-%1").arg(i), QStringLiteral("Chat %1").arg(i),
                                             store::Date(std::chrono::seconds(1700000000 + i)), store::ThreadMode::singleChat,
                                             std::nullopt);
            context->insert(t);
            // Even m is the user and odd m the assistant, so 10,000 chats make 60,000 messages of
            // 400 characters.
            for (int m = 0; m < 6; ++m) {
                auto message = store::ChatMessage::make(QStringLiteral("m-%1-%2").arg(i).arg(m),
                                                        m % 2 ? store::MessageRole::assistant : store::MessageRole::user,
                                                        QString(400, QChar(u'a' + m)), store::Date(std::chrono::seconds(1700000000 + i + m)));
                context->insert(message);
                message->setThread(t);
            }
        }
        (void)context->save();
    }
    // The anchor's folder: the same notes, written once.
    const QString notes = dir.filePath("notes");
    (void)vaultexport::ObsidianExporter::run(container, vaultexport::ObsidianDestination::folder(notes), {}, {}, {});
    std::vector<double> ours, theirs;
    int round = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto result = vaultexport::ObsidianExporter::run(
            container, vaultexport::ObsidianDestination::zip(dir.filePath(QStringLiteral("v%1.zip").arg(round))), {}, {}, {});
        ours.push_back(double(timer.nsecsElapsed()) / 1e9);
        if (!result) state.SkipWithError("the export failed");
        timer.restart();
        QProcess zip;
        zip.setWorkingDirectory(notes);
        // -0 stores without compressing. The round in the name gives each pass a fresh archive,
        // since zip updates one that already exists.
        zip.start("zip", {"-0", "-r", "-q", dir.filePath(QStringLiteral("z%1.zip").arg(round)), "."});
        zip.waitForFinished(-1);
        theirs.push_back(double(timer.nsecsElapsed()) / 1e9);
        ++round;
        state.SetIterationTime(ours.back());
    }
    pellix::bench::report(state, "vault ZIP (goal 2)", "ObsidianExporter", ours, "zip -0 -r", theirs);
}
BENCHMARK(BM_ZipBesideZipTool)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
