#pragma once

#include "platform/defaults.h"

#include <QString>

#include <optional>

namespace pellix::providers {

// How many output tokens a request may ask for: the model family's published limit, or the
// user's override for that model (settings key "modelMaxOutputTokens", model id to count).
class ModelOutputLimits {
public:
    ModelOutputLimits() = delete;

    static constexpr auto overridesKey = "modelMaxOutputTokens";
    // For ids of no known family (local and custom servers): accepted by every current model.
    static constexpr qint64 defaultMaxTokens = 8192;
    static constexpr qint64 streamingCap = 64000;
    static constexpr qint64 nonStreamingCap = 16000;

    static qint64 supportedMaxTokens(const QString &modelId);

    static std::optional<qint64> userOverride(const platform::Defaults &defaults, const QString &modelId);
    // Nothing or a value below 1 removes the model's override.
    static void setUserOverride(platform::Defaults &defaults, std::optional<qint64> value, const QString &modelId);

    static qint64 resolvedMaxTokens(const platform::Defaults &defaults, const QString &modelId, bool streaming);
};

}  // namespace pellix::providers
