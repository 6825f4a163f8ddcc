/*
 * Manages the downloadable model files of the companion characters as a thin layer over
 * CheckedFileDownloads, which does the transfers, checks and state keeping. Characters are
 * translated to their id, address and digest here, and state changes are passed on as
 * downloadStatesChanged. The constructor settles list and folder, then reads what is already on
 * disk.
 */
#include "imagetools/companioncharactermanager.h"

#include "platform/paths.h"

#include <QDir>

namespace pellix::imagetools {

namespace {

QString orDefaultDirectory(QString directory) {
    if (directory.isEmpty())
        return QDir(platform::DataFolders::applicationSupport()).filePath(QStringLiteral("CompanionCharacters"));
    return directory;
}

}  // namespace

CompanionCharacterManager::CompanionCharacterManager(Options options, QObject *parent)
    : QObject(parent),
      m_characters(options.characters.isEmpty() ? store::CompanionCharacterCatalog::all() : std::move(options.characters)),
      m_files(orDefaultDirectory(std::move(options.directory)), QStringLiteral(".usdz"), std::move(options.transport)) {
    connect(&m_files, &CheckedFileDownloads::statesChanged, this, &CompanionCharacterManager::downloadStatesChanged);
    // Run at once, so that files from an earlier session count as downloaded from the start.
    refreshDownloadStates();
}

CompanionCharacterManager::~CompanionCharacterManager() = default;

QString CompanionCharacterManager::modelsDirectory() const {
    return m_files.directory();
}

QString CompanionCharacterManager::modelFilePath(const store::CompanionCharacter &character) const {
    return m_files.filePath(character.id);
}

bool CompanionCharacterManager::isDownloaded(const store::CompanionCharacter &character) const {
    // Answers from the recorded state, not the disk: a file deleted by other means still counts
    // until refreshDownloadStates() runs.
    return state(character.id).kind == State::Kind::downloaded;
}

void CompanionCharacterManager::refreshDownloadStates() {
    QStringList ids;
    for (const store::CompanionCharacter &c : std::as_const(m_characters)) ids.append(c.id);
    m_files.refresh(ids);
}

void CompanionCharacterManager::downloadModel(const store::CompanionCharacter &character) {
    // Every character publishes a digest: an empty one is refused by the check, never skipped.
    const QString digest = character.usdzSHA256.isEmpty() ? QStringLiteral("-") : character.usdzSHA256;
    // The "-" matters because run() treats an empty digest as none and would install the file
    // unchecked.
    m_files.download(character.id, character.usdzDownloadURL, digest);
}

void CompanionCharacterManager::cancelDownload(const store::CompanionCharacter &character) {
    // Also sets a character without a running download to not downloaded, though its file stays; a
    // refresh finds it again.
    m_files.cancel(character.id);
}

void CompanionCharacterManager::deleteModel(const store::CompanionCharacter &character) {
    m_files.remove(character.id);
}

}  // namespace pellix::imagetools
