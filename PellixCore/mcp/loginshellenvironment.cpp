/*
 * Learns the command search path a user's own shell would have, for a process that may have been
 * started without it. discover() runs the login shell once, cuts the PATH out from between two
 * markers, and joins it with the process's PATH and the existing fallback folders. A failed probe
 * only removes the shell's share, so a usable path still results. LoginShellPathCache puts one
 * discovery behind any number of path() calls: the callers and the spawned task share a Run, and
 * the event in it tells them when the value is there.
 */
#include "mcp/loginshellenvironment.h"

#include "async/asyncevent.h"
#include "async/taskhandle.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <QCoro/QCoroProcess>

#include <algorithm>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace pellix::mcp {

// One discovery and its result. The value is written before done is set, so whoever wakes from the
// wait reads the finished text.
struct LoginShellPathCache::Run {
    async::AsyncEvent done;
    QString value;
};

LoginShellPathCache::LoginShellPathCache(Discover discover) : m_discover(std::move(discover)) {}

QCoro::Task<QString> LoginShellPathCache::path() {
    // This local reference keeps the run alive across the wait below, even when reset() drops the
    // member meanwhile.
    auto run = m_run;
    if (!run) {
        run = std::make_shared<Run>();
        // Stored before the task is spawned, so a call that arrives while the shell is still
        // running joins this run instead of starting a second shell.
        m_run = run;
        // The task captures the run and a copy of the function, not the cache itself, so it never
        // touches m_run.
        async::spawnNow([run, discover = m_discover](std::stop_token) -> QCoro::Task<void> {
            run->value = co_await discover();
            run->done.set();
        });
    }
    co_await run->done.wait();
    QString value = run->value;  // a copy: every waiter gets the same text
    co_return value;
}

// Lets go of the cache's own reference only; a probe under way and its waiters hold theirs.
void LoginShellPathCache::reset() { m_run.reset(); }

namespace LoginShellEnvironment {

namespace {
// Drops the first character and reads the numbers between dots: "v20.11.1" gives 20, 11, 1. A
// piece that is not a whole number counts as 0.
QList<int> versionParts(const QString &name) {
    QList<int> parts;
    for (const QString &piece : name.mid(1).split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = piece.toInt(&ok);
        parts.append(ok ? n : 0);
    }
    return parts;
}

// Compares as numbers, so 20.11 is newer than 20.9, which text order would reverse. Missing parts
// count as 0, which makes 20 and 20.0.0 equal, and equal versions are not newer.
bool newer(const QList<int> &a, const QList<int> &b) {
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

constexpr qsizetype kMaxProbeOutput = 1024 * 1024;
}  // namespace

// Startup files may print text of their own, so only what lies between the first begin marker and
// the next end marker counts. A missing marker or a blank middle gives nothing.
std::optional<QString> parseMarkedPath(const QString &output) {
    const QString begin = QLatin1String(beginMarker);
    const qsizetype start = output.indexOf(begin);
    if (start < 0) return std::nullopt;
    const qsizetype from = start + begin.size();
    const qsizetype end = output.indexOf(QLatin1String(endMarker), from);
    if (end < 0) return std::nullopt;
    const QString inner = output.mid(from, end - from).trimmed();
    if (inner.isEmpty()) return std::nullopt;
    return inner;
}

// The first occurrence keeps its place: "/a:/b" and "/b::/c" give "/a:/b:/c". Pieces are compared
// as text, so "/a" and "/a/" both stay.
QString mergePaths(const QStringList &paths) {
    QStringList kept;
    for (const QString &path : paths)
        for (const QString &piece : path.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            if (!kept.contains(piece)) kept.append(piece);
    return kept.join(QLatin1Char(':'));
}

// The order is the priority: a program found through the shell's path wins over one in ours, and
// the fallbacks come last. A missing shell path adds nothing, because empty pieces are dropped.
QString compose(const std::optional<QString> &shellPath, const QString &processPath, const QStringList &fallbacks) {
    return mergePaths({shellPath.value_or(QString()), processPath, fallbacks.join(QLatin1Char(':'))});
}

// The file system is reached only through the two functions, so the choice can be made on invented
// folders. The list order survives into the result.
QStringList fallbackDirectories(const QString &home, const std::function<bool(const QString &)> &exists,
                                const std::function<QStringList(const QString &)> &listDirectory) {
    QStringList folders = {
        QStringLiteral("/usr/local/bin"),
        QStringLiteral("/usr/local/sbin"),
        QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
        QStringLiteral("/home/linuxbrew/.linuxbrew/sbin"),
        home + QStringLiteral("/.linuxbrew/bin"),
        QStringLiteral("/snap/bin"),
        home + QStringLiteral("/.volta/bin"),
        home + QStringLiteral("/.bun/bin"),
        home + QStringLiteral("/.local/bin"),
        home + QStringLiteral("/.cargo/bin"),
        home + QStringLiteral("/.asdf/shims"),
        home + QStringLiteral("/.local/share/mise/shims"),
        home + QStringLiteral("/.nodenv/shims"),
        home + QStringLiteral("/.local/share/fnm/aliases/default/bin"),
        home + QStringLiteral("/.fnm/aliases/default/bin"),
    };
    // nvm keeps each Node version in a folder of its own; only the one with the highest version is
    // offered.
    const QString nvm = home + QStringLiteral("/.nvm/versions/node");
    std::optional<QString> best;
    QList<int> bestParts;
    for (const QString &name : listDirectory(nvm)) {
        if (!name.startsWith(QLatin1Char('v'))) continue;
        const auto parts = versionParts(name);
        if (!best || newer(parts, bestParts)) {
            best = name;
            bestParts = parts;
        }
    }
    if (best) folders.append(nvm + QLatin1Char('/') + *best + QStringLiteral("/bin"));
    QStringList out;
    for (const QString &folder : folders)
        if (exists(folder)) out.append(folder);
    return out;
}

QString userShell() {
    // The entry points into storage that a later lookup may overwrite, so the shell's name is
    // copied out at once.
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell)
        return QString::fromLocal8Bit(entry->pw_shell);
    const QString fromEnv = qEnvironmentVariable("SHELL");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QStringLiteral("/bin/sh");
}

QCoro::Task<std::optional<QString>> runLoginShell(QString shell, ProbeTimes times) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(shell);
    // Login and interactive mode together make the shell read both kinds of startup file, either
    // of which may set PATH. The braces matter: without them the end marker's leading underscores
    // would be read as part of the variable's name.
    process->setArguments({QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-c"),
                           QStringLiteral("printf '%s' \"%1${PATH}%2\"").arg(QLatin1String(beginMarker), QLatin1String(endMarker))});
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    process->setProcessEnvironment(env);
    // A startup file that asks for input gets end of file at once instead of waiting for an
    // answer.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Its own session: an interactive shell must not reach for our terminal, and a hung one is
    // ended with whatever it started.
    process->setChildProcessModifier([] { ::setsid(); });
    QByteArray output;
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(), [&output, p = process.get()] {
        output += p->readAllStandardOutput();
        // The tail is kept, not the head, because the markers are printed after the startup files
        // have had their say.
        if (output.size() > kMaxProbeOutput) output = output.right(kMaxProbeOutput);
    });
    process->start();
    // Each wait is awaited in a declaration of its own, on a named watcher with a named limit:
    // g++ 12 lays out the frame wrongly for a temporary kept across an await.
    auto watched = qCoro(process.get());
    const std::chrono::milliseconds startLimit(3000);
    const bool started = co_await watched.waitForStarted(startLimit);
    if (!started) co_return std::nullopt;
    // Read while the process runs, since QProcess gives 0 once it has ended.
    const qint64 pid = process->processId();
    // On a timeout the negated pid addresses the whole process group, which setsid() made the
    // shell lead, so children still in that group get the signal too.
    const bool finished = co_await watched.waitForFinished(times.timeout);
    if (!finished) {
        ::kill(-static_cast<pid_t>(pid), SIGTERM);
        const bool ended = co_await watched.waitForFinished(times.termGrace);
        if (!ended) {
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
            const std::chrono::milliseconds killLimit(2000);
            co_await watched.waitForFinished(killLimit);
        }
        // Output that arrived before the timeout is dropped, even if the shell ended within the
        // grace.
        co_return std::nullopt;
    }
    // The exit code is not looked at; whether the output is usable is settled by the markers in
    // it.
    output += process->readAllStandardOutput();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(output);
    if (decoder.hasError()) co_return std::nullopt;
    co_return text;
}

QCoro::Task<QString> discover() {
    QString processPath = qEnvironmentVariable("PATH");
    // Covers an unset and an empty PATH alike.
    if (processPath.isEmpty()) processPath = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");
    const QStringList fallbacks = fallbackDirectories(
        QDir::homePath(), [](const QString &p) { return QFileInfo::exists(p); },
        [](const QString &p) { return QDir(p).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort); });
    std::optional<QString> shellPath;
    auto probe = runLoginShell(userShell());
    const auto output = co_await std::move(probe);
    if (output) shellPath = parseMarkedPath(*output);
    co_return compose(shellPath, processPath, fallbacks);
}

}  // namespace LoginShellEnvironment
}  // namespace pellix::mcp
