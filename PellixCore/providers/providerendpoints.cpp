#include "providers/providerendpoints.h"

namespace pellix::providers {

namespace {
void readInto(const platform::Defaults &defaults, const QString &key, QString &field) {
    const QString value = defaults.value(key).toString().trimmed();
    if (!value.isEmpty()) field = value;
}
}  // namespace

ProviderEndpoints ProviderEndpoints::fromDefaults(const platform::Defaults &defaults) {
    ProviderEndpoints e;
    readInto(defaults, openAIKey, e.openAI);
    readInto(defaults, anthropicKey, e.anthropic);
    readInto(defaults, geminiKey, e.gemini);
    readInto(defaults, openRouterKey, e.openRouter);
    readInto(defaults, ollamaKey, e.ollama);
    readInto(defaults, priceListKey, e.priceList);
    return e;
}

}  // namespace pellix::providers
