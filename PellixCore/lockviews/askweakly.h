#pragma once

#include "lock/applockcontroller.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <utility>

namespace pellix::lockviews {

// Starts one of the controller's requests and awaits it without holding the controller: when the
// root ends while the prompt still asks, the controller goes with the root and stops its prompt.
// None when the controller is already gone.
template <class T, class Start>
QCoro::Task<std::optional<T>> askWeakly(std::weak_ptr<lock::AppLockController> weak, Start start) {
    std::optional<QCoro::Task<T>> asking;
    if (auto controller = weak.lock()) asking.emplace(start(*controller));
    if (!asking) co_return std::nullopt;
    T result = co_await std::move(*asking);
    co_return result;
}

}  // namespace pellix::lockviews
