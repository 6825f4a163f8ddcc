#pragma once

#include <QCoro/QCoroTask>

namespace pellix::store {

// An owner of store-bound work. quiesce() cancels everything the owner has started against
// the store and returns only once that work has ended.
class StoreQuiescable {
public:
    virtual ~StoreQuiescable() = default;
    virtual QCoro::Task<void> quiesce() = 0;
};

}  // namespace pellix::store
