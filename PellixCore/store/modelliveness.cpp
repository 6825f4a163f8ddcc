#include "store/modelliveness.h"

namespace pellix::store {

std::shared_ptr<PersistentModel> liveModel(ModelContext &context, const EntityDescription &entity, const QString &id) {
    FetchSpec spec;
    spec.predicate = Predicate::equal(entity.fields[size_t(entity.idField)].name, id);
    spec.fetchLimit = 1;
    spec.includePendingChanges = false;
    auto found = context.fetch(entity, spec);
    if (found && !found->empty() && !found->front()->isDeleted()) return found->front();
    for (const auto &m : context.insertedModels())
        if (&m->entity() == &entity && m->rawValue(entity.idField) == StoreValue(id)) return m;
    return nullptr;
}

}  // namespace pellix::store
