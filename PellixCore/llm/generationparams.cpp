#include "llm/generationparams.h"

namespace pellix::llm {

QString rawValue(ReasoningEffort effort) {
    switch (effort) {
    case ReasoningEffort::low: return QStringLiteral("low");
    case ReasoningEffort::medium: return QStringLiteral("medium");
    case ReasoningEffort::high: return QStringLiteral("high");
    }
    return {};
}

QString label(ReasoningEffort effort) {
    QString raw = rawValue(effort);
    if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
    return raw;
}

std::optional<ReasoningEffort> reasoningEffortFromRaw(const QString &raw) {
    for (auto e : allReasoningEfforts())
        if (rawValue(e) == raw) return e;
    return std::nullopt;
}

QList<ReasoningEffort> allReasoningEfforts() {
    return {ReasoningEffort::low, ReasoningEffort::medium, ReasoningEffort::high};
}

}  // namespace pellix::llm
