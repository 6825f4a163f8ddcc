#pragma once

#include "imagetools/checkedfiledownloads.h"

#include "store/companioncharacter.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace pellix::imagetools {

// The companion characters' ".usdz" files, one per character in its own folder, fetched from
// the character's address and always checked against its digest (see CheckedFileDownloads).
// Confined to the main thread; the tool weights' downloads share nothing with it.
class CompanionCharacterManager : public QObject {
    Q_OBJECT
public:
    using State = LocalToolModelDownloadState;
    static constexpr const char *stagingFolderName = CheckedFileDownloads::stagingFolderName;

    struct Options {
        QString directory;  // empty: "CompanionCharacters" in the support folder
        std::shared_ptr<network::HttpTransport> transport;  // none: nothing can be downloaded
        // The characters the refresh walks; empty: the built-in catalogue.
        QList<store::CompanionCharacter> characters;
    };

    explicit CompanionCharacterManager(Options options, QObject *parent = nullptr);
    ~CompanionCharacterManager() override;

    // Created when missing (a failure is ignored) and left out of backups.
    QString modelsDirectory() const;
    QString modelFilePath(const store::CompanionCharacter &character) const;
    const QList<store::CompanionCharacter> &characters() const { return m_characters; }
    const QHash<QString, State> &downloadStates() const { return m_files.states(); }
    State state(const QString &characterId) const { return m_files.state(characterId); }
    // From the states alone: refresh first for the disk's truth.
    bool isDownloaded(const store::CompanionCharacter &character) const;
    bool isDownloading(const QString &characterId) const { return m_files.isDownloading(characterId); }

    void refreshDownloadStates();
    // A second start while one runs is ignored; a downloaded character is fetched again.
    void downloadModel(const store::CompanionCharacter &character);
    void cancelDownload(const store::CompanionCharacter &character);
    // Stops a running download and removes the file.
    void deleteModel(const store::CompanionCharacter &character);

Q_SIGNALS:
    void downloadStatesChanged();

private:
    QList<store::CompanionCharacter> m_characters;
    CheckedFileDownloads m_files;
};

}  // namespace pellix::imagetools
