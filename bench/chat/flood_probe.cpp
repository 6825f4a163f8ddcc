// A model server that floods: a loopback server streams a long run of tiny, valid
// chat-completion deltas as fast as the socket takes them, and this probe reads it the way the
// program does (curl transport, OpenAI-compatible reader, and in the chat scenario the whole
// chat engine). It reports the peak resident memory while reading and the longest time the
// event loop went without running a 1 ms timer.
//
//   bench_chat_flood [--megabytes N] [--scenario reader|chat|both]
//   FLOOD_TRACE=1 also lists every stall above 20 ms with its time.
#include "adapters/openaiadapter.h"
#include "chat/chatviewmodel.h"
#include "network/curltransport.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

using namespace pellix;
using Steady = std::chrono::steady_clock;

namespace {

// Serves one connection at a time: the first request of the server's life gets the flood,
// every later one (titles, follow-ups) a short answer.
class FloodServer {
public:
    // The socket is already listening and m_port known before the thread starts, so baseURL()
    // holds as soon as the constructor returns. A client that connects before the first accept
    // waits in the listen backlog.
    explicit FloodServer(qint64 floodBytes) : m_floodBytes(floodBytes) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(m_fd, 8);
        // The address left its port at zero, so the kernel chose a free one at bind. Reading it
        // back is the way to learn which.
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    // The flag goes up before the shutdown that wakes a blocked accept, and it also ends a flood
    // between two blocks. The join comes last because run() uses the members until it returns.
    ~FloodServer() {
        m_stopping = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }
    // Atomic because the main thread reads it while the server thread may still be writing. It
    // counts response heads, short answers and end markers as well as the flood.
    qint64 sent() const { return m_sent.load(); }

private:
    // The text is spliced into the JSON without escaping, so it must hold no quotes, backslashes
    // or control characters. The blank line at the end closes the server-sent event.
    static QByteArray delta(const char *text) {
        return QByteArray("data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"") + text + "\"}}]}\n\n";
    }

    void run() {
        int served = 0;
        while (!m_stopping) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) return;
            // The whole request is taken in before the answer. Closing a socket with unread input
            // can reset the connection and cost the client the end of the reply.
            readRequest(client);
            const QByteArray head =
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
            write(client, head);
            // Counted per connection, not by what was asked, so a scenario's big request has to be
            // the first to reach its server.
            if (served++ == 0) {
                // About 1 MB of deltas, written over and over.
                QByteArray block;
                // One delta is 58 bytes, so the block ends at 18,079 of them, 1,048,582 bytes.
                // Sending whole deltas keeps every repetition valid at the seam.
                const QByteArray one = delta("ab");
                while (block.size() < 1024 * 1024) block += one;
                // The size is rounded up to whole blocks: 200 MB takes 200 blocks, or 3,615,800
                // deltas and 7,231,600 characters of reply. A failed write means the client has
                // gone, and the flood ends early.
                for (qint64 done = 0; done < m_floodBytes && !m_stopping; done += block.size())
                    if (!write(client, block)) break;
            } else {
                write(client, delta("Short answer"));
            }
            write(client, "data: [DONE]\n\n");
            ::close(client);
        }
    }

    // Reads up to the blank line after the headers, then as much body as Content-Length names.
    // Without that header the length stays 0 and the body loop is skipped. A closed or failed
    // connection just returns, and the writes that follow deal with it.
    static void readRequest(int fd) {
        QByteArray in;
        char buf[16 * 1024];
        qsizetype headEnd = -1;
        while (headEnd < 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, n);
            headEnd = in.indexOf("\r\n\r\n");
        }
        qint64 length = 0;
        // Splitting at the line feed leaves a carriage return on the line, which trimmed() removes
        // along with the space after the colon. "content-length:" is 15 characters long.
        for (const QByteArray &line : in.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        // The first reads may already have brought part of the body, so what lies beyond the four
        // bytes of the blank line counts towards the length.
        while (in.size() - (headEnd + 4) < length) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, n);
        }
    }

    bool write(int fd, const QByteArray &bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a
            // vanished client into an error return; otherwise SIGPIPE would end the whole probe.
            const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += n;
            m_sent += n;
        }
        return true;
    }

    qint64 m_floodBytes;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

// The field is given with its colon, as in "VmRSS:". What follows is padding, a number and "kB",
// so trimming and taking the first word leaves the number. Gives -1 if the file or the field is
// missing.
qint64 statusKilobytes(const char *field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Forgets the peak so far, so each scenario reports its own.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// The longest gap between two runs of a 1 ms timer on the main loop.
class StallProbe {
public:
    StallProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Steady::now();
            // A gap includes the timer's own 1 ms, so an idle loop shows about 1 ms rather than 0.
            m_longest = std::max(m_longest, now - m_last);
            if (getenv("FLOOD_TRACE") && now - m_last > std::chrono::milliseconds(20))
                std::printf("  stall %.1f ms at %.0f ms\n", std::chrono::duration<double, std::milli>(now - m_last).count(),
                            std::chrono::duration<double, std::milli>(now - m_started).count());
            m_last = now;
        });
    }
    // Resetting m_last keeps the time between two scenarios, when no events run, from counting as
    // a stall.
    void start() {
        m_longest = {};
        m_last = m_started = Steady::now();
        m_timer.start();
    }
    double longestMs() const { return std::chrono::duration<double, std::milli>(m_longest).count(); }

private:
    QTimer m_timer;
    Steady::time_point m_last;
    Steady::time_point m_started;
    Steady::duration m_longest{};
};

struct Figures {
    qint64 events = 0;
    qint64 replyLength = 0;
    // Stays -1 if no text ever arrived.
    double firstEventMs = -1;
    double totalMs = 0;
};

// Call it while the scenario's server is still up and before the next resetPeak(), since the peak
// is read here and not carried in the figures.
void report(const char *scenario, const Figures &f, qint64 sent, qint64 baseKb, const StallProbe &probe) {
    const qint64 peakKb = statusKilobytes("VmHWM:");
    std::printf("%-7s served %.1f MB  events %lld  reply %lld chars  first event %.1f ms  total %.0f ms\n", scenario,
                double(sent) / (1024.0 * 1024.0), static_cast<long long>(f.events),
                static_cast<long long>(f.replyLength), f.firstEventMs, f.totalMs);
    std::printf("%-7s peak RSS %.1f MB (%.1f MB before)  longest event-loop stall %.1f ms\n", scenario,
                double(peakKb) / 1024.0, double(baseKb) / 1024.0, probe.longestMs());
    std::fflush(stdout);
}

adapters::AdapterEnvironment environment() {
    adapters::AdapterEnvironment env;
    env.transport = std::make_shared<network::CurlTransport>();
    return env.resolved();
}

llm::LLMRequest floodRequest() {
    llm::LLMRequest request;
    request.model = QStringLiteral("flood");
    request.messages.push_back({QStringLiteral("user"), QStringLiteral("FLOOD"), {}, {}, {}, {}});
    return request;
}

// The reader alone: every event taken off the stream, as fast as it comes.
Figures readerScenario(const QString &baseURL) {
    auto adapter = std::make_shared<adapters::OpenAIAdapter>(QStringLiteral("flood-server"), baseURL, environment());
    Figures f;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    // The coroutine reaches its captures through this lambda object, so consume must outlive it.
    // It does, as the function doesn't return before done is set.
    auto consume = [&]() -> QCoro::Task<void> {
        auto stream = adapter->stream(floodRequest(), QString());
        try {
            while (true) {
                auto event = co_await stream.next();
                if (!event) break;
                // The clock started before the request, so this includes connecting and sending
                // it.
                if (f.events++ == 0) f.firstEventMs = double(clock.nsecsElapsed()) / 1e6;
                f.replyLength += event->tokenDelta.size();
            }
        } catch (...) {
            std::printf("reader: the stream failed\n");
        }
        // Set after the catch, so a failed stream also ends the wait below, with the figures
        // gathered so far.
        done = true;
    };
    auto task = consume();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    f.totalMs = double(clock.nsecsElapsed()) / 1e6;
    return f;
}

// The whole chat: a view model sends, streams, saves, asks for a title and follow-ups.
Figures chatScenario(const QString &baseURL) {
    // Declared first and so destroyed last: the store's files are removed after the container and
    // context are released.
    QTemporaryDir dir;
    auto container = store::ModelContainer::open(dir.filePath(QStringLiteral("flood.store")));
    if (!container) {
        std::printf("chat: no store\n");
        return {};
    }
    auto context = (*container)->makeContext();
    auto thread = store::ChatThread::make();
    thread->setId(QStringLiteral("FLOOD"));
    thread->setTitle(QStringLiteral("New Chat"));
    thread->setSelectedProviderId(QStringLiteral("flood-server"));
    thread->setSelectedModel(QStringLiteral("flood"));
    (*context)->insert(thread);
    (void)(*context)->save();

    auto adapter = std::make_shared<adapters::OpenAIAdapter>(QStringLiteral("flood-server"), baseURL, environment());
    auto services = std::make_shared<chat::ChatServices>();
    // Both arguments are ignored. Whatever provider is asked for, the client is the one that talks
    // to the flood server, so titles and follow-ups go there too.
    services->clientFactory = [adapter](const QString &, const std::optional<QString> &) { return adapter; };
    auto model = chat::ChatViewModel::make(thread, services, **context);

    Figures f;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(model.get(), &chat::ChatViewModel::activeStreamingMessageChanged, [&] {
        // Takes the first change signal that comes with text, so it measures when the reply became
        // visible, not when the first delta came off the socket.
        if (f.firstEventMs < 0 && !model->streamingContent().isEmpty()) f.firstEventMs = double(clock.nsecsElapsed()) / 1e6;
    });
    model->setInputText(QStringLiteral("FLOOD"));
    model->sendMessage();
    while (model->isGenerating()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Taken before the wait for titles and follow-ups, which therefore don't count in the total,
    // though the stall probe keeps running through them.
    f.totalMs = double(clock.nsecsElapsed()) / 1e6;
    if (getenv("FLOOD_TRACE")) std::printf("  reply done at %.0f ms\n", f.totalMs);
    // Titles and follow-ups.
    QElapsedTimer rest;
    rest.start();
    while (rest.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // If there are several assistant messages, the last one's length is kept.
    for (const auto &m : thread->messages())
        if (m->roleRaw() == QLatin1String("assistant")) f.replyLength = m->content().size();
    // Deltas can't be counted from outside the view model, so the report shows -1 here.
    f.events = -1;
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qint64 megabytes = 200;
    QString scenario = QStringLiteral("both");
    const QStringList args = app.arguments();
    // Arguments are read in pairs, so a last name without a value is ignored. A size that isn't a
    // number becomes 0, which leaves a reply with no deltas.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--megabytes")) megabytes = args[i + 1].toLongLong();
        if (args[i] == QLatin1String("--scenario")) scenario = args[i + 1];
    }
    StallProbe probe;
    // Any scenario name other than "chat" or "reader" runs both.
    if (scenario != QLatin1String("chat")) {
        FloodServer server(megabytes * 1024 * 1024);
        resetPeak();
        const qint64 base = statusKilobytes("VmRSS:");
        probe.start();
        const Figures f = readerScenario(server.baseURL());
        report("reader", f, server.sent(), base, probe);
    }
    if (scenario != QLatin1String("reader")) {
        // A new server, because the earlier one has already given its flood to its first request.
        FloodServer server(megabytes * 1024 * 1024);
        resetPeak();
        // Read before the first connection, so the server's own block of about 1 MB, held in this
        // same process, falls within the growth reported.
        const qint64 base = statusKilobytes("VmRSS:");
        probe.start();
        const Figures f = chatScenario(server.baseURL());
        report("chat", f, server.sent(), base, probe);
    }
    return 0;
}
