#pragma once

#include "backup/backupformat.h"
#include "backup/backuperrors.h"
#include "store/storeerrors.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace pellix::store {
class ChatThread;
class ModelContainer;
}  // namespace pellix::store

namespace pellix::vaultexport {

struct ObsidianExportOptions {
    bool includeAttachments = true;
    bool includeReasoning = true;
    std::optional<QSet<QString>> threadIds;  // present: only these chats
};

struct ObsidianDestination {
    enum class Kind { folder, zip };
    Kind kind = Kind::folder;
    QString path;
    static ObsidianDestination folder(QString path) { return {Kind::folder, std::move(path)}; }
    static ObsidianDestination zip(QString path) { return {Kind::zip, std::move(path)}; }
};

struct ObsidianExportResult {
    int notes = 0;
    int attachments = 0;
    QString destination;
    friend bool operator==(const ObsidianExportResult &, const ObsidianExportResult &) = default;
};

// A file the exporter could not write, as the system said it.
struct VaultFileError {
    int code = 0;
    QString text;
    friend bool operator==(const VaultFileError &, const VaultFileError &) = default;
};

struct ObsidianExportFailure {
    std::variant<backup::BackupError, store::StoreError, VaultFileError> error;
    QString message() const;
    const backup::BackupError *backupError() const { return std::get_if<backup::BackupError>(&error); }
};

using ObsidianExportOutcome = std::expected<ObsidianExportResult, ObsidianExportFailure>;
using ObsidianProgress = std::function<void(const backup::BackupProgress &)>;

// Writes the store's chats as Markdown notes with YAML front matter, the way an Obsidian vault
// lays them out, into a folder or a ZIP of stored entries. Static only.
class ObsidianExporter {
public:
    // Runs the export on the pool; a stop is honoured at the next page of 50 chats.
    static QCoro::Task<ObsidianExportOutcome> exportVault(std::shared_ptr<store::ModelContainer> container,
                                                          ObsidianDestination to, ObsidianExportOptions options,
                                                          ObsidianProgress progress = {}, std::stop_token stop = {});
    // The export on the calling thread.
    static ObsidianExportOutcome run(const std::shared_ptr<store::ModelContainer> &container, const ObsidianDestination &to,
                                     const ObsidianExportOptions &options, const ObsidianProgress &progress,
                                     std::stop_token stop);

    static QString safeFileStem(const QString &name, const QString &fallback);
    static QString uniqueName(const QString &stem, const QString &extension, QSet<QString> &taken);
    static QString noteText(const store::ChatThread &chat, const QHash<QString, QString> &attachmentLinks,
                            bool includeReasoning);
    static QString yamlString(const QString &text);
    static bool containsControlCharacter(const QString &character);
    // One character less its Unicode format characters (Cf: direction marks and isolates,
    // invisible joiners, tags), which would make a name read as another or hide what it is.
    static QString withoutFormatCharacters(const QString &character);
    // Removes the working folders that earlier versions' runs left (a crash) under parent.
    static void removeLeftoverFolders(const QString &parent);

    static constexpr int pageSize = 50;
    static constexpr int maxStemCharacters = 80;
    static constexpr int maxStemBytes = 150;
};

}  // namespace pellix::vaultexport
