#pragma once

#include "platform/defaults.h"

namespace pellix::providers {

// The user's prompt-caching switch; on until it is first written.
class PromptCachePreference {
public:
    PromptCachePreference() = delete;

    static constexpr auto key = "anthropicPromptCaching";

    static bool isEnabled(const platform::Defaults &defaults);
    static void setEnabled(platform::Defaults &defaults, bool enabled);
};

}  // namespace pellix::providers
