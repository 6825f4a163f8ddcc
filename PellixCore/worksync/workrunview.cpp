/*
 * Turns a run into the bounded JSON bytes that other devices read, and turns such bytes back into
 * a view. Encoding builds one JSON object from the run, then cuts steps, changes and plan from it
 * until the bytes fit the size limit. Decoding checks size, form and identity first, then shortens
 * the free text it takes, so a bad step or change costs only itself. Decisions are read strictly
 * instead: one wrong field refuses the whole record. The functions share no state and work on
 * their arguments alone.
 */
#include "worksync/workrunview.h"

#include "sync/hlc.h"
#include "sync/syncrecordcodec.h"
#include "work/worktext.h"

#include <algorithm>

namespace pellix::worksync {

using text::SyncJSON;
using work::WorkText::clean;
using work::WorkText::line;

namespace {

namespace Limit {
// Lengths handed to clean and line. The ones for stateRaw, status and kind are applied only on
// reading, because the writer takes those words from its own enums.
constexpr std::int64_t project = 80, goal = 2000, stateRaw = 32, planItem = 300, tool = 64, title = 200, status = 16,
                       path = 300, kind = 16, summary = 4000, error = 300, detail = 600;
// arrayLooked counts the elements looked at, not the ones kept: of 150 received steps whose first
// 20 are malformed, at most 80 reach the view.
constexpr std::int64_t planItems = 20, arrayLooked = 100, maxStepCount = 1'000'000;
}  // namespace Limit

SyncJSON str(const QString &s) { return SyncJSON::string(s.toStdString()); }
// A state, status or kind's raw value: a short ASCII word, written without a UTF-8 round trip.
SyncJSON word(const QString &s) {
    std::string out;
    out.reserve(size_t(s.size()));
    for (const QChar c : s) {
        // One character outside ASCII drops what was collected and sends the whole string through
        // str, because a single char could not hold it.
        if (c.unicode() >= 0x80) return str(s);
        out.push_back(char(c.unicode()));
    }
    return SyncJSON::string(std::move(out));
}
QString qstr(const std::string &s) { return QString::fromStdString(s); }

// A missing key and a value that is no string look the same to the caller: both give nullopt, and
// nothing is converted.
std::optional<QString> stringAt(const SyncJSON &o, std::string_view key) {
    const SyncJSON *v = o[key];
    if (!v || !v->stringValue()) return std::nullopt;
    return qstr(*v->stringValue());
}
QString stringOr(const SyncJSON &o, std::string_view key) { return stringAt(o, key).value_or(QString()); }
std::optional<std::int64_t> intAt(const SyncJSON &o, std::string_view key) {
    const SyncJSON *v = o[key];
    return v ? v->int64Value() : std::nullopt;
}

// Exactly 64 lower-case hex digits; an upper-case digit fails. The digest travels back unchanged
// in an answer, so its form is checked rather than repaired.
bool isDigest(const QString &s) {
    if (s.size() != 64) return false;
    return std::all_of(s.begin(), s.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// The action line of an approval: its contents stay on the runner.
QString firstLine(const QString &detail) {
    // The cut comes before any length limit, so text after the first line feed cannot reach the
    // record: "write a.txt\nhello" becomes "write a.txt". A detail without a line feed is kept
    // whole.
    const qsizetype lf = detail.indexOf(QLatin1Char('\n'));
    return lf < 0 ? detail : detail.left(lf);
}

SyncJSON stepJSON(const work::WorkStep &s) {
    return SyncJSON::object({{"n", SyncJSON::integer(s.n)},
                             {"tool", str(line(s.tool, Limit::tool))},
                             {"title", str(line(s.title, Limit::title))},
                             {"status", word(work::rawValue(s.status))},
                             {"at", SyncJSON::integer(s.at)}});
}

SyncJSON changeJSON(const work::WorkChange &c) {
    return SyncJSON::object({{"path", str(line(c.label, Limit::path))},
                             {"kind", word(work::rawValue(c.kind))},
                             {"undone", SyncJSON::boolean(c.undone)}});
}

// keepSteps and keepChanges count from the end of the run's lists, so the latest entries survive.
SyncJSON runObject(const work::WorkRun &run, std::size_t keepSteps, std::size_t keepChanges, bool withPlan) {
    SyncJSON::Object o;
    o["v"] = SyncJSON::integer(WorkSyncCodec::schemaVersion);
    // Lower case here matches the lower-case record id the channel stores the run under; decodeRun
    // compares the two.
    o["id"] = str(run.id.toLower());
    o["origin"] = str(WorkSyncCodec::origin);
    o["project"] = str(line(run.projectName, Limit::project));
    o["goal"] = str(clean(run.goal, Limit::goal));
    o["state"] = word(work::rawValue(run.state));
    o["createdAt"] = SyncJSON::integer(run.createdAt);
    o["updatedAt"] = SyncJSON::integer(run.updatedAt);
    SyncJSON::Array plan;
    if (withPlan)
        for (qsizetype i = 0; i < run.plan.size() && i < Limit::planItems; ++i) plan.push_back(str(line(run.plan[i], Limit::planItem)));
    // Written as an empty array even without a plan, so the key is there for encodeWithAttempt and
    // for readers.
    o["plan"] = SyncJSON::array(std::move(plan));
    // The full number of steps, whatever is trimmed below: a run of 250 steps sends its last 100
    // but still says 250.
    o["stepCount"] = SyncJSON::integer(std::int64_t(run.steps.size()));
    if (run.finishedAt) o["finishedAt"] = SyncJSON::integer(*run.finishedAt);
    SyncJSON::Array steps;
    // The min keeps the unsigned subtraction from wrapping: 3 steps with keepSteps 100 start at 3
    // - 3 = 0, and 250 steps start at 150.
    for (std::size_t i = run.steps.size() - std::min(keepSteps, run.steps.size()); i < run.steps.size(); ++i)
        steps.push_back(stepJSON(run.steps[i]));
    o["steps"] = SyncJSON::array(std::move(steps));
    SyncJSON::Array changes;
    for (std::size_t i = run.changes.size() - std::min(keepChanges, run.changes.size()); i < run.changes.size(); ++i)
        changes.push_back(changeJSON(run.changes[i]));
    o["changes"] = SyncJSON::array(std::move(changes));
    if (run.summary && !run.summary->isEmpty()) o["summary"] = str(clean(*run.summary, Limit::summary));
    if (run.error && !run.error->isEmpty()) o["error"] = str(line(*run.error, Limit::error));
    // An approval goes out only while the run waits on it and it is still pending, so an answered
    // one is not offered again on other devices.
    if (run.state == work::WorkRunState::waitingApproval && run.approval && run.approval->isPending()) {
        const work::WorkApproval &a = *run.approval;
        // The digest is the one text copied without a length limit of its own, since readApproval
        // accepts it only at its full length.
        o["approval"] = SyncJSON::object({{"id", str(a.id.toLower())},
                                          {"stepN", SyncJSON::integer(a.stepN)},
                                          {"tool", str(line(a.tool, Limit::tool))},
                                          {"title", str(line(a.title, Limit::title))},
                                          {"detail", str(clean(firstLine(a.detail), Limit::detail))},
                                          {"digest", str(a.digest)},
                                          {"requestedAt", SyncJSON::integer(a.requestedAt)}});
    }
    return SyncJSON::object(std::move(o));
}

struct Attempt {
    std::size_t steps, changes;
    bool plan;
};
// No row may keep more than the row before it, because the object is cut in place and erased
// entries cannot come back. Steps shrink first, then the changes go, then the plan; the last row
// still keeps one step.
constexpr Attempt attempts[] = {{100, 100, true}, {50, 100, true}, {25, 100, true}, {12, 100, true}, {6, 100, true},
                                {3, 100, true},   {1, 100, true},  {1, 0, true},    {1, 0, false}};

void keepLast(SyncJSON::Array &items, std::size_t keep) {
    // Erases from the front, so the newest entries stay; a keep of 0 empties the array.
    if (items.size() > keep) items.erase(items.begin(), items.end() - std::ptrdiff_t(keep));
}

// Each attempt keeps less than the one before, so the first attempt's object is cleaned once
// and cut down in place.
std::pair<QByteArray, int> encodeWithAttempt(const work::WorkRun &run) {
    SyncJSON whole = runObject(run, attempts[0].steps, attempts[0].changes, attempts[0].plan);
    // A pointer into whole, not a copy: cutting through o changes the bytes that whole writes
    // next.
    SyncJSON::Object &o = *whole.objectValue();
    QByteArray bytes;
    for (int i = 0; i < 9; ++i) {
        keepLast(*o["steps"].arrayValue(), attempts[i].steps);
        keepLast(*o["changes"].arrayValue(), attempts[i].changes);
        if (!attempts[i].plan) o["plan"] = SyncJSON::array({});
        bytes = whole.canonicalBytes();
        // The limit itself still fits: 65,536 bytes are returned, 65,537 go on to the next row. If
        // 100 steps are too many and 50 fit, the result is attempt 2.
        if (bytes.size() <= WorkSyncCodec::maxRunBytes) return {bytes, i + 1};
    }
    return {bytes, 9};
}

// A step without a number of at least 1 is dropped alone; missing texts become empty and a missing
// time becomes 0.
std::optional<WorkStepView> readStep(const SyncJSON &e) {
    if (!e.isObject()) return std::nullopt;
    const auto n = intAt(e, "n");
    if (!n || *n < 1) return std::nullopt;
    return WorkStepView{*n, line(stringOr(e, "tool"), Limit::tool), line(stringOr(e, "title"), Limit::title),
                        line(stringOr(e, "status"), Limit::status), intAt(e, "at").value_or(0)};
}

std::optional<WorkChangeView> readChange(const SyncJSON &e) {
    if (!e.isObject()) return std::nullopt;
    const auto path = stringAt(e, "path");
    if (!path) return std::nullopt;
    // Only a JSON true counts as undone; a missing flag or a value of another type reads as false.
    const SyncJSON *undone = e["undone"];
    return WorkChangeView{line(*path, Limit::path), line(stringOr(e, "kind"), Limit::kind),
                          undone && undone->boolValue() == std::optional<bool>(true)};
}

// All or nothing: id, step number and digest are what an answer has to carry back, so without a
// valid one of each there is no approval to answer. The run is still shown, but
// isWaitingForApproval is then false.
std::optional<WorkApprovalView> readApproval(const SyncJSON *a) {
    if (!a || !a->isObject()) return std::nullopt;
    const auto id = stringAt(*a, "id");
    const auto stepN = intAt(*a, "stepN");
    const auto digest = stringAt(*a, "digest");
    if (!id || !sync::SyncRecordIds::isUUIDForm(*id) || !stepN || !digest || !isDigest(*digest)) return std::nullopt;
    return WorkApprovalView{id->toLower(), *stepN, line(stringOr(*a, "tool"), Limit::tool), line(stringOr(*a, "title"), Limit::title),
                            clean(stringOr(*a, "detail"), Limit::detail), *digest, intAt(*a, "requestedAt").value_or(0)};
}

// Applied after cleaning, so a summary or error that cleaning leaves empty counts as absent.
std::optional<QString> nonEmpty(QString s) { return s.isEmpty() ? std::nullopt : std::optional<QString>(std::move(s)); }

}  // namespace

namespace WorkSyncCodec {

// The channel hashes these bytes to tell whether a run changed since its last write, so equal
// content has to keep giving equal bytes.
QByteArray encodeRun(const work::WorkRun &run) { return encodeWithAttempt(run).first; }
int encodeAttempt(const work::WorkRun &run) { return encodeWithAttempt(run).second; }

std::optional<WorkRunView> decodeRun(const QByteArray &data, const std::optional<QString> &recordId) {
    // Checked before parsing, so an oversized record costs no parse.
    if (data.size() > maxRunBytes) return std::nullopt;
    const auto parsed = SyncJSON::parse(data);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    const SyncJSON &o = *parsed;
    const auto id = stringAt(o, "id");
    if (!id || !sync::SyncRecordIds::isUUIDForm(*id)) return std::nullopt;
    // The id inside the plaintext has to name the record it came from, ignoring case; otherwise
    // one run's content could show under another's id. Without a recordId, as for a stored view,
    // this check is skipped.
    if (recordId && id->toLower() != recordId->toLower()) return std::nullopt;

    WorkRunView view;
    view.id = id->toLower();
    const auto v = intAt(o, "v");
    // A missing version reads as the current one; from 2 on the view is marked.
    view.needsNewerVersion = v && *v >= 2;
    view.stateRaw = line(stringOr(o, "state"), Limit::stateRaw);
    // An unknown word leaves state unset while stateRaw keeps it, so the view can still show what
    // the runner sent.
    view.state = work::workRunStateFrom(view.stateRaw);
    view.project = line(stringOr(o, "project"), Limit::project);
    view.goal = clean(stringOr(o, "goal"), Limit::goal);
    view.createdAt = intAt(o, "createdAt").value_or(0);
    view.updatedAt = intAt(o, "updatedAt").value_or(0);
    view.finishedAt = intAt(o, "finishedAt");
    // A newer schema may shape its lists and approval differently, so only the fields above are
    // taken from it.
    if (view.needsNewerVersion) return view;

    if (const SyncJSON *plan = o["plan"]; plan && plan->arrayValue()) {
        const std::vector<std::string> items = *plan->stringArray();
        for (const std::string &item : items) {
            if (view.plan.size() >= Limit::planItems) break;
            view.plan.push_back(line(qstr(item), Limit::planItem));
        }
    }
    // Kept within 0 and 1,000,000: -5 becomes 0 and 2,000,000 becomes 1,000,000. It may exceed the
    // number of steps listed, because the writer trims them.
    view.stepCount = std::clamp<std::int64_t>(intAt(o, "stepCount").value_or(0), 0, Limit::maxStepCount);
    if (const SyncJSON *steps = o["steps"]; steps && steps->arrayValue()) {
        const auto &a = *steps->arrayValue();
        for (std::size_t i = 0; i < a.size() && i < std::size_t(Limit::arrayLooked); ++i)
            if (auto s = readStep(a[i])) view.steps.push_back(std::move(*s));
    }
    if (const SyncJSON *changes = o["changes"]; changes && changes->arrayValue()) {
        const auto &a = *changes->arrayValue();
        for (std::size_t i = 0; i < a.size() && i < std::size_t(Limit::arrayLooked); ++i)
            if (auto c = readChange(a[i])) view.changes.push_back(std::move(*c));
    }
    if (const auto s = stringAt(o, "summary")) view.summary = nonEmpty(clean(*s, Limit::summary));
    if (const auto e = stringAt(o, "error")) view.error = nonEmpty(line(*e, Limit::error));
    view.approval = readApproval(o["approval"]);
    return view;
}

// Writes all eight fields that decodeDecision insists on. The ids are lowered because the reader
// refuses an id that is not already lower case.
QByteArray encodeDecision(const WorkDecisionRecord &d) {
    return SyncJSON::object({{"v", SyncJSON::integer(schemaVersion)},
                             {"id", str(d.id.toLower())},
                             {"runId", str(d.runId.toLower())},
                             {"stepN", SyncJSON::integer(d.stepN)},
                             {"decision", str(d.decision)},
                             {"digest", str(d.digest)},
                             {"at", SyncJSON::integer(d.at)},
                             {"by", str(d.by)}})
        .canonicalBytes();
}

// Nothing is defaulted here, unlike in decodeRun: a missing, mistyped or out-of-range field
// refuses the answer.
std::optional<WorkDecisionRecord> decodeDecision(const QByteArray &data, const QString &recordId) {
    if (data.size() > maxDecisionBytes) return std::nullopt;
    const auto parsed = SyncJSON::parse(data);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    const SyncJSON &o = *parsed;
    if (intAt(o, "v") != std::optional<std::int64_t>(1)) return std::nullopt;
    const auto id = stringAt(o, "id");
    // The id must already be lower case as well as match the record's name; runId may come in
    // either case and is lowered on return.
    if (!id || !sync::SyncRecordIds::isUUIDForm(*id) || *id != id->toLower() || *id != recordId.toLower()) return std::nullopt;
    const auto runId = stringAt(o, "runId");
    if (!runId || !sync::SyncRecordIds::isUUIDForm(*runId)) return std::nullopt;
    const auto stepN = intAt(o, "stepN");
    if (!stepN || *stepN < 1) return std::nullopt;
    const auto decision = stringAt(o, "decision");
    if (!decision || (*decision != QLatin1String("approve") && *decision != QLatin1String("deny"))) return std::nullopt;
    const auto digest = stringAt(o, "digest");
    if (!digest || !isDigest(*digest)) return std::nullopt;
    const auto at = intAt(o, "at");
    if (!at) return std::nullopt;
    const auto by = stringAt(o, "by");
    // The field holds only the node part of a clock stamp, so a zero time and counter are put in
    // front to let Hlc::parse judge it.
    if (!by || !sync::Hlc::parse(QStringLiteral("0000000000000:00000:") + *by)) return std::nullopt;
    return WorkDecisionRecord{*id, runId->toLower(), *stepN, *decision, *digest, *at, *by};
}

// Fields are written as the view holds them, without another cut; decodeRun applies its limits
// again when the file is read.
SyncJSON viewFileJSON(const WorkRunView &view) {
    SyncJSON::Object o;
    o["v"] = SyncJSON::integer(1);
    o["id"] = str(view.id);
    o["project"] = str(view.project);
    o["goal"] = str(view.goal);
    // The raw word rather than the enum, so a state unknown here survives being stored and read
    // back.
    o["state"] = str(view.stateRaw);
    o["createdAt"] = SyncJSON::integer(view.createdAt);
    o["updatedAt"] = SyncJSON::integer(view.updatedAt);
    SyncJSON::Array plan;
    for (const QString &p : view.plan) plan.push_back(str(p));
    o["plan"] = SyncJSON::array(std::move(plan));
    o["stepCount"] = SyncJSON::integer(view.stepCount);
    SyncJSON::Array steps;
    for (const WorkStepView &s : view.steps)
        steps.push_back(SyncJSON::object({{"n", SyncJSON::integer(s.n)}, {"tool", str(s.tool)}, {"title", str(s.title)},
                                          {"status", str(s.status)}, {"at", SyncJSON::integer(s.at)}}));
    o["steps"] = SyncJSON::array(std::move(steps));
    SyncJSON::Array changes;
    for (const WorkChangeView &c : view.changes)
        changes.push_back(SyncJSON::object({{"path", str(c.path)}, {"kind", str(c.kind)}, {"undone", SyncJSON::boolean(c.undone)}}));
    o["changes"] = SyncJSON::array(std::move(changes));
    // Unset optional fields leave their key out, which decodeRun reads back as unset.
    if (view.summary) o["summary"] = str(*view.summary);
    if (view.error) o["error"] = str(*view.error);
    if (view.finishedAt) o["finishedAt"] = SyncJSON::integer(*view.finishedAt);
    if (view.approval) {
        const WorkApprovalView &a = *view.approval;
        o["approval"] = SyncJSON::object({{"id", str(a.id)}, {"stepN", SyncJSON::integer(a.stepN)}, {"tool", str(a.tool)},
                                          {"title", str(a.title)}, {"detail", str(a.detail)}, {"digest", str(a.digest)},
                                          {"requestedAt", SyncJSON::integer(a.requestedAt)}});
    }
    return SyncJSON::object(std::move(o));
}

}  // namespace WorkSyncCodec

}  // namespace pellix::worksync
