#pragma once

#include "context/generationcapabilities.h"
#include "llm/generationparams.h"

#include <QString>

#include <optional>

namespace pellix::context {

// A chat's own generation settings; anything unset is not sent, so the provider's default
// applies. Stored on the thread as compact JSON with sorted keys.
struct ChatGenerationSettings {
    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<qint64> maxTokens;
    std::optional<llm::ReasoningEffort> reasoningEffort;

    static constexpr qint64 minMaxTokens = 16;
    static constexpr qint64 maxMaxTokens = 200000;

    bool isDefault() const { return !temperature && !topP && !maxTokens && !reasoningEffort; }
    bool operator==(const ChatGenerationSettings &) const = default;

    // Nothing for default settings (so the thread's field is cleared) or when encoding fails.
    std::optional<QString> encoded() const;
    // Never fails: absent, empty or unreadable text gives the default settings.
    static ChatGenerationSettings decode(const std::optional<QString> &text);

    // Only what the capabilities accept, clamped; the settings themselves stay as stored.
    llm::GenerationParams resolved(const GenerationCapabilities &capabilities) const;
};

}  // namespace pellix::context
