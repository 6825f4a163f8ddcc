/*
 * Checks how a work run is turned into JSON and read back, and which state changes a run may make.
 * A fully built sample run goes through toJson and workRunFromJson and must come back equal;
 * damaged copies of the same JSON must be refused. The other tests cover the enumerations' text
 * forms, the rules for moving between states, and the decoding of approvals and folders on their
 * own.
 */
#include "work/workrecord.h"

#include <gtest/gtest.h>

using namespace pellix::work;
using pellix::text::Json;

namespace {

// Builds a valid run with one step, one change and one answered approval. The summary, error,
// pending approval and finish time stay unset, as does the change's afterHash, because the first
// test needs members that are absent.
WorkRun sampleRun() {
    WorkRun run;
    run.id = QStringLiteral("0b5e2f1c-1111-4222-8333-444455556666");
    run.projectId = QStringLiteral("p");
    run.projectName = QStringLiteral("Project");
    run.goal = QStringLiteral("Tidy the notes");
    run.state = WorkRunState::running;
    run.plan = {QStringLiteral("Read"), QStringLiteral("Write")};
    WorkStep step{1, QStringLiteral("work_write_file"), QStringLiteral("Write Docs/a"), WorkStepStatus::done, 5,
                  QStringLiteral("{}"), QStringLiteral("Wrote"), std::nullopt, QStringLiteral("c1")};
    run.steps = {step};
    WorkChange change;
    change.id = QStringLiteral("c1");
    change.stepN = 1;
    // The trailing underscore is there because delete is a C++ keyword. In JSON the kind is plain
    // "delete", which the round-trip test checks.
    change.kind = WorkChangeKind::delete_;
    change.folderId = QStringLiteral("f");
    change.relPath = QStringLiteral("a");
    change.label = QStringLiteral("Docs/a");
    change.beforeHash = QStringLiteral("00");
    change.bytesBefore = 3;
    change.hasSnapshot = change.hasDiff = true;
    run.changes = {change};
    WorkApproval answered{QStringLiteral("ap"), 1, QStringLiteral("work_write_file"), QStringLiteral("t"), QStringLiteral("d"),
                          QStringLiteral("dg"), QStringLiteral("{}"), 4, QStringLiteral("writesData"),
                          WorkApprovalResolution::approved, WorkDecisionSource::phone, 5};
    run.approvalHistory = {answered};
    run.createdAt = run.updatedAt = 1;
    run.providerId = QStringLiteral("openai");
    run.model = QStringLiteral("m");
    run.stepLimit = 30;
    run.folderNames = {QStringLiteral("Docs")};
    return run;
}

}  // namespace

TEST(WorkRecord, AbsentOptionalsAreLeftOutAndTheRunComesBackEqual) {
    const WorkRun run = sampleRun();
    const Json j = toJson(run);
    for (const char *absent : {"summary", "error", "approval", "finishedAt"}) EXPECT_FALSE(j.contains(absent)) << absent;
    EXPECT_FALSE(j["changes"][0].contains("afterHash"));
    EXPECT_EQ(j["changes"][0]["kind"], "delete");
    const auto back = workRunFromJson(j);
    ASSERT_TRUE(back) << back.error().toStdString();
    EXPECT_EQ(*back, run);
}

TEST(WorkRecord, DecodingIsStrict) {
    const Json good = toJson(sampleRun());
    // Each case starts again from a copy of the good JSON, so a refusal can come from the one
    // defect just made and not from an earlier one.
    const auto fails = [](Json j) { return !workRunFromJson(j).has_value(); };
    Json j = good;
    j.erase("folderNames");
    EXPECT_TRUE(fails(j));
    j = good;
    j.erase("stepLimit");
    EXPECT_TRUE(fails(j));
    j = good;
    // Null does not stand in for a required number, though it is accepted for an optional member
    // such as summary at the end of this test.
    j["stepLimit"] = nullptr;
    EXPECT_TRUE(fails(j));
    j = good;
    j["stepLimit"] = "30";
    EXPECT_TRUE(fails(j));
    // State names must match exactly: a capital letter, an underscore spelling and an empty string
    // are refused, with no fallback to a default state.
    for (const char *state : {"Running", "waiting_approval", ""}) {
        j = good;
        j["state"] = state;
        EXPECT_TRUE(fails(j)) << state;
    }
    j = good;
    j["steps"][0]["status"] = "Done";
    EXPECT_TRUE(fails(j));
    // Optional members may be null; unknown members are ignored.
    j = good;
    j["summary"] = nullptr;
    j["somethingElse"] = 1;
    EXPECT_TRUE(workRunFromJson(j).has_value());
}

TEST(WorkRecord, EnumerationsAndTheStateRule) {
    EXPECT_EQ(workRunStateFrom("waitingApproval"), WorkRunState::waitingApproval);
    EXPECT_FALSE(workRunStateFrom("waiting_approval"));
    for (WorkRunState s : WorkRunStates::allCases()) EXPECT_EQ(workRunStateFrom(rawValue(s)), s);
    EXPECT_EQ(WorkRunStates::allCases().size(), 9u);
    // A paused run cannot fail directly, but one waiting for an approval can.
    EXPECT_FALSE(WorkRunStates::canMove(WorkRunState::paused, WorkRunState::failed));
    EXPECT_TRUE(WorkRunStates::canMove(WorkRunState::waitingApproval, WorkRunState::failed));
    EXPECT_FALSE(WorkRunStates::canMove(WorkRunState::planning, WorkRunState::running));
    for (WorkRunState from : WorkRunStates::allCases()) {
        // No state may move to itself, so setting the current state again counts as a refused
        // move. Terminal states have no way out at all.
        EXPECT_FALSE(WorkRunStates::canMove(from, from));
        if (WorkRunStates::isTerminal(from))
            for (WorkRunState to : WorkRunStates::allCases()) EXPECT_FALSE(WorkRunStates::canMove(from, to));
    }
    EXPECT_TRUE(WorkRunStates::isActive(WorkRunState::paused));
    EXPECT_TRUE(WorkRunStates::isActive(WorkRunState::waitingApproval));
    EXPECT_FALSE(WorkRunStates::isActive(WorkRunState::interrupted));
}

TEST(WorkRecord, ApprovalsAndFolders) {
    // An expired approval was decided by nobody, so resolvedBy is absent. It must still count as
    // settled, which means a missing decider does not make an approval pending.
    const Json expired = {{"id", "a"}, {"stepN", 1}, {"tool", "t"}, {"title", ""}, {"detail", ""}, {"digest", ""},
                          {"argsJSON", "{}"}, {"requestedAt", 1}, {"reason", "writesData"}, {"resolution", "expired"},
                          {"resolvedAt", 2}};
    const auto approval = workApprovalFromJson(expired);
    ASSERT_TRUE(approval);
    EXPECT_FALSE(approval->isPending());
    EXPECT_FALSE(approval->resolvedBy);

    const auto bare = workFolderFromJson(Json{{"id", "f"}, {"name", "Docs"}});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->bookmark);
    // The length 3 is passed because the bytes begin with a zero, at which a plain C string would
    // end. The bits of 00 01 FF split into the six-bit values 0, 0, 7 and 63, which gives AAH/.
    WorkFolder withBookmark{QStringLiteral("f"), QStringLiteral("Docs"), QByteArray("\x00\x01\xFF", 3), QStringLiteral("/x")};
    const Json j = toJson(withBookmark);
    EXPECT_EQ(j["bookmark"], "AAH/");
    EXPECT_EQ(workFolderFromJson(j).value(), withBookmark);
    Json badBase64 = j;
    // A bookmark that is not Base64 fails the whole folder; it is not quietly read as a folder
    // without a bookmark.
    badBase64["bookmark"] = "***";
    EXPECT_FALSE(workFolderFromJson(badBase64));

    WorkStep a{2, "t", "x", WorkStepStatus::done, 1, "{}"}, b = a;
    EXPECT_EQ(a, b);
    b.at = 3;
    EXPECT_NE(a, b);
}
