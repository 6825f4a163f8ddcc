/*
 * Decides whether settings offer sync and makes the models for its screens, all depending on
 * whether the host has a runtime. The row's subtitle follows the runtime's state through the
 * changed signal.
 */
#include "syncviews/syncsettingsentries.h"

#include "accountviews/pluscopy.h"
#include "syncservice/synccopy.h"
#include "syncservice/synchost.h"
#include "syncviews/synclistsmodel.h"
#include "syncviews/syncviewmodel.h"

namespace pellix::syncviews {

SyncSettingsEntries::SyncSettingsEntries(syncservice::SyncHost *host, bool accountTierOn, QObject *parent)
    : QObject(parent), m_host(host), m_accountTierOn(accountTierOn) {
    if (host && host->runtime())
        connect(host->runtime(), &syncservice::SyncRuntime::stateChanged, this, &SyncSettingsEntries::changed);
}

// The methods below use the host's runtime without further tests, so each has to ask this first.
bool SyncSettingsEntries::showsRow() const { return m_host && m_host->runtime(); }

QString SyncSettingsEntries::rowTitle() const { return syncservice::SyncCopy::settingsTitle; }

QString SyncSettingsEntries::rowSubtitle() const {
    // The qualifier is needed: inside the class the plain name finds this method, which takes no
    // state.
    return showsRow() ? syncviews::rowSubtitle(m_host->runtime()->state()) : QString();
}

QString SyncSettingsEntries::unavailableTitle() const {
    // The tier is on but has no server to sync through: the account's own line says so.
    return m_accountTierOn ? accountviews::PlusCopy::notConfigured : QStringLiteral("Sync is not available in this build");
}

QObject *SyncSettingsEntries::makeScreen(QObject *owner) const {
    if (!showsRow()) return nullptr;
    // Each call makes a new model, which is deleted along with its owner.
    return new SyncViewModel(m_host->runtime(), owner);
}

QObject *SyncSettingsEntries::makeLists(QObject *owner) const {
    if (!showsRow()) return nullptr;
    return new SyncListsModel(m_host->runtime(), owner);
}

}  // namespace pellix::syncviews
