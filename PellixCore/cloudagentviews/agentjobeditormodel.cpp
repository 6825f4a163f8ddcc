/*
 * Holds the fields of a job being created or edited, derives texts from them and saves the result
 * through the runtime. AgentJobEditorForm is the plain value: it converts from a job and back to a
 * draft, and answers questions about validity, next run and clock changes. AgentJobEditorModel
 * wraps one form for QML and recomputes its texts from it on each read. Saving checks the form
 * first, then runs as a task on the main thread and ends in finish(), which either asks to close
 * the editor or shows an error.
 */
#include "cloudagentviews/agentjobeditormodel.h"

#include "async/taskhandle.h"
#include "cloudagents/agentjobvalidation.h"
#include "cloudagents/agentplaintexts.h"
#include "cloudagents/agentscopy.h"
#include "cloudagentviews/agentsviewformat.h"

#include <QPointer>

namespace pellix::cloudagentviews {

using namespace cloudagents;
namespace C = AgentsCopy;

AgentJobEditorForm AgentJobEditorForm::forDeviceZone(const QTimeZone &deviceZone) {
    AgentJobEditorForm f;
    f.timezone = AgentSchedules::deviceZoneId(deviceZone);
    return f;
}

AgentJobEditorForm AgentJobEditorForm::forJob(const AgentJob &job) {
    AgentJobEditorForm f;
    f.name = job.name;
    f.prompt = job.prompt;
    f.kind = job.schedule.kind;
    // A job without a weekday gets Monday here, so the picker has a value if the user switches to
    // weekly. schedule() leaves it out again while the job is daily.
    f.weekday = job.schedule.weekday.value_or(AgentWeekday::mon);
    // A stored time that cannot be parsed becomes 08:00.
    const auto time = AgentSchedules::parseTime(job.schedule.time);
    f.hour = time ? time->first : 8;
    f.minute = time ? time->second : 0;
    f.timezone = job.schedule.timezone;
    // Emptied first so that no tool preset in a default form is added to those the job allows.
    f.tools.clear();
    for (const AgentTool t : allAgentTools())
        if (job.allowedTools.contains(t)) f.tools.append(t);
    f.enabled = job.enabled;
    return f;
}

// Pads both parts to two digits: hour 7 and minute 5 give "07:05".
QString AgentJobEditorForm::timeText() const {
    return QStringLiteral("%1:%2").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

// The weekday is dropped for a daily job, so a leftover choice in the picker does not make two
// daily schedules differ in shownNextRun().
AgentSchedule AgentJobEditorForm::schedule() const {
    return {kind, timeText(), kind == AgentScheduleKind::weekly ? std::optional(weekday) : std::nullopt, timezone};
}

AgentJobDraft AgentJobEditorForm::draft() const {
    QList<AgentTool> allowed;
    // Walking the full tool list gives a fixed order and at most one entry per listed tool,
    // whatever order the user ticked them in.
    for (const AgentTool t : allAgentTools())
        if (tools.contains(t)) allowed.append(t);
    return {name, prompt, schedule(), allowed, enabled};
}

QList<AgentJobProblem> AgentJobEditorForm::problems() const { return AgentJobValidation::validate(draft()); }

// Returns the first match in the order validate() reports them, so a field with two problems shows
// one at a time. The whole form is validated on each call.
std::optional<AgentJobProblem> AgentJobEditorForm::problem(AgentJobField field) const {
    for (const AgentJobProblem &p : problems())
        if (p.field == field) return p;
    return std::nullopt;
}

// Counts after trimming, so spaces at either end do not add to the number shown.
qsizetype AgentJobEditorForm::nameCharacters() const { return scalarCount(name.trimmed()); }
qsizetype AgentJobEditorForm::promptCharacters() const { return scalarCount(prompt.trimmed()); }

std::optional<QString> AgentJobEditorForm::deviceZoneDiffers(const QTimeZone &deviceZone) const {
    const QString device = AgentSchedules::deviceZoneId(deviceZone);
    // No hint when the zones agree, and none when the form's own zone is unusable.
    if (device == timezone || !AgentSchedules::isUsableZoneId(timezone)) return std::nullopt;
    return device;
}

bool AgentJobEditorForm::usesFallbackZone(const QTimeZone &deviceZone) const {
    // Both parts matter: UTC picked on a device whose zone is usable is a choice, not a fallback.
    return !AgentSchedules::isUsableZoneId(QString::fromUtf8(deviceZone.id())) && timezone == u"UTC";
}

std::optional<QDateTime> AgentJobEditorForm::nextRun(const QDateTime &now) const {
    return AgentSchedules::nextRun(now, std::nullopt, schedule());
}

std::optional<AgentClockNote> AgentJobEditorForm::clockNote(const QDateTime &now) const {
    return AgentSchedules::firstClockNote(schedule(), now, 400);
}

namespace {
QTimeZone zoneOf(const QString &id) {
    const QTimeZone zone(id.toUtf8());
    // An id Qt does not know becomes UTC, so the formatting functions are handed a valid zone.
    return zone.isValid() ? zone : QTimeZone(QByteArrayLiteral("UTC"));
}
}  // namespace

QString clockNoteText(const AgentClockNote &note, const AgentJobEditorForm &form) {
    const QTimeZone zone = zoneOf(form.timezone);
    // Noon stands for the day because clock changes usually happen at night; midnight itself can
    // be skipped in some zones, which would leave no valid time to format.
    QDateTime noon(QDate(note.year, note.month, note.day), QTime(12, 0), zone);
    if (!noon.isValid()) noon = QDateTime::currentDateTimeUtc();
    const QString date = agentsDayText(noon, zone);
    if (note.kind == AgentClockNote::Kind::timeHappensTwice) return C::noteOverlap(date, form.timeText());
    // In a gap the chosen time does not exist that day. With 02:30 chosen and clocks jumping from
    // 02:00 to 03:00, the note names 02:30 and, if runsAt is set, the time the job runs instead.
    return C::noteGap(date, form.timeText(), note.runsAt ? agentsTimeText(*note.runsAt, zone) : QString());
}

AgentJobEditorModel::AgentJobEditorModel(std::shared_ptr<AgentsRuntime> runtime, std::optional<AgentJob> existing,
                                         Clock clock, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)), m_existing(std::move(existing)), m_clock(std::move(clock)) {
    // Has to come after m_existing and m_clock are initialised, as deviceZone() reads the clock.
    // Whether m_existing is set also decides later between editing and creating.
    m_form = m_existing ? AgentJobEditorForm::forJob(*m_existing) : AgentJobEditorForm::forDeviceZone(deviceZone());
    // atLimit() depends on the runtime's job list, so a change there must refresh the editor too.
    connect(m_runtime.get(), &AgentsRuntime::stateChanged, this, &AgentJobEditorModel::changed);
}

QTimeZone AgentJobEditorModel::deviceZone() const {
    return m_clock.deviceZone ? m_clock.deviceZone() : QTimeZone::systemTimeZone();
}
QDateTime AgentJobEditorModel::now() const { return m_clock.now ? m_clock.now() : QDateTime::currentDateTimeUtc(); }
QTimeZone AgentJobEditorModel::jobZone() const { return zoneOf(m_form.timezone); }

void AgentJobEditorModel::setWeekly(bool v) {
    edit([&] { m_form.kind = v ? AgentScheduleKind::weekly : AgentScheduleKind::daily; });
}

void AgentJobEditorModel::setWeekdayIndex(int v) {
    // The index counts in allAgentWeekdays(), the same order in which texts() lists the day names;
    // the two must stay aligned.
    if (v < 0 || v >= allAgentWeekdays().size()) return;
    edit([&] { m_form.weekday = allAgentWeekdays()[v]; });
}

QVariantList AgentJobEditorModel::tools() const {
    QVariantList out;
    for (const AgentTool t : allAgentTools())
        out.append(QVariantMap{{QStringLiteral("raw"), rawValue(t)},
                               {QStringLiteral("title"), C::tool(t)},
                               {QStringLiteral("on"), m_form.tools.contains(t)}});
    return out;
}

void AgentJobEditorModel::setTool(const QString &raw, bool on) {
    for (const AgentTool t : allAgentTools()) {
        if (rawValue(t) != raw) continue;
        edit([&] {
            // Removing before appending keeps a single entry when a tool is switched on twice. A
            // raw value that matches no tool changes nothing.
            m_form.tools.removeAll(t);
            if (on) m_form.tools.append(t);
        });
    }
}

QString AgentJobEditorModel::title() const { return m_existing ? C::editorEdit() : C::editorNew(); }

QString AgentJobEditorModel::problemText(AgentJobField field) const {
    // Field problems stay hidden until save() has been tried, so an untouched new form does not
    // open full of errors. Afterwards each read checks the current form, and a text vanishes once
    // its field is right.
    if (!m_showProblems) return {};
    const auto p = m_form.problem(field);
    return p ? C::problem(*p) : QString();
}

QString AgentJobEditorModel::zoneDiffersText() const {
    const auto device = m_form.deviceZoneDiffers(deviceZone());
    return device ? C::deviceZoneDiffers(*device, m_form.timezone) : QString();
}

std::optional<QDateTime> AgentJobEditorModel::shownNextRun() const {
    // While the schedule equals the stored one, the job's own next run is shown; otherwise it is
    // computed from the form. Moving 08:00 to 09:00 switches to the computed time, and moving back
    // restores the stored one.
    if (m_existing && m_existing->schedule == m_form.schedule() && m_existing->nextRunAt) return m_existing->nextRunAt;
    return m_form.nextRun(now());
}

QString AgentJobEditorModel::nextRunText() const {
    const auto next = shownNextRun();
    return next ? C::nextRunIn(agentsDateText(*next, jobZone()), m_form.timezone) : QString();
}

QString AgentJobEditorModel::nextRunDeviceText() const {
    const auto next = shownNextRun();
    // The second line would only repeat the first when both zones have the same id. Ids are
    // compared, not offsets, so two zones with equal clocks still show both lines.
    if (!next || QString::fromUtf8(deviceZone().id()) == m_form.timezone) return {};
    return C::nextRunDevice(agentsDateText(*next, deviceZone()));
}

QString AgentJobEditorModel::clockNoteLine() const {
    const auto note = m_form.clockNote(now());
    return note ? clockNoteText(*note, m_form) : QString();
}

bool AgentJobEditorModel::atLimit() const {
    // Only a new job counts against the limit; an existing one can be edited while the list is
    // full.
    return !m_existing && m_runtime->state().jobs.size() >= AgentJobValidation::maxJobs;
}

QString AgentJobEditorModel::saveTitle() const { return m_saving ? C::saving() : C::saveJob(); }

QVariantMap AgentJobEditorModel::texts() {
    QVariantMap t{{QStringLiteral("fieldName"), C::fieldName()},       {QStringLiteral("fieldPrompt"), C::fieldPrompt()},
                  {QStringLiteral("promptReadable"), C::promptReadable()}, {QStringLiteral("sectionSchedule"), C::sectionSchedule()},
                  {QStringLiteral("repeatLabel"), C::repeatLabel()},   {QStringLiteral("repeatDaily"), C::repeatDaily()},
                  {QStringLiteral("repeatWeekly"), C::repeatWeekly()}, {QStringLiteral("day"), C::day()},
                  {QStringLiteral("time"), C::time()},                 {QStringLiteral("timeZone"), C::timeZone()},
                  {QStringLiteral("useDeviceZone"), C::useDeviceZone()}, {QStringLiteral("zoneFallback"), C::zoneFallback()},
                  {QStringLiteral("sectionTools"), C::sectionTools()}, {QStringLiteral("editorFooter"), C::editorFooter()},
                  {QStringLiteral("limitReached"), C::limitReached()}};
    QStringList days;
    for (const AgentWeekday d : allAgentWeekdays()) days.append(C::weekday(d));
    t.insert(QStringLiteral("weekdays"), days);
    return t;
}

void AgentJobEditorModel::useDeviceZone() {
    const auto device = m_form.deviceZoneDiffers(deviceZone());
    if (device) setTimezone(*device);
}

void AgentJobEditorModel::save() {
    if (m_saving || atLimit()) return;
    // Turned on before the check, so the changed() of the early return already brings up the field
    // texts.
    m_showProblems = true;
    m_errorText.reset();
    if (!m_form.problems().isEmpty()) {
        Q_EMIT changed();
        return;
    }
    // Set before the task starts; it makes further save() calls return at once until finish()
    // clears it.
    m_saving = true;
    Q_EMIT changed();
    const QPointer<AgentJobEditorModel> self(this);
    const std::shared_ptr<AgentsRuntime> runtime = m_runtime;
    async::spawnOnMain([self, runtime](std::stop_token) -> QCoro::Task<void> {
        if (!self) co_return;
        std::optional<QString> existingId = self->m_existing ? std::optional(self->m_existing->id) : std::nullopt;
        // Id and draft are taken before the await, so typing while the save runs does not alter
        // what is sent.
        AgentJobDraft draft = self->m_form.draft();
        auto task = runtime->saveJob(std::move(existingId), std::move(draft));
        const AgentJobSave outcome = co_await std::move(task);
        // If the editor was closed meanwhile, the outcome is dropped, but the save itself runs on
        // through the task's own hold on the runtime.
        if (self) self->finish(outcome);
    });
}

void AgentJobEditorModel::finish(const AgentJobSave &outcome) {
    // Cleared for every outcome, so an editor that stays open can save again with its form intact.
    m_saving = false;
    using K = AgentJobSave::Kind;
    switch (outcome.kind) {
    case K::saved:
    // With the module off there is nothing left to edit, so the editor closes as it does after a
    // save.
    case K::moduleOff:
        Q_EMIT changed();
        Q_EMIT closeRequested();
        return;
    // Sets no general error, as save() has already switched on the texts beside the fields.
    case K::invalid: break;
    case K::blocked: m_errorText = C::errSave(); break;
    case K::failed: {
        const auto f = outcome.failure.value_or(AgentsFailure::other);
        // Only these three causes get their own words. The rest, including a failure without a
        // cause, share the general save error.
        m_errorText = f == AgentsFailure::offline || f == AgentsFailure::service || f == AgentsFailure::rateLimited
                          ? C::failure(f)
                          : C::errSave();
        break;
    }
    case K::limitReached: m_errorText = C::limitReached(); break;
    }
    Q_EMIT changed();
}

}  // namespace pellix::cloudagentviews
