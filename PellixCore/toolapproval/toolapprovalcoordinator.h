#pragma once

#include "async/asyncevent.h"
#include "async/sleep.h"
#include "toolapproval/toolapprovaltypes.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::toolapproval {

class ToolApprovalPolicy;

// The policy's presenter: one request shown at a time, the rest waiting in order. Every request
// ends with exactly one decision: the user's, or deny on time-out (counted from the request),
// on a stop of its caller, or when the prompt is closed. Main thread only.
class ToolApprovalCoordinator : public QObject, public ToolApprovalPresenting {
    Q_OBJECT
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY changed)
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY changed)

public:
    // Makes a coordinator and installs it as the policy's presenter (a later one replaces it).
    static std::shared_ptr<ToolApprovalCoordinator> install(ToolApprovalPolicy &policy,
                                                            async::SleepFunction sleep = async::realSleep());
    explicit ToolApprovalCoordinator(async::SleepFunction sleep);
    ~ToolApprovalCoordinator() override;

    const std::optional<ToolApprovalRequest> &current() const { return m_current; }
    bool hasCurrent() const { return m_current.has_value(); }
    int pendingCount() const { return int(m_queue.size()) + (m_current ? 1 : 0); }
    double timeout() const { return m_timeout; }
    // Seconds, finite and not negative (others are clamped); applies to requests made later.
    void setTimeout(double seconds);
    std::function<void(const std::optional<ToolApprovalRequest> &)> onCurrentChange;

    QCoro::Task<ToolApprovalDecision> requestToolApproval(ToolApprovalRequest request, std::stop_token stop) override;
    void answer(ToolApprovalDecision decision);

Q_SIGNALS:
    void changed();
    void currentChanged();

private:
    struct Waiter {
        async::AsyncEvent resumed;
        ToolApprovalDecision decision = ToolApprovalDecision::deny;
        void resume(ToolApprovalDecision d) {
            decision = d;
            resumed.set();
        }
    };
    struct Entry {
        ToolApprovalRequest request;
        std::shared_ptr<Waiter> waiter;
    };

    void enqueue(ToolApprovalRequest request, std::shared_ptr<Waiter> waiter);
    void showNext();
    void resolve(const QString &id, ToolApprovalDecision decision);
    void setCurrent(std::optional<ToolApprovalRequest> request);

    async::SleepFunction m_sleep;
    double m_timeout = 300;
    std::optional<ToolApprovalRequest> m_current;
    std::shared_ptr<Waiter> m_currentWaiter;
    std::deque<Entry> m_queue;
};

}  // namespace pellix::toolapproval
