#pragma once

#include "store/storeerrors.h"

#include <cstddef>
#include <expected>

namespace pellix::store {

class ModelContext;

// One write transaction held on a context's connection until commit() or rollback(): each
// save() inside it writes its changes and lets go of the saved objects (so a long restore keeps
// one page in memory), while other connections see nothing until the commit and then learn of
// every change at once. Other writers wait for the lock meanwhile. On the context's thread.
namespace HeldWrite {
// Past this many changed rows of one entity the commit announces them as one notice
// (StoreChange::Kind::many): what the hold keeps for the others stays bounded.
inline constexpr std::size_t rowsAnnouncedOneByOne = 1024;

std::expected<void, StoreError> begin(ModelContext &context);
// PRAGMA foreign_key_check and quick_check inside the transaction; the first fault as an error.
std::expected<void, StoreError> checkIntegrity(ModelContext &context);
std::expected<void, StoreError> commit(ModelContext &context);
// Undoes everything written or pending since begin(); the context forgets its objects, so it
// is only dropped afterwards. A crash does the same through the journal.
void rollback(ModelContext &context);
bool holds(const ModelContext &context);
}  // namespace HeldWrite

}  // namespace pellix::store
