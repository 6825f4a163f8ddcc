#include "Pellix_Mac/approotrestore.h"
#include "Pellix_Mac/approotbackup.h"

#include "async/poolwork.h"
#include "backup/backupsecrets.h"
#include "backup/portablesettings.h"
#include "discussion/defaultcontentseeding.h"
#include "knowledge/knowledgebaseservice.h"
#include "meetings/meetingstore.h"
#include "memory/vectormemoryservice.h"
#include "store/modelcontext.h"
#include "store/ownedwork.h"

namespace pellix::app {

namespace {

// An opened archive or why not (a plain struct: an expected of a shared_ptr in a task trips g++ 12).
struct Opened {
    std::shared_ptr<backup::BackupArchive> archive;
    std::optional<backup::BackupError> error;
};

// The opening derives the passphrase's key (Argon2, up to a second and hundreds of megabytes),
// so it runs on the pool and the screen that asked stays live.
QCoro::Task<Opened> openArchive(const RestoreServices::Run &run) {
    auto opening = async::onPool<Opened>([path = run.path, passphrase = run.passphrase,
                                          environment = run.keyDerivation]() -> Opened {
        try {
            return {std::make_shared<backup::BackupArchive>(backup::BackupArchive::open(path, passphrase, environment)), {}};
        } catch (const backup::BackupError &error) {
            return {nullptr, error};
        }
    });
    Opened opened = co_await std::move(opening);
    if (opened.archive && run.stop.stop_requested()) co_return Opened{nullptr, backup::BackupError::cancelled()};
    co_return opened;
}

// The archive the sheet's preview kept, else the file opened now. A restore takes the kept one
// (it is let go when the restore ends).
QCoro::Task<Opened> openOrKept(const RestoreServices::Run &run, bool taking) {
    if (run.previewed && run.previewed->archive) {
        auto kept = taking ? std::exchange(run.previewed->archive, nullptr) : run.previewed->archive;
        co_return Opened{std::move(kept), {}};
    }
    auto opening = openArchive(run);
    co_return co_await std::move(opening);
}

backup::RestoreRequest requestFor(const RestoreServices::Dependencies &deps, const RestoreServices::Run &run) {
    backup::RestoreRequest r;
    r.container = deps.container;
    r.options = run.options;
    r.settings = deps.backup->settings;
    r.secrets = deps.backup->secrets;
    r.meetingStore = deps.backup->meetings;
    r.progress = run.progress;
    r.stop = run.stop;
    r.afterPage = run.afterPage;
    return r;
}

}  // namespace

std::shared_ptr<RestoreServices> makeRestoreServices(RestoreServices::Dependencies deps) {
    auto services = std::make_shared<RestoreServices>();
    services->syncGuard = std::make_shared<backup::BackupSyncGuard>();
    std::weak_ptr<RestoreServices> weak = services;
    services->preview = [deps, weak](RestoreServices::Run run)
        -> QCoro::Task<std::expected<backup::RestorePreview, backup::BackupError>> {
        auto opening = openOrKept(run, false);
        Opened opened = co_await std::move(opening);
        if (opened.error) co_return std::unexpected(*opened.error);
        auto self = weak.lock();
        if (!self) co_return std::unexpected(backup::BackupError::cancelled());
        auto previewing = backup::BackupRestore::preview(opened.archive, *self->syncGuard, run.options.mode, requestFor(deps, run));
        self.reset();
        auto previewed = co_await std::move(previewing);
        if (previewed && run.previewed && !run.previewed->archive) run.previewed->archive = opened.archive;
        co_return previewed;
    };
    services->restore = [deps, weak](RestoreServices::Run run)
        -> QCoro::Task<std::expected<backup::RestoreResult, backup::BackupError>> {
        auto opening = openOrKept(run, true);
        Opened opened = co_await std::move(opening);
        if (opened.error) co_return std::unexpected(*opened.error);
        auto guard = weak.lock();
        if (!guard) co_return std::unexpected(backup::BackupError::cancelled());
        auto restoring = backup::BackupRestore::restore(opened.archive, *guard->syncGuard, deps.ownedWork.get(), requestFor(deps, run));
        guard.reset();
        auto result = co_await std::move(restoring);
        QPointer<store::ModelContext> context = deps.context;
        if (!context) co_return result;
        // A save of the root's context that met the restore's lock kept its changes.
        if (context->hasChanges()) (void)context->save();
        if (!result) co_return result;
        if (deps.forgetServerConnections) deps.forgetServerConnections();
        // A replace keeps the built-in personas and brings the file's beside them.
        if (deps.ownedWork) {
            auto deduped = discussion::DefaultContentSeeding::dedupeAfterImport(*context, *deps.ownedWork);
            co_await std::move(deduped);
        }
        if (deps.applyTheme) deps.applyTheme();
        auto self = weak.lock();
        if (self && context && (deps.memory || deps.knowledge) && result->reembedNeeded > 0)
            self->reembedding = async::spawnOnMain(
                [memory = deps.memory, knowledge = deps.knowledge, context](std::stop_token stop) -> QCoro::Task<void> {
                    if (memory) {
                        auto reembedding = memory::BackupReembed::run(memory, context);
                        co_await std::move(reembedding);
                    }
                    if (knowledge && context && !stop.stop_requested()) {
                        auto embedding = knowledge->embedChunksWithoutVectors(context, stop);
                        co_await std::move(embedding);
                    }
                });
        co_return result;
    };
    return services;
}

}  // namespace pellix::app
