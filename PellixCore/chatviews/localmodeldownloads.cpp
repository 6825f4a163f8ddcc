/*
 * Supplies the picker with on-device models from two sources behind one interface. One passes
 * calls on to the shared manager and relays its signal as changed(); the other keeps its lists and
 * states itself and emits changed() from setState().
 */
#include "chatviews/localmodeldownloads.h"

#include <cmath>

namespace pellix::chatviews {

// No clamping: 0.125 gives 12.5 and so 13, and 1.2 would give 120.
int wholePercent(double progress) { return int(std::round(progress * 100)); }

ManagerLocalModelDownloads::ManagerLocalModelDownloads(std::shared_ptr<local::LocalModelManager> manager,
                                                       QObject *parent)
    : LocalModelDownloads(parent), m_manager(std::move(manager)) {
    // One signal is wired straight to the other. The manager must not be null, here or in the
    // later calls, which use it unchecked.
    connect(m_manager.get(), &local::LocalModelManager::downloadStatesChanged, this, &LocalModelDownloads::changed);
}

// The manager may have no catalogue; the list is then empty.
std::vector<LocalModelEntry> ManagerLocalModelDownloads::standardModels() const {
    return m_manager->catalog() ? m_manager->catalog()->standardModels() : std::vector<LocalModelEntry>{};
}

std::vector<LocalModelEntry> ManagerLocalModelDownloads::customModels() const {
    return m_manager->catalog() ? m_manager->catalog()->customModels() : std::vector<LocalModelEntry>{};
}

InMemoryLocalModelDownloads::InMemoryLocalModelDownloads(std::vector<LocalModelEntry> standard,
                                                         std::vector<LocalModelEntry> custom, QObject *parent)
    : LocalModelDownloads(parent), m_standard(std::move(standard)), m_custom(std::move(custom)) {}

// Counts states, not entries, so a state set for an id in neither list counts as well.
qsizetype InMemoryLocalModelDownloads::downloadedCount() const {
    qsizetype n = 0;
    for (const auto &s : m_states)
        if (s.kind == LocalModelDownloadState::Kind::downloaded) ++n;
    return n;
}

// An id without a state reads as a default one and so can start. An entry that failed or is
// already downloaded starts again at 0. The request is recorded before setState(), so a slot on
// changed() already finds it.
void InMemoryLocalModelDownloads::downloadModel(const LocalModelEntry &entry) {
    if (m_states.value(entry.id).kind == LocalModelDownloadState::Kind::downloading) return;
    requested.append(entry.id);
    setState(entry.id, LocalModelDownloadState::downloading(0));
}

void InMemoryLocalModelDownloads::setState(const QString &id, LocalModelDownloadState state) {
    m_states.insert(id, std::move(state));
    Q_EMIT changed();
}

}  // namespace pellix::chatviews
