#pragma once

#include "PellixJS/jslimits.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <mutex>

namespace pellix::js {

// Runs an instrumented script on a thread of its own inside this process. A script caught in
// one long built-in call cannot be interrupted: it is given up on and left to finish, and new
// scripts are refused until it has. The application makes one; a script thread keeps it alive
// until the thread ends.
class JSCooperativeSandbox : public std::enable_shared_from_this<JSCooperativeSandbox> {
public:
    static std::shared_ptr<JSCooperativeSandbox> make();

    QCoro::Task<QString> execute(QString code, JSLimits limits, std::shared_ptr<const JSClock> clock);
    bool hasStuckScript() const;

    struct Gate;
    struct ThreadCPU;

private:
    JSCooperativeSandbox() = default;
    friend struct CooperativeRun;
    void scriptThreadEnded();
    void gaveUpOnThread();

    mutable std::mutex m_lock;
    int m_stuckThreads = 0;
};

}  // namespace pellix::js
