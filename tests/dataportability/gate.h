#pragma once

#include "Pellix_Mac/dataportability/dataportabilityservices.h"
#include "async/asyncevent.h"

#include <QCoro/QCoroTask>

#include <stop_token>

namespace pellix::test {

// One scripted call: holds its progress sink and answers once released or stopped.
struct Gate {
    async::AsyncEvent released;
    dataportability::ProgressSink progress;
    int calls = 0;
    bool stopped = false;

    QCoro::Task<bool> wait(std::stop_token stop) {
        ++calls;
        std::stop_callback onStop(stop, [this] { released.set(); });
        co_await released.wait();
        stopped = stop.stop_requested();
        co_return !stopped;
    }
    void release() { released.set(); }
    void rearm() { released = async::AsyncEvent(); }
};

}  // namespace pellix::test
