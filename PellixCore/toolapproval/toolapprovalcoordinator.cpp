/*
 * Shows approval requests one at a time and resumes each asking coroutine with a decision. A
 * request enters the queue, becomes current when nothing else is, and ends through resolve,
 * whether by an answer, its timeout or a stop. The first of these removes it, and later ones find
 * no such id and do nothing. Ids must therefore differ among waiting requests, because resolve
 * takes the first match.
 */
#include "toolapproval/toolapprovalcoordinator.h"

#include "async/executor.h"
#include "async/taskhandle.h"
#include "toolapproval/toolapprovalpolicy.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace pellix::toolapproval {

std::shared_ptr<ToolApprovalCoordinator> ToolApprovalCoordinator::install(ToolApprovalPolicy &policy,
                                                                         async::SleepFunction sleep) {
    auto coordinator = std::make_shared<ToolApprovalCoordinator>(std::move(sleep));
    policy.setPresenter(coordinator);
    return coordinator;
}

ToolApprovalCoordinator::ToolApprovalCoordinator(async::SleepFunction sleep) : m_sleep(std::move(sleep)) {}

ToolApprovalCoordinator::~ToolApprovalCoordinator() {
    // Nobody is left to answer: whoever still waits is told no.
    if (m_currentWaiter) m_currentWaiter->resume(ToolApprovalDecision::deny);
    for (Entry &e : m_queue) e.waiter->resume(ToolApprovalDecision::deny);
}

void ToolApprovalCoordinator::setTimeout(double seconds) {
    constexpr double maxSeconds = 18'000'000'000.0;  // well below 2^64 ns
    // NaN and negative infinity give 0, positive infinity gives the maximum. The bound also keeps
    // the later conversion to whole milliseconds within qint64.
    m_timeout = std::isfinite(seconds) ? std::clamp(seconds, 0.0, maxSeconds) : (seconds > 0 ? maxSeconds : 0.0);
}

QCoro::Task<ToolApprovalDecision> ToolApprovalCoordinator::requestToolApproval(ToolApprovalRequest request,
                                                                               std::stop_token stop) {
    auto waiter = std::make_shared<Waiter>();
    // Copied before the request is moved into the queue; the timer and the stop callback need it
    // afterwards.
    const QString id = request.id;
    // Fixed at this point, so a later setTimeout does not change a request already waiting.
    const auto ms = std::chrono::milliseconds(qint64(m_timeout * 1000.0));
    const QPointer<ToolApprovalCoordinator> self(this);

    if (stop.stop_requested()) co_return ToolApprovalDecision::deny;
    enqueue(std::move(request), waiter);

    // Counted from the request, not from when it is shown; a queued request can run out unseen.
    const async::SleepFunction sleep = m_sleep;
    const async::TaskHandle timer = async::spawnOnMain([self, id, ms, sleep](std::stop_token t) -> QCoro::Task<void> {
        auto nap = sleep(ms, t);
        co_await std::move(nap);
        if (self) self->resolve(id, ToolApprovalDecision::deny);
    });
    // A stop may come from another thread, so the decision is posted to the main one.
    std::stop_callback onStop(stop, [self, id] {
        async::postToMain([self, id] {
            if (self) self->resolve(id, ToolApprovalDecision::deny);
        });
    });

    co_await waiter->resumed.wait();
    timer.cancel();
    // Reads the shared waiter and no member, so this also works when the coordinator was destroyed
    // during the wait.
    co_return ToolApprovalDecision(waiter->decision);
}

void ToolApprovalCoordinator::answer(ToolApprovalDecision decision) {
    if (m_current) resolve(m_current->id, decision);
}

void ToolApprovalCoordinator::enqueue(ToolApprovalRequest request, std::shared_ptr<Waiter> waiter) {
    m_queue.push_back(Entry{std::move(request), std::move(waiter)});
    // Makes the request current at once when nothing is on display; otherwise it waits its turn.
    showNext();
    Q_EMIT changed();
}

void ToolApprovalCoordinator::setCurrent(std::optional<ToolApprovalRequest> request) {
    m_current = std::move(request);
    if (onCurrentChange) onCurrentChange(m_current);
    Q_EMIT currentChanged();
}

void ToolApprovalCoordinator::showNext() {
    if (m_current || m_queue.empty()) return;
    Entry next = std::move(m_queue.front());
    m_queue.pop_front();
    // The callback runs before the caller is stored, so an answer from inside it does nothing.
    setCurrent(std::move(next.request));
    m_currentWaiter = std::move(next.waiter);
}

void ToolApprovalCoordinator::resolve(const QString &id, ToolApprovalDecision decision) {
    // Until showNext has stored the waiter, the current request cannot be resolved, hence the
    // third condition.
    if (m_current && m_current->id == id && m_currentWaiter) {
        const std::shared_ptr<Waiter> waiter = std::move(m_currentWaiter);
        m_currentWaiter.reset();
        // Cleared before the waiter resumes, and showNext needs it empty to move on. Observers
        // thus see "no request" between two requests.
        setCurrent(std::nullopt);
        waiter->resume(decision);
        showNext();
        Q_EMIT changed();
        return;
    }
    // A timeout or stop can end a request that was never shown; the current one stays as it is.
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->request.id != id) continue;
        const std::shared_ptr<Waiter> waiter = it->waiter;
        m_queue.erase(it);
        waiter->resume(decision);
        Q_EMIT changed();
        // Must leave the loop here, as the erase has invalidated the iterator.
        return;
    }
}

}  // namespace pellix::toolapproval
