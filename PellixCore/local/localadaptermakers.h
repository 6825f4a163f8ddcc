#pragma once

#include "local/localmodeladapter.h"
#include "providers/llmclientfactory.h"

namespace pellix::local {

// The factory's on-device entries: "local" makes a new LocalModelAdapter each time, "apple"
// an AppleAdapter. The composition root adds them to the built-in adapter makers.
QHash<providers::LLMClientFactory::ClientKind, providers::LLMClientFactory::Maker>
onDeviceAdapterMakers(std::function<LocalModelEnvironment()> environment = &LocalModelEnvironment::live);

}  // namespace pellix::local
