#include "store/storeboundtasks.h"

#include "async/executor.h"
#include "store/storelog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <future>
#include <iostream>
#include <vector>

namespace pellix::store {

namespace {

// The one background thread that unisolated store-bound tasks run on. It has its own event
// loop, so their awaits resume there; work reaches it through its mailbox (a hand-over under
// our own lock), and it is stopped when the application object goes.
async::Mailbox *backgroundMailbox() {
    static QThread *thread = nullptr;
    static async::Mailbox *mailbox = [] {
        thread = new QThread;
        thread->setObjectName(QStringLiteral("pellix-store-tasks"));
        std::promise<async::Mailbox *> ready;
        auto answer = ready.get_future();
        QObject::connect(thread, &QThread::started, [&ready] { ready.set_value(async::currentThreadContext()); });
        thread->start();
        auto *box = answer.get();
        QObject::disconnect(thread, &QThread::started, nullptr, nullptr);
        qAddPostRoutine([] {
            thread->quit();
            thread->wait();
        });
        return box;
    }();
    return mailbox;
}

}  // namespace

StoreBoundTasks::StoreBoundTasks(std::shared_ptr<ModelContainer> container) : m_table(std::make_shared<Table>()) {
    m_table->boundContainer = std::move(container);
}

StoreBoundTasks::~StoreBoundTasks() { cancelAll(); }

void StoreBoundTasks::bind(const ModelContext &context) { bind(context.container()); }

void StoreBoundTasks::bind(std::shared_ptr<ModelContainer> container) {
    std::lock_guard guard(m_table->lock);
    m_table->boundContainer = std::move(container);
}

std::shared_ptr<ModelContainer> StoreBoundTasks::boundContainer() const {
    std::lock_guard guard(m_table->lock);
    return m_table->boundContainer;
}

async::TaskHandle StoreBoundTasks::spawn(std::optional<QString> slot, std::shared_ptr<ModelContainer> holding,
                                         Operation operation) {
    return start(std::move(slot), std::move(holding), std::move(operation), true);
}

async::TaskHandle StoreBoundTasks::spawnUnisolated(std::optional<QString> slot,
                                                   std::shared_ptr<ModelContainer> holding, Operation operation) {
    return start(std::move(slot), std::move(holding), std::move(operation), false);
}

QCoro::Task<void> StoreBoundTasks::runBound(std::weak_ptr<Table> table, quint64 id,
                                            std::shared_ptr<ModelContainer> holding, Operation operation,
                                            std::stop_token stop) {
    std::exception_ptr escaped;
    // Cancelled before its turn came (its owner went, or a newer task took the slot): the body
    // never starts, so it cannot reach what its owner held.
    if (!stop.stop_requested()) {
        try {
            QCoro::Task<void> work = operation(stop);
            co_await std::move(work);
        } catch (...) {
            escaped = std::current_exception();
        }
    }
    holding.reset();
    operation = nullptr;
    if (auto t = table.lock()) {
        std::lock_guard guard(t->lock);
        t->tasks.erase(id);
        std::erase_if(t->slots, [id](const auto &entry) { return entry.second == id; });
    }
    if (escaped) std::rethrow_exception(escaped);  // logged by the task runner
}

async::TaskHandle StoreBoundTasks::start(std::optional<QString> slot, std::shared_ptr<ModelContainer> holding,
                                         Operation operation, bool onMain) {
    if (!holding) holding = boundContainer();
    std::weak_ptr<Table> weak = m_table;
    std::lock_guard guard(m_table->lock);
    quint64 id = ++m_table->nextId;
    if (slot) {
        if (auto s = m_table->slots.find(*slot); s != m_table->slots.end())
            if (auto t = m_table->tasks.find(s->second); t != m_table->tasks.end()) t->second.cancel();
    }
    // Created and stored under the lock: its start is posted, so it cannot remove itself first.
    async::TaskBody body = [weak, id, holding = std::move(holding),
                            operation = std::move(operation)](std::stop_token stop) mutable {
        return runBound(weak, id, std::move(holding), std::move(operation), std::move(stop));
    };
    async::TaskHandle handle;
    if (onMain) {
        handle = async::spawnOnMain(std::move(body));
    } else {
        handle = async::TaskHandle::makePending();
        backgroundMailbox()->post([state = handle.state(), body = std::move(body)]() mutable {
            async::detail::runToEnd(state, std::move(body));
        });
    }
    m_table->tasks[id] = handle;
    if (slot) m_table->slots[*slot] = id;
    return handle;
}

QCoro::Task<void> StoreBoundTasks::waitForEmpty(std::shared_ptr<Table> table, bool cancelling) {
    for (;;) {
        std::vector<async::TaskHandle> list;
        {
            std::lock_guard guard(table->lock);
            for (const auto &[id, handle] : table->tasks) list.push_back(handle);
        }
        if (list.empty()) co_return;
        if (cancelling)
            for (const auto &h : list) h.cancel();
        for (const auto &h : list) {
            auto done = h.waitUntilDone();
            co_await std::move(done);
        }
    }
}

QCoro::Task<void> StoreBoundTasks::drain() { return waitForEmpty(m_table, false); }

QCoro::Task<void> StoreBoundTasks::quiesce() { return waitForEmpty(m_table, true); }

void StoreBoundTasks::cancelAll() {
    std::vector<async::TaskHandle> list;
    {
        std::lock_guard guard(m_table->lock);
        for (const auto &[id, handle] : m_table->tasks) list.push_back(handle);
    }
    for (const auto &h : list) h.cancel();
}

int StoreBoundTasks::count() const {
    std::lock_guard guard(m_table->lock);
    return int(m_table->tasks.size());
}

bool StoreBoundTasks::isIdle() const { return count() == 0; }

void saveOnNextTurn(ModelContext &context, bool reportingFailure) {
    async::postToMain([container = context.container(), guard = QPointer<ModelContext>(&context), reportingFailure] {
        if (!guard) return;
        auto saved = guard->save();
        if (saved) return;
        if (reportingFailure)
            std::cout << "[Pellix] Save error: " << saved.error().message().toStdString() << std::endl;
        else
            qCWarning(lcStore) << "deferred save failed:" << saved.error().message();
    });
}

}  // namespace pellix::store
