// Line reading through CurlTransport beside the curl program on the same loopback body.
#include "network/curltransport.h"
#include "network/linemarks.h"

#include "scriptedserver.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

using namespace pellix;
using Steady = std::chrono::steady_clock;

namespace {

QByteArray sseBody(qint64 targetBytes) {
    const QByteArray line = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"token text here\"}}]}\n\n";
    QByteArray body;
    body.reserve(targetBytes + line.size());
    while (body.size() < targetBytes) body += line;
    body += "data: [DONE]\n\n";
    return body;
}

// The loopback server and the transport, made on first use (after the application object).
struct Env {
    QByteArray big;
    test::ScriptedServer server;
    network::CurlTransport transport;
    Env() : big(sseBody(30LL * 1024 * 1024)) {
        const QByteArray bigHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                   QByteArray::number(big.size()) + "\r\n\r\n";
        server.setHandler([this, bigHead](const test::ReceivedRequest &r) {
            // Head and body as two writes of shared bytes: copying 30 MB per request would weigh on
            // both clients' times and hide the transport's own.
            if (r.target == "/big") return test::Reply().raw(bigHead).raw(big);
            // The first line at once, the rest of the stream later (the reader stops after one).
            return test::Reply::chunkedHead(200, {{"Content-Type", "text/event-stream"}})
                .chunk("data: {\"first\":true}\n\n")
                .pause(std::chrono::milliseconds(20))
                .endChunks();
        });
    }
};

Env &env() {
    static Env e;
    return e;
}

// Each benchmark makes the environment before its timed loop: building the 30 MB body in the
// first iteration would count against whichever client that iteration times.
void ready() { env(); }

template <class T>
T run(QCoro::Task<T> task) {
    std::optional<T> out;
    auto wrap = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        auto result = co_await std::move(t);
        out.emplace(std::move(result));
    };
    auto w = wrap(std::move(task));
    while (!out) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*out);
}

network::HttpRequest request(const QString &path) {
    network::HttpRequest r;
    r.url = QUrl(env().server.url(path));
    return r;
}

QCoro::Task<qint64> readAllLines(QString path) {
    auto body = co_await env().transport.bytes(request(path));
    qint64 lines = 0;
    for (;;) {
        while (auto l = body->bufferedLineView()) ++lines;
        auto l = co_await body->nextLine();
        if (!l) break;
        ++lines;
    }
    co_return lines;
}

QCoro::Task<double> firstLineSeconds(QString path) {
    const auto start = Steady::now();
    auto body = co_await env().transport.bytes(request(path));
    auto line = co_await body->nextLine();
    const double s = std::chrono::duration<double>(Steady::now() - start).count();
    body->cancel();
    co_return line ? s : -1.0;
}

// curl's own timing of one transfer (process start left out): the -w variable asked for.
double curlSeconds(const QString &path, const char *variable) {
    QProcess p;
    p.start("curl", {"-s", "-o", "/dev/null", "-w", QString("%{%1}").arg(variable), env().server.url(path)});
    p.waitForFinished(60000);
    return p.readAllStandardOutput().trimmed().toDouble();
}

void BM_TransportLines30MB(benchmark::State &state) {
    ready();
    for (auto _ : state) {
        const auto start = Steady::now();
        const qint64 lines = run(readAllLines("/big"));
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * env().big.size());
}

void BM_CurlBody30MB(benchmark::State &state) {
    ready();
    for (auto _ : state) state.SetIterationTime(curlSeconds("/big", "time_total"));
    state.SetBytesProcessed(state.iterations() * env().big.size());
}

// Both in each iteration, so a busy machine weighs on the two alike. "ratio" is our total time
// over curl's; "ratio_median" the median of the iterations' ratios, which one stalled iteration
// of either side does not move.
void BM_TransportAgainstCurl30MB(benchmark::State &state) {
    double ours = 0;
    double theirs = 0;
    std::vector<double> ratios;
    ready();
    for (auto _ : state) {
        const auto start = Steady::now();
        benchmark::DoNotOptimize(run(readAllLines("/big")));
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        state.SetIterationTime(seconds);
        const double curl = curlSeconds("/big", "time_total");
        ours += seconds;
        theirs += curl;
        ratios.push_back(seconds / curl);
    }
    state.counters["curl_ms"] = theirs / double(state.iterations()) * 1e3;
    state.counters["ratio"] = ours / theirs;
    std::sort(ratios.begin(), ratios.end());
    const size_t mid = ratios.size() / 2;
    state.counters["ratio_median"] = ratios.size() % 2 ? ratios[mid] : (ratios[mid - 1] + ratios[mid]) / 2;
}

void BM_TransportFirstLine(benchmark::State &state) {
    ready();
    for (auto _ : state) state.SetIterationTime(run(firstLineSeconds("/first")));
}

void BM_CurlFirstByte(benchmark::State &state) {
    ready();
    for (auto _ : state) state.SetIterationTime(curlSeconds("/first", "time_starttransfer"));
}

// Copying a body into reused pieces and marking its line ends, per kernel: the network thread's
// own share of reading a fast stream.
void BM_MarkLines(benchmark::State &state) {
    const auto kernel = network::MarkKernel(state.range(0));
    const auto supported = network::supportedMarkKernels();
    if (std::find(supported.begin(), supported.end(), kernel) == supported.end()) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const QByteArray source = sseBody(512 * 1024).left(512 * 1024);
    std::vector<network::BodyPiece> pieces(6);
    for (auto &p : pieces) p.bytes.reserve(source.size());
    size_t next = 0;
    for (auto _ : state) {
        auto &piece = pieces[next++ % pieces.size()];
        piece.bytes.resize(0);
        piece.ends.clear();
        // As curl hands the body over: writes of 16 KB.
        constexpr qsizetype write = 16 * 1024;
        for (qsizetype at = 0; at < source.size(); at += write)
            network::appendMarkingEnds(piece, source.constData() + at, size_t(std::min(write, source.size() - at)),
                                       kernel);
        benchmark::DoNotOptimize(piece.ends.data());
    }
    state.SetBytesProcessed(state.iterations() * source.size());
}

BENCHMARK(BM_TransportLines30MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CurlBody30MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TransportAgainstCurl30MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_TransportFirstLine)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_CurlFirstByte)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);
BENCHMARK(BM_MarkLines)->DenseRange(0, 2)->ArgName("kernel")->Unit(benchmark::kMicrosecond);

}  // namespace
