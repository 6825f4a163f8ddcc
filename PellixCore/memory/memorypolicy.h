#pragma once

#include "store/storeerrors.h"

#include <QSet>
#include <QString>

#include <expected>
#include <memory>

namespace pellix::store {
class ChatThread;
class ModelContext;
}  // namespace pellix::store

namespace pellix::memory {

// Whether long-term memory is on for a chat, and which chats stay out of it.
namespace MemoryPolicy {

// Only an explicit false turns memory off.
bool isOn(const store::ChatThread &thread);
bool mayRememberExchange(bool requested, const store::ChatThread *appendedTo);
// The chats kept out of memory. A failed read is an error, never an empty set: an empty set
// would let memories of those chats into other prompts and the digest.
std::expected<QSet<QString>, store::StoreError> memoryOffThreadIds(store::ModelContext &context);

extern const QString offSwitchFooter;
extern const QString offSwitchHelp;

}  // namespace MemoryPolicy
}  // namespace pellix::memory
