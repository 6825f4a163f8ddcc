/*
 * Checks the JSON bodies that travel inside envelopes, the validation of job drafts, and the
 * mapping from run status to outcome. Both parsers take the raw bytes and the run id they should
 * belong to, and answer with a kind; the tests read the content after an ok. Validation returns a
 * list of problems in a fixed order, and normalising a draft tidies it without hiding any of them.
 * Many rows sit on either side of a limit, since how length is counted is the easiest rule to
 * break.
 */
#include "cloudagents/agentjobvalidation.h"
#include "cloudagents/agentplaintexts.h"

#include <gtest/gtest.h>

using namespace pellix::cloudagents;

namespace {
const QString run = QStringLiteral("7d444840-9dc0-11d1-b245-5ffdce74fad2");
QByteArray j(const QString &s) { return s.toUtf8(); }
using RK = AgentPlaintextOutcome<AgentResultContent>::Kind;
using PK = AgentPlaintextOutcome<AgentProposalContent>::Kind;
QString repeated(const QString &unit, int n) { return unit.repeated(n); }
}  // namespace

TEST(AgentPlaintexts, ResultRows) {
    const QString upperRun = run.toUpper();
    // The body carries the run id in capitals and still matches; the content holds the lower-case
    // form. Empty text is a valid result.
    auto minimal = AgentPlaintexts::parseResult(j(QStringLiteral(R"({"v":1,"runId":"%1","text":""})").arg(upperRun)), run);
    ASSERT_EQ(minimal.kind, RK::ok);
    EXPECT_EQ(*minimal.content, (AgentResultContent{run, std::nullopt, std::nullopt, QString(), {}}));

    // The version is read first, so v 2 with nothing else asks for a newer version. Text is
    // counted in Unicode scalars: 200000 emoji pass although they take 400000 UTF-16 units and
    // 800000 UTF-8 bytes, while 200001 plain letters fail. The source limit applies to the raw
    // list, before unusable entries are dropped, so 51 numbers are refused although none would
    // become a source.
    const struct {
        const char *name;
        QString body;
        RK expected;
    } rows[] = {
        {"other run", QStringLiteral(R"({"v":1,"runId":"1b4e28ba-2fa1-11d2-883f-0016d3cca427","text":"x"})"), RK::refused},
        {"v 2 alone", QStringLiteral(R"({"v":2})"), RK::needsNewerVersion},
        {"v string", QStringLiteral(R"({"v":"1","runId":"%1","text":""})").arg(run), RK::refused},
        {"no v", QStringLiteral(R"({"runId":"%1","text":""})").arg(run), RK::refused},
        {"no text", QStringLiteral(R"({"v":1,"runId":"%1"})").arg(run), RK::refused},
        {"text at the cap in 4-byte scalars",
         QStringLiteral(R"({"v":1,"runId":"%1","text":"%2"})").arg(run, repeated(QStringLiteral("\U0001F600"), 200000)), RK::ok},
        {"text one over", QStringLiteral(R"({"v":1,"runId":"%1","text":"%2"})").arg(run, repeated(QStringLiteral("a"), 200001)), RK::refused},
        {"sources an object", QStringLiteral(R"({"v":1,"runId":"%1","text":"","sources":{}})").arg(run), RK::refused},
        {"50 unusable sources", QStringLiteral(R"({"v":1,"runId":"%1","text":"","sources":[%2]})").arg(run, QStringList(50, QStringLiteral("1")).join(u',')), RK::ok},
        {"51 sources", QStringLiteral(R"({"v":1,"runId":"%1","text":"","sources":[%2]})").arg(run, QStringList(51, QStringLiteral("1")).join(u',')), RK::refused},
        {"an array", QStringLiteral("[1]"), RK::refused},
        {"not JSON", QStringLiteral("\xff{"), RK::refused},
    };
    for (const auto &row : rows) EXPECT_EQ(AgentPlaintexts::parseResult(j(row.body), run).kind, row.expected) << row.name;
    // Passed as raw bytes because a QString would not keep the broken sequence: 0xC3 needs a
    // continuation byte, and 0x28 is not one.
    EXPECT_EQ(AgentPlaintexts::parseResult("\xc3\x28", run).kind, RK::refused);
}

TEST(AgentPlaintexts, SourcesAndDates) {
    auto r = AgentPlaintexts::parseResult(
        j(QStringLiteral(R"({"v":1,"runId":"%1","text":"t","jobId":"J","finishedAt":"2025-03-01T07:30:00Z",)"
                         R"("sources":[7,"s",{"title":"only"},{"url":"https://a.example/"}]})")
              .arg(run)),
        run);
    ASSERT_EQ(r.kind, RK::ok);
    // A number, a string and an object without a url are dropped one by one without spoiling the
    // result. The remaining source has no title and gets an empty one.
    EXPECT_EQ(r.content->sources, (QList<AgentSource>{{QStringLiteral("https://a.example/"), QString()}}));
    EXPECT_EQ(r.content->jobId, QStringLiteral("J"));
    EXPECT_EQ(r.content->finishedAt->toMSecsSinceEpoch(), 1740814200000);
    auto frac = AgentPlaintexts::parseResult(
        j(QStringLiteral(R"({"v":1,"runId":"%1","text":"","finishedAt":"2025-03-01T08:30:00.250+01:00"})").arg(run)), run);
    // 08:30 at +01:00 is 07:30 UTC, the same instant as above, plus 250 milliseconds.
    EXPECT_EQ(frac.content->finishedAt->toMSecsSinceEpoch(), 1740814200250);
    auto dateOnly = AgentPlaintexts::parseResult(
        j(QStringLiteral(R"({"v":1,"runId":"%1","text":"","finishedAt":"2025-03-01"})").arg(run)), run);
    ASSERT_EQ(dateOnly.kind, RK::ok);
    // A date without a time leaves finishedAt unset but does not refuse the result.
    EXPECT_FALSE(dateOnly.content->finishedAt);
}

TEST(AgentPlaintexts, ProposalRows) {
    // Both values go in with one arg call, so a percent mark inside the members is not expanded
    // again.
    auto body = [](const QString &members) { return j(QStringLiteral(R"({"v":1,"runId":"%1",%2})").arg(run, members)); };
    auto spaced = AgentPlaintexts::parseProposal(body(QStringLiteral(R"("title":" Book it ")")), run.toUpper());
    ASSERT_EQ(spaced.kind, PK::ok);
    // The blanks around the title are kept, and a missing detail reads as empty.
    EXPECT_EQ(*spaced.content, (AgentProposalContent{run, QStringLiteral(" Book it "), QString()}));
    // A title must hold more than blanks, but its length counts them: 120 letters and two spaces
    // make 122 and fail. Accented letters count once each, so 120 pass although they are 240
    // bytes. An explicit null detail is refused, unlike a missing one.
    const struct {
        const char *name;
        QString members;
        PK expected;
    } rows[] = {
        {"spaces only", QStringLiteral(R"("title":"   ")"), PK::refused},
        {"no title", QStringLiteral(R"("detail":"d")"), PK::refused},
        {"120 scalars", QStringLiteral(R"("title":"%1")").arg(repeated(QStringLiteral("\u00e9"), 120)), PK::ok},
        {"120 plus spaces", QStringLiteral(R"("title":" %1 ")").arg(repeated(QStringLiteral("a"), 120)), PK::refused},
        {"detail null", QStringLiteral(R"("title":"t","detail":null)"), PK::refused},
        {"detail 1000", QStringLiteral(R"("title":"t","detail":"%1")").arg(repeated(QStringLiteral("d"), 1000)), PK::ok},
        {"detail 1001", QStringLiteral(R"("title":"t","detail":"%1")").arg(repeated(QStringLiteral("d"), 1001)), PK::refused},
    };
    for (const auto &row : rows) EXPECT_EQ(AgentPlaintexts::parseProposal(body(row.members), run).kind, row.expected) << row.name;
}

TEST(AgentJobValidation, SixProblemsInOrder) {
    using F = AgentJobField;
    using R = AgentJobProblem::Reason;
    // One draft with every field wrong: a blank name, no prompt, hour 25, a weekly schedule
    // without its day, a zone that is not accepted, and a tool listed twice. All six are reported
    // together.
    AgentJobDraft bad{QStringLiteral("   "), QString(), {AgentScheduleKind::weekly, QStringLiteral("25:00"), std::nullopt, QStringLiteral("GMT")},
                      {AgentTool::webSearch, AgentTool::webSearch}, true};
    EXPECT_EQ(AgentJobValidation::validate(bad),
              (QList<AgentJobProblem>{{F::name, R::empty}, {F::prompt, R::empty}, {F::time, R::invalid},
                                      {F::weekday, R::empty}, {F::timezone, R::notUsableZone}, {F::tools, R::invalid}}));

    // The name is 84 characters as typed and 80 once trimmed, which is the length that counts.
    // Proposal titles, by contrast, are measured with their blanks.
    AgentJobDraft ok{QStringLiteral("  %1  ").arg(repeated(QStringLiteral("n"), 80)), QStringLiteral("p"),
                     {AgentScheduleKind::daily, QStringLiteral("09:00"), std::nullopt, QStringLiteral("Europe/Paris")}, {}, false};
    EXPECT_TRUE(AgentJobValidation::validate(ok).isEmpty());
    EXPECT_EQ(AgentJobValidation::normalised(ok).name.size(), 80);
    EXPECT_EQ(AgentJobValidation::normalised(ok).schedule, ok.schedule);
    EXPECT_FALSE(AgentJobValidation::normalised(ok).enabled);

    // Scalars, not grapheme clusters: "e" + combining acute is two.
    AgentJobDraft combining = ok;
    // 41 letters with a mark each are 82 scalars, over the limit of 80, although a reader sees 41
    // characters.
    combining.name = repeated(QStringLiteral("e\u0301"), 41);
    EXPECT_EQ(AgentJobValidation::validate(combining), (QList<AgentJobProblem>{{F::name, R::tooLong}}));
    // 80 emoji fit even though they take 160 UTF-16 units.
    combining.name = repeated(QStringLiteral("\U0001F600"), 80);
    EXPECT_TRUE(AgentJobValidation::validate(combining).isEmpty());
    AgentJobDraft longPrompt = ok;
    longPrompt.prompt = repeated(QStringLiteral("p"), 4001);
    EXPECT_EQ(AgentJobValidation::validate(longPrompt), (QList<AgentJobProblem>{{F::prompt, R::tooLong}}));

    AgentJobDraft dailyWithDay = ok;
    // A daily schedule must not carry a weekday: a superfluous one is invalid, while one missing
    // from a weekly schedule is empty.
    dailyWithDay.schedule.weekday = AgentWeekday::mon;
    EXPECT_EQ(AgentJobValidation::validate(dailyWithDay), (QList<AgentJobProblem>{{F::weekday, R::invalid}}));
    // Normalising invents no values, so a bad draft shows the same problems before and after it.
    EXPECT_EQ(AgentJobValidation::validate(AgentJobValidation::normalised(bad)), AgentJobValidation::validate(bad));
}

TEST(AgentRunOutcome, EveryStatusMapsOnce) {
    using S = AgentRunStatus;
    using O = AgentRunOutcome;
    const std::pair<S, O> rows[] = {{S::running, O::running},
                                    {S::ok, O::delivered},
                                    {S::error, O::didNotFinish},
                                    {S::lost, O::notConfirmed},
                                    {S::skippedAllowance, O::skippedAllowance},
                                    {S::skippedNoDevice, O::skippedNoDevice},
                                    {S::unknown, O::unknown}};
    QList<O> seen;
    for (auto [s, o] : rows) {
        EXPECT_EQ(agentRunOutcome(s), o);
        seen.append(o);
    }
    std::sort(seen.begin(), seen.end());
    // After sorting, the list equals the full set of outcomes, so each is reached exactly once and
    // a new outcome without a row fails here.
    EXPECT_EQ(seen, allAgentRunOutcomes());
    // Status words match by case: "OK" is not taken for ok and ends as unknown.
    EXPECT_EQ(agentRunOutcome(agentRunStatusFromWire(QStringLiteral("OK"))), O::unknown);
}
