/*
 * Each guard watches one stored record and reports the moment it disappears. Both context signals
 * lead to update(), which compares a fresh lookup with the remembered state and runs the callback
 * only on the change from present to absent. The three subclasses only supply the entity
 * description; stop() ends the watching for good.
 */
#include "sharedviews/selectionguards.h"

#include "store/agentprofile.h"
#include "store/chatthread.h"
#include "store/generatedimagerecord.h"
#include "store/modelliveness.h"

namespace pellix::sharedviews {

// m_wasEmpty is computed by isEmpty(), which reads the context, entity and id, so it must stay
// declared after them in the class.
SelectionGuard::SelectionGuard(store::ModelContext &context, const store::EntityDescription &entity, QString id,
                               std::function<void()> onGone, QObject *parent)
    : QObject(parent), m_context(context), m_entity(entity), m_id(std::move(id)), m_onGone(std::move(onGone)),
      m_wasEmpty(isEmpty()) {
    connect(&context, &store::ModelContext::didSave, this, &SelectionGuard::update);
    connect(&context, &store::ModelContext::didMergeChanges, this, &SelectionGuard::update);
}

bool SelectionGuard::isEmpty() const {
    return m_id.isEmpty() || store::liveModel(m_context, m_entity, m_id) == nullptr;
}

void SelectionGuard::update() {
    const bool empty = isEmpty();
    if (empty == m_wasEmpty) return;
    // Stored before the callback runs, so a save made inside the callback finds no change and does
    // not fire again.
    m_wasEmpty = empty;
    // A record that comes back passes through here silently, which arms the guard for its next
    // disappearance.
    if (!empty || !m_onGone) return;
    // A copy, called last: the action may take this guard off the screen.
    auto onGone = m_onGone;
    onGone();
}

void SelectionGuard::stop() {
    m_context.disconnect(this);
    // Dropping the callback as well keeps a direct call of update() silent.
    m_onGone = nullptr;
}

ThreadSelectionGuard::ThreadSelectionGuard(store::ModelContext &context, QString id, std::function<void()> onGone,
                                           QObject *parent)
    : SelectionGuard(context, store::ChatThread::description(), std::move(id), std::move(onGone), parent) {}

AgentSelectionGuard::AgentSelectionGuard(store::ModelContext &context, QString id, std::function<void()> onGone,
                                         QObject *parent)
    : SelectionGuard(context, store::AgentProfile::description(), std::move(id), std::move(onGone), parent) {}

ImageRecordSelectionGuard::ImageRecordSelectionGuard(store::ModelContext &context, QString id,
                                                     std::function<void()> onGone, QObject *parent)
    : SelectionGuard(context, store::GeneratedImageRecord::description(), std::move(id), std::move(onGone), parent) {}

}  // namespace pellix::sharedviews
