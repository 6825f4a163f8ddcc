#pragma once

#include "PellixJS/jslimits.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <mutex>

namespace pellix::js {

// Runs an instrumented script on a thread of its own inside this process. A script caught in
// one long built-in call cannot be interrupted: it is given up on and left to finish, and new
// scripts are refused until it has.
class JSCooperativeSandbox {
public:
    static JSCooperativeSandbox &shared();

    QCoro::Task<QString> execute(QString code, JSLimits limits, std::shared_ptr<const JSClock> clock);
    bool hasStuckScript() const;

    struct Gate;
    struct ThreadCPU;

private:
    friend struct CooperativeRun;
    void scriptThreadEnded();
    void gaveUpOnThread();

    mutable std::mutex m_lock;
    int m_stuckThreads = 0;
};

}  // namespace pellix::js
