/*
 * Plain value types for a project with its folders and for a run with its steps, changes and
 * approvals, plus the string and JSON forms they are stored in. A run holds its steps, changes and
 * approvals by value, so a copy is a full snapshot and the default comparison goes through every
 * nested field. Records refer to each other by number or id: a change and an approval carry a step
 * number in stepN, a step may carry a change id, and the types themselves do not check that the
 * target exists.
 */
#pragma once

#include "text/json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

namespace pellix::work {

enum class WorkRunState { planning, planReady, running, waitingApproval, paused, completed, failed, stopped, interrupted };
enum class WorkStepStatus { pending, running, done, failed, denied, skipped };
enum class WorkChangeKind { create, modify, delete_, move };
enum class WorkApprovalResolution { approved, denied, expired, stopped };
enum class WorkDecisionSource { mac, phone };

// Stored strings; from... gives nothing for any other string (letter case counts).
QString rawValue(WorkRunState s);
QString rawValue(WorkStepStatus s);
QString rawValue(WorkChangeKind k);
QString rawValue(WorkApprovalResolution r);
QString rawValue(WorkDecisionSource s);
std::optional<WorkRunState> workRunStateFrom(const QString &raw);
std::optional<WorkStepStatus> workStepStatusFrom(const QString &raw);
std::optional<WorkChangeKind> workChangeKindFrom(const QString &raw);
std::optional<WorkApprovalResolution> workApprovalResolutionFrom(const QString &raw);
std::optional<WorkDecisionSource> workDecisionSourceFrom(const QString &raw);

namespace WorkRunStates {
const std::vector<WorkRunState> &allCases();
bool isTerminal(WorkRunState s);
// The exact complement of isTerminal: a state is one or the other, so a new state only has to be
// placed there.
inline bool isActive(WorkRunState s) { return !isTerminal(s); }
// The moves the engine may make; a state never lists itself.
bool canMove(WorkRunState from, WorkRunState to);
}  // namespace WorkRunStates

struct WorkFolder {
    QString id;
    QString name;
    // No value and an empty value are different things here, both in comparison and in JSON. The
    // type allows a bookmark, a path, both or neither, so a reader has to test each.
    std::optional<QByteArray> bookmark;
    std::optional<QString> path;
    bool operator==(const WorkFolder &) const = default;
};

struct WorkProject {
    QString id;
    QString name;
    std::int64_t createdAt = 0;
    std::vector<WorkFolder> folders;
    bool operator==(const WorkProject &) const = default;
};

struct WorkStep {
    std::int64_t n = 0;
    QString tool;
    QString title;
    WorkStepStatus status = WorkStepStatus::pending;
    std::int64_t at = 0;
    // JSON kept as text and compared as text: two spellings of the same object that differ only in
    // spacing make two steps unequal.
    QString argsJSON;
    std::optional<QString> resultExcerpt;
    std::optional<QString> note;
    std::optional<QString> changeId;
    std::int64_t id() const { return n; }
    bool operator==(const WorkStep &) const = default;
};

struct WorkChange {
    QString id;
    std::int64_t stepN = 0;
    WorkChangeKind kind = WorkChangeKind::create;
    QString folderId;
    QString relPath;
    // A second folder and path beside folderId and relPath. Each is optional by itself, so test
    // both before using the pair.
    std::optional<QString> toFolderId;
    std::optional<QString> toRelPath;
    QString label;
    std::optional<QString> beforeHash;
    std::optional<QString> afterHash;
    // No value differs from 0, which is a real size: that of an empty file.
    std::optional<std::int64_t> bytesBefore;
    std::optional<std::int64_t> bytesAfter;
    bool hasSnapshot = false;
    bool hasDiff = false;
    bool undone = false;
    std::int64_t createdAt = 0;
    bool operator==(const WorkChange &) const = default;
};

struct WorkApproval {
    QString id;
    std::int64_t stepN = 0;
    QString tool;
    QString title;
    QString detail;
    QString digest;
    QString argsJSON;
    std::int64_t requestedAt = 0;
    QString reason;
    // The one field that decides isPending. Setting only resolvedBy or resolvedAt leaves the
    // approval pending.
    std::optional<WorkApprovalResolution> resolution;
    std::optional<WorkDecisionSource> resolvedBy;
    std::optional<std::int64_t> resolvedAt;
    bool isPending() const { return !resolution.has_value(); }
    bool operator==(const WorkApproval &) const = default;
};

struct WorkRun {
    QString id;
    QString projectId;
    QString projectName;
    QString goal;
    WorkRunState state = WorkRunState::planning;
    QStringList plan;
    std::vector<WorkStep> steps;
    std::vector<WorkChange> changes;
    std::optional<QString> summary;
    std::optional<QString> error;
    // Holding an approval here does not mean it still waits for an answer: ask its isPending.
    std::optional<WorkApproval> approval;
    std::vector<WorkApproval> approvalHistory;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    std::optional<std::int64_t> finishedAt;
    QString providerId;
    QString model;
    std::int64_t stepLimit = 0;
    QStringList folderNames;
    bool operator==(const WorkRun &) const = default;
};

// JSON coding: one member per field, absent optionals left out. Decoding wants every required
// member with a value of its type; a missing one, a null there or an unknown enumeration string
// fails the whole record, with the key in the error.
text::Json toJson(const WorkFolder &v);
text::Json toJson(const WorkProject &v);
text::Json toJson(const WorkStep &v);
text::Json toJson(const WorkChange &v);
text::Json toJson(const WorkApproval &v);
text::Json toJson(const WorkRun &v);
std::expected<WorkFolder, QString> workFolderFromJson(const text::Json &j);
std::expected<WorkProject, QString> workProjectFromJson(const text::Json &j);
std::expected<WorkStep, QString> workStepFromJson(const text::Json &j);
std::expected<WorkChange, QString> workChangeFromJson(const text::Json &j);
std::expected<WorkApproval, QString> workApprovalFromJson(const text::Json &j);
std::expected<WorkRun, QString> workRunFromJson(const text::Json &j);

}  // namespace pellix::work
