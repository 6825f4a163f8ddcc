// One cold open of a stored chat, in a process of its own so that every cache (Markdown blocks,
// formula pictures, glyphs, the store's pages) starts empty and the memory read is the whole
// process's. The main window already exists; the clock starts when the store file is opened and
// stops when the last message is readable: its row at the end of the list, its Markdown parsed
// and laid out, and its height the one it still has once every other row has settled.
//
//   bench_chatwindow_open_probe <store file> <thread id> <last message id>
//
// Prints one line: "open_ms=... store_ms=... created_ms=... main_cpu_ms=... cpu_ms=... rss_kb=... hwm_kb=...
// rows_alive=..." or "error=...". created_ms: until the screen's QML is made; main_cpu_ms: the main
// thread's CPU time (user and system) until readable; cpu_ms: that of every thread of the process.
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "chat/chatviewmodel.h"
#include "chatviews/chatmarkdownmessage.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "mathviews/mathviews.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/predicate.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatWindowPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_VoicePlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_BudgetPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_MathViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_WidgetsPlugin)

using namespace pellix;

namespace {

// Ends the probe without tearing the screen down: the answer is all the process is for.
[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::_Exit(code);
}

int fail(const QString &why) {
    std::printf("error=%s\n", qPrintable(why));
    finish(1);
}

// VmRSS and VmHWM of this process, in KiB.
std::pair<qint64, qint64> residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return {0, 0};
    qint64 rss = 0, hwm = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const auto value = [&line] { return line.mid(6).trimmed().split(' ').value(0).toLongLong(); };
        if (line.startsWith("VmRSS:")) rss = value();
        else if (line.startsWith("VmHWM:")) hwm = value();
    }
    return {rss, hwm};
}

// The CPU time this thread (or the whole process) has used, in ns: less noisy than the clock on
// a loaded machine.
qint64 cpuNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
qint64 threadCpuNs() { return cpuNs(CLOCK_THREAD_CPUTIME_ID); }
qint64 processCpuNs() { return cpuNs(CLOCK_PROCESS_CPUTIME_ID); }

QQuickItem *findItem(QQuickItem *root, const QString &name) {
    if (root->objectName() == name) return root;
    for (auto *child : root->childItems())
        if (auto *found = findItem(child, name)) return found;
    return nullptr;
}

int countItems(QQuickItem *root, const QString &prefix) {
    int n = root->objectName().startsWith(prefix) ? 1 : 0;
    for (auto *child : root->childItems()) n += countItems(child, prefix);
    return n;
}

// The last row as it stands, or nothing while it is not readable yet.
struct LastRow {
    QRectF rect;
    qsizetype blocks = 0;
    bool operator==(const LastRow &) const = default;
};

std::optional<LastRow> readable(QQuickView &view, const QString &listName, const QString &rowName) {
    auto *list = findItem(view.contentItem(), listName);
    auto *row = list ? findItem(list, rowName) : nullptr;
    if (!row || !row->isVisible() || row->height() <= 0 || !list->property("atYEnd").toBool()) return std::nullopt;
    LastRow last{row->mapRectToScene(QRectF(0, 0, row->width(), row->height())), 0};
    const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    if (last.rect.bottom() <= shown.top() || last.rect.top() >= shown.bottom()) return std::nullopt;
    // Parsed, in full, with its blocks made into items and placed.
    auto *view_ = findItem(row, QStringLiteral("markdown-message"));
    auto *message = view_ ? qobject_cast<chatviews::ChatMarkdownMessage *>(
                                view_->property("message").value<QObject *>())
                          : nullptr;
    if (!message || message->isParsing() || message->parsedContent() != message->content() || message->blocks().empty())
        return std::nullopt;
    if (view_->height() <= 0 || view_->childItems().size() < qsizetype(message->blocks().size())) return std::nullopt;
    last.blocks = qsizetype(message->blocks().size());
    return last;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) return fail(QStringLiteral("usage: <store> <thread id> <last message id>"));
    const QString storePath = args[1], threadId = args[2];
    const QString listName = QStringLiteral("message-list"), rowName = QStringLiteral("message-") + args[3];

    // What the application holds before a chat opens: the theme, an empty formula store, a window.
    design::PelTheme theme{nullptr, nullptr};
    theme.setReduceMotionSetting(QStringLiteral("on"));
    design::PelTheme::provide(&theme);
    mathviews::ThemedMathFormulaPresenter formulas{theme, std::make_shared<mathviews::MathImageStore>()};
    QQuickView view;
    design::installDesign(*view.engine());
    mathviews::installMathImageProvider(*view.engine(), formulas.images());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(760, 900);
    view.show();
    // The application's window has been on screen before any chat opens: its first frame has
    // been drawn, so the font added with the design above no longer makes the chat's text laid
    // out again on the chat's first frame.
    bool drawn = false;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&drawn] { drawn = true; });
    QElapsedTimer waited;
    waited.start();
    while (!drawn && waited.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!drawn) return fail(QStringLiteral("the window never drew a frame"));

    QElapsedTimer timer;
    timer.start();
    const qint64 cpuStartNs = threadCpuNs(), processStartNs = processCpuNs();
    auto container = store::ModelContainer::open(storePath);
    if (!container) return fail(QStringLiteral("the store did not open"));
    auto context = (*container)->makeContext();
    if (!context) return fail(QStringLiteral("no context"));
    store::FetchDescriptor<store::ChatThread> byId(store::Predicate::equal(QStringLiteral("id"), threadId));
    byId.fetchLimit = 1;
    auto rows = (*context)->fetch(byId);
    if (!rows || rows->empty()) return fail(QStringLiteral("no such thread"));
    auto thread = rows->front();
    (void)thread->messages();
    const qint64 storeNs = timer.nsecsElapsed();

    auto model = chat::ChatViewModel::make(thread, nullptr, **context);
    chatwindow::ChatScreenServices services;
    services.formulas = &formulas;
    chatwindow::MacChatView screen(thread, **context, std::nullopt, model, services);
    view.setInitialProperties({{QStringLiteral("screen"), QVariant::fromValue(&screen)}});
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/ChatWindow/qml/ChatScreen.qml")));
    if (view.status() == QQuickView::Error) return fail(QStringLiteral("the screen did not load"));
    const qint64 createdNs = timer.nsecsElapsed();

    // Readable: the state held, unchanged, over three turns of the loop; the time is where it began.
    qint64 readableNs = 0, readableCpuNs = 0, readableProcessNs = 0;
    std::pair<qint64, qint64> memory;
    std::optional<LastRow> before, taken;
    int steady = 0;
    while (steady < 3 && timer.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto now = readable(view, listName, rowName);
        if (now && now == before) {
            if (steady++ == 0) {
                readableNs = timer.nsecsElapsed();
                readableCpuNs = threadCpuNs() - cpuStartNs;
                readableProcessNs = processCpuNs() - processStartNs;
                memory = residentKiB();
                taken = now;
            }
        } else {
            steady = 0;
        }
        before = now;
    }
    if (steady < 3) return fail(QStringLiteral("the last message never became readable"));
    const int alive = countItems(view.contentItem(), QStringLiteral("message-MSG-"));
    // For a profiler: only the open, without the settling after it.
    if (qEnvironmentVariableIsSet("PELLIX_PROBE_UNTIL_READABLE")) {
        std::printf("open_ms=%.2f main_cpu_ms=%.2f cpu_ms=%.2f\n", double(readableNs) / 1e6,
                    double(readableCpuNs) / 1e6, double(readableProcessNs) / 1e6);
        finish(0);
    }

    // Everything else settles (parses of other rows, their heights, the list's pinning): the last
    // row must not have moved or changed since it was taken as readable.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000 || QThreadPool::globalInstance()->activeThreadCount() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (settle.elapsed() > 30'000) break;
    }
    const auto final = readable(view, listName, rowName);
    if (!final) return fail(QStringLiteral("the last message left the end of the list after it was readable"));
    if (final->rect.height() != taken->rect.height() || final->blocks != taken->blocks)
        return fail(QStringLiteral("the last message changed after it was readable (height %1 then %2)")
                        .arg(taken->rect.height())
                        .arg(final->rect.height()));

    std::printf(
        "open_ms=%.2f store_ms=%.2f created_ms=%.2f main_cpu_ms=%.2f cpu_ms=%.2f rss_kb=%lld hwm_kb=%lld rows_alive=%d\n",
        double(readableNs) / 1e6, double(storeNs) / 1e6, double(createdNs) / 1e6, double(readableCpuNs) / 1e6,
        double(readableProcessNs) / 1e6, memory.first, memory.second, alive);
    finish(0);
}
