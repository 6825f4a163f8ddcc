/*
 * Holds what the user takes from a received pack and carries out the import once. Edits of the
 * selection go through one setter that emits changed() only on a real difference. Confirming moves
 * the state from preview through importing to done or failed, all within one call on the calling
 * thread. The question of which providers have a key is answered separately by a static coroutine,
 * whose result the caller feeds back in through the predicate given at construction.
 */
#include "shareviews/sharepackimportmodel.h"

#include "platform/keychainlane.h"
#include "platform/keychainmanager.h"
#include "shareviews/sharecopy.h"

namespace pellix::shareviews {

// The selection is built from m_pack, not from the moved-out parameter, and relies on m_pack being
// declared before m_selection. An empty predicate becomes one that answers false, so it can be
// called without a check.
SharePackImportModel::SharePackImportModel(QString shareID, share::ShareNormalizedPack pack, bool importedBefore,
                                           std::shared_ptr<share::ShareService> service,
                                           share::ProviderReady providerReady, QObject *parent)
    : QObject(parent), m_shareID(std::move(shareID)), m_pack(std::move(pack)), m_importedBefore(importedBefore),
      m_selection(share::SharePackSelection::all(m_pack)), m_service(std::move(service)),
      m_providerReady(providerReady ? std::move(providerReady) : [](const QString &) { return false; }) {}

void SharePackImportModel::setSelection(share::SharePackSelection selection) {
    if (m_selection == selection) return;
    m_selection = std::move(selection);
    Q_EMIT changed();
}

void SharePackImportModel::setUseSuggestedModels(bool use) {
    auto next = m_selection;
    next.useSuggestedModels = use;
    setSelection(std::move(next));
}

// Computed from the whole pack, so unticking an agent does not shorten the list.
QList<share::AgentPackPreview::Line> SharePackImportModel::riskLines() const {
    return share::SharePackRiskSummary::lines(m_pack);
}

bool SharePackImportModel::hasModelSuggestions() const {
    return std::any_of(m_pack.agents.begin(), m_pack.agents.end(), [](const auto &a) { return a.modelSuggestion.has_value(); });
}

// The suggested-models switch does not count: with both sets empty there is nothing to import,
// whatever its value.
bool SharePackImportModel::nothingSelected() const {
    return m_selection.agents.isEmpty() && m_selection.personas.isEmpty();
}

namespace {
// Works on a copy, so setSelection() can still compare with the old value. With agents {0, 1},
// unticking 1 gives {0} and a signal; unticking 1 again gives an equal selection and none. The
// index is not checked against the pack.
share::SharePackSelection ticked(share::SharePackSelection selection, QSet<int> share::SharePackSelection::*set, int index,
                                 bool on) {
    if (on)
        (selection.*set).insert(index);
    else
        (selection.*set).remove(index);
    return selection;
}
}  // namespace

void SharePackImportModel::setAgent(int index, bool on) {
    setSelection(ticked(m_selection, &share::SharePackSelection::agents, index, on));
}

void SharePackImportModel::setPersona(int index, bool on) {
    setSelection(ticked(m_selection, &share::SharePackSelection::personas, index, on));
}

share::AgentPackPreview SharePackImportModel::preview(int index) const {
    return share::SharePackImporter::preview(m_pack.agents.at(index), m_selection.useSuggestedModels, m_providerReady);
}

void SharePackImportModel::confirm(store::ModelContext &context) {
    // Only the preview state lets an import start, so a second call after done, or one made by a
    // listener of changed() during the import, does nothing.
    if (m_state.which != State::Case::preview || nothingSelected()) return;
    m_state = {State::Case::importing, {}};
    Q_EMIT changed();
    const auto result = share::SharePackImporter::importPack(m_pack, m_selection, context, m_providerReady);
    // A failed import returns before markImported(), so the share is not recorded as imported.
    if (!result) {
        m_state = {State::Case::failed, {}};
        Q_EMIT changed();
        return;
    }
    m_state = {State::Case::done, ShareCopy::packAdded(result->agentsAdded, result->personasAdded)};
    Q_EMIT changed();
    // The registry write is synchronous on this thread, so it is done here rather than in a
    // task that a closing application could drop.
    if (m_service) m_service->markImported(m_shareID);
}

// Takes its arguments by value because the coroutine may outlive the caller's objects. Only
// provider ids come back, never a key.
QCoro::Task<QSet<QString>> SharePackImportModel::readyProviders(std::shared_ptr<platform::KeychainManager> keychain,
                                                                share::ShareNormalizedPack pack) {
    // A set, so agents that share a provider cost one lookup: three agents suggesting a, a and b
    // lead to two hasKey() calls.
    QSet<QString> wanted;
    for (const auto &agent : pack.agents)
        if (agent.modelSuggestion) wanted.insert(agent.modelSuggestion->provider);
    // With no suggestion to check, the keychain lane is not used at all.
    if (wanted.isEmpty() || !keychain) co_return QSet<QString>{};
    // The function given to the lane owns a copy of `wanted`, and so does not reach into this
    // coroutine's frame from there.
    auto reading = platform::onKeychainLane<QSet<QString>>(
        std::move(keychain), std::function<QSet<QString>(platform::KeychainManager &)>([wanted](platform::KeychainManager &k) {
            QSet<QString> ready;
            for (const auto &id : wanted)
                if (k.hasKey(id)) ready.insert(id);
            return ready;
        }));
    const QSet<QString> ready = co_await std::move(reading);
    co_return ready;
}

}  // namespace pellix::shareviews
