#pragma once

#include "store/entitydescription.h"
#include "store/storeerrors.h"
#include "store/storevalue.h"

#include <bitset>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

namespace pellix::store {

class ModelContext;

// Every entity lives in a shared_ptr: its relationships hand out weak references to it. An
// entity's constructors are private and this gives it the one way to make one, Type::make(...).
#define PELLIX_ENTITY_MAKER(Type)                                                 \
    template <class... A>                                                         \
    static std::shared_ptr<Type> make(A &&...args) {                              \
        return std::shared_ptr<Type>(new Type(std::forward<A>(args)...));         \
    }

// What every entity declares alike: its description, Type::make(...), a constructor for the
// context to fill from a row (Materialise: nothing set) and one with every property at its
// declared default (setDefaults). Leaves the class at private:, where the entity's own
// constructors follow.
#define PELLIX_ENTITY(Type)                                                       \
public:                                                                           \
    static const EntityDescription &description();                               \
    struct Materialise {};                                                        \
    PELLIX_ENTITY_MAKER(Type)                                                     \
                                                                                  \
private:                                                                          \
    Type();                                                                       \
    explicit Type(Materialise);                                                   \
    void setDefaults();

// Type's description: its table's name and columns, the `id` column (fId) indexed, and objects
// read from the file made by Type's row constructor.
template <class Type>
EntityDescription describeEntity(QString name, std::vector<FieldDescription> fields) {
    return {std::move(name), std::move(fields), [] { return Type::make(typename Type::Materialise{}); }, Type::fId};
}

// The two constructors PELLIX_ENTITY declares, for the entity's source file.
#define PELLIX_ENTITY_CONSTRUCTORS(Type)                                          \
    Type::Type(Materialise) : PersistentModel(description()) {}                   \
    Type::Type() : PersistentModel(description()) { setDefaults(); }

// The backing data of one entity object: one value per stored property, which of them changed
// since the last save, and the object's persistent identity. Entities derive from it and
// add typed accessors. Objects are confined to the thread of their context.
class PersistentModel : public std::enable_shared_from_this<PersistentModel> {
public:
    static constexpr int maxFields = 64;

    virtual ~PersistentModel();
    PersistentModel(const PersistentModel &) = delete;
    PersistentModel &operator=(const PersistentModel &) = delete;

    const EntityDescription &entity() const { return *m_entity; }

    // The persistent identity: the row's pk, 0 before the first save.
    qint64 persistentId() const { return m_pk; }
    ModelContext *modelContext() const { return m_context; }
    bool isDeleted() const { return m_deleted; }
    bool hasChanges() const { return m_dirty.any(); }
    bool isFieldDirty(int field) const { return m_dirty.test(field); }

    // Raw access for the store and for generic code (backup, sync).
    const StoreValue &rawValue(int field) const {
        if (!m_loaded.test(size_t(field))) loadField(field);
        return m_values[size_t(field)];
    }
    void setRawValue(int field, StoreValue value);

    // Two references are the same object when they denote the same stored row or are the
    // same unsaved object.
    bool samePersistentIdentity(const PersistentModel &other) const;
    friend bool operator==(const PersistentModel &a, const PersistentModel &b) {
        return a.samePersistentIdentity(b);
    }

protected:
    explicit PersistentModel(const EntityDescription &description);

    template <class T>
    T get(int field) const {
        return StoreCodec<T>::decode(rawValue(field));
    }
    template <class T>
    void set(int field, const T &value) {
        setRawValue(field, StoreCodec<T>::encode(value));
    }

    // The parent of this object's relationship (the child side), or nothing.
    std::shared_ptr<PersistentModel> parentObject() const;
    void setParentObject(const std::shared_ptr<PersistentModel> &parent);
    // The parent in memory, without reading it from the store.
    const PersistentModel *loadedParent() const { return m_parent.lock().get(); }
    // A stored property took a new value (through a setter or merged from another context).
    virtual void didChangeField(int field) {}

    // For the parent side of a relationship: reads the children from the store when the
    // list is not loaded yet, and keeps new and removed children in step with the context
    // (a child deleted since the last save and adopted again is kept).
    std::expected<void, StoreError> loadRelationship(const RelationshipDescription &rel);
    // Reports at the owning context's next save that a change could not be made.
    void refuseChangeInOwnContext(const StoreError &error);
    void insertIntoOwnContext(const std::shared_ptr<PersistentModel> &child);
    void deleteFromOwnContext(const std::shared_ptr<PersistentModel> &child);

private:
    friend class ModelContext;
    void loadField(int field) const;

    const EntityDescription *m_entity;
    mutable std::vector<StoreValue> m_values;
    mutable std::bitset<maxFields> m_loaded;  // heavy fields not yet read are not loaded
    std::bitset<maxFields> m_dirty;
    qint64 m_pk = 0;
    ModelContext *m_context = nullptr;
    bool m_deleted = false;
    std::weak_ptr<PersistentModel> m_parent;
};

// Equality of entity objects follows persistent identity, not field values.
inline bool sameObject(const PersistentModel *a, const PersistentModel *b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->samePersistentIdentity(*b);
}

}  // namespace pellix::store
