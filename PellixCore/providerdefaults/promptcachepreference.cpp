#include "providerdefaults/promptcachepreference.h"

namespace pellix::providers {

bool PromptCachePreference::isEnabled(const platform::Defaults &defaults) {
    return defaults.boolValue(QLatin1String(key), true);
}

void PromptCachePreference::setEnabled(platform::Defaults &defaults, bool enabled) {
    defaults.setValue(QLatin1String(key), enabled);
}

}  // namespace pellix::providers
