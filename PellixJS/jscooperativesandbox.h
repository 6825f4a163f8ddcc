#pragma once

#include "PellixJS/jslimits.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <mutex>
#include <string>

namespace pellix::js {

// Runs an instrumented script on a thread of its own inside this process. A script caught in
// one long built-in call cannot be interrupted: it is given up on and left to finish, and new
// scripts are refused until it has. The application makes one; a script thread keeps it alive
// until the thread ends.
class JSCooperativeSandbox : public std::enable_shared_from_this<JSCooperativeSandbox> {
public:
    static std::shared_ptr<JSCooperativeSandbox> make();

    // Refuses a script whose limits carry a memory bound (see holdsMemoryLimit).
    QCoro::Task<QString> execute(QString code, JSLimits limits, std::shared_ptr<const JSClock> clock);
    bool hasStuckScript() const;

    // One built-in call (a typed array, a fill, a join) can take gigabytes between two ticks, and
    // nothing inside the app can stop it, so only "no bound" is held here.
    static bool holdsMemoryLimit(const JSLimits &limits) { return limits.memoryGrowthLimit == kJSNoMemoryLimit; }
    static std::string memoryRefusal(const JSLimits &limits);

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
