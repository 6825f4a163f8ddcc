/*
 * Maps a stored agent name to the one displayed by exact match, keeping an absent name absent.
 */
#include "store/agentnames.h"

namespace pellix::store {

QString shownAgentName(const QString &stored) {
    return stored == actionsAgentName ? QStringLiteral("Pellix Action") : stored;
}

std::optional<QString> shownAgentName(const std::optional<QString> &stored) {
    if (!stored) return std::nullopt;
    return shownAgentName(*stored);
}

}  // namespace pellix::store
