#pragma once

#include "async/asyncevent.h"
#include "mcp/mcpclientprotocol.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QTimer;

namespace pellix::mcp {

// The requests of a connection that wait for an answer on a shared stream, each with its own
// time-out. Whoever ends a request first (answer, time-out, failure, stop) removes it; later
// ones find nothing. Confined to the connection's thread.
class PendingRequests {
public:
    struct Entry {
        async::AsyncEvent done;
        std::optional<JSONObject> value;
        std::exception_ptr error;
        std::unique_ptr<QTimer> timer;
    };
    using RpcError = std::function<std::exception_ptr(const QString &message)>;

    explicit PendingRequests(RpcError rpcError) : m_rpcError(std::move(rpcError)) {}
    ~PendingRequests();

    // Registers id; when the time runs out the request fails with timeoutError().
    std::shared_ptr<Entry> add(const QString &id, std::chrono::milliseconds timeout, QObject *context,
                               std::function<std::exception_ptr()> timeoutError);
    // Ends the request the message answers (by its id); messages for nobody are dropped.
    void answer(const text::Json &message);
    void fail(const QString &id, std::exception_ptr error);
    void failAll(std::exception_ptr error);
    int size() const { return static_cast<int>(m_entries.size()); }

    // Waits for the entry and gives its response or rethrows its error.
    static QCoro::Task<JSONObject> result(std::shared_ptr<Entry> entry);

    // Fails id with cancellation on a later turn of context's thread when stop is requested.
    static std::function<void()> cancelLater(std::weak_ptr<PendingRequests> self, QObject *context, QString id);

private:
    RpcError m_rpcError;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
};

std::exception_ptr cancellationError();

}  // namespace pellix::mcp
