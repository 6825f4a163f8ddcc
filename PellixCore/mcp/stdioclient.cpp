/*
 * Runs a server as a child process and exchanges one JSON message per line with it. start() builds
 * the environment, finds the executable and launches it with a pipe of its own for output;
 * readStdout() feeds takeOutput(), which cuts lines for handleLine(), which answers the waiting
 * entry in m_pending. Error output is kept only as a short tail for the message of an early exit.
 * m_isRunning gates both sending and receiving. stop(), the destructor and an oversized line all
 * end in releaseProcess(), which signals everything the server started.
 */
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
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <QCoro/QCoroProcess>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pellix::mcp {

namespace {
constexpr qsizetype kStderrTailCharacters = 2048;
// Error output without a newline is cut into pieces of this size, so the buffer cannot grow
// without end.
constexpr qsizetype kStderrLineBytes = 64 * 1024;

struct ProcStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t group = 0;
    pid_t session = 0;
    unsigned long long started = 0;  // clock ticks after boot: with the pid, names one process
};

// Gives nothing when the process is gone or its line cannot be read, which callers treat as "no
// such process".
std::optional<ProcStat> readStat(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buffer[n] = '\0';
    // The name in parentheses may hold anything, so fields are counted from its last ")".
    const char *rest = std::strrchr(buffer, ')');
    if (!rest) return std::nullopt;
    ProcStat stat;
    stat.pid = pid;
    char state = 0;
    int ppid = 0, group = 0, session = 0;
    // Starred fields are skipped and not counted, so 5 means that state, parent, group, session
    // and start time, the 22nd field, were all read.
    if (std::sscanf(rest + 1, " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
                    &ppid, &group, &session, &stat.started) != 5)
        return std::nullopt;
    stat.ppid = ppid;
    stat.group = group;
    stat.session = session;
    return stat;
}

// The scan is not a single moment: a process that ends between the listing and its readStat() is
// simply left out, and one started meanwhile may be missed.
std::vector<ProcStat> allProcesses() {
    std::vector<ProcStat> out;
    DIR *proc = ::opendir("/proc");
    if (!proc) return out;
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Drops entries that are no process: "self" converts to 0, and a name with trailing
        // letters leaves *end set.
        if (pid <= 0 || *end != '\0') continue;
        if (auto stat = readStat(pid_t(pid))) out.push_back(*stat);
    }
    ::closedir(proc);
    return out;
}

// Everything a server started: its descendants (it adopts its own orphans, so a daemonised
// grandchild stays among them while it lives) and whatever runs in its session or group.
// Each is held by a pidfd, so a late signal never reaches a process that reused an id.
class ServerProcesses {
public:
    explicit ServerProcesses(pid_t root) : m_root(root) { add(allProcesses(), true); }
    // Closing a pidfd only gives up the handle; it does not signal the process.
    ~ServerProcesses() {
        for (const auto &[pid, held] : m_held)
            if (held.fd >= 0) ::close(held.fd);
    }
    ServerProcesses(const ServerProcesses &) = delete;
    ServerProcesses &operator=(const ServerProcesses &) = delete;

    // Takes in what the processes still alive have started since.
    void refresh() { add(allProcesses(), alive(m_root)); }

    void signal(int signal) {
        for (const auto &[pid, held] : m_held) send(pid, held, signal);
    }

private:
    struct Held {
        // Stays negative when pidfd_open fails; send() then falls back to comparing start times.
        int fd = -1;
        unsigned long long started = 0;
    };

    // Starts from the held processes still alive and, while the root exists, from its session and
    // group, then follows parent links downwards. Without the root those ids prove nothing, since
    // its number may have been given to another process, so `rootPresent` switches that search
    // off.
    void add(const std::vector<ProcStat> &processes, bool rootPresent) {
        std::unordered_set<pid_t> members;
        for (const auto &[pid, held] : m_held)
            if (alive(pid)) members.insert(pid);
        if (rootPresent) {
            members.insert(m_root);
            for (const auto &p : processes)
                if (p.session == m_root || p.group == m_root) members.insert(p.pid);
        }
        std::unordered_map<pid_t, std::vector<pid_t>> children;
        for (const auto &p : processes) children[p.ppid].push_back(p.pid);
        std::vector<pid_t> queue(members.begin(), members.end());
        while (!queue.empty()) {
            const pid_t pid = queue.back();
            queue.pop_back();
            // A pid is queued only when newly inserted, so each one is visited once and the walk
            // ends.
            for (pid_t child : children[pid])
                if (members.insert(child).second) queue.push_back(child);
        }
        std::unordered_map<pid_t, unsigned long long> started;
        for (const auto &p : processes) started[p.pid] = p.started;
        const pid_t self = ::getpid();
        for (pid_t pid : members) {
            // Leaves out init, this program itself, processes already held and members that were
            // not in the scan and so have no start time to compare.
            if (pid <= 1 || pid == self || m_held.contains(pid) || !started.contains(pid)) continue;
            Held held{int(::syscall(SYS_pidfd_open, pid, 0)), started[pid]};
            // Opened after the scan: the process must still be the one that was scanned.
            const auto now = readStat(pid);
            // If the scan saw a start time of 9000 and the pid now shows 9450, the number was
            // reused: the handle belongs to a stranger and is dropped.
            if (!now || now->started != held.started) {
                if (held.fd >= 0) ::close(held.fd);
                continue;
            }
            m_held.emplace(pid, held);
        }
    }

    // Signal 0 delivers nothing and only reports whether the process can be signalled.
    bool alive(pid_t pid) const {
        const auto it = m_held.find(pid);
        if (it == m_held.end()) return pid == m_root && ::kill(pid, 0) == 0;
        return send(pid, it->second, 0);
    }

    static bool send(pid_t pid, const Held &held, int signal) {
        if (held.fd >= 0) return ::syscall(SYS_pidfd_send_signal, held.fd, signal, nullptr, 0) == 0;
        // No pidfds on this kernel: the start time still tells a reused id apart.
        const auto now = readStat(pid);
        return now && now->started == held.started && ::kill(pid, signal) == 0;
    }

    pid_t m_root;
    std::unordered_map<pid_t, Held> m_held;
};


// The last n user-perceived characters.
QString graphemeSuffix(const QString &text, qsizetype n) {
    // No more UTF-16 units than n means no more than n characters, so nothing needs cutting.
    if (text.size() <= n) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype count = 0;
    qsizetype position = text.size();
    // Steps back one boundary per character. With n = 2 and three letters that each carry a
    // combining accent, six units in all, the last four are returned and no accent loses its
    // letter.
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

// PATH is not in the list, because start() always sets it itself.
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

// A timeout that is NaN, infinite or negative becomes 0, which keeps the later conversion to whole
// milliseconds defined for such input.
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
    // Needed besides stop(), which is skipped when no process is held; closing twice does no harm.
    closeStdout();
}

qint64 StdioClient::processId() const { return m_process ? m_process->processId() : 0; }

QCoro::Task<void> StdioClient::start(std::stop_token stop) {
    // Keeps the client alive through all the awaits below, unlike a waiting request.
    auto self = shared_from_this();
    QString searchPath;
    // A PATH configured for this server is used as it stands and saves the lookup.
    if (auto own = m_env.constFind(QStringLiteral("PATH")); own != m_env.cend())
        searchPath = *own;
    else
        searchPath = co_await m_options.searchPath();

    QProcessEnvironment environment = baseEnvironment(m_options.inherited);
    environment.insert(QStringLiteral("PATH"), searchPath);
    // Inserted last, so the server's own settings win over inherited ones.
    for (auto it = m_env.cbegin(); it != m_env.cend(); ++it) environment.insert(it.key(), it.value());

    // Searched in the PATH the server will get, not in the one of this program.
    const auto executable = MCPCommandResolver::resolve(m_command, searchPath, MCPCommandResolver::isExecutableFile);
    if (!executable) throw StdioError::commandNotFound(m_command);

    // Standard output comes through a pipe of our own: QProcess tells nobody when its output
    // pipe ends while the process runs on, and a server that closes its output can answer
    // nothing more.
    int output[2];
    // Close-on-exec keeps both ends out of the started program. The copy that dup2 makes on
    // standard output does not carry the flag and is the one that stays open there.
    if (::pipe2(output, O_CLOEXEC) != 0) throw StdioError::launchFailed(QString::fromLocal8Bit(std::strerror(errno)));
    const int writeEnd = output[1];
    auto process = std::make_unique<QProcess>();
    process->setProgram(*executable);
    process->setArguments(MCPCommandResolver::expandTilde(m_args));
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(QProcess::nullDevice());
    // A session of its own, and the server adopts its own orphans: stop() then finds whatever
    // it started, daemons included.
    process->setChildProcessModifier([writeEnd] {
        ::dup2(writeEnd, STDOUT_FILENO);
        ::setsid();
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    });
    connect(process.get(), &QProcess::readyReadStandardError, this, &StdioClient::readStderr);
    // Standard output is drained first, so a reply written just before the exit still reaches its
    // request. endOfOutput() is then called in any case, because a surviving grandchild may hold
    // the pipe open and no end of file would come. It may run twice; buffers already emptied are
    // skipped.
    connect(process.get(), &QProcess::finished, this, [this] {
        readStdout();
        readStderr();
        endOfOutput();
    });
    // Our copy of the write end is closed right after the start; while it stayed open, the pipe
    // could never report its end.
    process->start();
    ::close(writeEnd);
    // The descriptor becomes non-blocking because readStdout() reads until nothing is left, and a
    // blocking read would then stall the event loop.
    m_stdoutFd = output[0];
    ::fcntl(m_stdoutFd, F_SETFL, ::fcntl(m_stdoutFd, F_GETFL) | O_NONBLOCK);
    m_stdoutNotifier = new QSocketNotifier(m_stdoutFd, QSocketNotifier::Read, this);
    connect(m_stdoutNotifier, &QSocketNotifier::activated, this, &StdioClient::readStdout);
    // Stored before the first wait, so that a stop() in the meantime finds the process and can
    // release it.
    m_process = std::move(process);
    auto watched = qCoro(m_process.get());
    const std::chrono::milliseconds startLimit = std::chrono::seconds(10);
    const bool started = co_await watched.waitForStarted(startLimit);
    if (!m_process) std::rethrow_exception(cancellationError());  // stopped meanwhile
    if (!started) {
        const QString reason = m_process->errorString();
        closeStdout();
        m_process.reset();
        throw StdioError::launchFailed(reason);
    }
    // The output may have ended during the wait; the client must not be marked running after that.
    m_isRunning = !m_outputEnded;

    // Gives a server that fails at once, for example over a bad argument, time to exit, so that
    // start() can report its exit code and error output.
    const bool checked = co_await async::sleepFor(m_options.startupCheck, stop);  // not in the `if`: g++ 12
    if (!checked) std::rethrow_exception(cancellationError());
    if (!m_process) std::rethrow_exception(cancellationError());
    if (m_process->state() == QProcess::Running) co_return;

    QMap<QString, QString> ownEnv;
    for (auto it = m_env.cbegin(); it != m_env.cend(); ++it) ownEnv.insert(it.key(), it.value());
    const int code = m_process->exitCode();
    // The error output may repeat values from the configured environment, so it passes through
    // redact() together with them before it enters the error.
    throw StdioError::exitedEarly(m_command, code, SecretRedactor::redact(m_stderrTail, ownEnv));
}

void StdioClient::readStdout() {
    char buffer[65536];
    // At most 1 MiB a turn, so a flooding server leaves the event loop its other work; the
    // notifier calls again while more is waiting.
    for (int reads = 0; reads < 16 && m_stdoutFd >= 0; ++reads) {
        const ssize_t n = ::read(m_stdoutFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // End of file and any other read error are handled alike: nothing more can be received.
        if (n <= 0) {
            closeStdout();
            endOfOutput();
            return;
        }
        // Wraps the stack buffer without copying, which works because takeOutput() copies the
        // bytes into m_stdoutBuffer before it returns.
        takeOutput(QByteArray::fromRawData(buffer, n));
    }
}

void StdioClient::closeStdout() {
    if (m_stdoutNotifier) {
        m_stdoutNotifier->setEnabled(false);
        m_stdoutNotifier->deleteLater();  // may be the sender of this very call
        m_stdoutNotifier = nullptr;
    }
    // The member is set to -1 in the same step, so a repeated call cannot close a descriptor
    // number that has since been reused.
    if (m_stdoutFd >= 0) ::close(std::exchange(m_stdoutFd, -1));
}

// For the chunk {"a":1}, LF, {"b the first line is handled and {"b waits in m_stdoutBuffer for the
// next chunk.
void StdioClient::takeOutput(const QByteArray &chunk) {
    qsizetype from = 0;
    while (from < chunk.size()) {
        const qsizetype lf = chunk.indexOf('\n', from);
        const qsizetype end = lf < 0 ? chunk.size() : lf;
        m_stdoutBuffer.append(chunk.constData() + from, end - from);
        // Checked after each append, so the buffer exceeds the limit by at most one chunk before
        // it is dropped. The rest of that chunk is discarded too.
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
    // Releasing disconnects the process first, so its later exit cannot fail the requests with
    // notRunning before they get the lineTooLong error.
    releaseProcess();
    m_pending->failAll(error);
}

void StdioClient::handleLine(QByteArray line) {
    if (!m_isRunning) return;
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty()) return;
    const auto message = text::parseJson(trimmed);
    // Anything that is not a JSON object, such as a log line on standard output, is skipped
    // without ending the session.
    if (!message || !message->is_object()) return;
    m_pending->answer(*message);
}

void StdioClient::readStderr() {
    if (!m_process) return;
    m_stderrBuffer += m_process->readAllStandardError();
    qsizetype lf;
    // A line of 70000 bytes without LF is cut at 65536: that part joins the tail as a line and
    // 4464 bytes stay buffered. Only a real LF is removed along with its text.
    while ((lf = m_stderrBuffer.indexOf('\n')) >= 0 || m_stderrBuffer.size() > kStderrLineBytes) {
        const qsizetype end = lf >= 0 ? lf : kStderrLineBytes;
        m_stderrTail += decodeLine(m_stderrBuffer.left(end)) + QLatin1Char('\n');
        m_stderrBuffer.remove(0, lf >= 0 ? end + 1 : end);
        // Trimmed on every pass, so the tail stays short however much the server writes.
        if (m_stderrTail.size() > kStderrTailCharacters) m_stderrTail = graphemeSuffix(m_stderrTail, kStderrTailCharacters);
    }
}

void StdioClient::endOfOutput() {
    // Handled while m_isRunning is still set, since handleLine() ignores lines once it is cleared.
    // A last reply without LF thus gets through before the remaining requests fail.
    if (!m_stdoutBuffer.isEmpty()) handleLine(std::exchange(m_stdoutBuffer, {}));
    if (!m_stderrBuffer.isEmpty()) {
        m_stderrTail += decodeLine(std::exchange(m_stderrBuffer, {})) + QLatin1Char('\n');
        m_stderrTail = graphemeSuffix(m_stderrTail, kStderrTailCharacters);
    }
    m_outputEnded = true;
    m_isRunning = false;
    m_pending->failAll(std::make_exception_ptr(StdioError::notRunning()));
}

// Nothing of the client is touched after the await, so a waiting call does not keep it alive;
// a client that goes away stops its server and fails the call with cancellation.
QCoro::Task<JSONObject> StdioClient::sendRequest(QString method, std::optional<JSONObject> params, std::stop_token stop) {
    // m_isRunning is checked besides the process state because a server that closed its output may
    // still be running but cannot reply.
    if (!m_isRunning || !m_process || m_process->state() != QProcess::Running) throw StdioError::notRunning();
    const QString id = jsonrpc::newRequestId();
    const QByteArray line = jsonrpc::encode(method, params, id) + '\n';
    if (stop.stop_requested()) std::rethrow_exception(cancellationError());

    // Used for the error text only: a timeout of 1.5 seconds waits 1500 ms but is reported as 1.
    const qint64 wholeSeconds = static_cast<qint64>(m_requestTimeout);
    auto entry = m_pending->add(id, std::chrono::milliseconds(static_cast<qint64>(m_requestTimeout * 1000.0)), this,
                                [method, wholeSeconds] { return std::make_exception_ptr(StdioError::timedOut(method, wholeSeconds)); });
    // The entry exists before the write, so a failed write can end it, and the caller learns of it
    // through the same wait as a reply.
    if (m_process->write(line) != line.size()) m_pending->fail(id, std::make_exception_ptr(StdioError::writeFailed()));
    // Set up after the entry, because a stop that was already requested runs the callback
    // immediately and needs the id to be known.
    std::stop_callback onStop(stop, PendingRequests::cancelLater(m_pending, this, id));
    auto answer = PendingRequests::result(entry);
    co_return co_await std::move(answer);
}

QCoro::Task<void> StdioClient::sendNotification(QString method, std::optional<JSONObject> params, std::stop_token) {
    if (!m_isRunning || !m_process || m_process->state() != QProcess::Running) throw StdioError::notRunning();
    const QByteArray line = jsonrpc::encode(method, params, std::nullopt) + '\n';
    // Success means that QProcess accepted the whole line, not that the server has read it.
    if (m_process->write(line) != line.size()) throw StdioError::writeFailed();
    co_return;
}

void StdioClient::releaseProcess() {
    if (!m_process) return;
    closeStdout();
    // Ownership leaves the client here, so the process object can outlive it until the exit has
    // been noticed.
    QProcess *process = m_process.release();
    // The exit will come later, when the client may be gone or hold a new process, so none of its
    // slots may be called any more.
    disconnect(process, nullptr, this, nullptr);
    // Closing the input tells a server that reads until end of file to finish by itself, in
    // addition to SIGTERM.
    process->closeWriteChannel();
    // The id is 0 when nothing is running, and then there is nothing to signal.
    if (const auto root = static_cast<pid_t>(process->processId()); root > 0) {
        // Gathered before the first signal: once the server is gone its orphans leave its tree.
        auto started = std::make_shared<ServerProcesses>(root);
        started->signal(SIGTERM);
        // After the grace everything goes, also what outlived the server itself.
        QTimer::singleShot(m_options.stopGrace, [started] {
            // Children started after SIGTERM are added before the kill. The timer owns `started`
            // and uses nothing of the client, so the kill also happens after the client is
            // destroyed.
            started->refresh();
            started->signal(SIGKILL);
        });
    }
    // Destroying a QProcess that still runs would kill it at once and cut the grace short, so
    // deletion waits for its exit.
    if (process->state() != QProcess::NotRunning)
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);  // once reaped
    else
        process->deleteLater();
}

void StdioClient::stop() {
    m_isRunning = false;
    releaseProcess();
    // Runs even when no process is held, so no request is left waiting.
    m_pending->failAll(cancellationError());
}

}  // namespace pellix::mcp
