/*
 * Holds the state behind an editor for one scheduled job: a plain form value that answers
 * questions about itself, and a QObject that shows it to QML. The inline setters go through
 * edit(), which changes the form and then emits changed. Every property that notifies shares that
 * one signal, so a single edit makes QML read the problem lines, the next run and the save title
 * again. Time and zone reach the form as parameters, which lets the model's Clock supply them.
 */
#pragma once

#include "cloudagents/agentsruntime.h"
#include "cloudagents/agentschedules.h"

#include <QObject>
#include <QSet>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::cloudagentviews {

// What the user is typing for one job, and every answer the editor asks of it.
struct AgentJobEditorForm {
    QString name;
    QString prompt;
    // A default form is a daily job at 08:00. The weekday has a value even while the kind is
    // daily, so code that reads it must look at kind first.
    cloudagents::AgentScheduleKind kind = cloudagents::AgentScheduleKind::daily;
    cloudagents::AgentWeekday weekday = cloudagents::AgentWeekday::mon;
    int hour = 8;
    int minute = 0;
    QString timezone;
    QList<cloudagents::AgentTool> tools{cloudagents::AgentTool::webSearch};  // a set: each tool once
    bool enabled = true;

    static AgentJobEditorForm forDeviceZone(const QTimeZone &deviceZone);
    static AgentJobEditorForm forJob(const cloudagents::AgentJob &job);

    // Answers that depend on the present moment or on the device take it as a parameter, so the
    // same form and the same arguments can be compared or repeated without a system clock.
    QString timeText() const;
    cloudagents::AgentSchedule schedule() const;
    cloudagents::AgentJobDraft draft() const;
    QList<cloudagents::AgentJobProblem> problems() const;
    // Empty when the field has no problem, while problems() covers the whole form in one list.
    std::optional<cloudagents::AgentJobProblem> problem(cloudagents::AgentJobField field) const;
    qsizetype nameCharacters() const;
    qsizetype promptCharacters() const;
    std::optional<QString> deviceZoneDiffers(const QTimeZone &deviceZone) const;
    bool usesFallbackZone(const QTimeZone &deviceZone) const;
    std::optional<QDateTime> nextRun(const QDateTime &now) const;
    std::optional<cloudagents::AgentClockNote> clockNote(const QDateTime &now) const;
    // Compares member by member, and the tools as an ordered list: the same two tools in a
    // different order make two forms unequal.
    bool operator==(const AgentJobEditorForm &) const = default;
};

// The clock-change warning of a note, in the job's zone.
QString clockNoteText(const cloudagents::AgentClockNote &note, const AgentJobEditorForm &form);

// The job editor over the runtime: the form's fields bound to the controls, the lines the
// screen shows, and the save. closeRequested after a save that stored the job or found the
// feature switched off on the server.
class AgentJobEditorModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AgentsScreens")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY changed)
    Q_PROPERTY(bool weekly READ weekly WRITE setWeekly NOTIFY changed)
    Q_PROPERTY(int weekdayIndex READ weekdayIndex WRITE setWeekdayIndex NOTIFY changed)
    Q_PROPERTY(int hour READ hour WRITE setHour NOTIFY changed)
    Q_PROPERTY(int minute READ minute WRITE setMinute NOTIFY changed)
    Q_PROPERTY(QString timezone READ timezone WRITE setTimezone NOTIFY changed)
    Q_PROPERTY(QVariantList tools READ tools NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString nameProblem READ nameProblem NOTIFY changed)
    Q_PROPERTY(QString promptProblem READ promptProblem NOTIFY changed)
    Q_PROPERTY(QString zoneProblem READ zoneProblem NOTIFY changed)
    Q_PROPERTY(QString zoneDiffersText READ zoneDiffersText NOTIFY changed)
    Q_PROPERTY(bool zoneFallback READ zoneFallback NOTIFY changed)
    Q_PROPERTY(QString nextRunText READ nextRunText NOTIFY changed)
    Q_PROPERTY(QString nextRunDeviceText READ nextRunDeviceText NOTIFY changed)
    Q_PROPERTY(QString clockNoteLine READ clockNoteLine NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(bool atLimit READ atLimit NOTIFY changed)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    // With the constructor's default argument both functions are empty. Calling an empty
    // std::function throws std::bad_function_call, so each must be tested before it is called.
    struct Clock {
        std::function<QDateTime()> now;
        std::function<QTimeZone()> deviceZone;
    };
    AgentJobEditorModel(std::shared_ptr<cloudagents::AgentsRuntime> runtime, std::optional<cloudagents::AgentJob> existing,
                        Clock clock = {}, QObject *parent = nullptr);

    // A reference to the live form, so later edits show through it. Copy it to keep a state for
    // comparison.
    const AgentJobEditorForm &form() const { return m_form; }
    QString name() const { return m_form.name; }
    // The lambda captures v by reference, which holds only because edit() runs it before
    // returning. Nothing compares old and new: writing the same text again still emits changed, so
    // a handler of changed must not write back unconditionally or it would call itself without
    // end.
    void setName(const QString &v) { edit([&] { m_form.name = v; }); }
    QString prompt() const { return m_form.prompt; }
    void setPrompt(const QString &v) { edit([&] { m_form.prompt = v; }); }
    bool weekly() const { return m_form.kind == cloudagents::AgentScheduleKind::weekly; }
    void setWeekly(bool v);
    // The index is the enumerator's numeric value, so a weekday list in QML has to follow the
    // values of AgentWeekday.
    int weekdayIndex() const { return int(m_form.weekday); }
    void setWeekdayIndex(int v);
    int hour() const { return m_form.hour; }
    void setHour(int v) { edit([&] { m_form.hour = v; }); }
    int minute() const { return m_form.minute; }
    void setMinute(int v) { edit([&] { m_form.minute = v; }); }
    QString timezone() const { return m_form.timezone; }
    void setTimezone(const QString &v) { edit([&] { m_form.timezone = v; }); }
    QVariantList tools() const;
    Q_INVOKABLE void setTool(const QString &raw, bool on);
    // Bound as a CONSTANT property, which QML does not read again, so the result must stay the
    // same for the model's whole life.
    QString title() const;
    QString nameProblem() const { return problemText(cloudagents::AgentJobField::name); }
    QString promptProblem() const { return problemText(cloudagents::AgentJobField::prompt); }
    QString zoneProblem() const { return problemText(cloudagents::AgentJobField::timezone); }
    QString zoneDiffersText() const;
    // Asks for the device zone on each read. A binding notices a changed zone only at the next
    // changed signal.
    bool zoneFallback() const { return m_form.usesFallbackZone(deviceZone()); }
    QString nextRunText() const;
    QString nextRunDeviceText() const;
    QString clockNoteLine() const;
    // No error and an empty error look alike to QML: both arrive as an empty string.
    QString errorText() const { return m_errorText.value_or(QString()); }
    bool saving() const { return m_saving; }
    bool atLimit() const;
    QString saveTitle() const;
    static QVariantMap texts();

    Q_INVOKABLE void useDeviceZone();
    Q_INVOKABLE void save();

Q_SIGNALS:
    void changed();
    void closeRequested();

private:
    // The change comes before the signal because bindings read the properties while changed is
    // being emitted; the other order would show them the old values.
    template <typename F> void edit(F f) {
        f();
        Q_EMIT changed();
    }
    QTimeZone deviceZone() const;
    QDateTime now() const;
    QTimeZone jobZone() const;
    std::optional<QDateTime> shownNextRun() const;
    QString problemText(cloudagents::AgentJobField field) const;
    void finish(const cloudagents::AgentJobSave &outcome);

    // Shared ownership keeps the runtime alive for as long as this model exists.
    std::shared_ptr<cloudagents::AgentsRuntime> m_runtime;
    std::optional<cloudagents::AgentJob> m_existing;
    Clock m_clock;
    AgentJobEditorForm m_form;
    bool m_saving = false;
    bool m_showProblems = false;
    std::optional<QString> m_errorText;
};

}  // namespace pellix::cloudagentviews
