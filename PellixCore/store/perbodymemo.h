#pragma once

#include <optional>
#include <utility>

namespace pellix::store {

// One value kept for the length of one pass of a view's body; one thread, no lock.
template <class T>
class PerBodyMemo {
public:
    template <class F>
    const T &value(F &&compute) {
        if (!m_value) {
            ++m_computations;
            m_value.emplace(std::forward<F>(compute)());
        }
        return *m_value;
    }
    void reset() { m_value.reset(); }
    int computations() const { return m_computations; }

private:
    std::optional<T> m_value;
    int m_computations = 0;
};

}  // namespace pellix::store
