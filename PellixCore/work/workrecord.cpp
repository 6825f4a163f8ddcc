/*
 * Converts the work records to and from JSON and holds the rules for moving between run states.
 * Writing goes from the run down through its nested lists, leaving out optional values that are
 * not set. Reading mirrors it: each decoder pulls its members through a Reader, which remembers
 * the first problem, and finish() then returns either the whole record or that message. Enums
 * travel as names from the tables at the top, used in both directions, so a table and its enum
 * must stay in step.
 */
#include "work/workrecord.h"

#include <array>
#include <limits>

namespace pellix::work {

using text::Json;

namespace {

// The enumerator's numeric value is the index into the table. Each table must therefore follow the
// order of its enum, and a value outside the table must never be passed.
template <class E, std::size_t N>
QString rawOf(const std::array<const char *, N> &names, E e) {
    return QString::fromLatin1(names[std::size_t(e)]);
}

// The match is exact and case-sensitive, and an unknown name gives nothing instead of a default.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<const char *, N> &names, const QString &raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(names[i])) return E(i);
    return std::nullopt;
}

// These strings are the stored form. Renaming one makes records that hold the old name fail to
// read; reordering them gives existing names another meaning.
constexpr std::array<const char *, 9> runStates{"planning", "planReady", "running", "waitingApproval", "paused",
                                                 "completed", "failed", "stopped", "interrupted"};
constexpr std::array<const char *, 6> stepStatuses{"pending", "running", "done", "failed", "denied", "skipped"};
constexpr std::array<const char *, 4> changeKinds{"create", "modify", "delete", "move"};
constexpr std::array<const char *, 4> resolutions{"approved", "denied", "expired", "stopped"};
constexpr std::array<const char *, 2> sources{"mac", "phone"};

// Reads members of one object; the first problem is kept and fails the record.
class Reader {
public:
    // Setting the error at once turns every later read into a no-op, so a decoder can run through
    // all its members without testing the input first.
    explicit Reader(const Json &j) : m_j(j) {
        if (!j.is_object()) m_error = QStringLiteral("not an object");
    }

    const QString &error() const { return m_error; }
    bool ok() const { return m_error.isEmpty(); }

    // The readers return a default value on failure and don't stop the decoder, so their results
    // mean something only once ok() has been confirmed, which finish() does.
    QString string(const char *key) { return required(key, [&](const Json &v) { return asString(key, v); }); }
    std::optional<QString> optString(const char *key) { return optional(key, [&](const Json &v) { return asString(key, v); }); }
    std::int64_t integer(const char *key) { return required(key, [&](const Json &v) { return asInt(key, v); }); }
    std::optional<std::int64_t> optInteger(const char *key) { return optional(key, [&](const Json &v) { return asInt(key, v); }); }
    bool boolean(const char *key) {
        return required(key, [&](const Json &v) {
            // Only a real JSON boolean is accepted; 0, 1 or "true" fail the record.
            if (!v.is_boolean()) fail(key);
            return v.is_boolean() && v.get<bool>();
        });
    }
    QStringList strings(const char *key) {
        return required(key, [&](const Json &v) {
            QStringList out;
            if (!v.is_array()) {
                fail(key);
                return out;
            }
            // A non-string element records the error and the loop goes on. The partial list does
            // no harm, because the error makes finish() discard it.
            for (const Json &e : v) out << asString(key, e);
            return out;
        });
    }
    template <class E, std::size_t N>
    E enumeration(const char *key, const std::array<const char *, N> &names) {
        return required(key, [&](const Json &v) { return asEnum<E>(key, v, names); });
    }
    template <class E, std::size_t N>
    std::optional<E> optEnumeration(const char *key, const std::array<const char *, N> &names) {
        return optional(key, [&](const Json &v) { return asEnum<E>(key, v, names); });
    }
    // The decode function returns an expected, like the workXFromJson functions below. The first
    // bad element ends the list and fails the outer record too; no element is skipped silently.
    template <class T, class F>
    std::vector<T> records(const char *key, F decode) {
        return required(key, [&](const Json &v) {
            std::vector<T> out;
            if (!v.is_array()) {
                fail(key);
                return out;
            }
            for (const Json &e : v) {
                auto r = decode(e);
                if (!r) {
                    fail(key, r.error());
                    return out;
                }
                out.push_back(std::move(*r));
            }
            return out;
        });
    }
    // Missing or null means no record, but one that is present and malformed is an error, not an
    // absence.
    template <class T, class F>
    std::optional<T> optRecord(const char *key, F decode) {
        return optional(key, [&](const Json &v) {
            auto r = decode(v);
            if (!r) {
                fail(key, r.error());
                return T{};
            }
            return std::move(*r);
        });
    }

private:
    // A reference, not a copy: the JSON value must outlive the Reader. The decoders meet this by
    // keeping the Reader local.
    const Json &m_j;
    QString m_error;

    void fail(const char *key, const QString &inner = {}) {
        // Keeps the first problem, which is the cause; later calls must not overwrite it.
        if (!m_error.isEmpty()) return;
        m_error = QStringLiteral("bad or missing value for key '%1'").arg(QLatin1String(key));
        // Nested messages chain from the outside in, for example: bad or missing value for key
        // 'steps': bad or missing value for key 'n'.
        if (!inner.isEmpty()) m_error += QStringLiteral(": ") + inner;
    }
    QString asString(const char *key, const Json &v) {
        if (!v.is_string()) {
            fail(key);
            return {};
        }
        return QString::fromStdString(v.get_ref<const std::string &>());
    }
    std::int64_t asInt(const char *key, const Json &v) {
        // The parser stores non-negative numbers as unsigned and negative ones as signed, so both
        // forms are handled. An unsigned value must fit the signed range: 9223372036854775807 is
        // read, one more fails. Fractional types fail as well, even 1.0.
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::int64_t(v.get<std::uint64_t>());
        fail(key);
        return 0;
    }
    template <class E, std::size_t N>
    E asEnum(const char *key, const Json &v, const std::array<const char *, N> &names) {
        const auto e = v.is_string() ? fromRaw<E>(names, QString::fromStdString(v.get<std::string>())) : std::nullopt;
        if (!e) fail(key);
        // The fallback only satisfies the return type. The error is already set by then, so the
        // first enumerator never ends up in a finished record.
        return e.value_or(E(0));
    }
    template <class F>
    auto required(const char *key, F read) -> decltype(read(std::declval<const Json &>())) {
        using T = decltype(read(std::declval<const Json &>()));
        // After an error nothing more is read, so the order of the reads in a decoder decides
        // which of several problems is reported.
        if (!ok()) return T{};
        const auto it = m_j.find(key);
        // For a required member, null counts the same as missing.
        if (it == m_j.end() || it->is_null()) {
            fail(key);
            return T{};
        }
        return read(*it);
    }
    template <class F>
    auto optional(const char *key, F read) -> std::optional<decltype(read(std::declval<const Json &>()))> {
        if (!ok()) return std::nullopt;
        const auto it = m_j.find(key);
        if (it == m_j.end() || it->is_null()) return std::nullopt;
        auto v = read(*it);
        // The read function hands back a placeholder when it fails. Without this second test, that
        // placeholder would look like a value that was present.
        if (!ok()) return std::nullopt;
        return v;
    }
};

// Leaves the key out instead of writing null. The optional readers turn a missing key back into an
// empty value, so the round trip is exact.
void put(Json &j, const char *key, const std::optional<QString> &v) {
    if (v) j[key] = *v;
}
void put(Json &j, const char *key, const std::optional<std::int64_t> &v) {
    if (v) j[key] = *v;
}

Json stringList(const QStringList &list) {
    Json a = Json::array();
    for (const QString &s : list) a.push_back(s);
    return a;
}

template <class T>
Json recordList(const std::vector<T> &list) {
    Json a = Json::array();
    for (const T &v : list) a.push_back(toJson(v));
    return a;
}

// The last step of each decoder: a record with any failed member is dropped whole, so callers
// never get one that is partly filled with defaults.
template <class T>
std::expected<T, QString> finish(const Reader &r, T value) {
    if (!r.ok()) return std::unexpected(r.error());
    return value;
}

}  // namespace

QString rawValue(WorkRunState s) { return rawOf(runStates, s); }
QString rawValue(WorkStepStatus s) { return rawOf(stepStatuses, s); }
QString rawValue(WorkChangeKind k) { return rawOf(changeKinds, k); }
QString rawValue(WorkApprovalResolution r) { return rawOf(resolutions, r); }
QString rawValue(WorkDecisionSource s) { return rawOf(sources, s); }
std::optional<WorkRunState> workRunStateFrom(const QString &raw) { return fromRaw<WorkRunState>(runStates, raw); }
std::optional<WorkStepStatus> workStepStatusFrom(const QString &raw) { return fromRaw<WorkStepStatus>(stepStatuses, raw); }
std::optional<WorkChangeKind> workChangeKindFrom(const QString &raw) { return fromRaw<WorkChangeKind>(changeKinds, raw); }
std::optional<WorkApprovalResolution> workApprovalResolutionFrom(const QString &raw) {
    return fromRaw<WorkApprovalResolution>(resolutions, raw);
}
std::optional<WorkDecisionSource> workDecisionSourceFrom(const QString &raw) { return fromRaw<WorkDecisionSource>(sources, raw); }

namespace WorkRunStates {

// Built from the name table, so a state added there appears here without another edit, in the
// table's order.
const std::vector<WorkRunState> &allCases() {
    static const std::vector<WorkRunState> all = [] {
        std::vector<WorkRunState> v;
        for (std::size_t i = 0; i < runStates.size(); ++i) v.push_back(WorkRunState(i));
        return v;
    }();
    return all;
}

// The same four states have no way out in canMove(); a new final state has to be entered in both.
bool isTerminal(WorkRunState s) {
    return s == WorkRunState::completed || s == WorkRunState::failed || s == WorkRunState::stopped ||
           s == WorkRunState::interrupted;
}

// Lists the allowed moves and refuses all others, including a move to the same state. An approval
// leads back to running before a run can complete: waitingApproval to completed is refused, while
// running to completed is allowed. A paused run can't fail directly either.
bool canMove(WorkRunState from, WorkRunState to) {
    using S = WorkRunState;
    switch (from) {
    case S::planning: return to == S::planReady || to == S::failed || to == S::stopped;
    case S::planReady: return to == S::running || to == S::stopped;
    case S::running:
        return to == S::waitingApproval || to == S::paused || to == S::completed || to == S::failed || to == S::stopped ||
               to == S::interrupted;
    case S::waitingApproval:
        return to == S::running || to == S::paused || to == S::stopped || to == S::failed || to == S::interrupted;
    case S::paused: return to == S::running || to == S::stopped || to == S::interrupted;
    case S::completed:
    case S::failed:
    case S::stopped:
    case S::interrupted: return false;
    }
    // Reached only by a value that is none of the enumerators. With no default in the switch,
    // compilers can warn when a new state is left out.
    return false;
}

}  // namespace WorkRunStates

Json toJson(const WorkFolder &v) {
    Json j{{"id", v.id}, {"name", v.name}};
    // JSON strings can't carry arbitrary bytes, so the bookmark travels as base64: the bytes of
    // "abc" become "YWJj".
    if (v.bookmark) j["bookmark"] = v.bookmark->toBase64().toStdString();
    put(j, "path", v.path);
    return j;
}

Json toJson(const WorkProject &v) {
    return Json{{"id", v.id}, {"name", v.name}, {"createdAt", v.createdAt}, {"folders", recordList(v.folders)}};
}

Json toJson(const WorkStep &v) {
    // The arguments are stored as a string and not as nested JSON, so their exact text, with its
    // spacing and key order, comes back unchanged.
    Json j{{"n", v.n}, {"tool", v.tool}, {"title", v.title}, {"status", rawValue(v.status)}, {"at", v.at}, {"argsJSON", v.argsJSON}};
    put(j, "resultExcerpt", v.resultExcerpt);
    put(j, "note", v.note);
    put(j, "changeId", v.changeId);
    return j;
}

Json toJson(const WorkChange &v) {
    Json j{{"id", v.id},           {"stepN", v.stepN},   {"kind", rawValue(v.kind)},   {"folderId", v.folderId},
           {"relPath", v.relPath}, {"label", v.label},   {"hasSnapshot", v.hasSnapshot}, {"hasDiff", v.hasDiff},
           {"undone", v.undone},   {"createdAt", v.createdAt}};
    put(j, "toFolderId", v.toFolderId);
    put(j, "toRelPath", v.toRelPath);
    put(j, "beforeHash", v.beforeHash);
    put(j, "afterHash", v.afterHash);
    put(j, "bytesBefore", v.bytesBefore);
    put(j, "bytesAfter", v.bytesAfter);
    return j;
}

Json toJson(const WorkApproval &v) {
    Json j{{"id", v.id},         {"stepN", v.stepN},       {"tool", v.tool},
           {"title", v.title},   {"detail", v.detail},     {"digest", v.digest},
           {"argsJSON", v.argsJSON}, {"requestedAt", v.requestedAt}, {"reason", v.reason}};
    // The three resolution members are written independently, and the decoder doesn't demand that
    // they appear together.
    if (v.resolution) j["resolution"] = rawValue(*v.resolution);
    if (v.resolvedBy) j["resolvedBy"] = rawValue(*v.resolvedBy);
    put(j, "resolvedAt", v.resolvedAt);
    return j;
}

// Lists are written even when empty, because workRunFromJson requires their keys: a run without
// steps needs "steps": [] to be readable again.
Json toJson(const WorkRun &v) {
    Json j{{"id", v.id},
           {"projectId", v.projectId},
           {"projectName", v.projectName},
           {"goal", v.goal},
           {"state", rawValue(v.state)},
           {"plan", stringList(v.plan)},
           {"steps", recordList(v.steps)},
           {"changes", recordList(v.changes)},
           {"approvalHistory", recordList(v.approvalHistory)},
           {"createdAt", v.createdAt},
           {"updatedAt", v.updatedAt},
           {"providerId", v.providerId},
           {"model", v.model},
           {"stepLimit", v.stepLimit},
           {"folderNames", stringList(v.folderNames)}};
    put(j, "summary", v.summary);
    put(j, "error", v.error);
    if (v.approval) j["approval"] = toJson(*v.approval);
    put(j, "finishedAt", v.finishedAt);
    return j;
}

std::expected<WorkFolder, QString> workFolderFromJson(const Json &j) {
    Reader r(j);
    WorkFolder v;
    v.id = r.string("id");
    v.name = r.string("name");
    // Empty both for a missing bookmark and after an earlier error, so the first error still
    // reaches finish().
    if (const auto b = r.optString("bookmark")) {
        // The strict option matters: by default Qt skips invalid characters and would return
        // different bytes without a sign of it. The failure is returned directly, in the Reader's
        // wording, because the Reader saw only a valid string.
        const auto decoded = QByteArray::fromBase64Encoding(b->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::unexpected(QStringLiteral("bad or missing value for key 'bookmark'"));
        v.bookmark = *decoded;
    }
    v.path = r.optString("path");
    return finish(r, std::move(v));
}

std::expected<WorkProject, QString> workProjectFromJson(const Json &j) {
    Reader r(j);
    WorkProject v;
    v.id = r.string("id");
    v.name = r.string("name");
    v.createdAt = r.integer("createdAt");
    // A single unreadable folder makes the whole project unreadable.
    v.folders = r.records<WorkFolder>("folders", workFolderFromJson);
    return finish(r, std::move(v));
}

std::expected<WorkStep, QString> workStepFromJson(const Json &j) {
    Reader r(j);
    WorkStep v;
    v.n = r.integer("n");
    v.tool = r.string("tool");
    v.title = r.string("title");
    // Takes the same table as rawValue(), so a status that is written can be read again.
    v.status = r.enumeration<WorkStepStatus>("status", stepStatuses);
    v.at = r.integer("at");
    v.argsJSON = r.string("argsJSON");
    v.resultExcerpt = r.optString("resultExcerpt");
    v.note = r.optString("note");
    v.changeId = r.optString("changeId");
    return finish(r, std::move(v));
}

// Keys this decoder doesn't ask for are ignored, as in the others, and are lost when the record is
// written again. A new member must therefore be added to both toJson and the decoder, and as an
// optional one if existing records are to stay readable.
std::expected<WorkChange, QString> workChangeFromJson(const Json &j) {
    Reader r(j);
    WorkChange v;
    v.id = r.string("id");
    v.stepN = r.integer("stepN");
    v.kind = r.enumeration<WorkChangeKind>("kind", changeKinds);
    v.folderId = r.string("folderId");
    v.relPath = r.string("relPath");
    v.toFolderId = r.optString("toFolderId");
    v.toRelPath = r.optString("toRelPath");
    v.label = r.string("label");
    v.beforeHash = r.optString("beforeHash");
    v.afterHash = r.optString("afterHash");
    v.bytesBefore = r.optInteger("bytesBefore");
    v.bytesAfter = r.optInteger("bytesAfter");
    v.hasSnapshot = r.boolean("hasSnapshot");
    v.hasDiff = r.boolean("hasDiff");
    v.undone = r.boolean("undone");
    v.createdAt = r.integer("createdAt");
    return finish(r, std::move(v));
}

std::expected<WorkApproval, QString> workApprovalFromJson(const Json &j) {
    Reader r(j);
    WorkApproval v;
    v.id = r.string("id");
    v.stepN = r.integer("stepN");
    v.tool = r.string("tool");
    v.title = r.string("title");
    v.detail = r.string("detail");
    v.digest = r.string("digest");
    v.argsJSON = r.string("argsJSON");
    v.requestedAt = r.integer("requestedAt");
    v.reason = r.string("reason");
    // A missing resolution leaves the approval unresolved, but an unknown name fails the record.
    // It is never taken for an open approval.
    v.resolution = r.optEnumeration<WorkApprovalResolution>("resolution", resolutions);
    v.resolvedBy = r.optEnumeration<WorkDecisionSource>("resolvedBy", sources);
    v.resolvedAt = r.optInteger("resolvedAt");
    return finish(r, std::move(v));
}

std::expected<WorkRun, QString> workRunFromJson(const Json &j) {
    Reader r(j);
    WorkRun v;
    v.id = r.string("id");
    v.projectId = r.string("projectId");
    v.projectName = r.string("projectName");
    v.goal = r.string("goal");
    v.state = r.enumeration<WorkRunState>("state", runStates);
    v.plan = r.strings("plan");
    v.steps = r.records<WorkStep>("steps", workStepFromJson);
    v.changes = r.records<WorkChange>("changes", workChangeFromJson);
    v.summary = r.optString("summary");
    v.error = r.optString("error");
    // The current approval may be absent, while the history below must be present, if only as an
    // empty list.
    v.approval = r.optRecord<WorkApproval>("approval", workApprovalFromJson);
    v.approvalHistory = r.records<WorkApproval>("approvalHistory", workApprovalFromJson);
    v.createdAt = r.integer("createdAt");
    v.updatedAt = r.integer("updatedAt");
    v.finishedAt = r.optInteger("finishedAt");
    v.providerId = r.string("providerId");
    v.model = r.string("model");
    v.stepLimit = r.integer("stepLimit");
    v.folderNames = r.strings("folderNames");
    return finish(r, std::move(v));
}

}  // namespace pellix::work
