#pragma once

#include "platform/defaults.h"
#include "providers/llmclientfactory.h"

#include <memory>

namespace pellix::providers {

// The makers of the adapters of this build, by kind; `defaults` holds the user's output-token
// overrides. Kinds missing here (on-device and included models) get a client saying why not.
QHash<LLMClientFactory::ClientKind, LLMClientFactory::Maker>
builtInAdapterMakers(std::shared_ptr<const platform::Defaults> defaults);

}  // namespace pellix::providers
