#pragma once

#include "backup/backupformat.h"
#include "backup/backuperrors.h"
#include "chatimport/chatimportvalues.h"
#include "store/storeerrors.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace pellix::store {
class ModelContainer;
}

namespace pellix::chatimport {

// What one scan or import counted.
struct ImportReport {
    std::optional<ImportSource> source;
    qint64 conversations = 0;
    qint64 newConversations = 0;
    qint64 alreadyImported = 0;
    qint64 unreadable = 0;
    qint64 emptyConversations = 0;
    qint64 messages = 0;
    qint64 branchPointsSkipped = 0;
    qint64 attachmentsNotImported = 0;
    qint64 messagesSkipped = 0;

    // The one-sentence result, numbers in the current locale.
    QString summary() const;
    friend bool operator==(const ImportReport &, const ImportReport &) = default;
};

// A failure of the working folder or the unpacked file, as the system gave it.
struct SystemFileError {
    int code = 0;
    QString text;
    friend bool operator==(const SystemFileError &, const SystemFileError &) = default;
};

// Why a run ended without a report.
struct ChatImportFailure {
    std::variant<ImportError, backup::BackupError, store::StoreError, SystemFileError> error;
    QString message() const;
    const ImportError *importError() const { return std::get_if<ImportError>(&error); }
    const backup::BackupError *backupError() const { return std::get_if<backup::BackupError>(&error); }
};

using ImportResult = std::expected<ImportReport, ChatImportFailure>;
using ImportProgress = std::function<void(const backup::BackupProgress &)>;

// Reads an export and files every new conversation as a chat thread, 100 at a time.
class ChatImporter {
public:
    struct Options {
        ImportLimits limits;
        ImportProgress progress;  // called on the run's own thread
        QString workingParent;    // where an archive is unpacked; empty: the cache's working folder
        std::function<qint64()> nowMs;  // the time of a chat without any; empty: the system clock
    };

    // Counts what an import would do; writes nothing.
    static QCoro::Task<ImportResult> scan(QString path, std::shared_ptr<store::ModelContainer> container, Options options,
                                          std::stop_token stop = {});
    // Imports the new conversations, saving after each batch.
    static QCoro::Task<ImportResult> importChats(QString path, std::shared_ptr<store::ModelContainer> container,
                                                 Options options, std::stop_token stop = {});
    // The run itself, on the calling thread (the entry points run it on the pool).
    static ImportResult run(const QString &path, const std::shared_ptr<store::ModelContainer> &container,
                            const Options &options, bool commit, std::stop_token stop);

    static constexpr int batchSize = 100;
};

}  // namespace pellix::chatimport
