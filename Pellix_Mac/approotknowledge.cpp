#include "Pellix_Mac/approot.h"

#include "Pellix_Mac/settings/watchedfolderssectionviewmodel.h"

#include "documenttext/documenttextextractor.h"
#include "knowledge/knowledgebaseservice.h"
#include "knowledge/knowledgeindexcoordinator.h"
#include "platform/paths.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"

#include <QFileInfo>
#include <QGuiApplication>

namespace pellix::app {

void AppRoot::installKnowledge() {
    // Knowledge bases over the embedding service, attached to threads in the settings; picked
    // documents are read by the document reader. A base fed by a watched folder is found
    // through the folders' coordinator, made just below.
    knowledge::KnowledgeBaseService::Dependencies d;
    d.embedding = m_embedding;
    d.defaults = m_defaults;
    d.extractor = [](const QString &path, std::stop_token stop) {
        return documenttext::DocumentTextExtractor::extract(path, documenttext::DocumentTextExtractor::Budget::standard(std::move(stop)));
    };
    auto lookup = std::make_shared<std::weak_ptr<knowledge::KnowledgeIndexCoordinator>>();
    d.folders = [lookup](const QString &knowledgeBaseId) -> std::optional<knowledge::KnowledgeFolder> {
        const auto index = lookup->lock();
        const auto folder = index ? index->folderForKnowledgeBase(knowledgeBaseId) : std::nullopt;
        if (!folder) return std::nullopt;
        knowledge::KnowledgeFolder out{folder->id, folder->displayPath, {}};
        for (auto it = folder->files.constBegin(); it != folder->files.constEnd(); ++it)
            out.modifiedAt.insert(it.key(), it.value().modifiedAt);
        return out;
    };
    // Each base's search index is kept in a file beside the store, so a first search after a
    // start does not read every chunk.
    d.keptSearchFilesOf = m_container->path();
    m_knowledge = std::make_shared<knowledge::KnowledgeBaseService>(std::move(d));

    // Watched folders: their index files beside the store file, one inotify reader for all,
    // never a watch inside the application's own folders (it would wake on its own writes).
    knowledge::KnowledgeIndexCoordinator::Dependencies c;
    const QString storeFolder = QFileInfo(m_container->path()).absolutePath();
    c.directory = knowledge::KnowledgeIndexStore::defaultDirectory(m_container->path());
    c.knowledge = m_knowledge;
    c.embedding = m_embedding;
    c.watchers = knowledge::FolderWatchHub::make();
    c.neverWatchBelow = {storeFolder, platform::DataFolders::sharedData(), platform::DataFolders::applicationSupport()};
    // The shell's centre is made later; it is there before any scan completes.
    c.onFolderChanged = [this](const QString &folderId) {
        if (m_center) m_center->post(shell::AppNotifications::watchedFolderChanged, folderId);
    };
    m_knowledgeIndex = std::make_shared<knowledge::KnowledgeIndexCoordinator>(std::move(c));
    *lookup = m_knowledgeIndex;
    // Where the system can't watch a whole tree, coming to the front stands in for its events.
    if (qGuiApp)
        QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, m_knowledgeIndex.get(),
                         [index = m_knowledgeIndex.get()](Qt::ApplicationState state) {
                             if (state == Qt::ApplicationActive) index->applicationActivated();
                         });
    m_watchedFolders = std::make_unique<settings::WatchedFoldersSectionViewModel>(*m_knowledgeIndex, m_embedding);
}

QObject *AppRoot::watchedFoldersObject() const { return m_watchedFolders.get(); }

}  // namespace pellix::app
