#pragma once

#include "includedai/includedaistate.h"

#include <QString>

namespace pellix::includedai {

// The provider's texts people read, each a function of the values it is given.
namespace IncludedAICopy {
inline const QString pickerNameText = QStringLiteral("Pellix Included");
// The picker's title for the provider: its share left, or that the allowance is used.
QString pickerName(const IncludedAIState &state);
}  // namespace IncludedAICopy

}  // namespace pellix::includedai
