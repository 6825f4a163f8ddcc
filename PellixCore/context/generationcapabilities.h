#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace pellix::context {

// What a provider and model accept of the four generation settings.
struct GenerationCapabilities {
    using Range = std::pair<double, double>;  // closed: lower, upper

    std::optional<Range> temperatureRange;  // none: temperature is not accepted
    bool topP = false;                      // always within 0...1
    bool maxTokens = false;
    bool reasoningEffort = false;
    bool temperatureAndTopPExclusive = false;

    static GenerationCapabilities none() { return {}; }

    bool isAny() const { return temperatureRange.has_value() || topP || maxTokens || reasoningEffort; }
    bool operator==(const GenerationCapabilities &) const = default;

    static GenerationCapabilities forProvider(const std::optional<QString> &providerId,
                                              const std::optional<QString> &model, bool isCustomEndpoint);

    // Family tests on the last "/" piece of the lower-cased model id.
    static bool isOpenAIReasoningModel(const QString &model);
    static bool isClaudeEffortModel(const QString &model);
};

}  // namespace pellix::context
