#pragma once

#include "store/storequiescable.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

namespace pellix::store {

// Something deletable that background work is busy with.
struct WorkSubject {
    enum class Kind { thread, agent, run };
    Kind kind = Kind::thread;
    QString id;

    static WorkSubject thread(const QString &id) { return {Kind::thread, id}; }
    static WorkSubject agent(const QString &id) { return {Kind::agent, id}; }
    static WorkSubject run(const QString &id) { return {Kind::run, id}; }

    bool operator==(const WorkSubject &) const = default;
};

struct WorkSubjectHash {
    size_t operator()(const WorkSubject &s) const noexcept;
};

using WorkSubjects = std::unordered_set<WorkSubject, WorkSubjectHash>;

// The registry of owners of store-bound work and what each works on. Main thread only; it
// never keeps an owner alive. The composition root owns the one that owners and deletions share.
class OwnedWork {
public:
    OwnedWork() = default;
    OwnedWork(const OwnedWork &) = delete;
    OwnedWork &operator=(const OwnedWork &) = delete;

    // Adds subjects to the owner's entry; subjects registered earlier stay.
    void registerOwner(const std::shared_ptr<StoreQuiescable> &owner, const WorkSubjects &subjects);
    void unregisterOwner(const StoreQuiescable *owner);

    // Live owners working on at least one of subjects, in registration order.
    std::vector<std::shared_ptr<StoreQuiescable>> owners(const WorkSubjects &subjects);

    // Quiesces the owners of subjects one after another. `except` (the owner whose own task
    // asks) is left running, so a task deleting its own subject does not wait for itself.
    QCoro::Task<void> cancelAndQuiesce(WorkSubjects subjects, const StoreQuiescable *except = nullptr);
    QCoro::Task<void> quiesceEverything(const StoreQuiescable *except = nullptr);

    size_t entryCount() const { return m_entries.size(); }

private:
    struct Entry {
        const void *identity = nullptr;
        std::weak_ptr<StoreQuiescable> owner;
        WorkSubjects subjects;
    };
    void prune();
    static QCoro::Task<void> quiesceInTurn(std::vector<std::shared_ptr<StoreQuiescable>> owners);

    std::vector<Entry> m_entries;  // kept in registration order
};

}  // namespace pellix::store
