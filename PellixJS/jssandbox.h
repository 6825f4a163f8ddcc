#pragma once

#include "PellixJS/jslimits.h"
#include "PellixJS/jsprocesssandbox.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace pellix::js {

class JSCooperativeSandbox;

// notRun: the worker could not run it and the in-process sandbox refused it.
enum class JSSandboxPath { worker, inProcess, notRun };

// One script run through the entry, and where it ran.
struct JSSandboxRun {
    QString reply;
    JSSandboxPath path = JSSandboxPath::worker;
    QString fallbackReason;  // why not in the worker; empty when it ran there
};

// The script tool's entry: the worker process first, the in-process sandbox only when the
// worker cannot run at all (not found, not started, or its confinement refused by the system).
// That decision is logged and kept as `fallbackReason()`. Always gives a reply text.
class JSSandbox {
public:
    using WorkerLookup = std::function<JSWorkerLookup()>;

    // inProcess: the fallback (one for the application); clock: its deadlines; findWorker: where
    // the worker is (JSProcessSandbox::findWorker unless given).
    JSSandbox(std::shared_ptr<JSCooperativeSandbox> inProcess, std::shared_ptr<const JSClock> clock,
              WorkerLookup findWorker = {});
    // A fallback of its own on the wall clock.
    static std::shared_ptr<JSSandbox> standard();

    QCoro::Task<QString> execute(QString code, JSLimits limits) const;
    QCoro::Task<JSSandboxRun> run(QString code, JSLimits limits) const;

    // Runs a tiny script in the worker with its confinement check: the worker's reply, which
    // holds "sandboxed" true when it was shut in; without a worker, an error reply holding the
    // reason and "sandboxed" false.
    QCoro::Task<QString> probe() const;

    // Why the latest script did not run in the worker; empty when it did (or none ran yet).
    QString fallbackReason() const;

    struct State;

private:
    std::shared_ptr<JSCooperativeSandbox> m_inProcess;
    std::shared_ptr<const JSClock> m_clock;
    WorkerLookup m_findWorker;
    std::shared_ptr<State> m_state;
};

}  // namespace pellix::js
