#pragma once

#include <functional>

namespace pellix::js {

// One background thread that runs small work items when they fall due (the in-process
// sandbox's watchdog).
class JSDelayedQueue {
public:
    virtual ~JSDelayedQueue() = default;
    virtual void after(double seconds, std::function<void()> work) = 0;
};

JSDelayedQueue &jsDelayedQueue();

}  // namespace pellix::js
