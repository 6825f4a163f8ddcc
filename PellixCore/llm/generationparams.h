#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace pellix::llm {

enum class ReasoningEffort { low, medium, high };

QString rawValue(ReasoningEffort effort);
// The raw value with its first letter capitalised ("Low").
QString label(ReasoningEffort effort);
// Exact, case-sensitive match of "low", "medium", "high".
std::optional<ReasoningEffort> reasoningEffortFromRaw(const QString &raw);
QList<ReasoningEffort> allReasoningEfforts();

// The generation settings one request carries; unset fields leave the provider's default.
struct GenerationParams {
    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<qint64> maxTokens;
    std::optional<ReasoningEffort> reasoningEffort;

    bool isEmpty() const { return !temperature && !topP && !maxTokens && !reasoningEffort; }
    bool operator==(const GenerationParams &) const = default;
};

}  // namespace pellix::llm
