#include "store/entitydescription.h"

namespace pellix::store {

int EntityDescription::fieldIndex(const QString &fieldName) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == fieldName) return int(i);
    return -1;
}

void Schema::finish() {
    for (size_t i = 0; i < entities.size(); ++i) {
        entities[i]->schemaIndex = int(i);
        entities[i]->childRelationships.clear();
        entities[i]->parentRelationship = nullptr;
    }
    for (auto *rel : relationships) {
        const_cast<EntityDescription *>(rel->parent)->childRelationships.push_back(rel);
        const_cast<EntityDescription *>(rel->child)->parentRelationship = rel;
    }
}

}  // namespace pellix::store
