#include "includedai/includedaicopy.h"

namespace pellix::includedai {

QString IncludedAICopy::pickerName(const IncludedAIState &state) {
    if (state.availability == IncludedAIAvailability::available(IncludedAIEngine::creditsProxy) && state.usage &&
        !state.allowanceUsed())
        return pickerNameText + QStringLiteral(" (") + QString::number(state.usage->remainingPercent()) + QStringLiteral("% left)");
    if (state.allowanceUsed()) return pickerNameText + QStringLiteral(" (allowance used)");
    return pickerNameText;
}

}  // namespace pellix::includedai
