#pragma once

#include "cloudagents/agentsservice.h"

#include <QObject>

#include <mutex>
#include <optional>

namespace pellix::cloudagents {

// The one desktop notification of the cloud agents, over org.freedesktop.Notifications: each
// replaces the one before, clear() closes it. Only the two fixed texts, never a job or result.
class AgentsLocalNotifier final : public AgentsNotifying {
public:
    static constexpr const char *identifier = "pellix.agents.new";

    QCoro::Task<void> somethingNew() override;
    // Whether a notification server is on the session bus.
    bool requestAuthorizationIfNeeded() override { return serverPresent(); }
    static bool serverPresent();
    void clear() override;

private:
    std::mutex m_lock;
    uint m_shown = 0;  // the server's id of the notification on screen, 0 for none
};

}  // namespace pellix::cloudagents
