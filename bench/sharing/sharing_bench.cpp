// The sharing server beside its anchors, in the same run: wrk over HTTPS against GET
// "/pellix/v1/info" beside nginx serving the same JSON with the same certificate (each closes
// after one request), and a streamed chat through the server to llama-server beside the same
// request straight to llama-server, timed by one Python client (first byte and end).
#include "sharing/handoffserver.h"
#include "sharing/loopbackopenaibackend.h"

#include "network/curltransport.h"
#include "peers/llama/llamaserverpeer.h"
#include "platform/keychainbackend.h"
#include "support/benchstats.h"
#include "text/json.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTcpServer>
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

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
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

// wrk against both servers in turn, three rounds each, alternated; eight connections, the most
// the server takes from one address.
void BM_InfoBesideNginx(benchmark::State &state) {
    Env &e = env();
    if (!e.problem.isEmpty()) return state.SkipWithError(e.problem.toStdString().c_str());
    const QString ours = QStringLiteral("https://127.0.0.1:%1/pellix/v1/info").arg(e.server->port());
    const QByteArray json = runToEnd("curl", {"-sSk", ours});
    if (!json.startsWith("{")) return state.SkipWithError(("no info answer: " + json).toStdString().c_str());

    // nginx with the same key and certificate and the same JSON, closing after every answer.
    const QString root = e.dir.path() + "/nginx";
    QDir().mkpath(root + "/logs");
    QFile key(root + "/key.pem"), cert(root + "/cert.pem"), body(root + "/info.json"), conf(root + "/nginx.conf");
    key.open(QIODevice::WriteOnly), key.write(e.identity.privateKeyPEM), key.close();
    cert.open(QIODevice::WriteOnly), cert.write(QSslCertificate(e.identity.certificateDER, QSsl::Der).toPem()), cert.close();
    body.open(QIODevice::WriteOnly), body.write(json), body.close();
    const quint16 nginxPort = freePort();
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
        location = /pellix/v1/info { default_type application/json; alias %1/info.json; }
    }
}
)").arg(root).arg(nginxPort).toUtf8());
    conf.close();
    QProcess nginx;
    nginx.start("/usr/sbin/nginx", {"-p", root, "-c", root + "/nginx.conf", "-g", "daemon off;"});
    if (!nginx.waitForStarted()) return state.SkipWithError("nginx did not start (apt-get install nginx-light)");
    const QString theirs = QStringLiteral("https://127.0.0.1:%1/pellix/v1/info").arg(nginxPort);
    QElapsedTimer waited;
    waited.start();
    while (!runToEnd("curl", {"-sSk", theirs}).startsWith("{") && waited.elapsed() < 10'000) QCoreApplication::processEvents();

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
    nginx.terminate();
    nginx.waitForFinished();
    state.counters["ours_rps"] = bench::median(our);
    state.counters["nginx_rps"] = bench::median(their);
    state.counters["paired_ratio"] = bench::median(paired);  // goal: at least 0.5
    state.counters["paired_min"] = bench::range(paired).first;
    state.counters["paired_max"] = bench::range(paired).second;
}
BENCHMARK(BM_InfoBesideNginx)->Iterations(1)->Unit(benchmark::kSecond);

// One Python client pairs, then alternates the same streamed request straight to llama-server
// and through the server; it prints each side's first-byte and total times in milliseconds.
constexpr const char *kChatTimer = R"PY(
import http.client, json, ssl, sys, time
port, code, llama, model, rounds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
def call(https, path, body, headers):
    c = http.client.HTTPSConnection("127.0.0.1", port, context=context) if https else http.client.HTTPConnection("127.0.0.1", llama)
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
status, data, _, _, _ = call(True, "/pellix/v1/pair", {"code": code, "device": "Bench"}, {})
token = json.loads(data)["token"]
chat = {"model": model, "stream": True, "max_tokens": 48, "temperature": 0, "seed": 1,
        "messages": [{"role": "user", "content": "Tell me about otters."}]}
out = {"direct_first": [], "direct_total": [], "ours_first": [], "ours_total": [], "ours_connect": []}
for i in range(rounds + 1):
    s1, d1, f1, t1, _ = call(False, "/v1/chat/completions", chat, {})
    s2, d2, f2, t2, c2 = call(True, "/v1/chat/completions", chat, {"Authorization": "Bearer " + token})
    if s1 != 200 or s2 != 200 or b"[DONE]" not in d2:
        print(json.dumps({"error": [s1, s2, d2[-300:].decode(errors="replace")]}))
        sys.exit(1)
    if i == 0:
        continue  # the first pair warms the model's cache
    out["direct_first"].append(f1); out["direct_total"].append(t1)
    out["ours_first"].append(f2); out["ours_total"].append(t2); out["ours_connect"].append(c2)
print(json.dumps(out))
)PY";

void BM_StreamedChatBesideLlamaServer(benchmark::State &state) {
    Env &e = env();
    if (!e.problem.isEmpty()) return state.SkipWithError(e.problem.toStdString().c_str());
    std::vector<double> firstDelta, totalRatio, ourTotal, directTotal, ourConnect;
    for (auto _ : state) {
        const QString code = e.codes->regenerate();
        const QByteArray out = runToEnd("python3", {"-c", kChatTimer, QString::number(e.server->port()), code,
                                                    QString::number(e.llama.port()), e.llama.modelName(), "15"});
        const auto json = text::parseJson(out.trimmed().split('\n').last());
        if (!json || !json->contains("ours_total")) return state.SkipWithError(("the client failed: " + out).toStdString().c_str());
        for (size_t i = 0; i < (*json)["ours_total"].size(); ++i) {
            const double of = (*json)["ours_first"][i], ot = (*json)["ours_total"][i];
            const double df = (*json)["direct_first"][i], dt = (*json)["direct_total"][i];
            firstDelta.push_back(of - df);
            totalRatio.push_back(dt > 0 ? ot / dt : 0);
            ourTotal.push_back(ot);
            directTotal.push_back(dt);
            ourConnect.push_back((*json)["ours_connect"][i]);
        }
    }
    state.counters["ours_total_ms"] = bench::median(ourTotal);
    state.counters["direct_total_ms"] = bench::median(directTotal);
    state.counters["total_ratio"] = bench::median(totalRatio);         // goal: at most 1.10
    state.counters["total_ratio_max"] = bench::range(totalRatio).second;
    state.counters["first_byte_extra_ms"] = bench::median(firstDelta);  // goal: at most 5
    state.counters["first_byte_extra_max"] = bench::range(firstDelta).second;
    state.counters["ours_tls_connect_ms"] = bench::median(ourConnect);  // inside both of ours
}
BENCHMARK(BM_StreamedChatBesideLlamaServer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
