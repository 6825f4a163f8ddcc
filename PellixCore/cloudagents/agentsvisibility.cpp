/*
 * Two process-wide booleans behind one mutex decide whether the agents are shown. Both start false
 * and both must be true, so nothing shows until each setter has been called with true.
 */
#include "cloudagents/agentsvisibility.h"

#include <mutex>

namespace pellix::cloudagents {

namespace {
struct Flag {
    std::mutex lock;
    bool shown = false;
    bool buildEnabled = false;
};
Flag &flag() {
    static Flag f;
    return f;
}
}  // namespace

bool AgentsVisibility::isVisible() {
    std::lock_guard guard(flag().lock);
    return flag().shown && flag().buildEnabled;
}

void AgentsVisibility::setShown(bool shown) {
    std::lock_guard guard(flag().lock);
    flag().shown = shown;
}

void AgentsVisibility::setBuildEnabled(bool enabled) {
    std::lock_guard guard(flag().lock);
    flag().buildEnabled = enabled;
}

// Leaves buildEnabled alone, so setShown(true) is enough to show the agents again.
void AgentsVisibility::reset() {
    std::lock_guard guard(flag().lock);
    flag().shown = false;
}

}  // namespace pellix::cloudagents
