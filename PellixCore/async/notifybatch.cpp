#include "async/notifybatch.h"

#include <algorithm>

namespace pellix::async {

void NotifyBatcher::notify(int key, std::function<void()> emit) {
    if (m_depth == 0) {
        emit();
        return;
    }
    const bool queued = std::any_of(m_pending.begin(), m_pending.end(),
                                    [key](const auto &p) { return p.first == key; });
    if (!queued) m_pending.emplace_back(key, std::move(emit));
}

void NotifyBatcher::end() {
    if (--m_depth > 0) return;
    auto pending = std::exchange(m_pending, {});
    for (auto &[key, emit] : pending) emit();
}

}  // namespace pellix::async
