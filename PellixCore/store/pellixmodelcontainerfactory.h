#pragma once

#include "platform/defaults.h"
#include "platform/mcpsecretstore.h"
#include "store/appgroupstoremigration.h"
#include "store/modelcontainer.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::store {

// The user's switch for mirroring the store to a private cloud database. This build has no
// such service, so the switch is kept but mirroring never happens, and the texts say so.
namespace ICloudSyncSettings {
inline constexpr const char *key = "icloudSyncEnabled";
bool isEnabled(const platform::Defaults &defaults);  // on when nothing is stored
void setEnabled(platform::Defaults &defaults, bool enabled);
QString explanation();
QString offExplanation();
}  // namespace ICloudSyncSettings

// Where and how one open attempt puts the store.
struct StoreConfiguration {
    std::optional<QString> path;  // none: the automatic shared location
    bool inMemory = false;
    bool mirroring = false;
};

struct ContainerOpenError {
    enum class Kind {
        cannotCreateStore,  // a new store file could not be made at its place
        refused,            // the file was read and left as it is: another attempt changes nothing
        other,
    };
    Kind kind = Kind::other;
    QString description;
};

using StoreOpener = std::function<std::expected<std::shared_ptr<ModelContainer>, ContainerOpenError>(
    const StoreConfiguration &configuration, bool withMigrationPlan)>;

struct SharedContainer {
    std::shared_ptr<ModelContainer> container;
    bool didFallBackToInMemoryStore = false;
    QString fallbackAlert;  // with the fallback: what the user is told, and why
};

// Opens the one store the process shares: decides where it lives, copies an older store into
// the shared folder once, retries and relocates failed opens and, as a last resort, opens an
// empty in-memory store so that the application still starts.
class PellixModelContainerFactory {
public:
    struct Environment {
        std::shared_ptr<StoreFileManager> fileManager;
        StoreOpener opener;
        std::function<void(std::chrono::milliseconds)> sleep;  // blocks the calling thread
        std::shared_ptr<platform::Defaults> defaults;
        std::function<void(const QString &)> log;  // one line, without the "[Pellix] " prefix
        // The line that tells how the store opened (its CloudKit mirroring); unset: `log`.
        std::function<void(const QString &)> logOpened;
        // Work started once the shared container is open; each may be empty.
        std::function<void(const std::shared_ptr<ModelContainer> &)> seedTrust;       // on-disk store only
        std::function<void(const std::shared_ptr<ModelContainer> &)> migrateSecrets;  // on a later main turn
        std::function<void(const std::shared_ptr<ModelContainer> &)> sweepOrphans;

        // The live one; the secrets are where legacy MCP pairs move once the store is open, and
        // the plan carries an existing store of an earlier version forward.
        static Environment live(std::shared_ptr<const platform::MCPSecretStore> secrets,
                                std::shared_ptr<const MigrationPlan> plan = nullptr);
    };

    static constexpr int openAttempts = 5;
    static constexpr std::chrono::milliseconds retryPause{300};

    explicit PellixModelContainerFactory(Environment environment);

    // Opened on the first call, the cached pair on every later one whatever the argument.
    SharedContainer sharedAppContainer(bool cloudKitSyncEnabled);

    // The store file's path. Computed once (with the one-time copy into the shared folder)
    // under the factory's lock; later calls get the same answer.
    std::optional<QString> platformStoreURL(StoreFileManager &fileManager);
    std::optional<QString> platformStoreURL() { return platformStoreURL(*m_env.fileManager); }

    // A new container at storeURL (or the automatic shared place), with the retries and the
    // fallbacks; neither cached nor locked.
    SharedContainer makeSharedContainer(bool cloudKitSyncEnabled, std::optional<QString> storeURL);

    // Starts the orphaned-image sweep only when the shared store opened on disk, at its normal
    // place, and already existed. True when it started.
    bool sweepOrphanedImagesIfSafe();

    bool isMirroringToCloudKit() const { return m_mirroring.load(); }
    // True while the shared store is the in-memory fallback: nothing may replace or export it.
    bool isUsingInMemoryFallback() const;

    // Answers at once: there is no cloud account service here.
    static bool iCloudAccountAvailable() { return false; }

private:
    struct Opened {
        SharedContainer shared;
        bool sweepSafe = false;
    };
    Opened open(bool cloudKitSyncEnabled, std::optional<QString> storeURL);
    std::optional<QString> writableSharedContainer(StoreFileManager &fileManager);

    Environment m_env;
    mutable std::recursive_mutex m_lock;
    std::optional<SharedContainer> m_cached;
    bool m_sweepSafe = false;
    std::optional<std::optional<QString>> m_storeURL;
    std::atomic<bool> m_mirroring{false};
};

// Opens real SQLite stores; the in-memory case lives in a private folder in RAM (/dev/shm
// when there is one) that goes away with the process. An existing store of an earlier version
// is migrated by plan only when withMigrationPlan.
std::expected<std::shared_ptr<ModelContainer>, ContainerOpenError> openStoreContainer(
    const StoreConfiguration &configuration, bool withMigrationPlan, const MigrationPlan *plan = nullptr);

// What the user is told when the store could not be opened and an empty one stands in.
QString fallbackAlertText(const std::optional<ContainerOpenError> &refusal);

}  // namespace pellix::store
