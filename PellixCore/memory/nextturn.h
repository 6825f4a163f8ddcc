#pragma once

#include "async/executor.h"

#include <coroutine>

namespace pellix::memory {

// co_await NextTurn{}: resumes on a later turn of this thread's loop, so other work runs
// between the pages of a long read or deletion.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { async::detail::Suspension::capture(h).resumeLater(); }
    void await_resume() const noexcept {}
};

}  // namespace pellix::memory
