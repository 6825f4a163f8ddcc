/*
 * Gives the application its chat import and its vault export, as thin coroutines that pass the
 * root's container to the engines and await the result. Scan and import share one way of building
 * options, from the caller's progress callback and the root's clock. At install, working folders
 * left behind by either engine are removed.
 */
#include "Pellix_Mac/approot.h"

#include "chatimport/chatarchivereader.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace pellix::app {

namespace {

chatimport::ChatImporter::Options importOptions(const std::shared_ptr<platform::Clock> &clock,
                                                chatimport::ImportProgress progress) {
    chatimport::ChatImporter::Options options;
    options.progress = std::move(progress);
    // The capture copies the shared pointer although the parameter is a reference, so the clock
    // stays alive as long as the options do.
    options.nowMs = [clock] { return clock->nowMs(); };
    return options;
}

}  // namespace

// The engines keep no state: the root hands them its store and the cache's working folder.
void AppRoot::installDataPortability() {
    const QString working = platform::DataFolders::workingCache();
    chatimport::ChatArchiveReader::removeLeftoverFolders(working);
    vaultexport::ObsidianExporter::removeLeftoverFolders(working);
}

QCoro::Task<chatimport::ImportResult> AppRoot::scanChatExport(QString path, chatimport::ImportProgress progress,
                                                              std::stop_token stop) const {
    // The root's members are read before the first suspension and not after it; the path and the
    // progress callback move on into the engine.
    auto running = chatimport::ChatImporter::scan(std::move(path), m_container, importOptions(m_clock, std::move(progress)), stop);
    co_return co_await std::move(running);
}

QCoro::Task<chatimport::ImportResult> AppRoot::importChatExport(QString path, chatimport::ImportProgress progress,
                                                                std::stop_token stop) const {
    auto running =
        chatimport::ChatImporter::importChats(std::move(path), m_container, importOptions(m_clock, std::move(progress)), stop);
    co_return co_await std::move(running);
}

QCoro::Task<vaultexport::ObsidianExportOutcome> AppRoot::exportVault(vaultexport::ObsidianDestination to,
                                                                     vaultexport::ObsidianExportOptions options,
                                                                     vaultexport::ObsidianProgress progress,
                                                                     std::stop_token stop) const {
    // The caller's stop token is handed on to the exporter; this layer does not check it itself.
    auto running = vaultexport::ObsidianExporter::exportVault(m_container, std::move(to), std::move(options),
                                                              std::move(progress), stop);
    co_return co_await std::move(running);
}

}  // namespace pellix::app
