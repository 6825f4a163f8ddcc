/*
 * Feeds literal JSON to the client's static decoders and compares the bodies it builds byte by
 * byte, with no server involved. Single records go through parse() or job(), while lists and pages
 * go in as raw bytes with a reader that decodes one item. The rule under test is that a broken
 * required member refuses the whole document, whereas a broken optional one falls back to a
 * default or to no value. refused() reduces the decoders' two exception types to a bool. The tests
 * share only constants and can run in any order.
 */
#include "cloudagents/agentsapiclient.h"

#include <gtest/gtest.h>

using namespace pellix::cloudagents;
using pellix::text::SyncJSON;
using C = AgentsAPIClient;

namespace {

// For valid JSON only: the parsed value is dereferenced unchecked. Text that is meant to be broken
// goes to the decoders as bytes instead.
SyncJSON parse(const char *text) { return *SyncJSON::parse(QByteArray(text)); }

// A bare member without outer braces, to be spliced into an object. A job is refused without a
// schedule, so job() always includes it.
const char *schedule = R"("schedule":{"kind":"daily","time":"09:00","timezone":"UTC"})";

// Decodes a minimal valid job plus extra members given as JSON text. Passing "enabled":0 yields
// {"id":…,"schedule":{…},"enabled":0}; an empty string adds no comma, which would spoil the JSON.
// Both placeholders are filled in one arg() call, so a percent sign in members is not expanded
// again.
AgentJob job(const QString &members) {
    return C::decodeJob(parse(QStringLiteral(R"({"id":"AB-CD","name":"n","prompt":"p",%1%2})")
                                  .arg(QLatin1String(schedule), members.isEmpty() ? QString() : u',' + members)
                                  .toUtf8()
                                  .constData()));
}

// Only the two decoding exceptions count as a refusal. Any other exception passes through and
// fails the test, so a different fault cannot pass for a refusal.
bool refused(const std::function<void()> &f) {
    try {
        f();
    } catch (const C::AgentsDecode &) {
        return true;
    } catch (const C::ParseFailure &) {
        return true;
    }
    return false;
}

}  // namespace

TEST(AgentsAPIRecords, JobDefaultsAndTolerantMembers) {
    const AgentJob plain = job({});
    // Ids are lower-cased on decoding, AB-CD to ab-cd. Absent members give enabled, no status, the
    // epoch as creation time and no tools.
    EXPECT_EQ(plain.id, QStringLiteral("ab-cd"));
    EXPECT_TRUE(plain.enabled);
    EXPECT_FALSE(plain.lastStatus);
    EXPECT_EQ(plain.createdAt.toMSecsSinceEpoch(), 0);
    EXPECT_TRUE(plain.allowedTools.isEmpty());

    // Unknown names and values that are not strings are dropped one by one; order and duplicates
    // stay, so five entries become three.
    EXPECT_EQ(job(QStringLiteral(R"("allowedTools":["fetch_url","nope",7,"web_search","fetch_url"])")).allowedTools,
              (QList<AgentTool>{AgentTool::fetchURL, AgentTool::webSearch, AgentTool::fetchURL}));
    // Only a JSON false disables a job. The string "false" and the number 0 leave the default,
    // true.
    EXPECT_TRUE(job(QStringLiteral(R"("enabled":"false")")).enabled);
    EXPECT_TRUE(job(QStringLiteral(R"("enabled":0)")).enabled);
    EXPECT_FALSE(job(QStringLiteral(R"("enabled":false)")).enabled);
    // Unrecognised text becomes unknown, but a value that is not a string counts as no status.
    EXPECT_EQ(job(QStringLiteral(R"("lastStatus":"weird")")).lastStatus, AgentRunStatus::unknown);
    EXPECT_FALSE(job(QStringLiteral(R"("lastStatus":3)")).lastStatus);
    EXPECT_EQ(job(QStringLiteral(R"("createdAt":"yesterday")")).createdAt.toMSecsSinceEpoch(), 0);
    EXPECT_EQ(job(QStringLiteral(R"("nextRunAt":"2025-03-01T07:30:00Z")")).nextRunAt->toMSecsSinceEpoch(), 1740814200000);
    EXPECT_EQ(job(QStringLiteral(R"("nextRunAt":"2025-03-01T07:30:00.250Z")")).nextRunAt->toMSecsSinceEpoch(), 1740814200250);
    // A time needs the T separator and a zone. Without either it is dropped, and the job itself
    // still decodes.
    EXPECT_FALSE(job(QStringLiteral(R"("nextRunAt":"2025-03-01 07:30:00Z")")).nextRunAt);
    EXPECT_FALSE(job(QStringLiteral(R"("nextRunAt":"2025-03-01T07:30:00")")).nextRunAt);
}

// A job cannot do without its schedule, so an unknown kind, a missing timezone or a missing
// schedule refuses the list. An unknown weekday is merely dropped.
TEST(AgentsAPIRecords, SchedulesThatSpoilTheJobList) {
    auto list = [](const char *sched) {
        return QStringLiteral(R"({"items":[{"id":"a","name":"n","prompt":"p",%1}]})").arg(QLatin1String(sched)).toUtf8();
    };
    const C::Reader<AgentJob> reader = &C::decodeJob;
    EXPECT_TRUE(refused([&] { C::decodeItems(list(R"("schedule":{"kind":"hourly","time":"09:00","timezone":"UTC"})"), reader); }));
    EXPECT_TRUE(refused([&] { C::decodeItems(list(R"("schedule":{"kind":"daily","time":"09:00"})"), reader); }));
    EXPECT_TRUE(refused([&] { C::decodeItems(list(R"("x":1)"), reader); }));
    const auto jobs = C::decodeItems(list(R"("schedule":{"kind":"weekly","time":"09:00","timezone":"UTC","weekday":"monday"})"), reader);
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_FALSE(jobs[0].schedule.weekday);
    EXPECT_TRUE(refused([&] { C::decodeItems(QByteArray(R"({"items":{}})"), reader); }));
    EXPECT_TRUE(refused([&] { C::decodeItems(QByteArray("nope"), reader); }));
    EXPECT_TRUE(C::decodeItems(QByteArray(R"({"items":[]})"), reader).isEmpty());
}

TEST(AgentsAPIRecords, RunsInboxDevicesAndRecords) {
    const C::Reader<AgentRun> runs = &C::decodeRun;
    // Unlike a job's createdAt, which falls back to the epoch, a run's startedAt must be present
    // and readable.
    EXPECT_TRUE(refused([&] { C::decodePage(QByteArray(R"({"items":[{"id":"r","jobId":"j"}]})"), runs); }));
    EXPECT_TRUE(refused([&] { C::decodePage(QByteArray(R"({"items":[{"id":"r","jobId":"j","startedAt":"soon"}]})"), runs); }));
    auto page = C::decodePage(QByteArray(R"({"items":[{"id":"R","jobId":"J","startedAt":"2025-03-01T07:30:00Z",)"
                                         R"("inputTokens":1200.0,"outputTokens":12.5,"resultRecordId":"RR","status":"OK"}],"nextCursor":null})"),
                              runs);
    ASSERT_EQ(page.first.size(), 1);
    EXPECT_EQ(page.first[0].id, QStringLiteral("r"));
    EXPECT_EQ(page.first[0].resultRecordId, QStringLiteral("rr"));
    // A whole number written as 1200.0 is accepted; 12.5 is not a count and becomes 0, as does the
    // string "12" below.
    EXPECT_EQ(page.first[0].inputTokens, 1200);
    EXPECT_EQ(page.first[0].outputTokens, 0);
    EXPECT_EQ(page.first[0].status, AgentRunStatus::unknown);
    EXPECT_FALSE(page.second);
    // An empty cursor stays present, whereas null means no further cursor. The difference matters
    // because the client sends an empty cursor back as "cursor=".
    EXPECT_EQ(C::decodePage(QByteArray(R"({"items":[],"nextCursor":""})"), runs).second, QString());
    EXPECT_EQ(C::decodeRun(parse(R"({"id":"r","jobId":"j","startedAt":"2025-03-01T07:30:00Z","inputTokens":"12"})")).inputTokens, 0);

    const C::Reader<AgentInboxItem> inbox = &C::decodeInboxItem;
    EXPECT_EQ(C::decodeOne(QByteArray(R"({"id":"I","jobId":"J","runId":"R","sealed":"S","status":"maybe"})"), inbox).status,
              AgentInboxStatus::unknown);
    EXPECT_TRUE(refused([&] { C::decodePage(QByteArray(R"({"items":[{"id":"i","jobId":"j","runId":"r"}]})"), inbox); }));

    // Device ids keep their case, as does the id of a result record below, unlike the ids of jobs
    // and runs.
    const AgentDeviceInfo d = C::decodeDevice(parse(R"({"deviceId":"LINUX-AB","publicKey":"k"})"));
    EXPECT_EQ(d, (AgentDeviceInfo{QStringLiteral("LINUX-AB"), QString(), QStringLiteral("k"), false, std::nullopt}));
    EXPECT_EQ(C::decodeResultRecord(R"({"id":"REC","type":"agent_result","keyId":"device-sealed-v1"})"),
              (AgentResultRecord{QStringLiteral("REC"), QStringLiteral("agent_result"), QStringLiteral("device-sealed-v1"), false, std::nullopt}));

    // Valid JSON without a usable date gives no value, even when it is an array; only text that is
    // not JSON is refused.
    EXPECT_FALSE(C::decodeResetsAt("{}"));
    EXPECT_FALSE(C::decodeResetsAt(R"({"resetsAt":null})"));
    EXPECT_FALSE(C::decodeResetsAt("[1]"));
    EXPECT_EQ(C::decodeResetsAt(R"({"resetsAt":"2025-04-01T00:00:00Z"})")->toMSecsSinceEpoch(), 1743465600000);
    EXPECT_TRUE(refused([] { C::decodeResetsAt("not json"); }));
}

TEST(AgentsAPIRecords, EnumerationsAndBodies) {
    // The wire reader always yields a status, using unknown for absent, empty or wrongly cased
    // text. The raw value reader returns nullopt when nothing matches, though "unknown" is itself
    // a match.
    EXPECT_EQ(agentRunStatusFromWire(std::nullopt), AgentRunStatus::unknown);
    EXPECT_EQ(agentRunStatusFromWire(QString()), AgentRunStatus::unknown);
    EXPECT_EQ(agentRunStatusFromWire(QStringLiteral("SKIPPED_NO_DEVICE")), AgentRunStatus::unknown);
    EXPECT_EQ(agentRunStatusFromWire(QStringLiteral("skipped_no_device")), AgentRunStatus::skippedNoDevice);
    EXPECT_FALSE(agentRunStatusFromRawValue(QStringLiteral("OK")));
    EXPECT_EQ(agentRunStatusFromRawValue(QStringLiteral("unknown")), AgentRunStatus::unknown);

    const AgentJobDraft draft{QStringLiteral("n"), QStringLiteral("p"),
                              {AgentScheduleKind::daily, QStringLiteral("09:00"), std::nullopt, QStringLiteral("UTC")},
                              {AgentTool::webSearch, AgentTool::fetchURL}, true};
    // Canonical bytes have sorted keys and no spaces, but the tools keep the draft's order. The
    // unset weekday is left out, not written as null.
    EXPECT_EQ(C::createBody(draft).canonicalBytes(),
              R"({"allowedTools":["web_search","fetch_url"],"enabled":true,"name":"n","prompt":"p",)"
              R"("schedule":{"kind":"daily","time":"09:00","timezone":"UTC"}})");
    // The encoder does not weigh weekday against kind: a weekly schedule without a day and a daily
    // one with a day are both written as they stand.
    AgentSchedule weekly{AgentScheduleKind::weekly, QStringLiteral("09:00"), std::nullopt, QStringLiteral("UTC")};
    EXPECT_EQ(C::encodeSchedule(weekly).canonicalBytes(), R"({"kind":"weekly","time":"09:00","timezone":"UTC"})");
    AgentSchedule dailyDay{AgentScheduleKind::daily, QStringLiteral("09:00"), AgentWeekday::sun, QStringLiteral("UTC")};
    EXPECT_EQ(C::encodeSchedule(dailyDay).canonicalBytes(), R"({"kind":"daily","time":"09:00","timezone":"UTC","weekday":"sun"})");
    AgentJobPatch off;
    off.enabled = false;
    EXPECT_EQ(C::patchBody(off).canonicalBytes(), R"({"enabled":false})");
    // An empty patch is still a valid object.
    EXPECT_EQ(C::patchBody({}).canonicalBytes(), "{}");
    EXPECT_EQ(C::deviceKeyBody(QStringLiteral("d"), QStringLiteral("linux"), QStringLiteral("k")).canonicalBytes(),
              R"({"deviceId":"d","platform":"linux","publicKey":"k"})");
}
