#include "store/persistentmodel.h"

#include "store/modelcontext.h"
#include "store/pellixschema.h"

namespace pellix::store {

PersistentModel::PersistentModel(const EntityDescription &description)
    : m_entity(&description), m_values(description.fields.size()) {
    Q_ASSERT(description.fields.size() <= size_t(maxFields));
    m_loaded.set();
    // Relationships are linked by the schema; objects used before any store is opened need
    // them too.
    pellixSchemaV11();
}

PersistentModel::~PersistentModel() = default;

void PersistentModel::loadField(int field) const {
    // A failed read leaves the field unloaded, to be read again on the next look.
    if (m_context && m_pk > 0 && !m_context->loadHeavy(*this, field)) return;
    m_loaded.set(size_t(field));
}

void PersistentModel::setRawValue(int field, StoreValue value) {
    if (m_loaded.test(field) && sameValue(m_values[size_t(field)], value)) return;
    m_values[size_t(field)] = std::move(value);
    m_loaded.set(field);
    m_dirty.set(field);
    if (m_context && m_pk > 0 && !m_deleted) m_context->noteChanged(*this);
    didChangeField(field);
}

bool PersistentModel::samePersistentIdentity(const PersistentModel &other) const {
    if (this == &other) return true;
    if (m_pk == 0 || other.m_pk == 0) return false;
    if (m_entity != other.m_entity || m_pk != other.m_pk) return false;
    // Rows of different files are different objects.
    if (!m_context || !other.m_context) return false;
    return m_context->container()->path() == other.m_context->container()->path();
}

std::shared_ptr<PersistentModel> PersistentModel::parentObject() const {
    if (auto p = m_parent.lock()) return p;
    const auto *rel = m_entity->parentRelationship;
    if (!rel || !m_context) return nullptr;
    auto pk = StoreCodec<std::optional<qint64>>::decode(m_values[size_t(rel->childParentField)]);
    if (!pk || *pk <= 0) return nullptr;
    auto parent = m_context->model(*rel->parent, *pk);
    const_cast<PersistentModel *>(this)->m_parent = parent;
    return parent;
}

void PersistentModel::setParentObject(const std::shared_ptr<PersistentModel> &parent) {
    const auto *rel = m_entity->parentRelationship;
    if (!rel) return;
    m_parent = parent;
    StoreValue pk = std::monostate{};
    if (parent && parent->m_pk > 0) pk = parent->m_pk;
    // An unsaved parent's pk is filled in by the save; the field must be written either way.
    m_values[size_t(rel->childParentField)] = pk;
    m_dirty.set(size_t(rel->childParentField));
    if (m_context && m_pk > 0 && !m_deleted) m_context->noteChanged(*this);
}

std::expected<void, StoreError> PersistentModel::loadRelationship(const RelationshipDescription &rel) {
    if (rel.isLoaded(*this)) return {};
    if (m_context && m_pk > 0) return m_context->loadChildren(rel, *this);
    rel.adoptLoaded(*this, {});
    return {};
}

void PersistentModel::refuseChangeInOwnContext(const StoreError &error) {
    if (m_context) m_context->refuseChange(error);
}

void PersistentModel::insertIntoOwnContext(const std::shared_ptr<PersistentModel> &child) {
    if (!m_context || m_deleted) return;
    if (!child->m_context) m_context->insert(child);
    // Left out of one list and taken into another before the save: it stays.
    else if (child->m_context == m_context && child->m_deleted) m_context->restore(child);
}

void PersistentModel::deleteFromOwnContext(const std::shared_ptr<PersistentModel> &child) {
    if (m_context && child->m_context == m_context) m_context->remove(child);
}

}  // namespace pellix::store
