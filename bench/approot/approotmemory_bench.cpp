// The application's memory after first use, read from /proc/self/smaps_rollup (Pss, private
// and resident) at each step of one path through the root, over a private data root and an
// offscreen display:
//   idle      the root made, consent given, its main window loaded, nothing opened
//   chat      one chat answered by a scripted provider, the exchange remembered
//   picture   one picture drawn by the on-device placeholder model in the image studio
//   settled   the window back on the chats, every background task done, a few seconds idle
// One path per process: run the bench several times for a median and range. Goals: idle under
// 150 MB PSS, settled under 250 MB PSS. PELLIX_BENCH_NETWORKS_AT_START=1 opens the networks'
// library (libtorch) before the root is made, as the app did when it linked libtorch: the same
// run's anchor for what loading it on first use saves. PELLIX_BENCH_LIBRARIES_AT_START=1 opens
// the vision library (OpenCV) and FFmpeg the same way, as the app did when it linked them.
#include "Pellix_Mac/appqmlmodules.h"
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/imagestudio/imagegencomposerviewmodel.h"
#include "Pellix_Mac/imagestudio/imagestudioscreens.h"
#include "Pellix_Mac/shell/mainwindowviewmodel.h"

#include "budget/aiconsentmanager.h"
#include "chat/chatviewmodel.h"
#include "chat/chatviewmodelregistry.h"
#include "design/peldesignmodule.h"
#include "imagegenviews/generatedimagethumbnailprovider.h"
#include "imagetools/visionlibrary.h"
#include "meetings/avlibraries.h"
#include "mathviews/mathviews.h"
#include "neural/networklibrary.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "platform/keychainbackend.h"
#include "platform/keychainmanager.h"
#include "store/chatthread.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "studio/imagestudioviewmodel.h"
#include "scriptedserver.h"
#include "text/textutil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QSet>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include <malloc.h>

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// The rollup's fields in KiB: Rss, Pss, Private_Clean + Private_Dirty.
struct Rollup {
    double rssMB = 0, pssMB = 0, privateMB = 0;
};

Rollup rollup() {
    QFile f(QStringLiteral("/proc/self/smaps_rollup"));
    Rollup r;
    if (!f.open(QIODevice::ReadOnly)) return r;
    std::map<QByteArray, double> kib;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) kib[line.left(colon)] = line.mid(colon + 1).trimmed().split(' ').value(0).toDouble();
    }
    r.rssMB = kib["Rss"] / 1024;
    r.pssMB = kib["Pss"] / 1024;
    r.privateMB = (kib["Private_Clean"] + kib["Private_Dirty"]) / 1024;
    return r;
}

// The process's threads, as /proc/self/status counts them.
int threadCount() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return 0;
}

// Runs the loop, sleeping between events, until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit = 120s) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limit.count()) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void idleFor(std::chrono::milliseconds span) { (void)waitFor([] { return false; }, span); }

// One streamed chat completion carrying the whole reply.
QByteArray completionStream(const QByteArray &text) {
    const nlohmann::json chunk{{"id", "c1"}, {"object", "chat.completion.chunk"},
                               {"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", text.toStdString()}}}}}}};
    return "data: " + QByteArray::fromStdString(chunk.dump()) + "\n\ndata: [DONE]\n\n";
}

// PELLIX_BENCH_SMAPS=<folder> keeps each step's whole /proc/self/smaps there, to see what is
// resident, and the names of the threads then running.
void report(benchmark::State &state, const char *step, const Rollup &r) {
    if (const QString folder = qEnvironmentVariable("PELLIX_BENCH_SMAPS"); !folder.isEmpty()) {
        QFile from(QStringLiteral("/proc/self/smaps")), to(folder + QStringLiteral("/smaps-%1.txt").arg(QLatin1String(step)));
        if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly)) to.write(from.readAll());
        QFile threads(folder + QStringLiteral("/threads-%1.txt").arg(QLatin1String(step)));
        if (threads.open(QIODevice::WriteOnly))
            for (const QString &id : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(id));
                if (comm.open(QIODevice::ReadOnly)) threads.write(id.toLatin1() + ' ' + comm.readAll());
            }
    }
    // libtorch, OpenCV and FFmpeg (and what they pull in) are mapped only once something uses them.
    QFile maps(QStringLiteral("/proc/self/maps"));
    const QByteArray mapped = maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
    QSet<QByteArray> libraries;
    for (const QByteArray &line : mapped.split('\n'))
        if (const qsizetype slash = line.indexOf('/'); slash > 0 && line.contains(".so")) libraries.insert(line.mid(slash));
    const auto yesNo = [&](const char *library) { return mapped.contains(library) ? "yes" : "no"; };
    const bool torch = mapped.contains("libtorch_cpu");
    // What the allocator holds: in use, and free but kept (every arena together).
    const struct mallinfo2 heap = mallinfo2();
    std::printf("  %-8s PSS %7.1f MB  private %7.1f MB  RSS %7.1f MB  heap %6.1f MB used %6.1f MB free  threads %3d  "
                "libraries %3lld (libtorch %s, OpenCV %s, FFmpeg %s)\n",
                step, r.pssMB, r.privateMB, r.rssMB, double(heap.uordblks + heap.hblkhd) / (1 << 20),
                double(heap.fordblks) / (1 << 20), threadCount(), qint64(libraries.size()), yesNo("libtorch_cpu"),
                yesNo("libopencv_core"), yesNo("libavcodec"));
    state.counters[std::string(step) + "_libtorch"] = torch ? 1 : 0;
    state.counters[std::string(step) + "_rss_MB"] = r.rssMB;
    state.counters[std::string(step) + "_pss_MB"] = r.pssMB;
    state.counters[std::string(step) + "_private_MB"] = r.privateMB;
}

void BM_AppMemoryAfterFirstUse(benchmark::State &state) {
    QTemporaryDir data;
    qputenv("PELLIX_DATA_ROOT", data.path().toUtf8());
    qputenv("QT_QUICK_BACKEND", "software");

    test::ScriptedServer server;
    server.setHandler([](const test::ReceivedRequest &) {
        return test::Reply::text(200,
                                 completionStream("The spare key is under the blue flowerpot, beside the back door. "
                                                 "```sh\nls -la ~/keys\n```\nAnd the sum is $\\sum_{i=1}^{n} i = n(n+1)/2$."),
                                 {{"Content-Type", "text/event-stream"}});
    });
    auto defaults = platform::makeUserDefaults();
    defaults->setValue(QStringLiteral("providers.endpoint.openai"), server.url(QStringLiteral("/v1")));
    auto keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    if (!platform::KeychainManager::apiKeys(keychain, std::make_shared<platform::SystemClock>())
             ->saveKey(QStringLiteral("sk-bench-key"), QStringLiteral("openai")))
        return state.SkipWithError("the key was not kept");

    if (qEnvironmentVariableIntValue("PELLIX_BENCH_NETWORKS_AT_START") == 1)
        if (const auto opened = neural::NetworkLibrary::entry("pellix_cap_threads"); !opened)
            return state.SkipWithError(opened.error().toStdString().c_str());
    if (qEnvironmentVariableIntValue("PELLIX_BENCH_LIBRARIES_AT_START") == 1) {
        if (const auto opened = imagetools::VisionLibrary::entry(imagetools::VisionLibrary::subjectMaskEntry); !opened)
            return state.SkipWithError(opened.error().toStdString().c_str());
        if (const auto opened = meetings::avLibraries(); !opened) return state.SkipWithError(opened.error().toStdString().c_str());
    }
    for (auto _ : state) {
        app::AppRoot::Environment environment;
        environment.clock = std::make_shared<platform::SystemClock>();
        environment.defaults = defaults;
        environment.keychain = keychain;
        auto root = std::make_unique<app::AppRoot>(QStringList{QStringLiteral("pellix")}, std::move(environment));
        qobject_cast<budget::AIConsentManager *>(root->consentObject())->grantConsent();
        QQmlApplicationEngine engine;
        design::installDesign(engine);
        mathviews::installMathImageProvider(engine, root->mathImages());
        imagegenviews::installGeneratedImageProvider(engine, root->images().store, root->images().thumbnails, &root->context());
        engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(root.get())}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/PellixApp/qml/Main.qml")));
        if (engine.rootObjects().size() != 1) return state.SkipWithError("the window did not load");
        if (auto *w = qobject_cast<QQuickWindow *>(engine.rootObjects().front())) w->resize(1180, 760);
        auto *window = root->mainWindow();
        if (!waitFor([&] { return root->isLaunchWorkIdle(); })) return state.SkipWithError("the launch work never ended");
        idleFor(2s);
        std::printf("the app's memory along one path of first use (goals: idle < 150 MB PSS, settled < 250 MB PSS)\n");
        report(state, "idle", rollup());

        // One chat, shown in the window, answered and remembered.
        auto thread = store::ChatThread::make();
        thread->setId(text::makeUUIDString());
        thread->setTitle(QStringLiteral("Keys"));
        thread->setSelectedProviderId(QStringLiteral("openai"));
        thread->setSelectedModel(QStringLiteral("gpt-4o"));
        root->context().insert(thread);
        if (!root->context().save()) return state.SkipWithError("the chat was not saved");
        window->selectThread(thread->id());
        auto chat = root->chats().live(thread);
        chat->setInputText(QStringLiteral("Where did I put the spare key?"));
        chat->sendMessage();
        const auto remembered = [&] {
            return root->context().fetchCount(store::MemoryEntry::description(), {}).value_or(0) >= 1;
        };
        if (!waitFor([&] { return server.requests().size() >= 1 && !chat->isGenerating() && remembered(); }))
            return state.SkipWithError("the reply was not remembered");
        idleFor(1s);
        report(state, "chat", rollup());

        // One picture from the on-device placeholder model.
        window->setSelectedSection(shell::MacSidebarSection::imageStudio);
        auto &composer = *root->imageStudioScreens()->composer();
        auto &studio = *root->imageStudioScreens()->studio();
        composer.shown();
        if (!waitFor([&] { return composer.modelBlock() == QStringLiteral("menu"); }))
            return state.SkipWithError("no image model was offered");
        composer.selectModel(QStringLiteral("placeholder"));
        studio.setPrompt(QStringLiteral("a lighthouse at dusk"));
        composer.generateOrStop();
        if (!waitFor([&] { return window->selectedGeneratedImage() != nullptr; }))
            return state.SkipWithError(studio.errorText().toStdString().c_str());
        idleFor(1s);
        report(state, "picture", rollup());

        // Back on the chats; what is still resident once everything is idle.
        window->setSelectedSection(shell::MacSidebarSection::chats);
        if (!waitFor([&] { return root->isLaunchWorkIdle(); })) return state.SkipWithError("background work never ended");
        idleFor(5s);
        report(state, "settled", rollup());
    }
}
BENCHMARK(BM_AppMemoryAfterFirstUse)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
