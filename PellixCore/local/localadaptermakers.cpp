#include "local/localadaptermakers.h"

#include "local/appleadapter.h"

namespace pellix::local {

QHash<providers::LLMClientFactory::ClientKind, providers::LLMClientFactory::Maker>
onDeviceAdapterMakers(std::function<LocalModelEnvironment()> environment) {
    using Kind = providers::LLMClientFactory::ClientKind;
    QHash<Kind, providers::LLMClientFactory::Maker> makers;
    makers.insert(Kind::local, [environment](const QString &, const QString &, const adapters::AdapterEnvironment &) {
        return std::make_shared<LocalModelAdapter>(environment());
    });
    makers.insert(Kind::apple, [](const QString &, const QString &, const adapters::AdapterEnvironment &) {
        return std::make_shared<AppleAdapter>();
    });
    return makers;
}

}  // namespace pellix::local
