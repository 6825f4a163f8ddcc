#pragma once

#include "backup/backupcrypto.h"
#include "backup/backuperrors.h"
#include "backup/backupformat.h"
#include "backup/bytestreams.h"
#include "backup/chunkedstreams.h"
#include "backup/tablerows.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellix::store {
class ModelContainer;
}
namespace pellix::meetings {
class MeetingStore;
}
namespace pellix::platform {
class MCPSecretStore;
}

namespace pellix::backup {

class BackupSettingsStore;
class BackupSecretsStore;

struct BackupExportOptions {
    enum class Layout { automatic, chunked };
    // The file is encrypted exactly when this is present and not empty.
    std::optional<QString> passphrase;
    bool includeAPIKeys = false;  // needs encryption
    bool includeSettings = true;
    bool includeImages = true;
    Layout layout = Layout::automatic;
    Argon2Cost cost = Argon2Cost::standard();
    qint64 compatibleLimitBytes = BackupFormat::compatibleEnvelopeLimitBytes;
    qint64 chunkSize = BackupFormat::chunkSize;
};

struct BackupExportResult {
    QString url;
    qint64 bytes = 0;  // the final file's size; 0 when it cannot be read
    std::map<BackupTable, qint64> counts;
    bool encrypted = false;
    int envelopeVersion = 0;  // 2 or 3 when encrypted
    int includedAPIKeys = 0;
    qint64 totalRecords() const;
};

// Buffers the document up to limit bytes and seals it whole (version 2); past the limit, or
// from the first byte when limit <= 0, streams it in frames (version 3).
class AdaptiveEncryptedSink final : public ByteSink {
public:
    AdaptiveEncryptedSink(std::shared_ptr<ByteSink> out, SymmetricKey key, Argon2Cost cost, QByteArray salt, qint64 limit,
                          qint64 chunk);
    void write(const QByteArray &bytes) override;
    void finish() override;
    int envelopeVersion() const { return m_envelopeVersion; }

private:
    ChunkedEncryptingSink &openStream();

    std::shared_ptr<ByteSink> m_out;
    SymmetricKey m_key;
    Argon2Cost m_cost;
    QByteArray m_salt;
    qint64 m_limit;
    qint64 m_chunk;
    std::optional<QByteArray> m_memory;
    std::unique_ptr<ChunkedEncryptingSink> m_stream;
    int m_envelopeVersion = 0;
};

namespace BackupExporter {

// "Pellix-Backup-yyyy-MM-dd-HHmm.pelbackup" in local time.
QString defaultFileName(const QDateTime &now);

struct Request {
    std::shared_ptr<store::ModelContainer> container;
    BackupExportOptions options;
    QString directory;
    std::optional<QString> fileName;  // used unchanged when given
    std::shared_ptr<BackupSettingsStore> settings;
    std::shared_ptr<BackupSecretsStore> secrets;
    std::shared_ptr<const meetings::MeetingStore> meetingStore;
    // The MCP environment values of this device, redacted from MCP rows with the API keys.
    std::shared_ptr<platform::MCPSecretStore> mcpSecrets;
    // Bytes of image files for records without inline ones (boundedImageFiles).
    ImageFileBytes imageFiles;
    QString appVersion;
    std::optional<QString> platform;  // "macos" when none
    // Called on the exporting thread.
    std::function<void(const BackupProgress &)> progress;
    std::stop_token stop;
    KeyDerivationEnvironment keyDerivation;
    // Tests only: called on the exporting thread after each page, inside the read snapshot.
    std::function<void(BackupTable table, qint64 offset)> afterPage;
};

// The export on the calling thread, with a context made here: one read snapshot from the counts
// to the last page, the document under "<name>.partial", then one rename over the earlier file
// and a sync of the folder. On failure the partial file is removed and an earlier file stays.
std::expected<BackupExportResult, BackupError> exportNow(const Request &request);
// The same on a pool thread, awaited.
QCoro::Task<std::expected<BackupExportResult, BackupError>> exportBackup(Request request);

}  // namespace BackupExporter

}  // namespace pellix::backup
