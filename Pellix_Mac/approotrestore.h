#pragma once

#include "async/taskhandle.h"
#include "backup/restoredriver.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::store {
class ModelContext;
class OwnedWork;
}  // namespace pellix::store
namespace pellix::memory {
class VectorMemoryService;
}
namespace pellix::knowledge {
class KnowledgeBaseService;
}

namespace pellix::app {

struct BackupServices;

// Restores as the root builds them: over its store, settings, keys and meetings, with the one
// sync guard (sync reads as off until sync installs its own hooks).
struct RestoreServices {
    struct Dependencies {
        std::shared_ptr<store::ModelContainer> container;
        QPointer<store::ModelContext> context;  // the root's own
        std::shared_ptr<store::OwnedWork> ownedWork;
        const BackupServices *backup = nullptr;
        std::shared_ptr<memory::VectorMemoryService> memory;
        std::shared_ptr<knowledge::KnowledgeBaseService> knowledge;  // restored passages get their vectors
        std::function<void()> applyTheme;  // the running theme from the settings
        // Drops the MCP clients and sign-ins made for the servers as they were: a restored server
        // may have another address or command under the same id.
        std::function<void()> forgetServerConnections;
    };
    struct Run {
        QString path;
        std::optional<QString> passphrase;
        backup::RestoreOptions options;
        std::function<void(const backup::BackupProgress &)> progress;  // on the restoring thread
        std::stop_token stop;
        std::function<void(backup::BackupTable, qint64)> afterPage;  // tests only
        backup::KeyDerivationEnvironment keyDerivation;              // tests only
        // The sheet's opened file: a preview fills it, later previews and the restore read it.
        std::shared_ptr<backup::PreviewedArchive> previewed;
    };

    std::shared_ptr<backup::BackupSyncGuard> syncGuard;
    // A dry run of a file: what a restore would do.
    std::function<QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>>(Run)> preview;
    // The restore itself; afterwards the default personas and agents are de-duplicated, the
    // memories and the passages without vectors embedded again in the background, the restored theme applied and the root's own
    // pending changes saved (a save that met the restore's lock kept them).
    std::function<QCoro::Task<std::expected<backup::RestoreResult, backup::BackupError>>(Run)> restore;
    // The background embedding the last restore started, if any.
    std::optional<async::TaskHandle> reembedding;
};

std::shared_ptr<RestoreServices> makeRestoreServices(RestoreServices::Dependencies dependencies);

}  // namespace pellix::app
