#include "store/ownedwork.h"

#include "async/executor.h"

#include <QHash>

#include <algorithm>

namespace pellix::store {

size_t WorkSubjectHash::operator()(const WorkSubject &s) const noexcept {
    size_t seed = qHash(int(s.kind));
    return size_t(qHashMulti(seed, s.id));
}

void OwnedWork::prune() {
    Q_ASSERT_X(async::isMainThread(), "OwnedWork", "used only on the main thread");
    std::erase_if(m_entries, [](const Entry &e) { return e.owner.expired(); });
}

void OwnedWork::registerOwner(const std::shared_ptr<StoreQuiescable> &owner, const WorkSubjects &subjects) {
    if (!owner) return;
    const void *identity = owner.get();
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry &e) { return e.identity == identity; });
    if (it == m_entries.end()) {
        m_entries.push_back(Entry{identity, owner, {}});
        it = std::prev(m_entries.end());
    } else {
        // A new object at the address of one that died must not inherit its subjects.
        std::weak_ptr<StoreQuiescable> fresh = owner;
        bool sameOwner = !it->owner.owner_before(fresh) && !fresh.owner_before(it->owner) && !it->owner.expired();
        if (!sameOwner) it->subjects.clear();
        it->owner = owner;
    }
    it->subjects.insert(subjects.begin(), subjects.end());
    prune();
}

void OwnedWork::unregisterOwner(const StoreQuiescable *owner) {
    std::erase_if(m_entries, [&](const Entry &e) { return e.identity == owner; });
}

std::vector<std::shared_ptr<StoreQuiescable>> OwnedWork::owners(const WorkSubjects &subjects) {
    prune();
    std::vector<std::shared_ptr<StoreQuiescable>> out;
    for (const auto &e : m_entries) {
        auto owner = e.owner.lock();
        if (!owner) continue;
        bool shares = std::any_of(subjects.begin(), subjects.end(), [&](const WorkSubject &s) { return e.subjects.contains(s); });
        if (shares) out.push_back(std::move(owner));
    }
    return out;
}

QCoro::Task<void> OwnedWork::quiesceInTurn(std::vector<std::shared_ptr<StoreQuiescable>> owners) {
    // Strictly one after another: an owner's quiesce ends before the next one starts.
    for (auto &owner : owners) {
        QCoro::Task<void> done = owner->quiesce();
        co_await std::move(done);
    }
}

QCoro::Task<void> OwnedWork::cancelAndQuiesce(WorkSubjects subjects, const StoreQuiescable *except) {
    auto list = owners(subjects);
    std::erase_if(list, [&](const auto &o) { return o.get() == except; });
    QCoro::Task<void> done = quiesceInTurn(std::move(list));
    co_await std::move(done);
}

QCoro::Task<void> OwnedWork::quiesceEverything(const StoreQuiescable *except) {
    prune();
    std::vector<std::shared_ptr<StoreQuiescable>> list;
    for (const auto &e : m_entries)
        if (auto owner = e.owner.lock(); owner && owner.get() != except) list.push_back(std::move(owner));
    QCoro::Task<void> done = quiesceInTurn(std::move(list));
    co_await std::move(done);
}

}  // namespace pellix::store
