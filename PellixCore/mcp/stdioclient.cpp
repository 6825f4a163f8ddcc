#include "mcp/stdioclient.h"

#include "async/executor.h"
#include "async/sleep.h"
#include "mcp/loginshellenvironment.h"
#include "mcp/mcpcommandresolver.h"
#include "mcp/mcperrors.h"
#include "mcp/mcplogging.h"
#include "network/urlerror.h"
#include "text/json.h"
#include "toolsafety/secretredactor.h"

#include <QProcess>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <QCoro/QCoroProcess>

#include <cmath>
#include <signal.h>
#include <unistd.h>



namespace pellix::mcp {

namespace {
constexpr qsizetype kStderrTailCharacters = 2048;
constexpr qsizetype kStderrLineBytes = 64 * 1024;


// The last n user-perceived characters.
QString graphemeSuffix(const QString &text, qsizetype n) {
    if (text.size() <= n) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype count = 0;
    qsizetype position = text.size();
    while (count < n) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous < 0) return text;
        position = previous;
        ++count;
    }
    return text.mid(position);
}

QString decodeLine(const QByteArray &bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}
}  // namespace

bool StdioClient::isInheritable(const QString &name) {
    static const QStringList exact = {
        QStringLiteral("HOME"),          QStringLiteral("USER"),          QStringLiteral("LOGNAME"),
        QStringLiteral("LANG"),          QStringLiteral("LANGUAGE"),      QStringLiteral("TZ"),
        QStringLiteral("TMPDIR"),        QStringLiteral("TMP"),           QStringLiteral("TEMP"),
        QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_CACHE_HOME"),
        QStringLiteral("XDG_STATE_HOME"), QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("XDG_CONFIG_DIRS"),
        QStringLiteral("XDG_DATA_DIRS"),
        // The locale categories (POSIX and glibc's own), not any name that starts like them.
        QStringLiteral("LC_ALL"),        QStringLiteral("LC_COLLATE"),    QStringLiteral("LC_CTYPE"),
        QStringLiteral("LC_MESSAGES"),   QStringLiteral("LC_MONETARY"),   QStringLiteral("LC_NUMERIC"),
        QStringLiteral("LC_TIME"),       QStringLiteral("LC_ADDRESS"),    QStringLiteral("LC_IDENTIFICATION"),
        QStringLiteral("LC_MEASUREMENT"), QStringLiteral("LC_NAME"),      QStringLiteral("LC_PAPER"),
        QStringLiteral("LC_TELEPHONE"),
    };
    return exact.contains(name);
}

QProcessEnvironment StdioClient::baseEnvironment(const QProcessEnvironment &from) {
    QProcessEnvironment out;
    for (const QString &name : from.keys())
        if (isInheritable(name)) out.insert(name, from.value(name));
    return out;
}

std::shared_ptr<StdioClient> StdioClient::make(QString serverId, QString command, QStringList args,
                                               QHash<QString, QString> env, double requestTimeoutSeconds,
                                               Options options) {
    return std::shared_ptr<StdioClient>(new StdioClient(std::move(serverId), std::move(command), std::move(args),
                                                        std::move(env), requestTimeoutSeconds, std::move(options)));
}

StdioClient::StdioClient(QString serverId, QString command, QStringList args, QHash<QString, QString> env,
                         double requestTimeoutSeconds, Options options)
    : m_serverId(std::move(serverId)),
      m_command(std::move(command)),
      m_args(std::move(args)),
      m_env(std::move(env)),
      m_requestTimeout(std::isfinite(requestTimeoutSeconds) ? std::max(0.0, requestTimeoutSeconds) : 0.0),
      m_options(std::move(options)),
      m_pending(std::make_shared<PendingRequests>(
          [](const QString &message) { return std::make_exception_ptr(StdioError::rpcError(message)); })) {
    if (!m_options.searchPath)
        m_options.searchPath = [paths = std::make_shared<LoginShellPathCache>(&LoginShellEnvironment::discover)] {
            return paths->path();
        };
}

StdioClient::~StdioClient() {
    if (m_process) stop();
}

qint64 StdioClient::processId() const { return m_process ? m_process->processId() : 0; }

QCoro::Task<void> StdioClient::start(std::stop_token stop) {
    auto self = shared_from_this();
    QString searchPath;
    if (auto own = m_env.constFind(QStringLiteral("PATH")); own != m_env.cend())
        searchPath = *own;
    else
        searchPath = co_await m_options.searchPath();

    QProcessEnvironment environment = baseEnvironment(m_options.inherited);
    environment.insert(QStringLiteral("PATH"), searchPath);
    for (auto it = m_env.cbegin(); it != m_env.cend(); ++it) environment.insert(it.key(), it.value());

    const auto executable = MCPCommandResolver::resolve(m_command, searchPath, MCPCommandResolver::isExecutableFile);
    if (!executable) throw StdioError::commandNotFound(m_command);

    auto process = std::make_unique<QProcess>();
    process->setProgram(*executable);
    process->setArguments(MCPCommandResolver::expandTilde(m_args));
    process->setProcessEnvironment(environment);
    // A group of its own, so stop() reaches whatever the server started.
    process->setChildProcessModifier([] { ::setsid(); });
    connect(process.get(), &QProcess::readyReadStandardOutput, this, &StdioClient::readStdout);
    connect(process.get(), &QProcess::readyReadStandardError, this, &StdioClient::readStderr);
    connect(process.get(), &QProcess::finished, this, [this] {
        readStdout();
        readStderr();
        endOfOutput();
    });
    process->start();
    m_process = std::move(process);
    const bool started = co_await qCoro(m_process.get()).waitForStarted(std::chrono::seconds(10));
    if (!m_process) std::rethrow_exception(cancellationError());  // stopped meanwhile
    if (!started) {
        const QString reason = m_process->errorString();
        m_process.reset();
        throw StdioError::launchFailed(reason);
    }
    m_isRunning = true;

    if (!co_await async::sleepFor(m_options.startupCheck, stop)) std::rethrow_exception(cancellationError());
    if (!m_process) std::rethrow_exception(cancellationError());
    if (m_process->state() == QProcess::Running) co_return;

    QMap<QString, QString> ownEnv;
    for (auto it = m_env.cbegin(); it != m_env.cend(); ++it) ownEnv.insert(it.key(), it.value());
    const int code = m_process->exitCode();
    throw StdioError::exitedEarly(m_command, code, SecretRedactor::redact(m_stderrTail, ownEnv));
}

void StdioClient::readStdout() {
    if (!m_process) return;
    const QByteArray chunk = m_process->readAllStandardOutput();
    qsizetype from = 0;
    while (from < chunk.size()) {
        const qsizetype lf = chunk.indexOf('\n', from);
        const qsizetype end = lf < 0 ? chunk.size() : lf;
        m_stdoutBuffer.append(chunk.constData() + from, end - from);
        if (m_stdoutBuffer.size() > m_options.maxLineBytes) {
            // A line that long is no message we could hold: the server goes, not our memory.
            m_stdoutBuffer.clear();
            abortForLongLine();
            return;
        }
        if (lf >= 0) handleLine(std::exchange(m_stdoutBuffer, {}));
        from = end + 1;
    }
}

void StdioClient::abortForLongLine() {
    qCWarning(lcMcp).noquote() << "stdio server" << m_serverId << "wrote an oversized line; stopping it";
    const auto error = std::make_exception_ptr(StdioError::lineTooLong(m_options.maxLineBytes));
    m_isRunning = false;
    releaseProcess();
    m_pending->failAll(error);
}

void StdioClient::handleLine(QByteArray line) {
    if (!m_isRunning) return;
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty()) return;
    const auto message = text::parseJson(trimmed);
    if (!message || !message->is_object()) return;
    m_pending->answer(*message);
}

void StdioClient::readStderr() {
    if (!m_process) return;
    m_stderrBuffer += m_process->readAllStandardError();
    qsizetype lf;
    while ((lf = m_stderrBuffer.indexOf('\n')) >= 0 || m_stderrBuffer.size() > kStderrLineBytes) {
        const qsizetype end = lf >= 0 ? lf : kStderrLineBytes;
        m_stderrTail += decodeLine(m_stderrBuffer.left(end)) + QLatin1Char('\n');
        m_stderrBuffer.remove(0, lf >= 0 ? end + 1 : end);
        if (m_stderrTail.size() > kStderrTailCharacters) m_stderrTail = graphemeSuffix(m_stderrTail, kStderrTailCharacters);
    }
}

void StdioClient::endOfOutput() {
    if (!m_stdoutBuffer.isEmpty()) handleLine(std::exchange(m_stdoutBuffer, {}));
    if (!m_stderrBuffer.isEmpty()) {
        m_stderrTail += decodeLine(std::exchange(m_stderrBuffer, {})) + QLatin1Char('\n');
        m_stderrTail = graphemeSuffix(m_stderrTail, kStderrTailCharacters);
    }
    m_isRunning = false;
    m_pending->failAll(std::make_exception_ptr(StdioError::notRunning()));
}

// Nothing of the client is touched after the await, so a waiting call does not keep it alive;
// a client that goes away stops its server and fails the call with cancellation.
QCoro::Task<JSONObject> StdioClient::sendRequest(QString method, std::optional<JSONObject> params, std::stop_token stop) {
    if (!m_isRunning || !m_process || m_process->state() != QProcess::Running) throw StdioError::notRunning();
    const QString id = jsonrpc::newRequestId();
    const QByteArray line = jsonrpc::encode(method, params, id) + '\n';
    if (stop.stop_requested()) std::rethrow_exception(cancellationError());

    const qint64 wholeSeconds = static_cast<qint64>(m_requestTimeout);
    auto entry = m_pending->add(id, std::chrono::milliseconds(static_cast<qint64>(m_requestTimeout * 1000.0)), this,
                                [method, wholeSeconds] { return std::make_exception_ptr(StdioError::timedOut(method, wholeSeconds)); });
    if (m_process->write(line) != line.size()) m_pending->fail(id, std::make_exception_ptr(StdioError::writeFailed()));
    std::stop_callback onStop(stop, PendingRequests::cancelLater(m_pending, this, id));
    auto answer = PendingRequests::result(entry);
    co_return co_await std::move(answer);
}

QCoro::Task<void> StdioClient::sendNotification(QString method, std::optional<JSONObject> params, std::stop_token) {
    if (!m_isRunning || !m_process || m_process->state() != QProcess::Running) throw StdioError::notRunning();
    const QByteArray line = jsonrpc::encode(method, params, std::nullopt) + '\n';
    if (m_process->write(line) != line.size()) throw StdioError::writeFailed();
    co_return;
}

void StdioClient::releaseProcess() {
    if (!m_process) return;
    QProcess *process = m_process.release();
    disconnect(process, nullptr, this, nullptr);
    process->closeWriteChannel();
    const auto group = static_cast<pid_t>(process->processId());
    if (group > 0) {
        ::kill(-group, SIGTERM);
        // After the grace the whole group goes, also what outlived the server itself.
        QTimer::singleShot(m_options.stopGrace, [group] { ::kill(-group, SIGKILL); });
    }
    if (process->state() != QProcess::NotRunning)
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);  // once reaped
    else
        process->deleteLater();
}

void StdioClient::stop() {
    m_isRunning = false;
    releaseProcess();
    m_pending->failAll(cancellationError());
}

}  // namespace pellix::mcp
