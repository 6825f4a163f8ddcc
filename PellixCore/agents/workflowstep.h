#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace pellix::agents {

enum class StepStatus { pending, inProgress, completed, failed };
QString rawValue(StepStatus status);
std::optional<StepStatus> stepStatusFromRaw(const QString &raw);
// The system symbol the progress strip shows, and its colour as a design token or a named colour.
QString iconName(StepStatus status);
QString iconColor(StepStatus status);

// One step of a workflow thread, done by one agent once the steps it depends on completed.
struct WorkflowStep {
    QString id;
    std::optional<QString> agentId;
    QString taskDescription;
    QStringList dependsOn;
    StepStatus status = StepStatus::pending;
    std::optional<QString> output;

    bool operator==(const WorkflowStep &) const = default;
};

// The steps as the JSON array a workflow thread keeps in discussionConfigJSON: "agentId" and
// "output" only when present. Reading repairs nothing: one bad step voids the list.
namespace WorkflowSteps {
QString toJSON(const std::vector<WorkflowStep> &steps);
std::optional<std::vector<WorkflowStep>> fromJSON(const std::optional<QString> &text);
}  // namespace WorkflowSteps

}  // namespace pellix::agents
