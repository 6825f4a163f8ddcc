/*
 * Builds the tables from which the client factory makes adapters, adding the on-device kind to the
 * built-in ones.
 */
#include "local/localadaptermakers.h"

#include "providers/adaptermakers.h"

namespace pellix::local {

using Kind = providers::LLMClientFactory::ClientKind;

// The environment function is called for each adapter made, not when the table is built.
QHash<Kind, providers::LLMClientFactory::Maker> onDeviceAdapterMakers(std::function<LocalModelEnvironment()> environment) {
    QHash<Kind, providers::LLMClientFactory::Maker> makers;
    makers.insert(Kind::local, [environment](const QString &, const QString &, const adapters::AdapterEnvironment &) {
        return std::make_shared<LocalModelAdapter>(environment());
    });
    return makers;
}

QHash<Kind, providers::LLMClientFactory::Maker> allAdapterMakers(std::shared_ptr<const platform::Defaults> defaults,
                                                                 LocalModelEnvironment local) {
    auto makers = providers::builtInAdapterMakers(std::move(defaults));
    // Inserting a hash overwrites equal keys, so an on-device maker would win over a built-in one.
    makers.insert(onDeviceAdapterMakers([local = std::move(local)] { return local; }));
    return makers;
}

}  // namespace pellix::local
