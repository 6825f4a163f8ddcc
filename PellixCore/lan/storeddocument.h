#pragma once

#include "platform/defaults.h"
#include "text/json.h"

#include <optional>

namespace pellix::lan {

// A setting that holds one JSON object with a "version". Nothing when the setting is unset,
// and nothing with a warning naming `what` when it is not an object of `version` or, given
// `list`, has no array of that name.
std::optional<text::Json> readStoredDocument(const platform::Defaults &defaults, const char *key, int version,
                                             const char *what, const char *list = nullptr);

// Stores doc as its compact text ("/" left as is).
void writeStoredDocument(platform::Defaults &defaults, const char *key, const text::Json &doc);

}  // namespace pellix::lan
