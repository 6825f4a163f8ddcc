#pragma once

#include "async/taskhandle.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::store {

// One owner's table of background tasks against the store. Each task keeps a container alive
// until it ends, may occupy a named slot (a new task in the slot cancels the previous one)
// and removes itself from the table when it ends. Safe to use from any thread; the lock is
// held only for bookkeeping, never while awaiting.
class StoreBoundTasks {
public:
    using Operation = async::TaskBody;

    explicit StoreBoundTasks(std::shared_ptr<ModelContainer> container = nullptr);
    ~StoreBoundTasks();  // cancels what is still running, without waiting
    StoreBoundTasks(const StoreBoundTasks &) = delete;
    StoreBoundTasks &operator=(const StoreBoundTasks &) = delete;

    void bind(const ModelContext &context);
    void bind(std::shared_ptr<ModelContainer> container);

    // Runs on the main thread, started on a later turn; a task cancelled before then never
    // calls its operation (it still leaves the table).
    async::TaskHandle spawn(std::optional<QString> slot, std::shared_ptr<ModelContainer> holding, Operation operation);
    async::TaskHandle spawn(Operation operation) { return spawn(std::nullopt, nullptr, std::move(operation)); }
    // Runs on the shared background thread instead.
    async::TaskHandle spawnUnisolated(std::optional<QString> slot, std::shared_ptr<ModelContainer> holding,
                                      Operation operation);

    // Waits until the table is empty, cancelling nothing.
    QCoro::Task<void> drain();
    // Cancels every task and waits until the table is empty, tasks started meanwhile included.
    QCoro::Task<void> quiesce();
    void cancelAll();

    int count() const;
    bool isIdle() const;
    std::shared_ptr<ModelContainer> boundContainer() const;

private:
    struct Table {
        mutable std::mutex lock;
        std::map<quint64, async::TaskHandle> tasks;
        std::map<QString, quint64> slots;
        quint64 nextId = 0;
        std::shared_ptr<ModelContainer> boundContainer;
    };
    async::TaskHandle start(std::optional<QString> slot, std::shared_ptr<ModelContainer> holding, Operation operation,
                            bool onMain);
    static QCoro::Task<void> runBound(std::weak_ptr<Table> table, quint64 id, std::shared_ptr<ModelContainer> holding,
                                      Operation operation, std::stop_token stop);
    static QCoro::Task<void> waitForEmpty(std::shared_ptr<Table> table, bool cancelling);

    std::shared_ptr<Table> m_table;
};

// Saves context on a later turn of the main loop, after the work already queued there. A
// failure is printed ("[Pellix] Save error: ...") when asked, otherwise only logged.
void saveOnNextTurn(ModelContext &context, bool reportingFailure);

}  // namespace pellix::store
