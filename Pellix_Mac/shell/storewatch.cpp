/*
 * Turns the context's merge and save signals into changed and saved, which the screens can connect
 * to.
 */
#include "Pellix_Mac/shell/storewatch.h"

namespace pellix::shell {

StoreWatch::StoreWatch(store::ModelContext &context, QObject *parent) : QObject(parent), m_context(context) {
    connect(&context, &store::ModelContext::didMergeChanges, this, &StoreWatch::changed);
    connect(&context, &store::ModelContext::didSave, this, &StoreWatch::saved);
}

}  // namespace pellix::shell
