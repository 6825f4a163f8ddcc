/*
 * Sets up export and restore of the library in one BackupServices object held by the root. The
 * settings, secrets and meetings parts are made first, because export requests read them from that
 * object and the restore gets a pointer to it. A call of exportRequest only fills in a request;
 * running it is left to the caller. The restore also gets callbacks into the root, to reapply the
 * theme and to drop MCP server connections.
 */
#include "Pellix_Mac/approot.h"
#include "Pellix_Mac/approotbackup.h"
#include "Pellix_Mac/approotimages.h"
#include "Pellix_Mac/approotmemory.h"
#include "Pellix_Mac/approotrestore.h"

#include "backup/backupsecrets.h"
#include "backup/portablesettings.h"
#include "backup/tableops.h"
#include "imagegen/generatedimagestore.h"
#include "meetings/meetingstore.h"
#include "platform/keychainmanager.h"
#include "platform/mcpsecretstore.h"
#include "remotemcp/mcpremotehub.h"
#include "store/mcpserverconfig.h"
#include "tools/mcpclientmanager.h"
#include "store/modelcontainer.h"

#include <QCoreApplication>

namespace pellix::app {

void AppRoot::installBackup() {
    m_backup = std::make_unique<BackupServices>();
    m_backup->settings = std::make_shared<backup::PortableSettings>(m_defaults);
    m_backup->secrets = std::make_shared<backup::KeychainBackupSecrets>(m_keychain);
    const QString storePath = m_container ? m_container->path() : QString();
    // Only a path that names a file is passed on: an empty one, or one with a leading colon such
    // as ":memory:", becomes nullopt.
    const std::optional<QString> storeFile =
        storePath.isEmpty() || storePath.startsWith(QLatin1Char(':')) ? std::nullopt : std::optional(storePath);
    m_backup->meetings = std::make_shared<meetings::MeetingStore>(meetings::MeetingStore::defaultDirectory(storeFile));

    // Image files are read only as regular files that fit an image row once in base64.
    std::shared_ptr<imagegen::GeneratedImageStore> images = m_images ? m_images->store : nullptr;
    // Stays empty without an image store. Base64 turns 3 bytes into 4 characters, and dividing
    // first rounds down to whole groups: a limit of 1002 gives 250 groups, so 750 bytes, which
    // encode to 1000 characters.
    backup::ImageFileBytes imageFiles;
    if (images)
        imageFiles = backup::boundedImageFiles(
            images->locationURL(), [images](const QString &name) { return images->load(name); },
            backup::BackupFormat::maxElementBytes(backup::rawValue(backup::BackupTable::images)) / 4 * 3);
    // The function is stored in the object it reads, so it holds a plain pointer that is valid
    // while m_backup lives. The container, MCP secrets and image reader are captured now;
    // replacing those members later does not change its requests.
    m_backup->exportRequest = [container = m_container, services = m_backup.get(), mcp = m_mcpSecrets, imageFiles] {
        backup::BackupExporter::Request request;
        request.container = container;
        request.settings = services->settings;
        request.secrets = services->secrets;
        request.meetingStore = services->meetings;
        request.mcpSecrets = mcp;
        request.imageFiles = imageFiles;
        request.appVersion = QCoreApplication::applicationVersion();
        request.platform = QStringLiteral("linux");
        return request;
    };
    RestoreServices::Dependencies restore;
    restore.container = m_container;
    restore.context = m_context.get();
    restore.ownedWork = m_ownedWork;
    restore.backup = m_backup.get();
    restore.memory = m_memory.memory;
    restore.knowledge = m_knowledge;
    restore.applyTheme = [this] {
        applyAppearance(appTheme());
        Q_EMIT appThemeChanged();
    };
    // A failed fetch leaves the connections as they are. The hub and the manager are looked up
    // when this is called, and either may be missing.
    restore.forgetServerConnections = [this] {
        auto servers = m_context->fetch(store::FetchDescriptor<store::MCPServerConfig>());
        if (!servers) return;
        for (const auto &server : *servers) {
            if (m_remoteHub) m_remoteHub->invalidate(server->id());
            if (m_mcpManager) m_mcpManager->invalidate(server->id());
        }
    };
    m_backup->restore = makeRestoreServices(std::move(restore));
}

}  // namespace pellix::app
