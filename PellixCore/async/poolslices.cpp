#include "async/poolslices.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace pellix::async {

namespace {

struct Slices {
    size_t count = 0;
    std::atomic<size_t> next{0};
    size_t finished = 0;  // under lock
    std::mutex lock;
    std::condition_variable allDone;
    const std::function<void(size_t)> *work = nullptr;  // valid while a claimed slice runs

    void claimAndRun() {
        for (;;) {
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            (*work)(i);
            std::lock_guard held(lock);
            if (++finished == count) allDone.notify_all();
        }
    }
};

}  // namespace

void runSlices(size_t count, const std::function<void(size_t)> &work) {
    if (count == 0) return;
    if (count == 1) {
        work(0);
        return;
    }
    auto slices = std::make_shared<Slices>();
    slices->count = count;
    slices->work = &work;
    // One helper a thread the pool may have: those queued behind busy threads join as the
    // threads come free, and one that comes after the last slice finds none and returns.
    auto *pool = QThreadPool::globalInstance();
    const size_t helpers = std::min(count - 1, size_t(std::max(1, pool->maxThreadCount())));
    for (size_t h = 0; h < helpers; ++h) pool->start([slices] { slices->claimAndRun(); });
    slices->claimAndRun();
    std::unique_lock held(slices->lock);
    slices->allDone.wait(held, [&] { return slices->finished == slices->count; });
}

}  // namespace pellix::async
