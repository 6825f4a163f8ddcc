#pragma once

#include <QString>

#include <optional>

namespace pellix::store {

// The agent name the actions (launcher, desktop search, command line) write on the memories and
// messages they make. Stored as other devices and older backups have it.
inline const QString actionsAgentName = QStringLiteral("Siri Shortcut");

// The name an agent is shown by: the actions' stored name reads as "Pellix Action" on this
// desktop, every other name as it is.
QString shownAgentName(const QString &stored);
std::optional<QString> shownAgentName(const std::optional<QString> &stored);

}  // namespace pellix::store
