#include "local/localadaptermakers.h"

#include "local/appleadapter.h"
#include "platform/keychainmanager.h"
#include "providers/adaptermakers.h"

namespace pellix::local {

using Kind = providers::LLMClientFactory::ClientKind;

QHash<Kind, providers::LLMClientFactory::Maker> onDeviceAdapterMakers(std::function<LocalModelEnvironment()> environment) {
    QHash<Kind, providers::LLMClientFactory::Maker> makers;
    makers.insert(Kind::local, [environment](const QString &, const QString &, const adapters::AdapterEnvironment &) {
        return std::make_shared<LocalModelAdapter>(environment());
    });
    makers.insert(Kind::apple, [](const QString &, const QString &, const adapters::AdapterEnvironment &) {
        return std::make_shared<AppleAdapter>();
    });
    return makers;
}

QHash<Kind, providers::LLMClientFactory::Maker> allAdapterMakers(std::shared_ptr<const platform::Defaults> defaults) {
    auto makers = providers::builtInAdapterMakers(std::move(defaults));
    makers.insert(onDeviceAdapterMakers());
    return makers;
}

void installSharedClientFactory(std::shared_ptr<const platform::Defaults> defaults) {
    providers::LLMClientFactory::Context context;
    context.endpoints = providers::ProviderEndpoints::fromDefaults(*defaults);
    context.keyLookup = [](const QString &account) { return platform::KeychainManager::shared()->getKey(account); };
    context.makers = allAdapterMakers(defaults);
    providers::LLMClientFactory::installShared(std::make_shared<providers::LLMClientFactory>(std::move(context)));
}

}  // namespace pellix::local
