#pragma once

#include "local/localmodeladapter.h"
#include "platform/defaults.h"
#include "providers/llmclientfactory.h"

namespace pellix::local {

// The factory's on-device entry: "local" makes a new LocalModelAdapter each time. "apple" has
// none: Apple's model exists only on another system, and the factory's refusal answers for it.
QHash<providers::LLMClientFactory::ClientKind, providers::LLMClientFactory::Maker>
onDeviceAdapterMakers(std::function<LocalModelEnvironment()> environment);

// Every maker of this build: the cloud adapters and the on-device ones. The composition root
// gives these to the one factory it builds (the request layer cannot name this area itself).
QHash<providers::LLMClientFactory::ClientKind, providers::LLMClientFactory::Maker>
allAdapterMakers(std::shared_ptr<const platform::Defaults> defaults, LocalModelEnvironment local);

}  // namespace pellix::local
