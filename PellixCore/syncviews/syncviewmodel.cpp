/*
 * Turns the runtime's state into the texts, rows and switches of the sync screen, and passes the
 * user's actions back to the runtime. Reads go through state(), which stands in with a default
 * state once the runtime is gone, or test the runtime themselves. Turning off and deleting take
 * two steps: asking only raises a flag, and the answer lowers it before the runtime is called. The
 * phrase flow has its own model, made here over the same runtime.
 */
#include "syncviews/syncviewmodel.h"

#include "syncservice/synccopy.h"
#include "syncviews/syncformat.h"

namespace pellix::syncviews {

using syncservice::SyncAvailability;
using syncservice::SyncPhase;
using syncservice::SyncUiState;
namespace Copy = syncservice::SyncCopy;

// Picks the status line's look from the server switch first and the phase second; the pending
// count then splits two of the phases. Idle with 3 waiting shows the upload icon and the pending
// text instead of success, and a retry with 3 waiting shows the same icon as a warning with the
// unsent text.
SyncStatusLook statusLook(const SyncUiState &state) {
    const QString paused = QStringLiteral("pause.circle.fill");
    const QString warning = QStringLiteral("warning");
    // Switched off at the server, whether the flags or a refused cycle said so first: nothing
    // else the phase could say is true meanwhile.
    if (syncservice::serverSwitchedOff(state)) return {paused, warning, Copy::statusServerOff};
    // Never "Up to date" while a change waits to upload.
    const QString upload = QStringLiteral("arrow.up.circle.fill");
    // There is no default case, so a compiler that warns about unhandled enum values can point out
    // a phase added later. A value matching no case gets the empty look at the end.
    switch (state.phase) {
    case SyncPhase::idle:
        if (state.pending > 0) return {upload, QString(), Copy::pending(state.pending)};
        return {QStringLiteral("checkmark.circle.fill"), QStringLiteral("success"), Copy::statusIdle};
    case SyncPhase::syncing: return {QString(), QString(), Copy::statusSyncing, true};
    case SyncPhase::quotaFull: return {paused, warning, Copy::statusQuota};
    case SyncPhase::keyChanged: return {paused, warning, Copy::statusKeyChanged};
    case SyncPhase::waitingRetry:
        // Whatever kept the last cycle from finishing (a refused write, a failure, the server's
        // switch now back on), what waits is counted until a cycle sends it.
        if (state.pending > 0) return {upload, warning, Copy::unsent(state.pending)};
        return {QStringLiteral("exclamationmark.triangle.fill"), warning, Copy::statusRetry};
    case SyncPhase::signedOutError: return {paused, warning, Copy::statusSignedOut};
    case SyncPhase::clockWrong: return {paused, warning, Copy::statusClock};
    }
    return {};
}

// While sync is off the phase is not consulted, so the row shows the general subtitle and no
// status.
QString rowSubtitle(const SyncUiState &state) {
    return state.enabled ? statusLook(state).text : Copy::settingsSubtitle;
}

SyncViewModel::SyncViewModel(syncservice::SyncRuntime *runtime, QObject *parent)
    : QObject(parent), m_runtime(runtime), m_flow(new SyncFlowModel(runtime, this)) {
    using R = syncservice::SyncRuntime;
    // The list compiles only while these signals share one signature; a signal with other
    // parameters needs its own connect. The deleted list has a separate signal, so its rows are
    // not rebuilt on every state or busy change.
    for (auto signal : {&R::stateChanged, &R::flowChanged, &R::bannerChanged, &R::busyChanged})
        connect(runtime, signal, this, &SyncViewModel::changed);
    connect(runtime, &R::deletedChanged, this, &SyncViewModel::deletedChanged);
}

QVariantList SyncViewModel::deletedElsewhere() const {
    QVariantList rows;
    if (!m_runtime) return rows;
    int n = 0;
    for (const auto &held : m_runtime->deletedElsewhere()) {
        // A message deleted alone stands under its chat's title, its own text below.
        const bool message = held.type == QLatin1String("message");
        const QString title = message ? held.parentLabel.value_or(QString()) : held.label;
        // A message "Hi" deleted from the chat "Trip" gets the title "Trip" and the detail "Hi";
        // with no parent label it falls back to the untitled text. The note appears only when
        // withoutAttachments is above 0. The object name counts rows from 0, so it tells the place
        // and not the record: restoring goes by recordId.
        rows.append(QVariantMap{{QStringLiteral("recordId"), held.recordId},
                                {QStringLiteral("title"), title.isEmpty() ? Copy::untitled : title},
                                {QStringLiteral("detail"), message ? held.label : QString()},
                                {QStringLiteral("note"), held.withoutAttachments <= 0 ? QString()
                                                         : message ? Copy::restoredWithoutAttachments
                                                                   : Copy::restoredWithoutSomeAttachments},
                                {QStringLiteral("date"), formatWhen(held.deletedAt)},
                                {QStringLiteral("objectName"), QStringLiteral("sync.deleted.") + QString::number(n++)}});
    }
    return rows;
}

void SyncViewModel::restore(const QString &recordId) {
    if (m_runtime) m_runtime->restoreDeleted(recordId);
}

const SyncUiState &SyncViewModel::state() const {
    // Static because a reference is returned: it has to outlive the call. Thanks to it, methods
    // that only read the state need no test for a missing runtime.
    static const SyncUiState none;
    return m_runtime ? m_runtime->state() : none;
}

QVariantMap SyncViewModel::texts() const {
    return {
        {QStringLiteral("title"), Copy::title},
        {QStringLiteral("deletedElsewhereTitle"), Copy::deletedElsewhereTitle},
        {QStringLiteral("restore"), Copy::restore},
        {QStringLiteral("dismiss"), Copy::dismiss},
        {QStringLiteral("busy"), Copy::busy},
        {QStringLiteral("introTitle"), Copy::introTitle},
        {QStringLiteral("introBody"), Copy::introBody},
        {QStringLiteral("introWhatLeaves"), Copy::introWhatLeaves},
        {QStringLiteral("turnOn"), Copy::turnOn},
        {QStringLiteral("joinExisting"), Copy::joinExisting},
        {QStringLiteral("optInNote"), Copy::optInNote},
        {QStringLiteral("statusTitle"), Copy::statusTitle},
        {QStringLiteral("clockWarning"), Copy::clockWarning},
        {QStringLiteral("aheadWarning"), Copy::aheadWarning},
        {QStringLiteral("syncNow"), Copy::syncNow},
        {QStringLiteral("enterNewPhrase"), Copy::enterNewPhrase},
        {QStringLiteral("optionsTitle"), Copy::optionsTitle},
        {QStringLiteral("wifiOnly"), Copy::wifiOnly},
        {QStringLiteral("wifiOnlyDetail"), Copy::wifiOnlyDetail},
        {QStringLiteral("keyTitle"), Copy::keyTitle},
        {QStringLiteral("keyBody"), Copy::keyBody},
        {QStringLiteral("keyAction"), Copy::keyAction},
        {QStringLiteral("turnOff"), Copy::turnOff},
        {QStringLiteral("turnOffTitle"), Copy::turnOffTitle},
        {QStringLiteral("turnOffBody"), Copy::turnOffBody},
        {QStringLiteral("turnOffConfirm"), Copy::turnOffConfirm},
        {QStringLiteral("delete"), Copy::deleteLabel},
        {QStringLiteral("deleteTitle"), Copy::deleteTitle},
        {QStringLiteral("deleteBody"), Copy::deleteBody},
        {QStringLiteral("deleteConfirm"), Copy::deleteConfirm},
        {QStringLiteral("cancel"), Copy::cancel},
        {QStringLiteral("settingsTitle"), Copy::settingsTitle},
    };
}

// Being enabled outranks availability: a device with sync on keeps the "on" form even when signed
// out, and the status look tells the trouble there.
QString SyncViewModel::form() const {
    const auto &s = state();
    if (s.enabled) return QStringLiteral("on");
    switch (s.availability) {
    case SyncAvailability::signedOut: return QStringLiteral("signedOut");
    case SyncAvailability::serverOff: return QStringLiteral("serverOff");
    case SyncAvailability::available: break;
    }
    return QStringLiteral("off");
}

QString SyncViewModel::unavailableText() const {
    const auto &s = state();
    // The same precedence as in form(), so this text goes with the "signedOut" and "serverOff"
    // forms and stays empty for "on" and "off".
    if (s.enabled || s.availability == SyncAvailability::available) return {};
    return s.availability == SyncAvailability::signedOut ? Copy::signedOut : Copy::serverOff;
}

bool SyncViewModel::bannerShown() const { return m_runtime && m_runtime->banner().has_value(); }
QString SyncViewModel::bannerText() const { return m_runtime ? m_runtime->bannerText() : QString(); }
bool SyncViewModel::busyShown() const { return m_runtime && m_runtime->busy(); }

QString SyncViewModel::lastSyncText() const {
    const auto &s = state();
    return s.lastSyncMs ? Copy::lastSync(formatWhen(*s.lastSyncMs)) : Copy::neverSynced;
}

QString SyncViewModel::pendingText() const {
    const int count = state().pending;
    return count != 0 ? Copy::pending(count) : Copy::pendingNone;
}

// A missing usage or a quota of 0 hides the usage. The two methods below ask this first, which
// keeps them from reading an absent value and from dividing by 0.
bool SyncViewModel::usageShown() const {
    const auto &u = state().usage;
    return u && u->quotaBytes > 0;
}

double SyncViewModel::usageFraction() const {
    if (!usageShown()) return 0;
    const auto &u = *state().usage;
    // Dividing as double keeps the fraction: 250 of 1000 gives 0.25. The result is not capped, so
    // 1200 of 1000 gives 1.2.
    return double(u.usedBytes) / double(u.quotaBytes);
}

QString SyncViewModel::usageText() const {
    if (!usageShown()) return {};
    const auto &u = *state().usage;
    return Copy::usage(formatBytes(u.usedBytes), formatBytes(u.quotaBytes), u.recordCount);
}

QString SyncViewModel::replaysText() const {
    const int count = state().replaysIgnored;
    return count > 0 ? Copy::replays(count) : QString();
}

// Both tests are needed: the phase tells of a running cycle, and busy is the runtime's separate
// flag.
bool SyncViewModel::syncNowEnabled() const {
    return m_runtime && state().phase != SyncPhase::syncing && !m_runtime->busy();
}

QVariantList SyncViewModel::categories() const { return categoryRows(QStringLiteral("sync.cat."), state().categories); }

QString SyncViewModel::conflictsRowTitle() const {
    const int count = state().conflicts;
    return count != 0 ? Copy::conflictsCount(count) : Copy::conflictsNone;
}

QString SyncViewModel::notSyncedRowTitle() const {
    const int count = state().notSynced;
    return count != 0 ? Copy::notSyncedCount(count) : Copy::notSyncedTitle;
}

QString SyncViewModel::rotationText() const {
    const auto &r = state().rotation;
    // The optional decides, not the count: a rotation with 0 remaining still gives a progress
    // text.
    return r ? Copy::rotateProgress(r->remaining) : QString();
}

bool SyncViewModel::flowShown() const { return m_runtime && m_runtime->flow().has_value(); }

void SyncViewModel::appeared() {
    if (m_runtime) m_runtime->screenAppeared();
}

void SyncViewModel::syncNow() {
    // Tested again here, so a call that arrives after a cycle has begun does nothing. The test
    // also covers a missing runtime, which makes the call through the pointer valid.
    if (syncNowEnabled()) m_runtime->syncNow();
}

// Only raises the question; the runtime hears nothing until answerTurnOff(true).
void SyncViewModel::askTurnOff() {
    m_confirmTurnOff = true;
    Q_EMIT changed();
}

void SyncViewModel::askDelete() {
    m_confirmDelete = true;
    Q_EMIT changed();
}

void SyncViewModel::answerTurnOff(bool confirmed) {
    // Only an open question can be answered, so a second answer, say from a dialog that reports
    // its closing after its button, has no effect.
    if (!m_confirmTurnOff) return;
    // The flag falls and is announced before the runtime is called, so whatever the runtime emits
    // during turnOff() finds the question already closed.
    m_confirmTurnOff = false;
    Q_EMIT changed();
    if (confirmed && m_runtime) m_runtime->turnOff();
}

// Works like answerTurnOff() but on its own flag, so an answer to one question can never confirm
// the other.
void SyncViewModel::answerDelete(bool confirmed) {
    if (!m_confirmDelete) return;
    m_confirmDelete = false;
    Q_EMIT changed();
    if (confirmed && m_runtime) m_runtime->deleteMyData();
}

void SyncViewModel::flowDismissed() {
    // A screen that closes because its flow has ended finds no flow here, and nothing is
    // cancelled.
    if (m_runtime && m_runtime->flow()) m_runtime->cancelFlow();
}

}  // namespace pellix::syncviews
