/*
 * Suspends a coroutine for each group of tool calls that needs the user and resumes it with the
 * answer. reviewItems picks the calls to ask about, queues them as one batch with a shared waiter
 * and sleeps on the waiter's event; approve, deny, a stop or cancelAll store the outcome there and
 * set the event. The pending batch mirrors the front of the queue, so an answer goes to what is on
 * display. The result maps call positions to refusal texts, and a position without an entry may
 * run.
 */
#include "toolapproval/chattoolapprovalgate.h"

#include "async/executor.h"
#include "text/textutil.h"
#include "toolapproval/autonomoustoolclassifier.h"
#include "toolapproval/computerusetools.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

namespace pellix::toolapproval {

bool ToolReviewItem::isComputerUse() const { return ComputerUseTools::names().contains(name); }

bool ToolApprovalBatch::includesComputerUse() const {
    return std::any_of(items.begin(), items.end(), [](const ToolReviewItem &i) { return i.isComputerUse(); });
}

ChatToolApprovalGate::ChatToolApprovalGate(std::shared_ptr<platform::Clock> clock,
                                           std::shared_ptr<ComputerUsePolicy> computerUse, ComputerUseActivity *activity,
                                           ApprovalPredicate requiresApproval, QObject *parent)
    : QObject(parent), m_clock(std::move(clock)), m_computerUse(std::move(computerUse)), m_activity(activity),
      m_requiresApproval(std::move(requiresApproval)) {
    // The default passes neither a front-app check nor a server route, so under it "mac_act" goes
    // to review each time.
    if (!m_requiresApproval)
        m_requiresApproval = [](const QString &name, const QString &arguments) {
            return AutonomousToolClassifier::requiresApproval(name, arguments);
        };
}

// Wakes the suspended reviews with a denial; they would otherwise wait for an answer that can no
// longer come.
ChatToolApprovalGate::~ChatToolApprovalGate() { cancelAll(cancelledText); }

void ChatToolApprovalGate::setEnabled(bool enabled) {
    if (m_enabled == enabled) return;
    m_enabled = enabled;
    Q_EMIT isEnabledChanged();
}

QString ChatToolApprovalGate::refusalJSON(const QString &message) {
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
    return json.isEmpty() ? fallbackResult : QString::fromUtf8(json);
}

QCoro::Task<QMap<int, QString>> ChatToolApprovalGate::review(std::vector<ToolReviewCall> calls, qint64 nowMs,
                                                             std::stop_token stop) {
    std::vector<ToolReviewItem> items;
    // The index becomes the id and later the key of the result, so a caller can match refusals to
    // its calls even when some were not asked about.
    for (int i = 0; i < int(calls.size()); ++i) items.push_back({i, calls[i].name, calls[i].arguments});
    return reviewItems(std::move(items), false, nowMs, std::move(stop));
}

QCoro::Task<std::optional<QString>> ChatToolApprovalGate::review(QString name, QString arguments, std::stop_token stop) {
    // The single item has id 0, the key looked up below; true skips the predicate, which might
    // otherwise let the call through unasked.
    auto asking = reviewItems({ToolReviewItem{0, std::move(name), std::move(arguments)}}, true, m_clock->nowMs(), stop);
    const QMap<int, QString> results = co_await std::move(asking);
    if (results.contains(0)) co_return results.value(0);
    co_return std::nullopt;
}

QCoro::Task<QMap<int, QString>> ChatToolApprovalGate::reviewItems(std::vector<ToolReviewItem> items, bool forceApproval,
                                                                  qint64 nowMs, std::stop_token stop) {
    std::vector<ToolReviewItem> needing;
    for (const ToolReviewItem &item : items)
        if (forceApproval || m_requiresApproval(item.name, item.arguments)) needing.push_back(item);

    // Read before the touch below overwrites it; otherwise rearm would measure a pause of zero and
    // miss that the session had gone idle.
    const std::optional<qint64> lastTouchBefore = m_activity->lastTouchMs();
    // Looks at all items, not just those needing approval, so computer use that runs without a
    // question also marks the activity.
    if (std::any_of(items.begin(), items.end(), [](const ToolReviewItem &i) { return i.isComputerUse(); }))
        m_activity->touch(nowMs);

    QMap<int, QString> results;
    if (needing.empty()) co_return results;
    if (!m_enabled) {
        // Nobody can answer here: nothing that needs the user runs.
        for (const ToolReviewItem &item : needing)
            results.insert(item.id, refusalJSON(item.isComputerUse() ? gateOffComputerUseText : gateOffToolText));
        co_return results;
    }

    ToolApprovalBatch batch{text::makeUUIDString(), needing};
    auto waiter = std::make_shared<Waiter>();
    // A call stopped beforehand is denied without being queued, so the panel never shows it.
    if (stop.stop_requested()) waiter->denial = cancelledText;
    else {
        m_queue.push_back(Entry{batch, waiter});
        // With a batch already on display this one stays queued until resolve brings it to the
        // front.
        if (!m_pending) setPending(batch);
    }
    const QPointer<ChatToolApprovalGate> self(this);
    const QString batchId = batch.id;
    {
        // The callback runs on whichever thread requests the stop, while the queue belongs to the
        // main thread, hence the post. A stop that arrives after the answer finds no batch with
        // this id and changes nothing. The enclosing block unregisters the callback before the
        // outcome is read.
        std::stop_callback onStop(stop, [self, batchId] {
            async::postToMain([self, batchId] {
                if (self) self->resolve(batchId, cancelledText);
            });
        });
        if (!waiter->denial) co_await waiter->resumed.wait();
    }

    if (!waiter->denial) {
        // The gate may have been destroyed during the wait, so members are reached through the
        // guarded pointer; the waiter and the batch belong to this coroutine.
        if (self && batch.includesComputerUse()) self->rearm(nowMs, lastTouchBefore);
        co_return results;
    }
    // One denial covers the whole batch. If call 0 needed no approval and call 1 did, the map
    // holds just key 1 and call 0 still runs.
    for (const ToolReviewItem &item : batch.items) results.insert(item.id, refusalJSON(*waiter->denial));
    co_return results;
}

void ChatToolApprovalGate::rearm(qint64 nowMs, std::optional<qint64> lastTouchBefore) {
    // Exactly 300 s still continues the session; 300,001 ms gives 300.001 and starts a new run. No
    // earlier touch counts as a long pause.
    const bool longPause = !lastTouchBefore || double(nowMs - *lastTouchBefore) / 1000.0 > sessionIdleSeconds;
    // An approval after the kill switch lifts it. Within a live session the action count is kept,
    // so approving again does not refill the budget.
    if (m_computerUse->isKilled() || longPause) m_computerUse->beginRun();
    m_activity->touch(nowMs);
}

void ChatToolApprovalGate::setPending(std::optional<ToolApprovalBatch> batch) {
    if (m_pending == batch) return;
    m_pending = std::move(batch);
    Q_EMIT pendingChanged();
}

// Finds the batch by id because a stop can hit one further back. The waiter is copied out before
// its entry is erased, and the denial is stored before the event is set, since the woken review
// reads it.
void ChatToolApprovalGate::resolve(const QString &batchId, std::optional<QString> denial) {
    const auto it = std::find_if(m_queue.begin(), m_queue.end(), [&](const Entry &e) { return e.batch.id == batchId; });
    if (it == m_queue.end()) return;
    const std::shared_ptr<Waiter> waiter = it->waiter;
    m_queue.erase(it);
    setPending(m_queue.empty() ? std::nullopt : std::optional<ToolApprovalBatch>(m_queue.front().batch));
    waiter->denial = std::move(denial);
    waiter->resumed.set();
}

void ChatToolApprovalGate::approve() {
    if (!m_queue.empty()) resolve(m_queue.front().batch.id, std::nullopt);
}

void ChatToolApprovalGate::deny(const QString &reason) {
    if (m_queue.empty()) return;
    // Only blanks make a reason empty: a line break is something the user wrote.
    const bool empty = text::trimmedBlanks(reason).isEmpty();
    resolve(m_queue.front().batch.id, empty ? defaultDenial : denialWithReasonPrefix + reason);
}

void ChatToolApprovalGate::cancelAll(const QString &reason) {
    // The queue is emptied first, so a batch added by a handler of the signal below is not
    // cancelled along with the old ones.
    std::deque<Entry> waiting;
    waiting.swap(m_queue);
    setPending(std::nullopt);
    for (Entry &e : waiting) {
        e.waiter->denial = reason;
        e.waiter->resumed.set();
    }
}

}  // namespace pellix::toolapproval
