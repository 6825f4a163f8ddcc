/*
 * Runs a real llama-server process for tests and reports why when it cannot. start() settles on a
 * binary and a model, generating the model with a Python script if needed, then hands both to
 * startOnce(), which launches the process on a fresh port and calls waitHealthy(). The process
 * output flows through appendLog() into m_log, and the listening line found there sets
 * m_listening, which must happen before /health is asked. The failure paths of a start leave their
 * reason in m_error. stop() is shared by restart, failure and destruction, so it has to work in
 * any state.
 */
#include "peers/llama/llamaserverpeer.h"

#include "support/freeport.h"

#include "support/testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <sys/prctl.h>

#include <csignal>

namespace pellix::test {

namespace {

// Upper bound in bytes of the log kept in m_log. With 65536 bytes held, another 1000 push out the
// oldest 1000.
constexpr qsizetype kLogKeep = 64 * 1024;

// An unset variable and one set to nothing both come back empty, so callers treat the two alike.
QString envPath(const char *name) {
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name));
}

// The isFile() test matters because a directory usually has its execute bit set too.
bool isExecutableFile(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Same rule as the bootstrap step: ${XDG_CACHE_HOME:-$HOME/.cache}/pellix/llama/<version>.
QString bootstrapHome() {
    QString cache = envPath("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/pellix/llama/") + QStringLiteral(PELLIX_LLAMA_VERSION);
}

// A PELLIX_PYTHON value is returned unchecked; if it cannot be run, ensureGeneratedModel() reports
// that when the process fails to start.
QString findPython() {
    const QString configured = envPath("PELLIX_PYTHON");
    if (!configured.isEmpty()) return configured;
    // Debian's interpreter carries python3-numpy; a pyenv shim earlier on PATH may not.
    if (isExecutableFile(QStringLiteral("/usr/bin/python3"))) return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

}  // namespace

LlamaServerPeer::LlamaServerPeer() : LlamaServerPeer(Options{}) {}

LlamaServerPeer::LlamaServerPeer(Options options) : m_options(std::move(options)) {}

LlamaServerPeer::~LlamaServerPeer() { stop(); }

// An explicit PELLIX_LLAMA_SERVER decides the outcome alone: it is either used or reported as bad,
// and the other places are not tried. Otherwise the first executable candidate wins, so the order
// in which they are appended is their priority.
QString LlamaServerPeer::findServer(QString *why) {
    const QString explicitServer = envPath("PELLIX_LLAMA_SERVER");
    if (!explicitServer.isEmpty()) {
        if (isExecutableFile(explicitServer)) return explicitServer;
        if (why) *why = QStringLiteral("PELLIX_LLAMA_SERVER=%1 is not an executable file").arg(explicitServer);
        return {};
    }

    QStringList candidates;
    const QString home = envPath("PELLIX_LLAMA_HOME");
    if (!home.isEmpty()) candidates << home + QStringLiteral("/bin/llama-server");
    candidates << QStringLiteral(PELLIX_LLAMA_CONFIGURED_SERVER);
    candidates << bootstrapHome() + QStringLiteral("/bin/llama-server");
    // A null QString equals an empty one, so this drops a configured path that was left empty.
    // removeDuplicates() keeps the first occurrence, which preserves the priority and keeps the
    // message below free of repeats.
    candidates.removeAll(QString());
    candidates.removeDuplicates();

    for (const QString &c : candidates) {
        if (isExecutableFile(c)) return c;
    }
    if (why) {
        *why = QStringLiteral(
                   "llama-server is not built (looked for %1). Run scripts/bootstrap.sh "
                   "(its step scripts/bootstrap.d/20-llama-server.sh builds it), or set "
                   "PELLIX_LLAMA_SERVER to the binary.")
                   .arg(candidates.join(QStringLiteral(", ")));
    }
    return {};
}

// The empty shape leaves the generator script on its own default dimensions.
QString LlamaServerPeer::ensureTinyModel(const QString &serverPath, QString *why) {
    return ensureGeneratedModel(serverPath, QStringLiteral(PELLIX_PEER_MODEL_DIR) + QStringLiteral("/pellix-tiny.gguf"), {},
                                why);
}

// The cache test looks at the file's size and age, not at the shape. Two shapes therefore need two
// paths, or the second caller gets the first one's model.
QString LlamaServerPeer::ensureGeneratedModel(const QString &serverPath, const QString &model, const QStringList &shape,
                                              QString *why) {
    const QString script = QStringLiteral(PELLIX_PEER_MODEL_SCRIPT);

    const QFileInfo modelInfo(model);
    // An empty file does not count as a model, and one older than the script is made again, so
    // editing the generator refreshes the cached models.
    if (modelInfo.isFile() && modelInfo.size() > 0 &&
        modelInfo.lastModified() >= QFileInfo(script).lastModified()) {
        return model;
    }

    QString src = envPath("PELLIX_LLAMA_SRC");
    // The source tree is expected beside the server's directory: /x/bin/llama-server gives
    // /x/bin/../src, which cleanPath() turns into /x/src.
    if (src.isEmpty()) src = QFileInfo(serverPath).absoluteDir().absoluteFilePath(QStringLiteral("../src"));
    src = QDir::cleanPath(src);
    // Checked before Python runs, so that a missing tree gives a message naming the variable to
    // set instead of an import error.
    if (!QFileInfo(src + QStringLiteral("/gguf-py/gguf/__init__.py")).isFile()) {
        if (why) *why = QStringLiteral("the llama.cpp tree with gguf-py is missing at %1 (set PELLIX_LLAMA_SRC)").arg(src);
        return {};
    }

    const QString python = findPython();
    if (python.isEmpty()) {
        if (why) *why = QStringLiteral("python3 not found (set PELLIX_PYTHON)");
        return {};
    }

    QProcess gen;
    gen.setProcessChannelMode(QProcess::MergedChannels);
    gen.start(python, QStringList{script, QStringLiteral("--llama-src"), src, QStringLiteral("--out"), model} + shape);
    if (!gen.waitForStarted(10'000)) {
        if (why) *why = QStringLiteral("cannot run %1: %2").arg(python, gen.errorString());
        return {};
    }
    if (!gen.waitForFinished(300'000)) {
        // The wait after kill() lets QProcess collect the child before gen is destroyed.
        gen.kill();
        gen.waitForFinished(2'000);
        if (why) *why = QStringLiteral("making the model timed out");
        return {};
    }
    // The exit status is tested as well because the exit code means nothing after a crash, and the
    // file is tested because a zero exit alone does not prove that a model was written.
    if (gen.exitStatus() != QProcess::NormalExit || gen.exitCode() != 0 || !QFileInfo(model).isFile()) {
        if (why) {
            *why = QStringLiteral("making the model failed (exit %1): %2")
                       .arg(gen.exitCode())
                       .arg(QString::fromUtf8(gen.readAll().right(4000)));
        }
        return {};
    }
    return model;
}

bool LlamaServerPeer::start() {
    // Makes start() usable as a restart: a server from an earlier call is ended before its state
    // is replaced.
    stop();
    m_error.clear();

    QString why;
    const QString server = m_options.serverPath.isEmpty() ? findServer(&why) : m_options.serverPath;
    if (server.isEmpty()) {
        m_error = why;
        return false;
    }
    // findServer() has already made this check for its own result; here it covers a path given in
    // the options.
    if (!isExecutableFile(server)) {
        m_error = QStringLiteral("llama-server not found at %1").arg(server);
        return false;
    }

    // A model path from the options goes to the server unchecked, so a bad one shows up as the
    // server's own exit and output.
    const QString model = m_options.modelPath.isEmpty() ? ensureTinyModel(server, &why) : m_options.modelPath;
    if (model.isEmpty()) {
        m_error = why;
        return false;
    }

    // The port is picked before the server binds it, so another process can take it between;
    // a bind failure is retried on a new port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool portTaken = false;
        if (startOnce(server, model, &portTaken)) return true;
        // portTaken is set only when the output points to a failed bind. Other failures would
        // repeat on a new port, so they end the loop at once with m_error in place.
        if (!portTaken) return false;
    }
    return false;
}

bool LlamaServerPeer::startOnce(const QString &server, const QString &model, bool *portTaken) {
    m_port = freeLocalPort();
    if (m_port == 0) {
        m_error = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }
    // The log and the flag must start empty for each attempt, or a listening line from an earlier
    // run could count for this one.
    m_log.clear();
    m_listening = false;
    m_error.clear();

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LLAMA_ARG_* and LLAMA_API_KEY would silently change the server's settings under the test.
    for (const QString &key : env.keys()) {
        // keys() returned a separate list, so removing from env does not disturb the loop. The
        // removal has to come before the insert below, which sets one of the same names.
        if (key.startsWith(QStringLiteral("LLAMA_ARG_")) || key == QStringLiteral("LLAMA_API_KEY")) env.remove(key);
    }
    // Through the environment rather than argv, where any local user could read it.
    if (!m_options.apiKey.isEmpty()) env.insert(QStringLiteral("LLAMA_API_KEY"), m_options.apiKey);
    m_process->setProcessEnvironment(env);
    // A crashed test must not leave a server behind.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // With merged channels this signal covers stderr too. The process is also the context object,
    // so the connection ends with it.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(), [this] { appendLog(); });

    QStringList args{QStringLiteral("--model"),    model,
                     QStringLiteral("--host"),     QStringLiteral("127.0.0.1"),
                     QStringLiteral("--port"),     QString::number(m_port),
                     QStringLiteral("--alias"),    m_options.modelName,
                     QStringLiteral("--ctx-size"), QString::number(m_options.contextSize),
                     QStringLiteral("--parallel"), QString::number(m_options.parallelSlots),
                     QStringLiteral("--threads"),  QString::number(m_options.threads),
                     // Idle workers sleep instead of spinning: with many servers beside a loaded
                     // ctest run, spinning ones took the cores the others needed to answer in time.
                     QStringLiteral("--poll"),     QStringLiteral("0"),
                     QStringLiteral("--log-colors"), QStringLiteral("off")};
    args << m_options.extraArguments;

    m_process->start(server, args);
    // Nothing ran, so the process object is dropped here without going through stop().
    if (!m_process->waitForStarted(10'000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(server, m_process->errorString());
        m_process.reset();
        return false;
    }
    if (waitHealthy()) return true;

    // Picks up output that arrived after the last signal, since the reason for an early exit is
    // often in the final lines. The port test needs m_process, so it must come before stop()
    // resets it.
    appendLog();
    const QString log = QString::fromUtf8(m_log);
    *portTaken = log.contains(QStringLiteral("bind"), Qt::CaseInsensitive) &&
                 m_process->state() == QProcess::NotRunning;
    // The two-argument arg() fills both places in one pass, so a percent sequence inside the first
    // text is not taken for a placeholder.
    m_error = QStringLiteral("%1\n--- llama-server output (last part) ---\n%2").arg(m_error, log.right(4000));
    stop();
    return false;
}

// Polls in two stages until the deadline: first for the listening line in the log, then for a 200
// from /health. Exit of the process ends the wait early in both.
bool LlamaServerPeer::waitHealthy() {
    QNetworkAccessManager nam;
    // A proxy configured on the machine must not get requests meant for loopback.
    nam.setProxy(QNetworkProxy::NoProxy);
    const auto deadline = std::chrono::steady_clock::now() + m_options.startTimeout;
    QUrl health = baseUrl();
    health.setPath(QStringLiteral("/health"));

    int lastStatus = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("llama-server exited (code %1) before it was ready").arg(m_process->exitCode());
            return false;
        }
        if (!m_listening) {
            // Running the event loop here is what delivers the output signal, and through it
            // appendLog() can set m_listening.
            spinFor(std::chrono::milliseconds(50));
            continue;
        }
        QNetworkRequest request(health);
        // Shorter than the three seconds waited below, so a stalled request normally finishes with
        // an error of its own before the wait gives up.
        request.setTransferTimeout(2'000);
        std::unique_ptr<QNetworkReply> reply(nam.get(request));
        runUntil([&] { return reply->isFinished() || m_process->state() == QProcess::NotRunning; },
                 std::chrono::seconds(3));
        // Reads as 0 when no HTTP answer came. Anything but 200, such as a 503 while the model
        // loads, leads to another round.
        lastStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!reply->isFinished()) reply->abort();
        if (lastStatus == 200) return true;
        spinFor(std::chrono::milliseconds(100));
    }
    m_error = m_listening ? QStringLiteral("llama-server did not report healthy within %1 ms (last /health status %2)")
                                .arg(m_options.startTimeout.count())
                                .arg(lastStatus)
                          : QStringLiteral("llama-server did not say it was listening on port %1 within %2 ms")
                                .arg(m_port)
                                .arg(m_options.startTimeout.count());
    return false;
}

// Can take up to ten seconds: five for a polite end and five after the kill. m_error is left
// alone, because startOnce() calls this after composing its message.
void LlamaServerPeer::stop() {
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5'000)) {
            m_process->kill();
            m_process->waitForFinished(5'000);
        }
    }
    // Must precede the reset, so that serverLog() still holds the last output once the process is
    // gone.
    appendLog();
    m_process.reset();
}

void LlamaServerPeer::appendLog() {
    if (!m_process) return;
    m_log += m_process->readAll();
    // The search runs on the collected log, not on the new piece, so a line split over two reads
    // is still found. It also runs before the trim, which could cut that line away.
    if (!m_listening) m_listening = m_log.contains("listening on http://127.0.0.1:" + QByteArray::number(m_port));
    if (m_log.size() > kLogKeep) m_log = m_log.right(kLogKeep);
}

bool LlamaServerPeer::isRunning() const { return m_process && m_process->state() == QProcess::Running; }

QUrl LlamaServerPeer::baseUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    return url;
}

// QProcess gives 0 as well once the process has ended, so a caller that needs the id after stop()
// has to read it before.
qint64 LlamaServerPeer::processId() const { return m_process ? m_process->processId() : 0; }

QString LlamaServerPeer::serverLog() const { return QString::fromUtf8(m_log); }

}  // namespace pellix::test
