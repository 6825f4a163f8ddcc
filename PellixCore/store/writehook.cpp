/*
 * Keeps a process-wide list of write hooks by file path, guarded by one mutex. Registering adds an
 * entry and returns a handle whose destruction removes it. Both steps raise the generation, which
 * is read without the lock, so a reader can keep its hooks until that number moves.
 */
#include "store/writehook.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

namespace pellix::store {

namespace {

struct Registry {
    std::mutex lock;
    struct Entry {
        quint64 id;
        QString path;
        std::shared_ptr<WriteHook> hook;
    };
    std::vector<Entry> hooks;
    quint64 nextId = 1;
    std::atomic<quint64> generation{1};

    static Registry &instance() {
        static Registry r;
        return r;
    }
};

class Registration final : public WriteHookRegistration {
public:
    explicit Registration(quint64 id) : m_id(id) {}
    ~Registration() override {
        Registry &r = Registry::instance();
        std::lock_guard guard(r.lock);
        std::erase_if(r.hooks, [&](const Registry::Entry &e) { return e.id == m_id; });
        r.generation.fetch_add(1, std::memory_order_acq_rel);
    }

private:
    quint64 m_id;
};

}  // namespace

quint64 writeHookGeneration() { return Registry::instance().generation.load(std::memory_order_acquire); }

// Paths match by exact string. The copies share ownership, so a hook outlives its registration
// while a caller still holds it.
std::vector<std::shared_ptr<WriteHook>> writeHooksOf(const QString &path) {
    Registry &r = Registry::instance();
    std::lock_guard guard(r.lock);
    std::vector<std::shared_ptr<WriteHook>> out;
    for (const Registry::Entry &e : r.hooks)
        if (e.path == path) out.push_back(e.hook);
    return out;
}

std::unique_ptr<WriteHookRegistration> registerWriteHook(const QString &path, std::shared_ptr<WriteHook> hook) {
    Registry &r = Registry::instance();
    std::lock_guard guard(r.lock);
    // Ids are not reused, so one hook registered twice has two entries, each ended by its own
    // handle.
    const quint64 id = r.nextId++;
    r.hooks.push_back({id, path, std::move(hook)});
    r.generation.fetch_add(1, std::memory_order_acq_rel);
    return std::make_unique<Registration>(id);
}

}  // namespace pellix::store
