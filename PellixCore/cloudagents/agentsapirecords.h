/*
 * Plain value types for the agents endpoints, with the enums they use and the conversions between
 * those enums and their wire text. Readers in agentsapirecords.cpp fill the records, while drafts
 * and patches travel the other way into request bodies. Optional fields keep "not given" apart
 * from a real value, and the defaulted comparisons make two records equal only when all their
 * fields are.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace pellix::cloudagents {

// The enumerators of these enums are also indexes into the name tables in agentsapirecords.cpp, so
// a new one needs its name added there at the same position.
enum class AgentScheduleKind { daily, weekly };
// Must start at Monday and run in order: agentschedules.cpp casts QDate's day number minus one, so
// Sunday, 7, becomes 6, sun.
enum class AgentWeekday { mon, tue, wed, thu, fri, sat, sun };
enum class AgentTool { webSearch, fetchURL };
// unknown stands for a status text this code does not recognise.
enum class AgentRunStatus { running, ok, error, lost, skippedAllowance, skippedNoDevice, unknown };
enum class AgentInboxStatus { pending, approved, denied, expired, unknown };

// Wire strings; fromRawValue answers nothing for any other text, fromWire falls back to unknown.
QString rawValue(AgentScheduleKind v);
QString rawValue(AgentWeekday v);
QString rawValue(AgentTool v);
QString rawValue(AgentRunStatus v);
QString rawValue(AgentInboxStatus v);
// The match is exact and case-sensitive.
std::optional<AgentScheduleKind> agentScheduleKindFromRawValue(const QString &s);
std::optional<AgentWeekday> agentWeekdayFromRawValue(const QString &s);
std::optional<AgentTool> agentToolFromRawValue(const QString &s);
std::optional<AgentRunStatus> agentRunStatusFromRawValue(const QString &s);
std::optional<AgentInboxStatus> agentInboxStatusFromRawValue(const QString &s);
AgentRunStatus agentRunStatusFromWire(const std::optional<QString> &s);
AgentInboxStatus agentInboxStatusFromWire(const std::optional<QString> &s);
const QList<AgentWeekday> &allAgentWeekdays();
const QList<AgentTool> &allAgentTools();

struct AgentSchedule {
    AgentScheduleKind kind = AgentScheduleKind::daily;
    // Local wall-clock time in the schedule's zone, as two digits, a colon and two digits:
    // parseTime takes "09:05" as 9 and 5 but refuses "9:05".
    QString time;
    // Needed by a weekly schedule, which matches no day without it; ignored when computing the
    // days of a daily one.
    std::optional<AgentWeekday> weekday;
    QString timezone;
    bool operator==(const AgentSchedule &) const = default;
};

struct AgentJob {
    QString id;
    QString name;
    QString prompt;
    AgentSchedule schedule;
    QList<AgentTool> allowedTools;
    bool enabled = true;
    std::optional<QDateTime> nextRunAt;
    std::optional<QDateTime> lastRunAt;
    // Empty when the reply gave no status, which differs from unknown, a status that was given but
    // not recognised.
    std::optional<AgentRunStatus> lastStatus;
    // The decoder fills these two with the 1970 epoch when the reply has no date.
    QDateTime createdAt;
    QDateTime updatedAt;
    bool operator==(const AgentJob &) const = default;
};

struct AgentRun {
    QString id;
    QString jobId;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    AgentRunStatus status = AgentRunStatus::unknown;
    std::optional<QString> errorCode;
    std::optional<QString> resultRecordId;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    bool operator==(const AgentRun &) const = default;
};

struct AgentRunPage {
    QList<AgentRun> items;
    std::optional<QString> nextCursor;
    bool operator==(const AgentRunPage &) const = default;
};

struct AgentInboxItem {
    QString id;
    QString jobId;
    QString runId;
    AgentInboxStatus status = AgentInboxStatus::unknown;
    QString sealed;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> decidedAt;
    bool operator==(const AgentInboxItem &) const = default;
};

struct AgentInboxPage {
    QList<AgentInboxItem> items;
    // Empty when the reply named no further cursor.
    std::optional<QString> nextCursor;
    bool operator==(const AgentInboxPage &) const = default;
};

struct AgentDeviceInfo {
    QString deviceId;
    QString platform;
    QString publicKey;
    bool hasPush = false;
    std::optional<QDateTime> createdAt;
    bool operator==(const AgentDeviceInfo &) const = default;
};

struct AgentResultRecord {
    QString id;
    QString type;
    QString keyId;
    bool deleted = false;
    std::optional<QString> ciphertext;
    bool operator==(const AgentResultRecord &) const = default;
};

struct AgentJobDraft {
    QString name;
    QString prompt;
    AgentSchedule schedule;
    QList<AgentTool> allowedTools;
    bool enabled = true;
    bool operator==(const AgentJobDraft &) const = default;
};

// An empty field means leave that part out of the request, so a default-constructed patch asks for
// no change.
struct AgentJobPatch {
    std::optional<QString> name;
    std::optional<QString> prompt;
    std::optional<AgentSchedule> schedule;
    // An empty optional omits the tools; an optional holding an empty list sends an empty array.
    std::optional<QList<AgentTool>> allowedTools;
    std::optional<bool> enabled;
    bool operator==(const AgentJobPatch &) const = default;
};

}  // namespace pellix::cloudagents
