/*
 * Runs a script in a worker process when it can and in this process when it cannot. run looks up
 * the worker, tries it, and on failure carries the reason along to the log, to the in-process run
 * or to a refusal. The latest reason sits in a State shared with the coroutines in flight and
 * guarded by its mutex.
 */
#include "PellixJS/jssandbox.h"

#include "PellixJS/jscooperativesandbox.h"
#include "PellixJS/jslogging.h"
#include "PellixJS/jsprocesssandbox.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace pellix::js {

struct JSSandbox::State {
    std::mutex lock;
    QString fallbackReason;

    // Logs a new reason once, not at every script.
    void record(const QString &reason) {
        // Held across the comparison and the assignment, so that two scripts failing at once with
        // the same new reason log it only once.
        std::lock_guard g(lock);
        if (!reason.isEmpty() && reason != fallbackReason)
            qCWarning(lcJS).noquote() << "scripts run without the worker:" << reason;
        else if (reason.isEmpty() && !fallbackReason.isEmpty())
            qCInfo(lcJS) << "scripts run in the worker again";
        fallbackReason = reason;
    }
};

// An empty findWorker selects the normal search; passing one replaces the lookup for both run and
// probe.
JSSandbox::JSSandbox(std::shared_ptr<JSCooperativeSandbox> inProcess, std::shared_ptr<const JSClock> clock,
                     WorkerLookup findWorker)
    : m_inProcess(std::move(inProcess)), m_clock(std::move(clock)),
      m_findWorker(findWorker ? std::move(findWorker) : WorkerLookup(&JSProcessSandbox::findWorker)),
      m_state(std::make_shared<State>()) {}

std::shared_ptr<JSSandbox> JSSandbox::standard() {
    return std::make_shared<JSSandbox>(JSCooperativeSandbox::make(), std::make_shared<JSWallClock>());
}

QCoro::Task<QString> JSSandbox::execute(QString code, JSLimits limits) const {
    auto running = run(std::move(code), limits);
    auto ran = co_await std::move(running);
    co_return std::move(ran.reply);
}

QCoro::Task<JSSandboxRun> JSSandbox::run(QString code, JSLimits limits) const {
    // Held for the whole run: the sandbox may go while a script is in flight.
    auto inProcess = m_inProcess;
    auto clock = m_clock;
    auto state = m_state;
    // Looked up anew for each script, so a worker that appears or vanishes while the program runs
    // is noticed.
    const JSWorkerLookup worker = m_findWorker();
    QString reason = worker.failure;
    if (worker.path) {
        // `code` is copied here, not moved, because the in-process run below still needs it if the
        // attempt gives no reply.
        auto inWorker = JSProcessSandbox::attempt(code, limits, worker.path);
        JSWorkerAttempt attempt = co_await std::move(inWorker);
        if (attempt.reply) {
            // An empty reason marks the worker as working again.
            state->record({});
            co_return JSSandboxRun{*attempt.reply, JSSandboxPath::worker, {}};
        }
        reason = attempt.failure;
    }
    state->record(reason);
    // Without a worker, a memory limit that the in-process sandbox does not hold means the script
    // is not run at all; the reply then gives both the worker's failure and the memory refusal.
    if (!JSCooperativeSandbox::holdsMemoryLimit(limits)) {
        const std::string text = "The script worker is not available (" + reason.toStdString() + "). " +
                                 JSCooperativeSandbox::memoryRefusal(limits);
        co_return JSSandboxRun{QString::fromStdString(jsErrorReply(text)), JSSandboxPath::notRun, reason};
    }
    auto running = inProcess->execute(code, limits, std::move(clock));
    QString reply = co_await std::move(running);
    co_return JSSandboxRun{std::move(reply), JSSandboxPath::inProcess, reason};
}

// Never falls back to the in-process sandbox and leaves the recorded reason alone. Without a
// worker's answer, the reply is built here with "sandboxed" set to false.
QCoro::Task<QString> JSSandbox::probe() const {
    const JSWorkerLookup worker = m_findWorker();
    QString reason = worker.failure;
    if (worker.path) {
        auto probing = JSProcessSandbox::attempt(QStringLiteral("1 + 1"), JSLimits::standard, worker.path, true);
        JSWorkerAttempt attempt = co_await std::move(probing);
        if (attempt.reply) co_return std::move(*attempt.reply);
        reason = attempt.failure;
    }
    const nlohmann::json reply = {{"error", reason.toStdString()}, {"sandboxed", false}};
    co_return QString::fromStdString(reply.dump());
}

// Returns a copy made under the lock; it is empty before the first script and after a run that the
// worker answered.
QString JSSandbox::fallbackReason() const {
    std::lock_guard g(m_state->lock);
    return m_state->fallbackReason;
}

}  // namespace pellix::js
