#pragma once

#include "cloudagents/agentjobvalidation.h"
#include "cloudagents/agentsapirecords.h"

#include <QDateTime>
#include <QTimeZone>

#include <optional>

namespace pellix::cloudagentviews {

// An instant as the agents screens show it: the abbreviated date and the short time, in the
// current locale, in the given zone or the device's.
QString agentsDateText(const QDateTime &at, const std::optional<QTimeZone> &zone = std::nullopt);
QString agentsTimeText(const QDateTime &at, const std::optional<QTimeZone> &zone = std::nullopt);
// The abbreviated date alone.
QString agentsDayText(const QDateTime &at, const std::optional<QTimeZone> &zone = std::nullopt);
// "Every day at …" or "Every Monday at …"; a weekly schedule without a day reads as daily.
QString agentsScheduleText(const cloudagents::AgentSchedule &schedule);

}  // namespace pellix::cloudagentviews
