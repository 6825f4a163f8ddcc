#pragma once

#include "async/poolwork.h"

#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pellix::neural {

// The one thread every network runs on, in the order asked: two networks never compete for the
// cores, and libtorch's own pool is sized once, on that thread (by default all cores but one, at
// most TorchThreads::ceiling).
class SerialNetworkThread {
public:
    // threads 0: TorchThreads::forThisMachine().
    explicit SerialNetworkThread(int threads = 0);
    ~SerialNetworkThread();

    // Runs work on the thread; its value, or its exception rethrown on the caller's thread.
    template <class T>
    QCoro::Task<T> run(std::function<T()> work) {
        std::function<Outcome<T>()> wrapped = [this, work = std::move(work)]() -> Outcome<T> {
            prepareThread();
            Outcome<T> out;
            try {
                out.value.emplace(work());
            } catch (...) {
                out.error = std::current_exception();
            }
            return out;
        };
        auto running = async::onPool<Outcome<T>>(*m_pool, std::move(wrapped));
        Outcome<T> out = co_await std::move(running);
        if (out.error) std::rethrow_exception(out.error);
        co_return std::move(*out.value);
    }

    int threads() const { return m_threads; }

private:
    template <class T>
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    void prepareThread();

    int m_threads;
    std::unique_ptr<QThreadPool> m_pool;
};

}  // namespace pellix::neural
