// Raw-string enumerations: exact raw values, one fallback case, reads never rewrite.
#include "store/autonomousagentrun.h"
#include "store/autonomousagentstep.h"
#include "store/chatattachment.h"
#include "store/memoryentry.h"
#include "store/standingagent.h"

#include <gtest/gtest.h>

using namespace pellix::store;

// Every text goes through all three entities, so a text known to one also serves as an unknown
// text for the other two: "pending" gives a step its pending state, while a run falls back to
// planning and an agent to daily.
TEST(EntityEnumsTest, RawValuesAndFallbacks) {
    struct Case {
        const char *raw;
        // Held as int so that one table can serve three enum types; the checks cast the value back
        // to its own enum.
        std::optional<int> run, step, frequency;  // expected case, nothing = fallback
    };
    using R = AutonomousAgentRunStatus;
    using A = AutonomousAgentStepApprovalState;
    using F = StandingAgentFrequency;
    // The first twelve rows are the exact raw texts. The last five match nothing: three differ
    // only in the case of a letter, one is empty and one has a leading space, so neither case
    // folding nor trimming may creep into the lookup.
    const Case table[] = {
        {"planning", int(R::planning), {}, {}},
        {"pendingApproval", int(R::pendingApproval), {}, {}},
        {"executing", int(R::executing), {}, {}},
        {"completed", int(R::completed), {}, {}},
        {"failed", int(R::failed), {}, {}},
        {"stepLimitReached", int(R::stepLimitReached), {}, {}},
        {"notNeeded", {}, int(A::notNeeded), {}},
        {"pending", {}, int(A::pending), {}},
        {"approved", {}, int(A::approved), {}},
        {"denied", {}, int(A::denied), {}},
        {"daily", {}, {}, int(F::daily)},
        {"weekly", {}, {}, int(F::weekly)},
        {"Completed", {}, {}, {}},
        {"Pending", {}, {}, {}},
        {"Weekly", {}, {}, {}},
        {"", {}, {}, {}},
        {" weekly", {}, {}, {}},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.raw);
        const QString raw = QString::fromLatin1(c.raw);
        auto run = AutonomousAgentRun::make();
        run->setStatusRaw(raw);
        EXPECT_EQ(run->status(), c.run ? R(*c.run) : R::planning);
        // Read after status() on purpose: a getter that replaced an unknown text with its fallback
        // would show up here.
        EXPECT_EQ(run->statusRaw(), raw);
        // planning is both a real case and the fallback, so status() alone can't tell the text
        // "planning" from an unknown one; the optional can.
        EXPECT_EQ(autonomousAgentRunStatusFromRaw(raw).has_value(), c.run.has_value());
        auto step = AutonomousAgentStep::make();
        step->setApprovalStateRaw(raw);
        EXPECT_EQ(step->approvalState(), c.step ? A(*c.step) : A::notNeeded);
        EXPECT_EQ(step->approvalStateRaw(), raw);
        auto agent = StandingAgent::make();
        agent->setFrequencyRaw(raw);
        EXPECT_EQ(agent->frequency(), c.frequency ? F(*c.frequency) : F::daily);
        EXPECT_EQ(agent->frequencyRaw(), raw);
        EXPECT_EQ(standingAgentFrequencyFromRaw(raw).has_value(), c.frequency.has_value());
    }
    auto run = AutonomousAgentRun::make();
    run->setStatusRaw(QStringLiteral("Completed"));
    // Only a typed write replaces an unknown stored text, here "Completed", with an exact raw
    // value.
    run->setStatus(R::stepLimitReached);
    EXPECT_EQ(run->statusRaw(), "stepLimitReached");
    auto step = AutonomousAgentStep::make();
    step->setApprovalState(A::denied);
    EXPECT_EQ(step->approvalStateRaw(), "denied");
    auto agent = StandingAgent::make();
    agent->setFrequency(F::weekly);
    EXPECT_EQ(agent->frequencyRaw(), "weekly");
    EXPECT_EQ(displayName(F::daily), "Daily");
    EXPECT_EQ(displayName(F::weekly), "Weekly");
}

TEST(EntityEnumsTest, InitialisersStoreRawValuesAndDates) {
    const Date created = fromMicroseconds(1'000'000);
    const Date later = fromMicroseconds(9'000'000);
    auto implicit = AutonomousAgentRun::make("R", "g", std::nullopt, "openai", "m",
                                             AutonomousAgentRunStatus::pendingApproval, 25, 0, 0, 0, 0, created, std::nullopt);
    EXPECT_EQ(implicit->statusRaw(), "pendingApproval");
    // With no update date given, the creation date is used for both.
    EXPECT_EQ(implicit->updatedAt(), created);
    auto explicitDate = AutonomousAgentRun::make("R", "g", std::nullopt, "openai", "m", AutonomousAgentRunStatus::planning,
                                                 25, 0, 0, 0, 0, created, later);
    EXPECT_EQ(explicitDate->updatedAt(), later);

    auto step = AutonomousAgentStep::make("S", "R", 0, std::nullopt, "t", "{}", std::nullopt, true,
                                          AutonomousAgentStepApprovalState::pending, created);
    EXPECT_EQ(step->approvalStateRaw(), "pending");
    EXPECT_EQ(step->attachmentJSON(), std::nullopt);
    EXPECT_EQ(step->attachment(), std::nullopt);

    // The second round passes 5 microseconds against a creation date of 1,000,000, so a
    // constructor that raised the update date to the creation date would fail. The last access
    // starts at the creation date in both rounds.
    for (const auto &updated : {std::optional<Date>{}, std::optional<Date>(fromMicroseconds(5))}) {
        auto m = MemoryEntry::make("M", "c", std::vector<float>{1}, std::nullopt, std::nullopt, QStringList{}, created,
                                   updated, "local", "fact", 0.9f, true, true, QStringList{"X"}, std::nullopt);
        EXPECT_EQ(m->updatedAt(), updated.value_or(created)) << "kept even when before createdAt";
        EXPECT_EQ(m->lastAccessedAt(), created);
        EXPECT_EQ(m->accessCount(), 0);
        EXPECT_EQ(m->category(), "fact");
    }
}

TEST(EntityEnumsTest, StepAttachmentReadsOnlyWholeAttachments) {
    auto step = AutonomousAgentStep::make();
    // The data holds +, / and =, so the round trip must also undo the slash escaping inside the
    // payload, not just in the MIME type.
    const ChatAttachment a(QStringLiteral("A1"), QStringLiteral("shot.png"), QStringLiteral("image/png"),
                           QStringLiteral("iVBO+/="), std::nullopt);
    step->setAttachment(a);
    ASSERT_TRUE(step->attachmentJSON().has_value());
    EXPECT_TRUE(step->attachmentJSON()->startsWith(u'{'));
    // The C++ literal stands for the characters image\/png, with one backslash in the stored text.
    EXPECT_TRUE(step->attachmentJSON()->contains(QLatin1String("image\\/png"))) << "slashes escaped as written";
    EXPECT_EQ(step->attachment(), std::optional<ChatAttachment>(a));
    // Clearing removes the text altogether; it doesn't store "null" or "{}".
    step->setAttachment(std::nullopt);
    EXPECT_EQ(step->attachmentJSON(), std::nullopt);

    // Taken from the setter itself, so the joined and the bracketed texts below fail for their
    // outer shape only, not for a bad field.
    const QString valid = [&] {
        auto s = AutonomousAgentStep::make();
        s->setAttachment(a);
        return *s->attachmentJSON();
    }();
    // "{}" parses but has no fields, "[]" and "null" are not objects, two objects joined by a
    // comma are not one JSON document, and an array around a valid attachment is not unwrapped.
    for (const QString &text : {QStringLiteral("{}"), QStringLiteral("not json"), QStringLiteral("[]"),
                                QStringLiteral("null"), valid + QStringLiteral(",") + valid,
                                QStringLiteral("[") + valid + QStringLiteral("]")}) {
        step->setAttachmentJSON(text);
        EXPECT_EQ(step->attachment(), std::nullopt) << text.toStdString();
        // Checked after the failed read, which must not clear or rewrite a text it can't decode.
        EXPECT_EQ(step->attachmentJSON(), std::optional<QString>(text)) << "left as stored";
    }
}
