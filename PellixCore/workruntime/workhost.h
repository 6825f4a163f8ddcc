#pragma once

#include <memory>

namespace pellix::workruntime {

class WorkRuntime;

// Holds the process's Work runtime for the screens and refreshes it when the application
// becomes active. This build has no channel to other devices, so no sync cycle is ever due.
class WorkHost {
public:
    const std::shared_ptr<WorkRuntime> &runtime() const { return m_runtime; }
    // Replaces any earlier runtime; builds nothing else.
    void install(std::shared_ptr<WorkRuntime> runtime) { m_runtime = std::move(runtime); }
    void appBecameActive();
    void reset() { m_runtime.reset(); }

private:
    std::shared_ptr<WorkRuntime> m_runtime;
};

}  // namespace pellix::workruntime
