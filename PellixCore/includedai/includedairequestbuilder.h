#pragma once

#include "includedai/aiwire.h"
#include "llm/llmtypes.h"

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace pellix::includedai {

// A kind of loss the trimming caused, told to the person ahead of the reply.
enum class IncludedAIRequestNote { olderMessagesLeftOut, messageShortened, imagesNotSent };

namespace IncludedAIRequestNotes {
QString rawValue(IncludedAIRequestNote note);
std::optional<IncludedAIRequestNote> fromRawValue(const QString &text);
const QList<IncludedAIRequestNote> &allCases();
}  // namespace IncludedAIRequestNotes

using IncludedAIRequestNoteSet = std::set<IncludedAIRequestNote>;

struct IncludedAIBuiltRequest {
    AIChatRequest request;
    IncludedAIRequestNoteSet notes;
    bool operator==(const IncludedAIBuiltRequest &) const = default;
};

// The same conversion without size bounds, for an on-device engine that takes the system text
// apart from the messages.
struct IncludedAIDeviceRequest {
    std::optional<QString> system;
    std::vector<AIChatMessage> messages;
    IncludedAIRequestNoteSet notes;
    std::optional<double> temperature;
    std::optional<qint64> maxTokens;
    bool operator==(const IncludedAIDeviceRequest &) const = default;
};

// Turns the chat engine's request into the provider's text-only request within its limits.
// Characters are grapheme clusters; a cut never splits one.
namespace IncludedAIRequestBuilder {
inline constexpr qsizetype maxSystemChars = 16000;

IncludedAIBuiltRequest build(const llm::LLMRequest &request, const AILimits &limits);
IncludedAIDeviceRequest buildForDevice(const llm::LLMRequest &request);
// "*<text>*" per note in the fixed order, joined by "\n", then "\n\n"; nothing for no notes.
std::optional<QString> noteLine(const IncludedAIRequestNoteSet &notes,
                                const std::function<QString(IncludedAIRequestNote)> &text);
QString noteText(IncludedAIRequestNote note);
}  // namespace IncludedAIRequestBuilder

}  // namespace pellix::includedai
