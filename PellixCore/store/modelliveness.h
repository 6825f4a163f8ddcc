#pragma once

#include "store/chatthread.h"
#include "store/modelcontext.h"

#include <QString>

#include <memory>

namespace pellix::store {

// The object with this id while it is alive in the context: the first saved row with the id
// (lowest pk) unless this context has deleted it, else the first unsaved insertion of exactly
// this entity with the id. A failed fetch counts as nothing found.
std::shared_ptr<PersistentModel> liveModel(ModelContext &context, const EntityDescription &entity, const QString &id);

template <class T>
std::shared_ptr<T> liveModel(ModelContext &context, const QString &id) {
    return std::static_pointer_cast<T>(liveModel(context, T::description(), id));
}

inline std::shared_ptr<ChatThread> liveThread(ModelContext &context, const QString &id) {
    return liveModel<ChatThread>(context, id);
}

// The chat thread a piece of work was started for.
struct ThreadAnchor {
    QString id;
    bool wasPersisted = false;

    explicit ThreadAnchor(const ChatThread &thread)
        : id(thread.id()), wasPersisted(thread.modelContext() != nullptr) {}

    bool isLive(ModelContext &context) const { return !wasPersisted || liveThread(context, id) != nullptr; }
};

}  // namespace pellix::store
