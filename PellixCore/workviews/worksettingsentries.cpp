/*
 * Decides whether the settings show a Work row, what it says, and which list it opens. Texts and
 * tint are worked out from the runtime's remote runs at every read, and one signal tells QML to
 * read them again.
 */
#include "workviews/worksettingsentries.h"

#include "workruntime/workcopy.h"
#include "workruntime/workruntime.h"
#include "workviews/workphoneview.h"

#include <algorithm>

namespace pellix::workviews {

WorkSettingsEntries::WorkSettingsEntries(std::shared_ptr<workruntime::WorkRuntime> runtime, bool accountTierOn,
                                         async::SleepFunction sleep, QObject *parent)
    : QObject(parent), m_runtime(std::move(runtime)), m_accountTierOn(accountTierOn), m_sleep(std::move(sleep)) {
    // A null runtime leaves nothing to connect to; showsRow() is then false and waitingCount() 0.
    if (!m_runtime) return;
    connect(m_runtime.get(), &workruntime::WorkRuntime::remoteChanged, this, &WorkSettingsEntries::changed);
    connect(m_runtime.get(), &workruntime::WorkRuntime::availabilityChanged, this, &WorkSettingsEntries::changed);
}

WorkSettingsEntries::~WorkSettingsEntries() = default;

// Without a channel nothing can be followed, so the row would lead to a list that stays empty.
bool WorkSettingsEntries::showsRow() const {
    // The null check must come before the calls on the runtime.
    return m_accountTierOn && m_runtime && (m_runtime->hasChannel() || !m_runtime->isLive()) &&
           m_runtime->availability() != workruntime::WorkAvailability::hidden;
}

QString WorkSettingsEntries::rowTitle() { return workruntime::WorkCopy::title; }

int WorkSettingsEntries::waitingCount() const {
    if (!m_runtime) return 0;
    const auto &remote = m_runtime->remote();
    return int(std::count_if(remote.begin(), remote.end(), [](const auto &v) { return v.isWaitingForApproval(); }));
}

// With two runs waiting this reads "2 waiting for you" and the tint is statusWarning; with none it
// is the follow text and accentFill.
QString WorkSettingsEntries::rowSubtitle() const {
    const int n = waitingCount();
    return n > 0 ? waitingSubtitle(n) : followSubtitle();
}

QString WorkSettingsEntries::rowTint() const {
    return waitingCount() > 0 ? QStringLiteral("statusWarning") : QStringLiteral("accentFill");
}

// Tests the same condition as the row, so a call made after the row has gone gets null.
QObject *WorkSettingsEntries::makeList(QObject *owner) const {
    if (!showsRow()) return nullptr;
    return new WorkPhoneViewModel(m_runtime, m_sleep, owner);
}

}  // namespace pellix::workviews
