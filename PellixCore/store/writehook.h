#pragma once

#include "store/entitydescription.h"
#include "store/storevalue.h"

#include <QString>

#include <expected>
#include <memory>
#include <vector>

struct sqlite3;

namespace pellix::store {

// Some fields of one entity a hook wants to hear about.
struct WriteWatch {
    const EntityDescription *entity = nullptr;
    std::vector<int> fields;  // field indexes
};

// One row a save wrote to a watched entity: the watched fields as the file held them before
// (empty for an inserted row) and holds them after (empty for a deleted one), in the watch's
// order. A row changed in no watched field is not reported; a row deleted with its parent is.
struct RowWrite {
    int watch = 0;  // index into the hook's watches
    qint64 pk = 0;
    std::vector<StoreValue> before;
    std::vector<StoreValue> after;
};

// A hook's work on one connection (one context's): made on that context's first save with
// something to report, destroyed before the connection closes; used on the context's thread.
class WriteObserver {
public:
    virtual ~WriteObserver() = default;
    // Inside the save's transaction, on its connection, before the commit. An error rolls the
    // whole save back (nothing is written, every change stays pending).
    virtual std::expected<void, QString> willCommit(sqlite3 *db, const std::vector<RowWrite> &writes) = 0;
    // After the commit.
    virtual void didCommit(const std::vector<RowWrite> &writes) { (void)writes; }
};

// Hears, within the saving transaction, what every save on a store file writes to the fields
// it watches: registered for a file (ModelContainer::addWriteHook), it runs in the saves of
// every context on that file in this process. Writes from elsewhere (another process, SQL of
// one's own) pass it by.
class WriteHook {
public:
    virtual ~WriteHook() = default;
    virtual const std::vector<WriteWatch> &watches() const = 0;
    virtual std::unique_ptr<WriteObserver> makeObserver() = 0;
};

// Keeps a hook registered while it lives.
class WriteHookRegistration {
public:
    virtual ~WriteHookRegistration() = default;
};

// The registry the contexts read: moves on with every registration and its end, anywhere.
quint64 writeHookGeneration();
std::vector<std::shared_ptr<WriteHook>> writeHooksOf(const QString &path);
std::unique_ptr<WriteHookRegistration> registerWriteHook(const QString &path, std::shared_ptr<WriteHook> hook);

}  // namespace pellix::store
