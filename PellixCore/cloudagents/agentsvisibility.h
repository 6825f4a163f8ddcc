#pragma once

namespace pellix::cloudagents {

// Whether the cloud agents are shown, for screens outside the feature (the settings sections,
// the help guide) that must not wait for the service. Any thread.
class AgentsVisibility {
public:
    static bool isVisible();
    static void setShown(bool shown);
    // The host tells it once whether this build has the account tier at all.
    static void setBuildEnabled(bool enabled);
    static void reset();
};

}  // namespace pellix::cloudagents
