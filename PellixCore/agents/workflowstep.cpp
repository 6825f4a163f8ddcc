/*
 * Translates step statuses into their saved spelling, icon and colour, and step lists into JSON
 * and back. Writer and reader both go through rawValue, so a status is read by the spelling it was
 * written with. The reader is strict and gives either the complete list or nothing.
 */
#include "agents/workflowstep.h"

#include "text/json.h"

namespace pellix::agents {

// These spellings are stored in threads. Changing one makes lists saved with the old one
// unreadable as a whole, not just the step concerned.
QString rawValue(StepStatus status) {
    switch (status) {
    case StepStatus::pending: return QStringLiteral("pending");
    case StepStatus::inProgress: return QStringLiteral("inProgress");
    case StepStatus::completed: return QStringLiteral("completed");
    case StepStatus::failed: return QStringLiteral("failed");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("pending");
}

// Compares with the output of rawValue, so there is no second table to keep in step; a new status
// must still be added to this list. The match is exact: "Pending" gives none.
std::optional<StepStatus> stepStatusFromRaw(const QString &raw) {
    for (StepStatus s : {StepStatus::pending, StepStatus::inProgress, StepStatus::completed, StepStatus::failed})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QString iconName(StepStatus status) {
    switch (status) {
    case StepStatus::pending: return QStringLiteral("circle");
    case StepStatus::inProgress: return QStringLiteral("clock.fill");
    case StepStatus::completed: return QStringLiteral("checkmark.circle.fill");
    case StepStatus::failed: return QStringLiteral("xmark.circle.fill");
    }
    return QStringLiteral("circle");
}

QString iconColor(StepStatus status) {
    switch (status) {
    case StepStatus::pending: return QStringLiteral("pelTextSecondary");
    case StepStatus::inProgress: return QStringLiteral("orange");
    case StepStatus::completed: return QStringLiteral("green");
    case StepStatus::failed: return QStringLiteral("red");
    }
    return QStringLiteral("pelTextSecondary");
}

namespace WorkflowSteps {

QString toJSON(const std::vector<WorkflowStep> &steps) {
    text::OrderedJson out = text::OrderedJson::array();
    for (const WorkflowStep &s : steps) {
        text::OrderedJson o;
        o["id"] = s.id;
        if (s.agentId) o["agentId"] = *s.agentId;
        o["taskDescription"] = s.taskDescription;
        // Written even when empty, because fromJSON needs the member to be present as a list.
        o["dependsOn"] = text::OrderedJson::array();
        for (const QString &d : s.dependsOn) o["dependsOn"].push_back(d);
        o["status"] = rawValue(s.status);
        if (s.output) o["output"] = *s.output;
        out.push_back(std::move(o));
    }
    return QString::fromStdString(text::writeCompactJson(out, {false}));
}

namespace {

// Absent or null: none; a string: it; anything else voids the list.
bool optionalString(const text::Json &o, const char *key, std::optional<QString> &out) {
    const auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    // Set only for a string, so an absent or null member leaves the caller's value as it was.
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

}  // namespace

// An empty array gives an empty list, which is not the same as none: loadSteps replaces its steps
// with the former and keeps them on the latter. Neither unique ids nor existing dependencies are
// checked; a dependency that names no step shows up as a failed step at the end of a run.
std::optional<std::vector<WorkflowStep>> fromJSON(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QByteArray bytes = text->toUtf8();
    const auto value = text::parseJson(bytes);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<WorkflowStep> steps;
    for (const text::Json &o : *value) {
        if (!o.is_object()) return std::nullopt;
        WorkflowStep s;
        const auto id = text::stringMember(o, "id");
        const auto task = text::stringMember(o, "taskDescription");
        const auto depends = text::stringListMember(o, "dependsOn");
        const auto statusRaw = text::stringMember(o, "status");
        // An unknown spelling ends like a missing status and voids the list.
        const auto status = statusRaw ? stepStatusFromRaw(*statusRaw) : std::nullopt;
        if (!id || !task || !depends || !status) return std::nullopt;
        if (!optionalString(o, "agentId", s.agentId) || !optionalString(o, "output", s.output)) return std::nullopt;
        s.id = *id;
        s.taskDescription = *task;
        s.dependsOn = *depends;
        s.status = *status;
        steps.push_back(std::move(s));
    }
    return steps;
}

}  // namespace WorkflowSteps

}  // namespace pellix::agents
