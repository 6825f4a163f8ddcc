#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace pellix::async {

// Holds a view model's change signals while a batch is open, so QML never observes half a
// state change; each key is emitted once, in first-notified order, when the outermost batch
// ends.
class NotifyBatcher {
public:
    void notify(int key, std::function<void()> emit);
    bool isBatching() const { return m_depth > 0; }

private:
    friend class NotifyBatch;
    void begin() { ++m_depth; }
    void end();

    int m_depth = 0;
    std::vector<std::pair<int, std::function<void()>>> m_pending;
};

class NotifyBatch {
public:
    explicit NotifyBatch(NotifyBatcher &batcher) : m_batcher(batcher) { m_batcher.begin(); }
    ~NotifyBatch() { m_batcher.end(); }
    NotifyBatch(const NotifyBatch &) = delete;
    NotifyBatch &operator=(const NotifyBatch &) = delete;

private:
    NotifyBatcher &m_batcher;
};

}  // namespace pellix::async
