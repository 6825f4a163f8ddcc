#pragma once

#include "store/storevalue.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace pellix::store {

class PersistentModel;

// One stored property: one column, named after the property.
struct FieldDescription {
    QString name;
    FieldKind kind;
    bool heavy = false;  // read from the row only when the property is first read
    // Text searched by Predicate::containsFolded: the row keeps the folded copy beside it
    // (foldedColumn), written with the field, so a search reads it instead of folding every row.
    bool folded = false;
    // Text ranked by its words: the row keeps the text's term statistics beside it
    // (termsColumn, text::termStatistics), written with the field, so a query reads counts.
    bool termStatistics = false;
};

// The column that keeps a folded field's folded copy. It belongs to no version's layout: the
// store adds and fills it when it opens a file without it.
inline QString foldedColumn(const FieldDescription &field) { return field.name + QStringLiteral("Folded"); }
// The same for a field's term statistics.
inline QString termsColumn(const FieldDescription &field) { return field.name + QStringLiteral("Terms"); }

struct RelationshipDescription;

// One entity: one table named after the class, one column per stored property in
// declaration order, plus `pk INTEGER PRIMARY KEY AUTOINCREMENT`. Adding an entity is one of
// these and a class of typed accessors over PersistentModel.
struct EntityDescription {
    QString name;
    std::vector<FieldDescription> fields;
    std::function<std::shared_ptr<PersistentModel>()> make;  // an object with the declared defaults
    int idField = 0;                                         // the `id` property, indexed (not unique)
    // Further indexes, each over the listed properties in order, for the entity's long reads.
    std::vector<std::vector<QString>> indexes;

    // Filled in by the schema.
    int schemaIndex = -1;
    const RelationshipDescription *parentRelationship = nullptr;  // this entity is the child side
    std::vector<const RelationshipDescription *> childRelationships;

    int fieldIndex(const QString &fieldName) const;
};

// A to-many relationship from a parent entity to a child entity, kept on the child's side as
// the parent's pk (ToOne field) and an explicit order (Int field). Deleting the parent deletes
// its children (in the file by ON DELETE CASCADE, in memory by the context).
struct RelationshipDescription {
    QString name;
    const EntityDescription *parent = nullptr;
    const EntityDescription *child = nullptr;
    int childParentField = -1;  // ToOne field of the child
    int childOrderField = -1;   // Int field of the child

    // The parent's in-memory list, typed by the entity class.
    std::function<bool(const PersistentModel &)> isLoaded;
    std::function<std::vector<std::shared_ptr<PersistentModel>>(const PersistentModel &)> loadedChildren;
    std::function<void(PersistentModel &, std::vector<std::shared_ptr<PersistentModel>>)> adoptLoaded;
    std::function<void(PersistentModel &)> unload;
    std::function<void(PersistentModel &, const PersistentModel &)> removeChild;
};

// A versioned list of entities; the file's `user_version` is `version`.
struct Schema {
    int version = 0;
    std::vector<EntityDescription *> entities;
    std::vector<RelationshipDescription *> relationships;

    // Links relationships to their entities and numbers the entities; call once.
    void finish();
    // This schema's entity, numbered by it (not another schema's of the same name).
    bool holds(const EntityDescription &entity) const {
        return entity.schemaIndex >= 0 && size_t(entity.schemaIndex) < entities.size() && entities[size_t(entity.schemaIndex)] == &entity;
    }
};

}  // namespace pellix::store
