// A reply streamed faster than the screen draws into an open 1,000-message chat: how many row
// changes reach the list per frame. (Opening a chat is measured cold in chatopen_bench.cpp.)
#include "Pellix_Mac/chatwindow/macchatview.h"

#include "async/asyncchannel.h"
#include "budget/aiconsentmanager.h"
#include "budget/includedconsentgate.h"
#include "chat/chatviewmodel.h"
#include "design/peldesignmodule.h"
#include "design/peltheme.h"
#include "llm/llmclient.h"
#include "mathviews/mathviews.h"
#include "platform/clock.h"
#include "platform/defaults.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>


#include <chrono>
#include <thread>

// Statically linked QML modules must be named like this, or the linker may drop them and the
// engine would not find their types when ChatScreen.qml loads.
Q_IMPORT_QML_PLUGIN(PelPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ChatWindowPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_VoicePlugin)
Q_IMPORT_QML_PLUGIN(Pellix_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_BudgetPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_MathViewsPlugin)
Q_IMPORT_QML_PLUGIN(Pellix_WidgetsPlugin)

using namespace pellix;
using namespace std::chrono_literals;

namespace {

// Both the length of the stored chat and the length it is cut back to after each iteration.
constexpr int kMessages = 1000;

// The replies share one shape, and the index varies the numbers in it: reply 3 ends its table with
// the row 3, 9, 27.
QString assistantText(int i) {
    return QStringLiteral(
               "### Step %1\n\nHere is how to scale **the values** with `numpy` and *keep* the order:\n\n"
               "```python\nimport numpy as np\n\ndef scale(values, k=%1):\n    return np.asarray(values) * k\n```\n\n"
               "| n | square | cube |\n|---:|---:|---:|\n| 1 | 1 | 1 |\n| 2 | 4 | 8 |\n| %1 | %2 | %3 |\n\n"
               "$$\\int_0^{%1} x^2\\,dx = \\frac{%1^3}{3}$$\n\n- the first point\n- the second point, with $e^{i\\pi}+1=0$\n")
        .arg(i)
        .arg(qint64(i) * i)
        .arg(qint64(i) * i * i);
}

// One stored chat, made once for every benchmark of the run.
struct Chat {
    // The members below are initialised before this body runs, so the theme and the formulas
    // already exist when the theme is provided at its end.
    Chat() {
        auto c = store::ModelContainer::open(dir.filePath(QStringLiteral("bench.store")));
        container = *c;
        context = std::move(*container->makeContext());
        thread = store::ChatThread::make();
        thread->setId(QStringLiteral("BENCH-THREAD"));
        thread->setTitle(QStringLiteral("A long chat"));
        thread->select(QStringLiteral("bench"), QStringLiteral("bench-model"));
        context->insert(thread);
        const qint64 start = 1'700'000'000'000'000;  // microseconds
        for (int i = 0; i < kMessages; ++i) {
            const bool user = i % 2 == 0;
            const QString text = user ? QStringLiteral("Question %1: how would you scale these values?").arg(i)
                                      : assistantText(i);
            auto m = store::ChatMessage::make(QStringLiteral("MSG-%1").arg(i, 5, 10, QLatin1Char('0')),
                                              user ? store::MessageRole::user : store::MessageRole::assistant, text,
                                              store::fromMicroseconds(start + qint64(i) * 1'000'000));
            thread->appendMessage(m);
        }
        (void)context->save();
        // Qt Quick reads this when it sets up its first window, so it has to be set before a
        // QQuickView is made; the benchmark calls chat() first for that reason too.
        qputenv("QT_QUICK_BACKEND", "software");
        theme.setReduceMotionSetting(QStringLiteral("on"));
        // Hands out the address of a member, so this object must stay in place while screens use
        // the theme; the static in chat() sees to it.
        design::PelTheme::provide(&theme);
    }
    // Declared first and so destroyed last: the directory is removed only after the thread,
    // context and container have let go of the store file in it.
    QTemporaryDir dir;
    std::shared_ptr<store::ModelContainer> container;
    std::unique_ptr<store::ModelContext> context;
    std::shared_ptr<store::ChatThread> thread;
    design::PelTheme theme{nullptr, nullptr};
    // Formulas typeset as the application does.
    mathviews::ThemedMathFormulaPresenter formulas{theme, std::make_shared<mathviews::MathImageStore>()};
};

// Built on the first call, not during static initialisation, and kept until the program exits.
Chat &chat() {
    static Chat c;
    return c;
}

// A clock twenty times faster than the wall: the engine's own 150 ms pacing of streamed text
// then comes every 7.5 ms, faster than a frame.
struct FastClock final : platform::Clock {
    // elapsed() counts whole milliseconds, so this clock moves in steps of 20: after 7 ms it has
    // gained 140, after 8 ms 160, and a wait of 150 measured on it ends at the eighth.
    qint64 nowMs() const override { return base + timer.elapsed() * 20; }
    qint64 base = QDateTime::currentMSecsSinceEpoch();
    // A QElapsedTimer is not valid until started, so the initialiser starts it and nowMs() can be
    // called as soon as the clock exists.
    QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

// Streams a reply in small pieces, one every 500 µs, from a thread of its own.
class PacedClient final : public llm::LLMClient {
public:
    // Destroying a std::thread that is still joinable ends the program, and the producer reads
    // pieces through this, so it must be done before the members go.
    ~PacedClient() override {
        if (m_producer.joinable()) m_producer.join();
    }
    QString providerId() const override { return QStringLiteral("bench"); }
    async::AsyncStream<llm::LLMEvent> stream(const llm::LLMRequest &, const QString &) override {
        auto [sender, stream] = async::AsyncChannel<llm::LLMEvent>::make();
        // Assigning over a joinable thread would end the program as well. A second call therefore
        // blocks here until the first stream has sent its last piece.
        if (m_producer.joinable()) m_producer.join();
        m_producer = std::thread([sender = std::move(sender), this]() mutable {
            for (int i = 0; i < pieces; ++i) {
                llm::LLMEvent e;
                e.tokenDelta = QStringLiteral("word%1 ").arg(i);
                sender.send(e);
                std::this_thread::sleep_for(500us);
            }
            // The stop event goes out before the channel is finished, so the reader sees an
            // explicit end of the reply ahead of the end of the stream.
            llm::LLMEvent stop;
            stop.isStop = true;
            sender.send(stop);
            sender.finish();
        });
        // A name from a structured binding is not moved implicitly on return, hence the explicit
        // move.
        return std::move(stream);
    }
    // With at least 500 µs of sleep after each piece, 2,000 pieces last one second or more, which
    // is 60 frames at 60 Hz. Read by the producer thread, so change it only before stream() is
    // called.
    int pieces = 2000;

private:
    std::thread m_producer;
};

// Gives the view model services that stay in this process: in-memory defaults, consent already
// granted and the client passed in. The factory ignores its arguments and returns that same client
// each time; its captured pointer also keeps the client alive as long as the services.
std::shared_ptr<chat::ChatServices> services(std::shared_ptr<llm::LLMClient> client) {
    auto s = std::make_shared<chat::ChatServices>();
    s->clock = std::make_shared<FastClock>();
    auto defaults = std::make_shared<platform::InMemoryDefaults>();
    s->consent = std::make_shared<budget::AIConsentManager>(
        defaults, [](const QString &) { return true; }, std::make_shared<budget::NoIncludedConsentGate>(),
        s->clock);
    s->consent->grantConsent();
    s->clientFactory = [client](const QString &, const std::optional<QString> &) { return client; };
    return s;
}

// The root item follows the window, so the list is laid out at 760 by 900, the size
// chatopen_probe.cpp uses too.
void showIn(QQuickView &view) {
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(760, 900);
    view.show();
}

// A reply of 2,000 pieces streamed into the open 1,000-message chat: the engine's updates, the
// list's row changes and the frames the stream lasted.
void BM_ChatScreen_StreamedReply(benchmark::State &state) {
    Chat &c = chat();
    double engineUpdates = 0, rowChanges = 0, frames = 0;
    for (auto _ : state) {
        // Client, model, screen and view are new in each iteration; the stored chat and the
        // formula store are shared by all three.
        auto client = std::make_shared<PacedClient>();
        auto model = chat::ChatViewModel::make(c.thread, services(client), *c.context);
        chatwindow::ChatScreenServices screenServices;
        screenServices.formulas = &c.formulas;
        chatwindow::MacChatView screen(c.thread, *c.context, std::nullopt, model, screenServices);
        // Declared after the model and the screen, so it is destroyed before them and its QML does
        // not outlive the objects it reads.
        QQuickView view;
        design::installDesign(*view.engine());
        mathviews::installMathImageProvider(*view.engine(), c.formulas.images());
        // Initial properties apply when the root object is created, so they must be set before
        // setSource, as must the design and the image provider, which belong to this view's new
        // engine.
        view.setInitialProperties({{QStringLiteral("screen"), QVariant::fromValue(&screen)}});
        showIn(view);
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Pellix/ChatWindow/qml/ChatScreen.qml")));
        int updates = 0, changes = 0;
        QObject::connect(model.get(), &chat::ChatViewModel::activeStreamingMessageChanged, &view, [&] { ++updates; });
        // Counts signals, not rows: one dataChanged over a range adds one, and inserted rows add
        // nothing. Connecting after setSource leaves the changes made while loading out of the
        // count.
        QObject::connect(screen.messages(), &QAbstractItemModel::dataChanged, &view, [&] { ++changes; });
        QElapsedTimer timer;
        timer.start();
        screen.setInputText(QStringLiteral("Stream something long."));
        screen.sendOrStop();
        // isGenerating() may still be false just after the send, so the loop runs for at least 100
        // ms before it trusts that answer; 60 s is the limit for a stream that does not end. The
        // events must be processed here, as no other event loop runs on this thread meanwhile.
        while ((model->isGenerating() || timer.elapsed() < 100) && timer.elapsed() < 60'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Manual time, in seconds: building the screen before the timer and restoring the thread
        // after it are not measured.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        engineUpdates += updates;
        rowChanges += changes;
        // Frames that would fit in the elapsed time at 60 Hz, not frames drawn: 1,200 ms gives 72.
        frames += double(timer.elapsed()) / (1000.0 / 60.0);
        // The reply is not kept: the next iteration and benchmark see the same 1,000 messages.
        auto list = c.thread->messages();
        while (list.size() > kMessages) list.removeLast();
        // If the send added a question and a reply, the list went from 1,002 messages back to
        // 1,000, the oldest ones untouched.
        c.thread->setMessages(list);
        (void)c.context->save();
    }
    // kAvgIterations divides the sums by the number of iterations. Dividing row_changes by
    // frames_60Hz then gives the row changes per frame.
    state.counters["engine_updates"] = benchmark::Counter(engineUpdates, benchmark::Counter::kAvgIterations);
    state.counters["row_changes"] = benchmark::Counter(rowChanges, benchmark::Counter::kAvgIterations);
    state.counters["frames_60Hz"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}
// UseManualTime makes the library report what SetIterationTime was given, and the fixed count
// keeps it from choosing its own number of these long iterations.
BENCHMARK(BM_ChatScreen_StreamedReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
