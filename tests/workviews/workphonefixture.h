/*
 * Builds sample run views and a runtime that serves them to the follower's screens. The waiting
 * and completed views start from one base view and add what their state shows, while the
 * placeholder is made bare. A test collects views in a vector and passes them to preview, which
 * wraps them as fixture data in a runtime with the viewer role.
 */
#pragma once

// Run views as another computer shares them, for the follower's screens.
#include "workruntime/workruntime.h"
#include "worksync/workrunview.h"

#include <memory>

namespace pellix::workviews::test {

inline worksync::WorkRunView runView(const QString &id, work::WorkRunState state, const QString &project = QStringLiteral("Docs")) {
    worksync::WorkRunView v;
    v.id = id;
    v.project = project;
    v.goal = QStringLiteral("Tidy the notes folder");
    v.state = state;
    v.stateRaw = work::rawValue(state);
    v.createdAt = 1'700'000'000'000;
    // Times are in milliseconds, so the update falls one minute after the creation.
    v.updatedAt = v.createdAt + 60'000;
    return v;
}

// Waiting for an approval of its second step, a write of one file.
inline worksync::WorkRunView waitingView(const QString &id, const QString &project = QStringLiteral("Docs")) {
    auto v = runView(id, work::WorkRunState::waitingApproval, project);
    v.plan = {QStringLiteral("Read the notes"), QStringLiteral("Write a summary file")};
    v.steps = {{1, QStringLiteral("list_dir"), QStringLiteral("List the notes"), QStringLiteral("done"), v.createdAt},
               {2, QStringLiteral("write_file"), QStringLiteral("Write summary.md"), QStringLiteral("running"), v.createdAt}};
    v.stepCount = 2;
    // The approval's id is the run's id plus -a2, so run r1 asks under r1-a2 and a test can tell
    // approval ids from run ids.
    v.approval = worksync::WorkApprovalView{id + QStringLiteral("-a2"), 2, QStringLiteral("write_file"),
                                            QStringLiteral("Write summary.md"), QStringLiteral("Docs/summary.md (1.2 KB)"),
                                            QStringLiteral("digest"), v.createdAt};
    return v;
}

inline worksync::WorkRunView completedView(const QString &id) {
    auto v = runView(id, work::WorkRunState::completed, QStringLiteral("Reports"));
    v.plan = {QStringLiteral("Rename the drafts")};
    v.steps = {{1, QStringLiteral("move_file"), QStringLiteral("Move draft.md"), QStringLiteral("done"), v.createdAt}};
    // The last field marks a change as undone: the delete was put back, the move was not.
    v.changes = {{QStringLiteral("Reports/draft.md"), QStringLiteral("move"), false},
                 {QStringLiteral("Reports/old.md"), QStringLiteral("delete"), true}};
    v.summary = QStringLiteral("Renamed one draft and put the deleted file back.");
    v.finishedAt = v.updatedAt;
    return v;
}

// Leaves the project and goal empty, so the screens must fall back to their own title.
inline worksync::WorkRunView placeholderView(const QString &id) {
    worksync::WorkRunView v;
    v.id = id;
    v.waitingForMacToRefresh = true;
    return v;
}

inline std::shared_ptr<workruntime::WorkRuntime> preview(std::vector<worksync::WorkRunView> remote,
                                                         workruntime::WorkAvailability availability = workruntime::WorkAvailability::available) {
    workruntime::WorkFixtureData fixture;
    fixture.availability = availability;
    fixture.remote = std::move(remote);
    return std::make_shared<workruntime::WorkRuntime>(std::move(fixture), workruntime::WorkRuntime::Role::viewer);
}

}  // namespace pellix::workviews::test
