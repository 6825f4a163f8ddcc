#pragma once

#include <QString>

namespace pellix::store {

// The standard chat model of each provider; other ids get OpenAI's.
namespace ModelDefaults {
QString standard(const QString &providerId);
}

}  // namespace pellix::store
