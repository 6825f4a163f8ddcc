#include "Pellix_Mac/shell/storewatch.h"

#include "store/modelliveness.h"

namespace pellix::shell {

StoreWatch::StoreWatch(store::ModelContext &context, QObject *parent) : QObject(parent), m_context(context) {
    connect(&context, &store::ModelContext::didMergeChanges, this, &StoreWatch::changed);
    connect(&context, &store::ModelContext::didSave, this, &StoreWatch::saved);
}

void SelectionGuard::watch(const store::EntityDescription *entity, const QString &id) {
    if (m_entity == entity && m_id == id) return;
    m_entity = entity;
    m_id = id;
    m_seen = false;
}

bool SelectionGuard::isGone(store::ModelContext &context) {
    if (!m_entity || m_id.isEmpty()) return false;
    const bool live = store::liveModel(context, *m_entity, m_id) != nullptr;
    if (live) {
        m_seen = true;
        return false;
    }
    return m_seen;
}

}  // namespace pellix::shell
