#include "PellixJS/jsprocesssandbox.h"

#include "PellixJS/jsutf.h"
#include "PellixJS/jsworkerprocess.h"

#include "async/asyncchannel.h"

#include <QFileInfo>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <climits>
#include <filesystem>

namespace pellix::js {

namespace {
constexpr double kKillMargin = 0.5;

bool isExecutableFile(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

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
}  // namespace

QThreadPool &jsUtilityPool() {
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(64);
        p->setObjectName(QStringLiteral("pellix.js.utility"));
        return p;
    }();
    return *pool;
}

std::optional<QString> JSProcessSandbox::workerURL() {
    const QString fromEnv = qEnvironmentVariable("PELLIX_JS_WORKER");
    if (!fromEnv.isEmpty() && isExecutableFile(fromEnv)) return fromEnv;
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const QString beside = QString::fromStdString((self.parent_path() / "PellixJSWorker").string());
        if (isExecutableFile(beside)) return beside;
    }
    return std::nullopt;
}

std::int64_t JSProcessSandbox::outputCap(const JSLimits &limits) {
    const std::int64_t chars = std::max<std::int64_t>(0, limits.maxOutputCharacters);
    if (chars > (INT64_MAX - 4096) / 8) return INT64_MAX;
    return chars * 8 + 4096;
}

std::optional<std::string> JSProcessSandbox::request(const QString &code, const JSLimits &limits) {
    try {
        nlohmann::json req = {{"code", code.toStdString()},
                              {"timeLimit", limits.timeLimit},
                              {"maxOutput", limits.maxOutputCharacters},
                              {"memoryGrowthLimit", limits.memoryGrowthLimit}};
        return req.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> JSProcessSandbox::execute(QString code, JSLimits limits,
                                                              std::optional<QString> workerURL) {
    if (!workerURL) co_return std::nullopt;
    auto req = request(code, limits);
    if (!req) co_return std::nullopt;
    const std::string path = QFile::encodeName(*workerURL).toStdString();
    // Handed back through our own channel, so that thread sanitizers see the hand-over.
    auto [sender, results] = async::AsyncChannel<std::optional<std::string>>::make();
    jsUtilityPool().start([sender = std::move(sender), path, body = std::move(*req), limits]() mutable {
        const WorkerRun run = runWorkerProcess(path, body, limits.timeLimit + kKillMargin, outputCap(limits));
        sender.send(run.started ? std::optional<std::string>(reply(run, limits)) : std::nullopt);
        sender.finish();
    });
    auto next = results.next();
    const auto text = co_await std::move(next);
    if (!text || !*text) co_return std::nullopt;
    co_return QString::fromStdString(**text);
}

}  // namespace pellix::js
