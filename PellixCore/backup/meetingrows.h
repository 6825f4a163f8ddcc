#pragma once

#include "text/json.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace pellix::meetings {
struct MeetingRecord;
}

namespace pellix::backup {

// The backup row of a meeting record: every member but the summary and the knowledge names,
// which are written only when present; dates as milliseconds. Never fails.
text::Json backupRow(const meetings::MeetingRecord &record);
// A record from a meeting row, or nothing when "id" is not 1 to 100 letters, numbers, "-" or
// "_". Every other missing or mistyped member takes its default.
std::optional<meetings::MeetingRecord> meetingFromBackupRow(const text::Json &row);
// The "speakerNames" member: each entry as its decimal key text and the name.
std::vector<std::pair<QString, QString>> backupSpeakerNames(const meetings::MeetingRecord &record);
// A number of milliseconds (finite, magnitude at most 8.64e15) or an ISO 8601 text; nothing
// otherwise (an out-of-range number does not fall back to text).
std::optional<QDateTime> backupDate(const text::Json &value);

}  // namespace pellix::backup
