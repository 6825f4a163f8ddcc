#include "store/pellixmodelcontainerfactory.h"

#include "async/executor.h"
#include "async/taskhandle.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontext.h"
#include "store/pellixschema.h"
#include "store/storelog.h"
#include "text/textutil.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <thread>

namespace pellix::store {

namespace ICloudSyncSettings {

bool isEnabled(const platform::Defaults &defaults) {
    const QString k = QString::fromLatin1(key);
    return defaults.contains(k) ? defaults.boolValue(k, true) : true;
}

void setEnabled(platform::Defaults &defaults, bool enabled) { defaults.setValue(QString::fromLatin1(key), enabled); }

QString explanation() {
    return QStringLiteral(
        "Syncing through a private cloud account is not available in this version of Pellix. Chats, memories, "
        "knowledge-base text, agents and settings stay on this computer, and API keys and MCP tokens stay in this "
        "computer's keyring.");
}

QString offExplanation() {
    return QStringLiteral(
        "Sync is not available in this version of Pellix, so turning it off changes nothing: your data stays on "
        "this computer and nothing is deleted.");
}

}  // namespace ICloudSyncSettings

namespace {

const char *yesNo(bool b) { return b ? "true" : "false"; }

QString memoryStorePath() {
    static std::mutex lock;
    static std::unique_ptr<QTemporaryDir> folder;
    std::lock_guard guard(lock);
    if (!folder) {
        QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        folder = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("pellix-memory-XXXXXX")));
    }
    return QDir(folder->path()).filePath(QStringLiteral("memory-") + text::makeUUIDString() + QStringLiteral(".store"));
}

}  // namespace

std::expected<std::shared_ptr<ModelContainer>, ContainerOpenError> openStoreContainer(
    const StoreConfiguration &configuration, bool withMigrationPlan, const MigrationPlan *plan) {
    QString path = configuration.inMemory ? memoryStorePath()
                                          : configuration.path.value_or(ModelContainer::defaultStorePath());
    bool existed = QFileInfo::exists(path);
    auto opened = ModelContainer::open(path, pellixSchemaV11(), ModelContainer::Options{},
                                       withMigrationPlan ? plan : nullptr);
    if (opened) return *opened;
    ContainerOpenError error;
    error.description = opened.error().message();
    if (!opened.error().detail.isEmpty()) error.description += QStringLiteral(" (") + opened.error().detail + u')';
    switch (opened.error().code) {
    case StoreError::Code::newerSchema:
    case StoreError::Code::unrecognisedSchema:
    case StoreError::Code::migrationFailed: error.kind = ContainerOpenError::Kind::refused; break;
    case StoreError::Code::openFailed:
        if (!existed && !QFileInfo::exists(path)) error.kind = ContainerOpenError::Kind::cannotCreateStore;
        break;
    default: break;
    }
    return std::unexpected(error);
}

QString fallbackAlertText(const std::optional<ContainerOpenError> &refusal) {
    if (!refusal)
        return QStringLiteral(
            "Pellix couldn't open its saved data this launch and is running with a temporary, empty store. Your "
            "existing threads, agents, and memories are still on disk and untouched — please restart the app. If this "
            "keeps happening, contact support.");
    return refusal->description + QStringLiteral(
        " Pellix is running with a temporary, empty store: nothing you do in this session is kept, and restarting "
        "won't change this.");
}

PellixModelContainerFactory::Environment
PellixModelContainerFactory::Environment::live(std::shared_ptr<const platform::MCPSecretStore> secrets,
                                               std::shared_ptr<const MigrationPlan> plan) {
    Environment env;
    env.fileManager = std::make_shared<LocalStoreFileManager>();
    env.opener = [plan = std::move(plan)](const StoreConfiguration &configuration, bool withMigrationPlan) {
        return openStoreContainer(configuration, withMigrationPlan, plan.get());
    };
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.defaults = platform::makeUserDefaults();
    env.log = [](const QString &line) { qCInfo(lcStore).noquote() << line; };
    // This build mirrors to no cloud service: a line on its mirroring would name one it lacks.
    env.logOpened = [](const QString &) {};
    env.migrateSecrets = [secrets = std::move(secrets)](const std::shared_ptr<ModelContainer> &container) {
        (void)async::spawnOnMain([container, secrets](std::stop_token) -> QCoro::Task<void> {
            auto context = container->makeContext();
            if (!context) co_return;
            auto migrating = MCPSecretMigrator::migrate(**context, secrets);
            co_await std::move(migrating);
        });
    };
    return env;
}

PellixModelContainerFactory::PellixModelContainerFactory(Environment environment) : m_env(std::move(environment)) {
    if (!m_env.fileManager) m_env.fileManager = std::make_shared<LocalStoreFileManager>();
    if (!m_env.opener) m_env.opener = [](const StoreConfiguration &c, bool withPlan) { return openStoreContainer(c, withPlan); };
    if (!m_env.sleep) m_env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!m_env.defaults) m_env.defaults = std::make_shared<platform::InMemoryDefaults>();
    if (!m_env.log) m_env.log = [](const QString &) {};
    if (!m_env.logOpened) m_env.logOpened = m_env.log;
}

SharedContainer PellixModelContainerFactory::sharedAppContainer(bool cloudKitSyncEnabled) {
    std::lock_guard guard(m_lock);
    if (m_cached) return *m_cached;
    bool setting = ICloudSyncSettings::isEnabled(*m_env.defaults);
    auto url = platformStoreURL(*m_env.fileManager);
    Opened opened = open(cloudKitSyncEnabled && setting, url);
    m_cached = opened.shared;
    m_sweepSafe = opened.sweepSafe;
    const auto &container = opened.shared.container;
    if (!opened.shared.didFallBackToInMemoryStore && m_env.seedTrust) m_env.seedTrust(container);
    if (m_env.migrateSecrets) m_env.migrateSecrets(container);
    return *m_cached;
}

std::optional<QString> PellixModelContainerFactory::writableSharedContainer(StoreFileManager &fm) {
    auto folder = fm.sharedContainerFolder();
    if (!folder) return std::nullopt;
    if (!fm.createFolder(*folder)) return std::nullopt;
    QString probe = QDir(*folder).filePath(QStringLiteral(".write-test-") + text::makeUUIDString());
    const QByteArray bytes = QByteArrayLiteral("probe");
    bool ok = fm.writeFile(probe, bytes);
    ok = ok && fm.readFile(probe).has_value();
    ok = fm.removeItem(probe) && ok;
    if (!ok) {
        (void)fm.removeItem(probe);
        return std::nullopt;
    }
    return folder;
}

std::optional<QString> PellixModelContainerFactory::platformStoreURL(StoreFileManager &fm) {
    std::lock_guard guard(m_lock);
    if (m_storeURL) return *m_storeURL;
    const QString storeName = QString::fromLatin1(ModelContainer::storeFileName);
    QString own = QDir(fm.applicationSupportFolder()).filePath(QStringLiteral("Pellix"));
    if (!fm.exists(own)) (void)fm.createFolder(own);
    QString ownStore = QDir(own).filePath(storeName);
    QString result = ownStore;
    if (auto shared = writableSharedContainer(fm)) {
        auto outcome = AppGroupStoreMigrator::migrate(storeName, own, *shared, fm);
        // A failed copy keeps the user's data where it is; the copy is tried again next launch
        // instead of a new, empty store in the shared folder hiding it for good.
        if (outcome != AppGroupStoreMigrator::Outcome::failed) result = QDir(*shared).filePath(storeName);
    }
    m_storeURL = result;
    return result;
}

SharedContainer PellixModelContainerFactory::makeSharedContainer(bool cloudKitSyncEnabled,
                                                                 std::optional<QString> storeURL) {
    return open(cloudKitSyncEnabled, std::move(storeURL)).shared;
}

PellixModelContainerFactory::Opened PellixModelContainerFactory::open(bool cloudKitSyncEnabled,
                                                                      std::optional<QString> storeURL) {
    bool accountAvailable = cloudKitSyncEnabled ? iCloudAccountAvailable() : false;
    bool mirroring = cloudKitSyncEnabled && accountAvailable;
    StoreConfiguration configuration{storeURL, false, mirroring};
    bool storeExisted = !storeURL || m_env.fileManager->exists(*storeURL);
    bool relocated = false;
    bool movedStore = false;
    ContainerOpenError lastError;

    for (int attempt = 1; attempt <= openAttempts; ++attempt) {
        auto opened = m_env.opener(configuration, storeExisted);
        if (opened) {
            m_env.logOpened(QStringLiteral("ModelContainer opened. usingCloudKit=%1 (cloudKitSyncEnabled=%2, "
                                     "iCloudAccountAvailable=%3, recoveredOutsideAppGroup=%4)")
                          .arg(yesNo(mirroring), yesNo(cloudKitSyncEnabled), yesNo(accountAvailable), yesNo(relocated)));
            m_mirroring.store(mirroring);
            return Opened{{*opened, false}, storeExisted && !movedStore};
        }
        lastError = opened.error();
        if (lastError.kind == ContainerOpenError::Kind::refused) break;
        if (lastError.kind == ContainerOpenError::Kind::cannotCreateStore && !storeExisted && !relocated && storeURL) {
            relocated = true;
            QString support = m_env.fileManager->applicationSupportFolder();
            if (m_env.fileManager->createFolder(support)) {
                m_env.log(QStringLiteral(
                    "⚠️ App Group store failed to open (known Simulator issue) — retrying at a private fallback "
                    "location so the app doesn't lose persistence. Widgets won't see this data until the underlying "
                    "Simulator bug is fixed."));
                storeURL = QDir(support).filePath(QFileInfo(*storeURL).fileName());
                configuration = StoreConfiguration{storeURL, false, mirroring};
                storeExisted = m_env.fileManager->exists(*storeURL);
                movedStore = true;
                continue;
            }
        }
        if (attempt < openAttempts) m_env.sleep(retryPause);
    }

    const bool refused = lastError.kind == ContainerOpenError::Kind::refused;
    m_env.log(QStringLiteral("⚠️ CRITICAL: ModelContainer creation %1: %2. Falling back to an IN-MEMORY store — the "
                             "user's real data on disk is untouched but will not be visible this launch.")
                  .arg(refused ? QStringLiteral("was refused, not retried") : QStringLiteral("failed after 5 attempts"),
                       lastError.description));
    auto memory = m_env.opener(StoreConfiguration{std::nullopt, true, false}, true);
    if (!memory) qFatal("Could not create even in-memory ModelContainer: %s", qPrintable(memory.error().description));
    return Opened{{*memory, true, fallbackAlertText(refused ? std::optional(lastError) : std::nullopt)}, false};
}

bool PellixModelContainerFactory::sweepOrphanedImagesIfSafe() {
    std::shared_ptr<ModelContainer> container;
    {
        std::lock_guard guard(m_lock);
        if (!m_cached || m_cached->didFallBackToInMemoryStore || !m_sweepSafe) return false;
        container = m_cached->container;
    }
    if (!m_env.sweepOrphans) return false;
    m_env.sweepOrphans(container);
    return true;
}

bool PellixModelContainerFactory::isUsingInMemoryFallback() const {
    std::lock_guard guard(m_lock);
    return m_cached && m_cached->didFallBackToInMemoryStore;
}

}  // namespace pellix::store
