#pragma once

#include "llm/llmtypes.h"

#include <optional>

namespace pellix::adapters {

// The token counts a reply reported so far. Providers report running totals (on every chunk,
// or once near the end), so a new report replaces the last one and is never added to it.
struct StreamCounts {
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> totalTokens;
    bool operator==(const StreamCounts &) const = default;
    bool any() const { return promptTokens || completionTokens || totalTokens; }
    // Sets the event's counts to these.
    void writeTo(llm::LLMEvent &event) const {
        event.extra().promptTokens = promptTokens;
        event.extra().completionTokens = completionTokens;
        event.extra().totalTokens = totalTokens;
    }
    // A chunk's counts, kept when they differ from these: then the event that passes them on at
    // once, so an answer stopped or cut before its end still says what it used.
    std::optional<llm::LLMEvent> take(const std::optional<StreamCounts> &reported) {
        if (!reported || *reported == *this) return std::nullopt;
        *this = *reported;
        llm::LLMEvent counted;
        writeTo(counted);
        return counted;
    }
};

}  // namespace pellix::adapters
