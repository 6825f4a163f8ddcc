#pragma once

#include "store/chatmessage.h"
#include "store/chatthread.h"

#include <QList>

#include <memory>
#include <optional>

namespace pellix::budget {

// The assistant replies of a list of threads, gathered once and kept until reset(), so the
// usage dashboard does not walk every thread on each redraw. UI thread only.
class UsageMessagesMemo {
public:
    using Messages = QList<std::shared_ptr<store::ChatMessage>>;

    UsageMessagesMemo() = default;

    // The remembered list when there is one; the threads are then not looked at.
    Messages assistantMessages(const QList<std::shared_ptr<store::ChatThread>> &threads);
    // The owner calls this whenever the threads or their messages change.
    void reset() { m_cached.reset(); }
    int computations() const { return m_computations; }

private:
    std::optional<Messages> m_cached;
    int m_computations = 0;
};

}  // namespace pellix::budget
