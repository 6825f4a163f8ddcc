/*
 * Scans the stored custom providers for the id and returns its sendable address; a failed fetch
 * looks the same as no match.
 */
#include "agents/providerroute.h"

#include "store/customprovider.h"
#include "store/modelcontext.h"

namespace pellix::agents {

std::optional<QString> customBaseURL(store::ModelContext &context, const QString &providerId) {
    if (auto rows = context.fetch(store::FetchDescriptor<store::CustomProvider>()))
        for (const auto &p : *rows)
            if (p->id() == providerId) return p->sendableBaseURL();
    return std::nullopt;
}

}  // namespace pellix::agents
