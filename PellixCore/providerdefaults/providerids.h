#pragma once

#include <QString>

namespace pellix::providers {

// The built-in provider ids more than one area names, defined once.
namespace ProviderIds {
inline const QString included = QStringLiteral("pellix_included");  // the account's included AI
inline const QString defaultProvider = QStringLiteral("openai");    // a chat's provider until one is chosen
}  // namespace ProviderIds

}  // namespace pellix::providers
