// The sharing server beside its anchors, in the same run: wrk over HTTPS against GET
// "/pellix/v1/info" beside nginx serving the same JSON with the same certificate (each closes
// after one request), and a streamed chat through the server to llama-server beside nginx
// relaying the same request over TLS with the same certificate (and beside it straight to
// llama-server), timed by one Python client (first byte and end).
#include "sharing/handoffserver.h"
#include "sharing/loopbackopenaibackend.h"

#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/keychainbackend.h"
#include "support/benchstats.h"
#include "support/freeport.h"
#include "text/json.h"

#include <benchmark/benchmark.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <vector>

using namespace pellix;
using namespace pellix::sharing;

namespace {

constexpr const char *kInstall = "6B7C8D9E-AAAA-4BBB-8CCC-DDDDEEEEFFFF";

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Runs a program to its end while the event loop turns (the server's back ends may need it).
QByteArray runToEnd(const QString &program, const QStringList &arguments, int limitMs = 120'000) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAllStandardOutput() + process.readAllStandardError();
}

// The server with its own identity, no rate limit in the way of the load, and llama-server as
// the loopback "Ollama".
struct Env {
    std::shared_ptr<platform::InMemoryKeychainBackend> keychain = std::make_shared<platform::InMemoryKeychainBackend>();
    HandoffIdentity identity = *HandoffIdentityStore(keychain, "bench.identity", 365, nowMs).loadOrCreate(kInstall, "Desk");
    std::shared_ptr<HandoffPairingCodes> codes = std::make_shared<HandoffPairingCodes>(300'000, 5, nowMs, HandoffPairingCodes::secureRandom());
    std::shared_ptr<network::HttpTransport> curl = std::make_shared<network::CurlTransport>();
    test::LlamaServerPeer llama;
    std::shared_ptr<HandoffRouter> router;
    std::unique_ptr<HandoffServer> server;
    QTemporaryDir dir;
    QString problem;

    Env() {
        if (!llama.start()) {
            problem = "llama-server: " + llama.errorString();
            return;
        }
        const quint16 llamaPort = llama.port();
        const QString model = llama.modelName();
        auto tokens = std::make_shared<HandoffTokenStore>(keychain, "bench.devices", nowMs);
        router = std::make_shared<HandoffRouter>(
            [] { return HandoffRouter::Identity{"Desk", kInstall}; }, tokens, codes, std::make_shared<HandoffRequestLog>(200),
            [this, llamaPort] { return QList<std::shared_ptr<HandoffBackend>>{LoopbackOpenAIBackend::ollama(llamaPort, curl)}; },
            [model] { return QSet<QString>{"ollama|" + model}; },
            [this] { return HandoffRouter::TransportInfo{true, identity.fingerprint().text()}; }, 1'000'000'000, 20, 2, nowMs);
        HandoffServer::Options options;
        options.address = QHostAddress::LocalHost;
        options.port = 0;
        server = std::make_unique<HandoffServer>(identity, router, options);
        if (!server->start()) problem = "the sharing server did not start";
    }
};

// Made on first use and ended with the application object: the server's thread and
// llama-server must not outlive it.
Env &env() {
    static std::unique_ptr<Env> e;
    if (!e) {
        e = std::make_unique<Env>();
        qAddPostRoutine([] { e.reset(); });
    }
    return *e;
}

double requestsPerSecond(const QByteArray &wrkOutput) {
    const auto match = QRegularExpression(R"(Requests/sec:\s+([0-9.]+))").match(QString::fromUtf8(wrkOutput));
    return match.hasMatch() ? match.captured(1).toDouble() : 0;
}

// nginx on loopback with the server's key and certificate, closing after every answer, serving
// what `locations` says; ended with the object.
struct Nginx {
    QProcess process;
    quint16 port = 0;
    bool start(Env &e, const QString &root, const QString &locations, const QString &probePath) {
        QDir().mkpath(root + "/logs");
        QFile key(root + "/key.pem"), cert(root + "/cert.pem"), conf(root + "/nginx.conf");
        key.open(QIODevice::WriteOnly), key.write(e.identity.privateKeyPEM), key.close();
        cert.open(QIODevice::WriteOnly), cert.write(QSslCertificate(e.identity.certificateDER, QSsl::Der).toPem()), cert.close();
        port = pellix::test::freeLocalPort();
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral(R"(worker_processes 1;
pid %1/nginx.pid;
error_log %1/logs/error.log;
events { worker_connections 256; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path %1/tmp; proxy_temp_path %1/tmp; fastcgi_temp_path %1/tmp; uwsgi_temp_path %1/tmp; scgi_temp_path %1/tmp;
    server {
        listen 127.0.0.1:%2 ssl;
        ssl_certificate %1/cert.pem;
        ssl_certificate_key %1/key.pem;
        ssl_protocols TLSv1.2 TLSv1.3;
        %3
    }
}
)").arg(root).arg(port).arg(locations).toUtf8());
        conf.close();
        process.start("/usr/sbin/nginx", {"-p", root, "-c", root + "/nginx.conf", "-g", "daemon off;"});
        if (!process.waitForStarted()) return false;
        const QString probe = QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(probePath);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10'000) {
            if (!runToEnd("curl", {"-sSk", "-o", "/dev/null", "-w", "%{http_code}", probe}).startsWith("000")) return true;
            QCoreApplication::processEvents();
        }
        return false;
    }
    ~Nginx() {
        process.terminate();
        process.waitForFinished();
    }
};

// wrk against both servers in turn, three rounds each, alternated; eight connections, the most
// the server takes from one address.
void BM_InfoBesideNginx(benchmark::State &state) {
    Env &e = env();
    if (!e.problem.isEmpty()) return state.SkipWithError(e.problem.toStdString().c_str());
    const QString ours = QStringLiteral("https://127.0.0.1:%1/pellix/v1/info").arg(e.server->port());
    const QByteArray json = runToEnd("curl", {"-sSk", ours});
    if (!json.startsWith("{")) return state.SkipWithError(("no info answer: " + json).toStdString().c_str());

    // nginx with the same key and certificate and the same JSON, closing after every answer.
    const QString root = e.dir.path() + "/nginx-info";
    QDir().mkpath(root);
    QFile body(root + "/info.json");
    body.open(QIODevice::WriteOnly), body.write(json), body.close();
    Nginx nginx;
    if (!nginx.start(e, root, QStringLiteral("location = /pellix/v1/info { default_type application/json; alias %1/info.json; }").arg(root),
                     "/pellix/v1/info"))
        return state.SkipWithError("nginx did not start (apt-get install nginx-light)");
    const QString theirs = QStringLiteral("https://127.0.0.1:%1/pellix/v1/info").arg(nginx.port);

    std::vector<double> our, their, paired;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const double a = requestsPerSecond(runToEnd("wrk", {"-t2", "-c8", "-d4s", ours}));
            const double b = requestsPerSecond(runToEnd("wrk", {"-t2", "-c8", "-d4s", theirs}));
            our.push_back(a);
            their.push_back(b);
            paired.push_back(b > 0 ? a / b : 0);
        }
    }
    state.counters["ours_rps"] = bench::median(our);
    state.counters["nginx_rps"] = bench::median(their);
    state.counters["paired_ratio"] = bench::median(paired);  // goal: at least 0.5
    state.counters["paired_min"] = bench::range(paired).first;
    state.counters["paired_max"] = bench::range(paired).second;
}
BENCHMARK(BM_InfoBesideNginx)->Iterations(1)->Unit(benchmark::kSecond);

// One Python client pairs, then alternates the same streamed request straight to llama-server,
// through the server, and through nginx relaying to llama-server over TLS with the same
// certificate (the relay's anchor: the same fresh HTTPS connection and relay in their ordinary
// fastest form); ours and the relay take turns going first. It prints each side's first-byte
// and total times in milliseconds.
constexpr const char *kChatTimer = R"PY(
import http.client, json, ssl, sys, time
port, code, llama, model, rounds, relay = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
def call(to, path, body, headers):
    c = http.client.HTTPConnection("127.0.0.1", llama) if to == 0 else http.client.HTTPSConnection("127.0.0.1", to, context=context)
    start = time.perf_counter()
    c.connect()
    connected = time.perf_counter()
    c.request("POST", path, body=json.dumps(body), headers=dict(headers, **{"Content-Type": "application/json"}))
    r = c.getresponse()
    first = None
    data = b""
    while True:
        piece = r.read1(65536)
        if not piece:
            break
        if first is None:
            first = time.perf_counter()
        data += piece
    end = time.perf_counter()
    c.close()
    return r.status, data, (first - start) * 1000 if first else 0, (end - start) * 1000, (connected - start) * 1000
status, data, _, _, _ = call(port, "/pellix/v1/pair", {"code": code, "device": "Bench"}, {})
token = json.loads(data)["token"]
chat = {"model": model, "stream": True, "max_tokens": 48, "temperature": 0, "seed": 1,
        "messages": [{"role": "user", "content": "Tell me about otters."}]}
out = {k: [] for k in ["direct_first", "direct_total", "ours_first", "ours_total", "ours_connect", "relay_first", "relay_total"]}
for i in range(rounds + 1):
    s1, d1, f1, t1, _ = call(0, "/v1/chat/completions", chat, {})
    def ours():
        return call(port, "/v1/chat/completions", chat, {"Authorization": "Bearer " + token})
    def relayed():
        return call(relay, "/v1/chat/completions", chat, {})
    if i % 2:
        s3, d3, f3, t3, _ = relayed()
        s2, d2, f2, t2, c2 = ours()
    else:
        s2, d2, f2, t2, c2 = ours()
        s3, d3, f3, t3, _ = relayed()
    if s1 != 200 or s2 != 200 or s3 != 200 or b"[DONE]" not in d2 or b"[DONE]" not in d3:
        print(json.dumps({"error": [s1, s2, s3, d2[-300:].decode(errors="replace")]}))
        sys.exit(1)
    if i == 0:
        continue  # the first round warms the model's cache
    out["direct_first"].append(f1); out["direct_total"].append(t1)
    out["ours_first"].append(f2); out["ours_total"].append(t2); out["ours_connect"].append(c2)
    out["relay_first"].append(f3); out["relay_total"].append(t3)
print(json.dumps(out))
)PY";

void BM_StreamedChatBesideLlamaServer(benchmark::State &state) {
    Env &e = env();
    if (!e.problem.isEmpty()) return state.SkipWithError(e.problem.toStdString().c_str());
    Nginx relay;
    const QString relayRoot = e.dir.path() + "/nginx-relay";
    const QString location = QStringLiteral(
        "location / { proxy_pass http://127.0.0.1:%1; proxy_http_version 1.1; proxy_set_header Connection \"\"; "
        "proxy_buffering off; proxy_read_timeout 300s; }").arg(e.llama.port());
    if (!relay.start(e, relayRoot, location, "/health")) return state.SkipWithError("nginx did not start (apt-get install nginx-light)");
    std::vector<double> firstDelta, totalRatio, ourTotal, directTotal, ourConnect, relayTotal, relayRatio, relayFirstDelta;
    // llama-server's own time for the same reply moves between levels from one request to the
    // next (a round's ratio spreads by about 0.11 either way), so a run of 15 rounds put its
    // median up to 0.06 off the true ratio; 45 hold it within about 0.03.
    constexpr int rounds = 45;
    for (auto _ : state) {
        const QString code = e.codes->regenerate();
        const QByteArray out = runToEnd("python3", {"-c", kChatTimer, QString::number(e.server->port()), code,
                                                    QString::number(e.llama.port()), e.llama.modelName(), QString::number(rounds),
                                                    QString::number(relay.port)});
        const auto json = text::parseJson(out.trimmed().split('\n').last());
        if (!json || !json->contains("ours_total")) return state.SkipWithError(("the client failed: " + out).toStdString().c_str());
        for (size_t i = 0; i < (*json)["ours_total"].size(); ++i) {
            const double of = (*json)["ours_first"][i], ot = (*json)["ours_total"][i];
            const double df = (*json)["direct_first"][i], dt = (*json)["direct_total"][i];
            const double rf = (*json)["relay_first"][i], rt = (*json)["relay_total"][i];
            firstDelta.push_back(of - df);
            totalRatio.push_back(dt > 0 ? ot / dt : 0);
            relayFirstDelta.push_back(of - rf);
            relayRatio.push_back(rt > 0 ? ot / rt : 0);
            ourTotal.push_back(ot);
            directTotal.push_back(dt);
            relayTotal.push_back(rt);
            ourConnect.push_back((*json)["ours_connect"][i]);
        }
    }
    state.counters["ours_total_ms"] = bench::median(ourTotal);
    state.counters["direct_total_ms"] = bench::median(directTotal);
    state.counters["relay_total_ms"] = bench::median(relayTotal);
    state.counters["total_ratio"] = bench::median(totalRatio);  // beside plain HTTP straight to llama-server
    state.counters["total_ratio_max"] = bench::range(totalRatio).second;
    state.counters["first_byte_extra_ms"] = bench::median(firstDelta);
    state.counters["first_byte_extra_max"] = bench::range(firstDelta).second;
    state.counters["relay_ratio"] = bench::median(relayRatio);  // goal: at most 1.10 at the top
    state.counters["relay_ratio_min"] = bench::range(relayRatio).first;
    state.counters["relay_ratio_max"] = bench::range(relayRatio).second;
    state.counters["relay_first_extra_ms"] = bench::median(relayFirstDelta);  // goal: at most 3 at the top
    state.counters["relay_first_extra_max"] = bench::range(relayFirstDelta).second;
    state.counters["ours_tls_connect_ms"] = bench::median(ourConnect);  // inside both of ours
    std::printf("streamed chat: ours %.1f ms, nginx TLS relay %.1f ms, ratio %.2f (%.2f-%.2f), first byte %+.1f ms (top %+.1f); "
                "straight to llama-server %.1f ms\n",
                bench::median(ourTotal), bench::median(relayTotal), bench::median(relayRatio), bench::range(relayRatio).first,
                bench::range(relayRatio).second, bench::median(relayFirstDelta), bench::range(relayFirstDelta).second,
                bench::median(directTotal));
}
BENCHMARK(BM_StreamedChatBesideLlamaServer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
