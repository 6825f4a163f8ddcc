/*
 * Plain values that carry the service's answers to the runtime and the screens. An outcome pairs a
 * kind with optional fields, and its factories fill just the field that goes with the kind, so a
 * reader looks at the kind first. A default-made outcome is an unsuccessful one. The structs
 * compare by value, which lets the runtime stay silent when nothing changed.
 */
#pragma once

#include "cloudagents/agentjobvalidation.h"
#include "cloudagents/agentplaintexts.h"
#include "cloudagents/agentsapirecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace pellix::cloudagents {

// `offline` is treated more mildly than the rest: the background poll counts it as completed, and
// accepting consent shows no banner for it.
enum class AgentsFailure { offline, service, signIn, rateLimited, moduleOff, resultsUnavailable, other };
QString rawValue(AgentsFailure failure);

// A fixture runtime shows the feature for each value but `hidden`; a missing sign-in or consent
// still leaves it on screen.
enum class AgentsAvailability { available, hidden, notSignedIn, needsConsent };
enum class AgentsRefreshReason { foreground, screen, background, manual };

// How a save ended; `job` with `saved`, `problems` with `invalid`, `blockedBy` with `blocked`,
// `failure` with `failed`.
struct AgentJobSave {
    // `limitReached` and `moduleOff` carry no field and are made with of().
    enum class Kind { saved, invalid, blocked, failed, limitReached, moduleOff };
    Kind kind = Kind::failed;
    std::optional<AgentJob> job;
    QList<AgentJobProblem> problems;
    std::optional<AgentsAvailability> blockedBy;
    std::optional<AgentsFailure> failure;

    // The factories fill the struct by position, so a new field belongs at the end, or each of
    // these lists must change with it.
    static AgentJobSave saved(AgentJob j) { return {Kind::saved, std::move(j), {}, {}, {}}; }
    static AgentJobSave invalid(QList<AgentJobProblem> p) { return {Kind::invalid, {}, std::move(p), {}, {}}; }
    static AgentJobSave blocked(AgentsAvailability a) { return {Kind::blocked, {}, {}, a, {}}; }
    static AgentJobSave failed(AgentsFailure f) { return {Kind::failed, {}, {}, {}, f}; }
    // For kinds without a field: of(Kind::saved) would give a save with no job in it.
    static AgentJobSave of(Kind k) { return {k, {}, {}, {}, {}}; }
    bool operator==(const AgentJobSave &) const = default;
};

struct AgentRunRow {
    QString runId;
    QString jobId;
    AgentRunOutcome outcome = AgentRunOutcome::unknown;
    std::optional<qint64> atMs;
    bool hasResult = false;
    bool operator==(const AgentRunRow &) const = default;
};

struct AgentResultOpen {
    enum class Kind { ok, notForThisDevice, needsNewerVersion, couldNotOpen, missing };
    // `missing` is also what a fixture answers for a run id it does not hold.
    Kind kind = Kind::missing;
    std::optional<AgentResultContent> content;  // with `ok`
    static AgentResultOpen of(Kind k) { return {k, {}}; }
    bool operator==(const AgentResultOpen &) const = default;
};

enum class AgentInboxTab { waiting, decided, expired };

struct AgentInboxRow {
    QString itemId;
    QString jobId;
    std::optional<QString> jobName;
    QString runId;
    AgentInboxTab tab = AgentInboxTab::waiting;
    // Three states: empty without a decision, else true for approved and false for denied. A
    // fixture's decision sets this together with `tab` and `canDecide`.
    std::optional<bool> approved;
    qint64 expiresAtMs = 0;
    qint64 createdAtMs = 0;
    bool notSent = false;
    bool canDecide = false;
    // Compares whole rows, so a new field takes part in the runtime's check for a changed inbox
    // without further work.
    bool operator==(const AgentInboxRow &) const = default;
};

struct AgentProposalView {
    QString itemId;
    QString jobId;
    std::optional<QString> jobName;
    QString title;
    QString detail;
    qint64 expiresAtMs = 0;
    AgentInboxTab tab = AgentInboxTab::waiting;
    bool canDecide = false;
    bool alreadyDrafted = false;
    bool operator==(const AgentProposalView &) const = default;
};

struct AgentProposalOpen {
    enum class Kind { ok, notForThisDevice, needsNewerVersion, couldNotOpen, missing };
    // As with results, an unknown item id in a fixture gives this value.
    Kind kind = Kind::missing;
    std::optional<AgentProposalView> view;  // with `ok`
    static AgentProposalOpen of(Kind k) { return {k, {}}; }
    bool operator==(const AgentProposalOpen &) const = default;
};

// `draft` only with `approved`, and only for the one call that won the hand-off.
struct AgentDecision {
    enum class Kind { approved, denied, notSent, noLongerPending, expired, unknownJob, couldNotOpen, alreadyDecided, moduleOff };
    Kind kind = Kind::notSent;
    std::optional<QString> draft;
    // An approval without a draft is a valid answer; the runtime then hands nothing to a chat.
    static AgentDecision approved(std::optional<QString> d) { return {Kind::approved, std::move(d)}; }
    static AgentDecision of(Kind k) { return {k, {}}; }
    bool operator==(const AgentDecision &) const = default;
};

}  // namespace pellix::cloudagents
