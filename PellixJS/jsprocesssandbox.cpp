/*
 * Hands a script to a separate worker process and turns the way that process ended into a JSON
 * reply. The path is found from a list of candidates, the script and its limits are packed into a
 * JSON request, and a pool thread blocks on the process while the calling coroutine waits on a
 * channel. execute and attempt share these steps; attempt also says why there was no reply and
 * recognises a worker that refused to run the script. A missing reply means that the caller may
 * still run the script elsewhere.
 */
#include "PellixJS/jsprocesssandbox.h"

#include "PellixJS/jsutf.h"
#include "PellixJS/jsworkerprocess.h"

#include "async/asyncchannel.h"

#include <QFileInfo>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>

namespace pellix::js {

namespace {
// Seconds added to the script's own time limit to get the deadline handed to runWorkerProcess: 5 s
// becomes 5.5 s.
constexpr double kKillMargin = 0.5;

// The isFile test is needed because directories usually carry the execute bit too and would pass
// access alone.
bool isExecutableFile(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

// The order of the tests decides the answer. A timeout or an overrun wins over anything the worker
// wrote, while a text starting with "{" wins over the exit status, so an error object written just
// before a failing exit still reaches the caller.
std::string reply(const WorkerRun &run, const JSLimits &limits) {
    if (run.timedOut) return jsErrorReply(message(JSStopReason::time, limits));
    // Output cut at the cap is never a result, even when it starts like one.
    if (run.overCap) {
        return jsErrorReply("The script's output was larger than " + std::to_string(JSProcessSandbox::outputCap(limits)) +
                            " bytes, so it was discarded.");
    }
    if (!run.output.empty() && run.output.front() == '{' && isValidUtf8(run.output)) return run.output;
    if (run.signaled || run.exitStatus != 0) {
        // Only the worker's own exit status 3 means memory; a signal numbered 3 does not.
        if (!run.signaled && run.exitStatus == 3) return jsErrorReply(message(JSStopReason::memory, limits));
        return jsErrorReply("The script's process ended unexpectedly, so it produced no result.");
    }
    return jsErrorReply("The script produced no result.");
}

// The worker's own answer that it could not shut itself in, before any script ran.
bool refusedConfinement(const WorkerRun &run) {
    // Exit status 3 is also how a worker reports running out of memory, so the output has to match
    // the refusal text byte for byte as well.
    return !run.timedOut && !run.signaled && run.exitStatus == 3 && run.output == jsErrorReply(kJSSandboxNotStarted);
}

// Runs the worker on the utility pool; handed back through our own channel, so that thread
// sanitizers see the hand-over.
QCoro::Task<WorkerRun> runWorker(std::string path, std::string body, JSLimits limits) {
    // The arguments are taken by value because they must outlive the caller's statement; the path
    // and body then move into the pool's task.
    auto [sender, results] = async::AsyncChannel<WorkerRun>::make();
    jsUtilityPool().start([sender = std::move(sender), path = std::move(path), body = std::move(body), limits]() mutable {
        sender.send(runWorkerProcess(path, body, limits.timeLimit + kKillMargin, JSProcessSandbox::outputCap(limits)));
        sender.finish();
    });
    auto next = results.next();
    auto run = co_await std::move(next);
    // A channel that ends without a value gives a default WorkerRun.
    co_return run.value_or(WorkerRun{});
}

}  // namespace

QThreadPool &jsUtilityPool() {
    // Never deleted: the destructor of QThreadPool waits for its running tasks, which would hold
    // up the program's exit while a worker is still going. Tasks beyond 64 wait in the pool's
    // queue.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(64);
        p->setObjectName(QStringLiteral("pellix.js.utility"));
        return p;
    }();
    return *pool;
}

QStringList JSProcessSandbox::workerCandidates() {
    QStringList candidates;
    const QString fromEnv = qEnvironmentVariable("PELLIX_JS_WORKER");
    if (!fromEnv.isEmpty()) candidates << fromEnv;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If the link cannot be read, only this candidate is dropped.
    if (!ec) candidates << QString::fromStdString((self.parent_path() / "PellixJSWorker").string());
#ifdef PELLIX_JS_BUILT_WORKER
    // Programs of this build that live in other folders (tests, tools) use the one it made.
    candidates << QStringLiteral(PELLIX_JS_BUILT_WORKER);
#endif
    candidates.removeDuplicates();
    return candidates;
}

JSWorkerLookup JSProcessSandbox::firstExecutable(const QStringList &candidates) {
    for (const QString &path : candidates)
        if (isExecutableFile(path)) return {path, {}};
    return {std::nullopt, QStringLiteral("no executable script worker at ") + candidates.join(QStringLiteral(", "))};
}

std::int64_t JSProcessSandbox::outputCap(const JSLimits &limits) {
    const std::int64_t chars = std::max<std::int64_t>(0, limits.maxOutputCharacters);
    // Tested before multiplying, so the product cannot overflow. The standard 100,000 characters
    // give 804,096 bytes; zero or a negative count gives 4,096.
    if (chars > (INT64_MAX - 4096) / 8) return INT64_MAX;
    return chars * 8 + 4096;
}

std::optional<std::string> JSProcessSandbox::request(const QString &code, const JSLimits &limits, bool probe) {
    try {
        nlohmann::json req = {{"code", code.toStdString()},
                              {"timeLimit", limits.timeLimit},
                              {"maxOutput", limits.maxOutputCharacters},
                              {"memoryGrowthLimit", limits.memoryGrowthLimit}};
        if (probe) req["probe"] = true;
        return req.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

// Unlike attempt, this returns a worker's refusal to run as an ordinary reply, since that text
// also starts with "{".
QCoro::Task<std::optional<QString>> JSProcessSandbox::execute(QString code, JSLimits limits,
                                                              std::optional<QString> workerURL) {
    if (!workerURL) co_return std::nullopt;
    auto req = request(code, limits);
    if (!req) co_return std::nullopt;
    auto running = runWorker(QFile::encodeName(*workerURL).toStdString(), std::move(*req), limits);
    const WorkerRun run = co_await std::move(running);
    if (!run.started) co_return std::nullopt;
    co_return QString::fromStdString(reply(run, limits));
}

QCoro::Task<JSWorkerAttempt> JSProcessSandbox::attempt(QString code, JSLimits limits, std::optional<QString> workerURL,
                                                       bool probe) {
    if (!workerURL) co_return JSWorkerAttempt{std::nullopt, QStringLiteral("no script worker")};
    auto req = request(code, limits, probe);
    if (!req) co_return JSWorkerAttempt{std::nullopt, QStringLiteral("the script could not be written as a request")};
    auto running = runWorker(QFile::encodeName(*workerURL).toStdString(), std::move(*req), limits);
    const WorkerRun run = co_await std::move(running);
    if (!run.started) {
        co_return JSWorkerAttempt{std::nullopt, QStringLiteral("the script worker %1 could not be started (%2)")
                                                    .arg(*workerURL, QString::fromLocal8Bit(std::strerror(run.startErrno)))};
    }
    // Must come before reply(), which would pass the refusal on as if it were the script's result.
    // A probe skips the test because there the worker's answer is what the caller wants.
    if (!probe && refusedConfinement(run)) {
        co_return JSWorkerAttempt{std::nullopt,
                                  QStringLiteral("the system refused the script worker's confinement (no_new_privs, "
                                                 "Landlock or seccomp)")};
    }
    co_return JSWorkerAttempt{QString::fromStdString(reply(run, limits)), {}};
}

}  // namespace pellix::js
