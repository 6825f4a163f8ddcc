/*
 * Converts between the agents records and their JSON form in both directions. One table of wire
 * names per enum serves both rawValue and the parsing functions, so the two directions cannot
 * drift apart. The record readers are built on a few small field helpers that decide what a
 * missing or mistyped member means: refuse the record, leave an optional empty, or use a default.
 * The writers mirror this with the same member names, and full job bodies and patches share the
 * schedule and tools encoders.
 */
#include "cloudagents/agentsapirecords.h"

#include "account/plusapiclient.h"
#include "cloudagents/agentsapiclient.h"

#include <array>

namespace pellix::cloudagents {

using text::SyncJSON;

namespace {

// Scans for an exact, case-sensitive match and turns its position into the enum value. With
// weekdayNames, "wed" is found at index 2 and gives AgentWeekday::wed, while "Wed" gives nothing.
template <class E, size_t N>
std::optional<E> lookup(const std::array<const char *, N> &names, const QString &s) {
    for (size_t i = 0; i < N; ++i)
        if (s == QLatin1String(names[i])) return E(i);
    return std::nullopt;
}

// In each of these tables the position is the enum's numeric value, so the order must follow the
// enum declaration. Inserting or moving a name on one side only would silently map texts to the
// wrong value.
constexpr std::array<const char *, 2> kindNames{"daily", "weekly"};
constexpr std::array<const char *, 7> weekdayNames{"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<const char *, 2> toolNames{"web_search", "fetch_url"};
// "unknown" is an entry of its own, so that text parses as a match and not as a failed lookup.
constexpr std::array<const char *, 7> runStatusNames{"running", "ok", "error", "lost", "skipped_allowance",
                                                     "skipped_no_device", "unknown"};
constexpr std::array<const char *, 5> inboxStatusNames{"pending", "approved", "denied", "expired", "unknown"};

}  // namespace

// The value indexes the table directly, so it must be one of the declared enumerators.
QString rawValue(AgentScheduleKind v) { return QLatin1String(kindNames[size_t(v)]); }
QString rawValue(AgentWeekday v) { return QLatin1String(weekdayNames[size_t(v)]); }
QString rawValue(AgentTool v) { return QLatin1String(toolNames[size_t(v)]); }
QString rawValue(AgentRunStatus v) { return QLatin1String(runStatusNames[size_t(v)]); }
QString rawValue(AgentInboxStatus v) { return QLatin1String(inboxStatusNames[size_t(v)]); }
std::optional<AgentScheduleKind> agentScheduleKindFromRawValue(const QString &s) {
    return lookup<AgentScheduleKind>(kindNames, s);
}
std::optional<AgentWeekday> agentWeekdayFromRawValue(const QString &s) { return lookup<AgentWeekday>(weekdayNames, s); }
std::optional<AgentTool> agentToolFromRawValue(const QString &s) { return lookup<AgentTool>(toolNames, s); }
std::optional<AgentRunStatus> agentRunStatusFromRawValue(const QString &s) {
    return lookup<AgentRunStatus>(runStatusNames, s);
}
std::optional<AgentInboxStatus> agentInboxStatusFromRawValue(const QString &s) {
    return lookup<AgentInboxStatus>(inboxStatusNames, s);
}
// Absent text and unrecognised text both end as unknown, so a status this code does not know does
// not make a record unreadable.
AgentRunStatus agentRunStatusFromWire(const std::optional<QString> &s) {
    return s ? agentRunStatusFromRawValue(*s).value_or(AgentRunStatus::unknown) : AgentRunStatus::unknown;
}
AgentInboxStatus agentInboxStatusFromWire(const std::optional<QString> &s) {
    return s ? agentInboxStatusFromRawValue(*s).value_or(AgentInboxStatus::unknown) : AgentInboxStatus::unknown;
}
// Built on the first call and shared afterwards; the returned reference stays valid until static
// objects are destroyed at exit.
const QList<AgentWeekday> &allAgentWeekdays() {
    static const QList<AgentWeekday> all{AgentWeekday::mon, AgentWeekday::tue, AgentWeekday::wed, AgentWeekday::thu,
                                         AgentWeekday::fri, AgentWeekday::sat, AgentWeekday::sun};
    return all;
}
const QList<AgentTool> &allAgentTools() {
    static const QList<AgentTool> all{AgentTool::webSearch, AgentTool::fetchURL};
    return all;
}

namespace {

using Decode = AgentsAPIClient::AgentsDecode;

// For members a record cannot do without: absent or not text refuses the whole record. The text
// itself is not checked, so an empty string passes.
QString required(const SyncJSON &json, const char *key) {
    const SyncJSON *v = json[key];
    if (!v || !v->stringValue()) throw Decode();
    return QString::fromStdString(*v->stringValue());
}

// Treats a member of the wrong type like an absent one, so a number under a text key is dropped
// without an error.
std::optional<QString> optionalText(const SyncJSON &json, const char *key) {
    const SyncJSON *v = json[key];
    if (!v || !v->stringValue()) return std::nullopt;
    return QString::fromStdString(*v->stringValue());
}

// Dates travel as text; a member that is not text counts as no date.
std::optional<QDateTime> time(const SyncJSON &json, const char *key) {
    auto text = optionalText(json, key);
    if (!text) return std::nullopt;
    return account::PlusAPIClient::parseDate(*text);
}

// For dates the record holds without an optional: a missing one becomes 1970-01-01 00:00 UTC, so
// that value may mean the server sent no usable date.
QDateTime timeOrEpoch(const SyncJSON &json, const char *key) {
    return time(json, key).value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

// The fallback also covers a member that is present but not a boolean.
bool flag(const SyncJSON &json, const char *key, bool fallback) {
    const SyncJSON *v = json[key];
    return v ? v->boolValue().value_or(fallback) : fallback;
}

// Absent or not an integer reads as 0, which callers cannot tell from a reported 0.
qint64 integer(const SyncJSON &json, const char *key) {
    const SyncJSON *v = json[key];
    return v ? v->intValue().value_or(0) : 0;
}

}  // namespace

SyncJSON AgentsAPIClient::parseBody(const QByteArray &body) {
    auto parsed = SyncJSON::parse(body);
    if (!parsed) throw ParseFailure(parsed.error());
    // The explicit move is needed because *parsed is not a plain local variable, so returning it
    // would copy the whole tree.
    return std::move(*parsed);
}

const SyncJSON::Array &AgentsAPIClient::itemsOf(const SyncJSON &root) {
    const SyncJSON *items = root["items"];
    // Checked before asArray() so that a missing or non-array "items" becomes a decode error; an
    // empty array is accepted.
    if (!items || !items->arrayValue()) throw AgentsDecode();
    return items->asArray();
}

AgentSchedule AgentsAPIClient::decodeSchedule(const SyncJSON *member) {
    if (!member) throw AgentsDecode();
    AgentSchedule s;
    auto kind = optionalText(*member, "kind");
    auto parsedKind = kind ? agentScheduleKindFromRawValue(*kind) : std::nullopt;
    // An unrecognised kind is refused rather than defaulted, because guessing would run the job on
    // the wrong days.
    if (!parsedKind) throw AgentsDecode();
    s.kind = *parsedKind;
    // Only required to be text here. The format of the time and the name of the zone are judged in
    // agentschedules.cpp, where an unusable one yields no next run.
    s.time = required(*member, "time");
    s.timezone = required(*member, "timezone");
    // An absent or unrecognised weekday leaves the field empty instead of refusing the job. For a
    // weekly schedule no day then matches, so nextRun answers nothing.
    if (auto day = optionalText(*member, "weekday")) s.weekday = agentWeekdayFromRawValue(*day);
    return s;
}

AgentJob AgentsAPIClient::decodeJob(const SyncJSON &json) {
    AgentJob job;
    // Lowercased here and in the job and run ids of the other readers, so that plain string
    // comparison links runs and inbox items to their job whatever case the server sends.
    job.id = required(json, "id").toLower();
    job.name = required(json, "name");
    job.prompt = required(json, "prompt");
    job.schedule = decodeSchedule(json["schedule"]);
    // Entries that are not text or name no known tool are skipped, so ["web_search", "other"]
    // gives just webSearch. A missing list gives an empty one.
    if (const SyncJSON *tools = json["allowedTools"]; tools && tools->arrayValue())
        for (const auto &t : tools->asArray())
            if (t.stringValue())
                if (auto tool = agentToolFromRawValue(QString::fromStdString(*t.stringValue()))) job.allowedTools.append(*tool);
    job.enabled = flag(json, "enabled", true);
    job.nextRunAt = time(json, "nextRunAt");
    job.lastRunAt = time(json, "lastRunAt");
    // Three outcomes: no text leaves lastStatus empty, a known name is stored, and any other text
    // becomes unknown. agentRunStatusFromWire would merge the first case into the last.
    if (const SyncJSON *last = json["lastStatus"]; last && last->stringValue())
        job.lastStatus = agentRunStatusFromRawValue(QString::fromStdString(*last->stringValue())).value_or(AgentRunStatus::unknown);
    job.createdAt = timeOrEpoch(json, "createdAt");
    job.updatedAt = timeOrEpoch(json, "updatedAt");
    return job;
}

AgentRun AgentsAPIClient::decodeRun(const SyncJSON &json) {
    AgentRun run;
    run.id = required(json, "id").toLower();
    run.jobId = required(json, "jobId").toLower();
    auto started = time(json, "startedAt");
    if (!started) throw AgentsDecode();
    run.startedAt = *started;
    run.finishedAt = time(json, "finishedAt");
    run.status = agentRunStatusFromWire(optionalText(json, "status"));
    run.errorCode = optionalText(json, "errorCode");
    if (auto record = optionalText(json, "resultRecordId")) run.resultRecordId = record->toLower();
    run.inputTokens = integer(json, "inputTokens");
    run.outputTokens = integer(json, "outputTokens");
    return run;
}

AgentInboxItem AgentsAPIClient::decodeInboxItem(const SyncJSON &json) {
    AgentInboxItem item;
    item.id = required(json, "id").toLower();
    item.jobId = required(json, "jobId").toLower();
    item.runId = required(json, "runId").toLower();
    // Carried as received; nothing here opens or checks its content.
    item.sealed = required(json, "sealed");
    item.status = agentInboxStatusFromWire(optionalText(json, "status"));
    item.createdAt = time(json, "createdAt");
    item.expiresAt = time(json, "expiresAt");
    item.decidedAt = time(json, "decidedAt");
    return item;
}

AgentDeviceInfo AgentsAPIClient::decodeDevice(const SyncJSON &json) {
    AgentDeviceInfo d;
    // Kept in the case it arrived in, unlike the job and run ids.
    d.deviceId = required(json, "deviceId");
    d.publicKey = required(json, "publicKey");
    d.platform = optionalText(json, "platform").value_or(QString());
    d.hasPush = flag(json, "hasPush", false);
    d.createdAt = time(json, "createdAt");
    return d;
}

AgentResultRecord AgentsAPIClient::decodeResultRecord(const QByteArray &body) {
    const SyncJSON json = parseBody(body);
    AgentResultRecord r;
    r.id = required(json, "id");
    r.type = required(json, "type");
    r.keyId = required(json, "keyId");
    // Read independently of ciphertext: nothing here requires a deleted record to lack it or a
    // live one to have it, so callers must check both.
    r.deleted = flag(json, "deleted", false);
    r.ciphertext = optionalText(json, "ciphertext");
    return r;
}

std::optional<QDateTime> AgentsAPIClient::decodeResetsAt(const QByteArray &body) {
    const SyncJSON json = parseBody(body);
    return time(json, "resetsAt");
}

SyncJSON AgentsAPIClient::encodeSchedule(const AgentSchedule &s) {
    SyncJSON::Object o{{"kind", SyncJSON::string(rawValue(s.kind).toStdString())},
                       {"time", SyncJSON::string(s.time.toStdString())},
                       {"timezone", SyncJSON::string(s.timezone.toStdString())}};
    // Written whenever it is set, whatever the kind, and left out altogether when empty rather
    // than sent as null.
    if (s.weekday) o.emplace("weekday", SyncJSON::string(rawValue(*s.weekday).toStdString()));
    return SyncJSON::object(std::move(o));
}

SyncJSON AgentsAPIClient::encodeTools(const QList<AgentTool> &tools) {
    SyncJSON::Array a;
    for (AgentTool t : tools) a.push_back(SyncJSON::string(rawValue(t).toStdString()));
    return SyncJSON::array(std::move(a));
}

// Sends all five members every time, so an empty tools list goes out as an empty array and not as
// a missing member.
SyncJSON AgentsAPIClient::createBody(const AgentJobDraft &d) {
    return SyncJSON::object({{"name", SyncJSON::string(d.name.toStdString())},
                             {"prompt", SyncJSON::string(d.prompt.toStdString())},
                             {"schedule", encodeSchedule(d.schedule)},
                             {"allowedTools", encodeTools(d.allowedTools)},
                             {"enabled", SyncJSON::boolean(d.enabled)}});
}

SyncJSON AgentsAPIClient::patchBody(const AgentJobPatch &p) {
    // Each test below asks whether the field is set, not what it holds: enabled = false is sent as
    // false, and a set but empty tools list is sent as []. A patch with nothing set gives an empty
    // object.
    SyncJSON::Object o;
    if (p.name) o.emplace("name", SyncJSON::string(p.name->toStdString()));
    if (p.prompt) o.emplace("prompt", SyncJSON::string(p.prompt->toStdString()));
    // The schedule goes out whole, so changing just its time still means filling in kind, zone
    // and, if weekly, the weekday.
    if (p.schedule) o.emplace("schedule", encodeSchedule(*p.schedule));
    if (p.allowedTools) o.emplace("allowedTools", encodeTools(*p.allowedTools));
    if (p.enabled) o.emplace("enabled", SyncJSON::boolean(*p.enabled));
    return SyncJSON::object(std::move(o));
}

// All three parameters are QString, so swapped arguments would compile; keep the order of id,
// platform, key. The key text is sent unchanged, without checking that it is Base64.
SyncJSON AgentsAPIClient::deviceKeyBody(const QString &deviceId, const QString &platform, const QString &publicKeyBase64) {
    return SyncJSON::object({{"deviceId", SyncJSON::string(deviceId.toStdString())},
                             {"platform", SyncJSON::string(platform.toStdString())},
                             {"publicKey", SyncJSON::string(publicKeyBase64.toStdString())}});
}

}  // namespace pellix::cloudagents
