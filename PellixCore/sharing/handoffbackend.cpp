/*
 * Converts model sources to raw values, back again, and to display titles. Raw values are part of
 * HandoffModel::key(), so changing one breaks the match with stored settings; titles aren't part
 * of it.
 */
#include "sharing/handoffbackend.h"

namespace pellix::sharing {

QString rawValue(HandoffModelSource source) {
    switch (source) {
    case HandoffModelSource::ollama: return QStringLiteral("ollama");
    case HandoffModelSource::lmStudio: return QStringLiteral("lmStudio");
    case HandoffModelSource::inApp: return QStringLiteral("inApp");
    }
    return {};
}

// Compares through rawValue(), so both directions stay in step. Case matters: "lmstudio" gives
// nullopt.
std::optional<HandoffModelSource> handoffModelSourceFrom(const QString &raw) {
    for (auto source : {HandoffModelSource::ollama, HandoffModelSource::lmStudio, HandoffModelSource::inApp})
        if (rawValue(source) == raw) return source;
    return std::nullopt;
}

QString title(HandoffModelSource source) {
    switch (source) {
    case HandoffModelSource::ollama: return QStringLiteral("Ollama");
    case HandoffModelSource::lmStudio: return QStringLiteral("LM Studio");
    case HandoffModelSource::inApp: return QStringLiteral("Pellix (downloaded models)");
    }
    return {};
}

}  // namespace pellix::sharing
