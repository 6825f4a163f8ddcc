#pragma once

#include <QString>

#include <optional>

namespace pellix::store {
class ModelContext;
}

namespace pellix::agents {

// The address a custom provider is reached at (its turned-off address while it is off), or
// nothing for a provider that is not a custom one.
std::optional<QString> customBaseURL(store::ModelContext &context, const QString &providerId);

}  // namespace pellix::agents
