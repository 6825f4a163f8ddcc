/*
 * Presents the runtime's state to QML as ready-made rows and texts, and passes the user's actions
 * back to it. Jobs and devices are not stored here: each read builds them from the runtime, and
 * the runtime's signals are forwarded as one changed signal that prompts the next read. The
 * model's own state is the job waiting for a delete confirmation and the flag for a reset
 * confirmation. For both, an ask step sets the state, and the confirm or cancel step takes it away
 * again.
 */
#include "cloudagentviews/agentshubmodel.h"

#include "cloudagents/agentscopy.h"
#include "cloudagentviews/agentsviewformat.h"

namespace pellix::cloudagentviews {

using namespace cloudagents;
namespace C = AgentsCopy;

AgentsHubModel::AgentsHubModel(std::shared_ptr<AgentsRuntime> runtime, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)) {
    // The loop variable has a single type, so every signal in the list must have the same
    // signature; one with other parameters has to be connected separately.
    for (auto signal : {&AgentsRuntime::availabilityChanged, &AgentsRuntime::stateChanged, &AgentsRuntime::inboxChanged,
                        &AgentsRuntime::devicesChanged, &AgentsRuntime::bannerChanged, &AgentsRuntime::busyChanged,
                        &AgentsRuntime::deviceIdChanged})
        connect(m_runtime.get(), signal, this, &AgentsHubModel::changed);
}

QString AgentsHubModel::screen() const {
    switch (m_runtime->availability()) {
    case AgentsAvailability::available: return QStringLiteral("available");
    case AgentsAvailability::notSignedIn: return QStringLiteral("notSignedIn");
    case AgentsAvailability::needsConsent: return QStringLiteral("needsConsent");
    // Hidden shares the return below the switch with any value the cases do not name, so an
    // unexpected availability shows as hidden.
    case AgentsAvailability::hidden: break;
    }
    return QStringLiteral("hidden");
}

QString AgentsHubModel::failureText() const {
    const auto &failure = m_runtime->state().failure;
    // Without a recorded failure the text is empty.
    return failure ? C::failure(*failure) : QString();
}

QVariantList AgentsHubModel::jobs() const {
    QVariantList out;
    for (const AgentJob &job : m_runtime->state().jobs) {
        QStringList tools;
        // Any tool other than webSearch gets the fetch label, so a new AgentTool value needs a
        // case of its own here.
        for (const AgentTool t : job.allowedTools) tools.append(t == AgentTool::webSearch ? C::toolSearch() : C::toolFetch());
        QString runState;
        // A paused job shows no next run even if its state still carries a time for one.
        if (job.enabled && job.nextRunAt) runState = C::nextRun(agentsDateText(*job.nextRunAt));
        // The toggle entries name the action, not the state: an enabled job offers pause.
        // toggleLabel adds the job's name after a colon, so the buttons of different rows can be
        // told apart.
        out.append(QVariantMap{
            {QStringLiteral("id"), job.id},
            {QStringLiteral("name"), job.name},
            {QStringLiteral("schedule"), agentsScheduleText(job.schedule)},
            {QStringLiteral("paused"), !job.enabled},
            {QStringLiteral("runState"), runState},
            {QStringLiteral("lastRun"), job.lastStatus ? C::lastRun(C::outcomeTitle(agentRunOutcome(*job.lastStatus))) : QString()},
            {QStringLiteral("tools"), C::toolsLine(tools.isEmpty() ? C::toolsNone() : tools.join(QStringLiteral(", ")))},
            {QStringLiteral("toggleTitle"), job.enabled ? C::pause() : C::resume()},
            {QStringLiteral("toggleSymbol"), job.enabled ? QStringLiteral("pause.circle") : QStringLiteral("play.circle")},
            {QStringLiteral("toggleLabel"), (job.enabled ? C::pause() : C::resume()) + QStringLiteral(": ") + job.name},
            {QStringLiteral("runsLabel"), C::runsLabel(job.name)},
            {QStringLiteral("editLabel"), C::editLabel(job.name)},
            {QStringLiteral("deleteLabel"), C::deleteLabel(job.name)},
        });
    }
    return out;
}

bool AgentsHubModel::addEnabled() const {
    // With one job fewer than maxJobs another can be added; at exactly maxJobs it cannot.
    // limitNote() makes the same comparison, so the note changes at the same count, but it does
    // not look at availability.
    return m_runtime->state().jobs.size() < AgentJobValidation::maxJobs && m_runtime->availability() == AgentsAvailability::available;
}

QString AgentsHubModel::limitNote() const {
    return m_runtime->state().jobs.size() < AgentJobValidation::maxJobs ? C::limitNote() : C::limitReached();
}

QString AgentsHubModel::approvalsSubtitle() const {
    const int waiting = m_runtime->waitingCount();
    // Zero takes the text for no approvals, so the counted text is used from one upwards.
    return waiting > 0 ? C::approvalsWaiting(waiting) : C::approvalsNone();
}

// The unqualified deviceRegistered() is this model's own answer; the one behind C is the text of
// the same name.
QString AgentsHubModel::deviceText() const { return deviceRegistered() ? C::deviceRegistered() : C::deviceNotRegistered(); }

QVariantList AgentsHubModel::devices() const {
    QVariantList out;
    // While the device's own id is unknown this is empty, and then no row is removable. Without
    // that test this device could be listed as another one and offered for removal.
    const QString self = m_runtime->deviceId();
    for (const AgentDeviceInfo &d : m_runtime->devices()) {
        const QString platform = C::platform(d.platform);
        // A device without a creation time gets an empty day in its row and its remove label.
        const QString added = d.createdAt ? agentsDayText(*d.createdAt) : QString();
        const bool isThis = d.deviceId == self;
        out.append(QVariantMap{{QStringLiteral("id"), d.deviceId},
                               {QStringLiteral("text"), isThis ? C::deviceThis() : C::deviceRow(platform, added)},
                               {QStringLiteral("removable"), !self.isEmpty() && !isThis},
                               {QStringLiteral("removeLabel"), C::deviceRemoveLabel(platform, added)}});
    }
    return out;
}

QVariantMap AgentsHubModel::texts() {
    QVariantMap t;
    // The keys are the names QML looks up in the map, so renaming one here means renaming it there
    // too.
    const std::initializer_list<std::pair<const char *, QString>> all = {
        {"title", C::title()}, {"signInNeeded", C::signInNeeded()}, {"intro", C::intro()},
        {"privacyReminder", C::privacyReminder()}, {"approvalsRow", C::approvalsRow()}, {"jobsHeader", C::jobsHeader()},
        {"jobsEmpty", C::jobsEmpty()}, {"addJob", C::addJob()}, {"paused", C::paused()}, {"runs", C::runs()},
        {"edit", C::edit()}, {"delete", C::deleteText()}, {"deleteTitle", C::deleteTitle()}, {"deleteBody", C::deleteBody()},
        {"deleteConfirm", C::deleteConfirm()}, {"cancel", C::cancel()}, {"ok", C::ok()}, {"refresh", C::refresh()},
        {"deviceHeader", C::deviceHeader()}, {"deviceReset", C::deviceReset()}, {"deviceResetTitle", C::deviceResetTitle()},
        {"deviceResetBody", C::deviceResetBody()}, {"deviceResetConfirm", C::deviceResetConfirm()},
        {"devicesOtherHeader", C::devicesOtherHeader()}, {"deviceRemove", C::deviceRemove()}, {"devicesLimit", C::devicesLimit()},
        {"consentTitle", C::consentTitle()}, {"consentLead", C::consentLead()}, {"consentAccept", C::consentAccept()},
        {"consentDecline", C::consentDecline()}, {"back", C::back()}};
    for (const auto &[key, text] : all) t.insert(QString::fromLatin1(key), text);
    t.insert(QStringLiteral("consentParagraphs"), C::consentParagraphs());
    return t;
}

void AgentsHubModel::appeared() { m_runtime->screenAppeared(); }
void AgentsHubModel::refresh() { m_runtime->refreshNow(); }
void AgentsHubModel::dismissBanner() { m_runtime->dismissBanner(); }

void AgentsHubModel::toggle(const QString &jobId) {
    // The new value is the opposite of what the runtime holds now, not of what QML last showed. An
    // unknown id does nothing.
    for (const AgentJob &job : m_runtime->state().jobs)
        if (job.id == jobId) {
            m_runtime->setEnabled(jobId, !job.enabled);
            // Leaves the loop at once, because setEnabled() may change the very list being walked.
            return;
        }
}

void AgentsHubModel::askDelete(const QString &jobId) {
    // Asking for another job replaces the earlier id, so at most one deletion waits at a time.
    m_deletingId = jobId;
    Q_EMIT changed();
}

void AgentsHubModel::confirmDelete() {
    if (!m_deletingId) return;
    // The id is taken and cleared in one step before the runtime is called, so any signal raised
    // during deleteJob() already finds no deletion waiting.
    const QString id = *std::exchange(m_deletingId, std::nullopt);
    m_runtime->deleteJob(id);
    Q_EMIT changed();
}

void AgentsHubModel::cancelDelete() {
    // exchange() returns the old value, so changed is emitted only if a deletion was waiting.
    if (!std::exchange(m_deletingId, std::nullopt)) return;
    Q_EMIT changed();
}

void AgentsHubModel::askReset() {
    m_confirmReset = true;
    Q_EMIT changed();
}

void AgentsHubModel::confirmReset() {
    // Two quick confirmations rotate the key once: the first takes true and leaves false, and the
    // second finds false and returns.
    if (!std::exchange(m_confirmReset, false)) return;
    m_runtime->rotateKey();
    Q_EMIT changed();
}

void AgentsHubModel::cancelReset() {
    if (!std::exchange(m_confirmReset, false)) return;
    Q_EMIT changed();
}

// Acts at once, with no ask step in this model, and emits nothing itself; changed follows when the
// runtime signals devicesChanged.
void AgentsHubModel::removeDevice(const QString &deviceId) { m_runtime->removeDevice(deviceId); }
void AgentsHubModel::acceptConsent() { m_runtime->acceptConsent(); }

}  // namespace pellix::cloudagentviews
