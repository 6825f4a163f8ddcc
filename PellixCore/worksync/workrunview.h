#pragma once

#include "text/syncjson.h"
#include "work/workrecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace pellix::worksync {

// What another device keeps of one step of a run it follows.
struct WorkStepView {
    std::int64_t n = 0;
    QString tool;
    QString title;
    QString status;  // as it came, also a status this version does not know
    std::int64_t at = 0;
    std::int64_t id() const { return n; }
    bool operator==(const WorkStepView &) const = default;
};

struct WorkChangeView {
    QString path;
    QString kind;
    bool undone = false;
    // Two changes with the same path, kind and flag share one id.
    QString id() const { return path + kind + (undone ? QStringLiteral("true") : QStringLiteral("false")); }
    bool operator==(const WorkChangeView &) const = default;
};

struct WorkApprovalView {
    QString id;
    std::int64_t stepN = 0;
    QString tool;
    QString title;
    QString detail;
    QString digest;
    std::int64_t requestedAt = 0;
    bool operator==(const WorkApprovalView &) const = default;
};

struct WorkRunView {
    QString id;
    QString project;
    QString goal;
    QString stateRaw;
    std::optional<work::WorkRunState> state;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    std::optional<std::int64_t> finishedAt;
    QStringList plan;
    std::vector<WorkStepView> steps;
    std::int64_t stepCount = 0;
    std::vector<WorkChangeView> changes;
    std::optional<QString> summary;
    std::optional<QString> error;
    std::optional<WorkApprovalView> approval;
    bool needsNewerVersion = false;
    bool waitingForMacToRefresh = false;
    bool isWaitingForApproval() const { return state == work::WorkRunState::waitingApproval && approval.has_value(); }
    bool operator==(const WorkRunView &) const = default;
};

struct WorkDecisionRecord {
    QString id;  // the approval it answers; the record is stored under it
    QString runId;
    std::int64_t stepN = 0;
    QString decision;  // "approve" or "deny"
    QString digest;
    std::int64_t at = 0;
    QString by;  // the deciding device's clock node id
    bool operator==(const WorkDecisionRecord &) const = default;
};

// The plaintexts of "work_run" and "work_decision" records. Pure; any thread.
namespace WorkSyncCodec {
inline const QString runType = QStringLiteral("work_run");
inline const QString decisionType = QStringLiteral("work_decision");
inline constexpr int schemaVersion = 1;
inline constexpr qsizetype maxRunBytes = 65'536;
inline constexpr qsizetype maxDecisionBytes = 1'024;
// This computer's tag in the run's "origin"; nothing reads it.
inline const QString origin = QStringLiteral("linux");

QByteArray encodeRun(const work::WorkRun &run);
std::optional<WorkRunView> decodeRun(const QByteArray &data, const std::optional<QString> &recordId = std::nullopt);
QByteArray encodeDecision(const WorkDecisionRecord &decision);
std::optional<WorkDecisionRecord> decodeDecision(const QByteArray &data, const QString &recordId);

// The file form of a view (no "origin", fields as they are), which decodeRun reads back.
text::SyncJSON viewFileJSON(const WorkRunView &view);
// The attempt (1 to 9) whose bytes encodeRun returned; for tests and the bench.
int encodeAttempt(const work::WorkRun &run);
}  // namespace WorkSyncCodec

}  // namespace pellix::worksync
