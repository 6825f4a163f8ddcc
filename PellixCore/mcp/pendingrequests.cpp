/*
 * Tracks requests by id until an answer, a time-out or a failure ends them. add() registers an
 * entry and starts its timer, result() suspends on the entry's event, and answer(), fail() or
 * failAll() removes the entry, stores the outcome and sets the event last, so a resumed waiter
 * finds it complete.
 */
#include "mcp/pendingrequests.h"

#include "async/executor.h"
#include "network/urlerror.h"

#include <QPointer>
#include <QTimer>

namespace pellix::mcp {

std::exception_ptr cancellationError() {
    return std::make_exception_ptr(network::URLError(network::URLErrorKind::cancelled));
}

// Wakes the remaining waiters with a cancellation and deletes their timers, whose handlers capture
// this.
PendingRequests::~PendingRequests() { failAll(cancellationError()); }

// The id must not be pending already, since inserting it again replaces the earlier entry in the
// map.
std::shared_ptr<PendingRequests::Entry> PendingRequests::add(const QString &id, std::chrono::milliseconds timeout,
                                                             QObject *context,
                                                             std::function<std::exception_ptr()> timeoutError) {
    auto entry = std::make_shared<Entry>();
    entry->timer = std::make_unique<QTimer>();
    entry->timer->setSingleShot(true);
    QObject::connect(entry->timer.get(), &QTimer::timeout, context,
                     [this, id, timeoutError = std::move(timeoutError)] { fail(id, timeoutError()); });
    // A negative time-out becomes 0, which fires from the event loop, so the caller still receives
    // the entry first.
    entry->timer->start(std::max(timeout, std::chrono::milliseconds(0)));
    m_entries.insert(id, entry);
    return entry;
}

void PendingRequests::answer(const text::Json &message) {
    const auto id = jsonrpc::responseId(message);
    if (!id) return;
    const auto it = m_entries.find(*id);
    if (it == m_entries.end()) return;
    // Copies the shared pointer, because erasing would otherwise release the map's hold on the
    // entry while it is still needed.
    const auto entry = *it;
    m_entries.erase(it);
    entry->timer.reset();
    auto outcome = jsonrpc::outcome(message);
    if (outcome.errorMessage)
        entry->error = m_rpcError(*outcome.errorMessage);
    else
        entry->value = std::move(outcome.response);
    entry->done.set();
}

void PendingRequests::fail(const QString &id, std::exception_ptr error) {
    const auto it = m_entries.find(id);
    if (it == m_entries.end()) return;
    const auto entry = *it;
    m_entries.erase(it);
    entry->timer.reset();
    entry->error = std::move(error);
    entry->done.set();
}

void PendingRequests::failAll(std::exception_ptr error) {
    // Empties the map before any waiter wakes, so code that adds or fails requests in response
    // does not alter the container being looped over.
    const auto entries = std::exchange(m_entries, {});
    for (const auto &entry : entries) {
        entry->timer.reset();
        entry->error = error;
        entry->done.set();
    }
}

QCoro::Task<JSONObject> PendingRequests::result(std::shared_ptr<Entry> entry) {
    co_await entry->done.wait();
    if (entry->error) std::rethrow_exception(entry->error);
    // Without an error, answer() has set the value. It is moved out, so await the result of an
    // entry only once.
    co_return std::move(*entry->value);
}

// The returned callback owns neither object: it does nothing once context is gone, and the posted
// step does nothing once the requests are gone or the id has already ended.
std::function<void()> PendingRequests::cancelLater(std::weak_ptr<PendingRequests> self, QObject *context, QString id) {
    return [self, id, guard = QPointer<QObject>(context)] {
        if (!guard) return;
        async::postTo(guard, [self, id] {
            if (auto pending = self.lock()) pending->fail(id, cancellationError());
        });
    };
}

}  // namespace pellix::mcp
