/*
 * Writes a backup of the library: rows are read page by page from one store snapshot, pass through
 * a payload writer into a sink, and the finished file is renamed to its final name. With a
 * passphrase, an encrypting sink sits between writer and file and settles the envelope version by
 * layout and document size. Failures inside travel as exceptions and leave exportNow as the
 * unexpected value, after the partial file is discarded. exportBackup runs the same blocking work
 * on the pool.
 */
#include "backup/backupexporter.h"

#include "async/poolwork.h"
#include "backup/backuppayload.h"
#include "backup/backupsecrets.h"
#include "backup/portablesettings.h"
#include "backup/tableops.h"
#include "platform/mcpsecretstore.h"
#include "store/customprovider.h"
#include "store/mcpserverconfig.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace pellix::backup {

qint64 BackupExportResult::totalRecords() const {
    qint64 total = 0;
    for (const auto &[table, n] : counts) total += n;
    return total;
}

// A limit of 0 or less leaves m_memory unset, which makes the first write open the stream instead
// of collecting the document.
AdaptiveEncryptedSink::AdaptiveEncryptedSink(std::shared_ptr<ByteSink> out, SymmetricKey key, Argon2Cost cost,
                                             QByteArray salt, qint64 limit, qint64 chunk)
    : m_out(std::move(out)), m_key(key), m_cost(cost), m_salt(std::move(salt)), m_limit(limit), m_chunk(chunk) {
    if (m_limit > 0) m_memory = QByteArray();
}

// Creates the stream on first use and returns the same one afterwards. The header line must reach
// the output before any frame, and the associated data is made from that same header without its
// newline.
ChunkedEncryptingSink &AdaptiveEncryptedSink::openStream() {
    if (m_stream) return *m_stream;
    const QByteArray header = BackupCrypto::streamHeader(m_cost, m_salt, m_chunk);
    m_out->write(header + '\n');
    m_stream = std::make_unique<ChunkedEncryptingSink>(m_out, m_key, BackupCrypto::streamAAD(header), m_chunk);
    return *m_stream;
}

void AdaptiveEncryptedSink::write(const QByteArray &bytes) {
    if (m_memory) {
        m_memory->append(bytes);
        // Exactly m_limit bytes are still held: with a limit of 100, writes of 60 and 40 stay in
        // memory, and one more byte sends all 101 through the stream.
        if (m_memory->size() <= m_limit) return;
        const QByteArray taken = std::move(*m_memory);
        m_memory.reset();
        openStream().write(taken);
        return;
    }
    openStream().write(bytes);
}

void AdaptiveEncryptedSink::finish() {
    // An open stream means the document outgrew the limit or was never collected. openStream()
    // also covers the case of no write at all, where the header has yet to be written.
    if (m_stream || m_limit <= 0) {
        m_envelopeVersion = 3;
        openStream().finish();
        return;
    }
    m_envelopeVersion = 2;
    m_out->write(BackupCrypto::sealWholeFile(m_memory.value_or(QByteArray()), m_key, m_cost, m_salt));
    m_memory.reset();
    m_out->finish();
}

namespace BackupExporter {

// The C locale keeps the digits and separators the same for every user. The time is local and
// stops at the minute, so 2:07 pm ends in 1407 and two exports within that minute get the same
// name.
QString defaultFileName(const QDateTime &now) {
    return QStringLiteral("Pellix-Backup-") + QLocale::c().toString(now.toLocalTime(), QStringLiteral("yyyy-MM-dd-HHmm")) +
           QStringLiteral(".") + QLatin1String(BackupFormat::fileExtension);
}

namespace {

// The values of this device that must never stand in a backup in the clear: the providers' API
// keys and the environment values of every MCP server.
QStringList knownSecrets(const Request &request, store::ModelContext &ctx, const QStringList &customProviderIds) {
    QStringList secrets;
    if (request.secrets)
        for (const auto &key : secretsForBackup(*request.secrets, customProviderIds)) secrets << key;
    if (request.mcpSecrets && request.mcpSecrets->keychain()) {
        auto servers = ctx.fetch(store::FetchDescriptor<store::MCPServerConfig>());
        // Read on the keychain lane, as every keychain call.
        KeychainBackupSecrets keychain(request.mcpSecrets->keychain());
        if (servers)
            for (const auto &server : *servers) {
                const auto text = keychain.read(server->id());
                const auto json = text ? text::parseJson(text->toUtf8()) : std::nullopt;
                // An entry that is absent, does not parse or is not an object adds nothing. Of
                // {"A":"x","B":"","C":3} only x is taken.
                if (!json || !json->is_object()) continue;
                for (const auto &[name, value] : json->items())
                    if (value.is_string() && !value.get<std::string>().empty())
                        secrets << QString::fromStdString(value.get<std::string>());
            }
    }
    secrets.removeDuplicates();
    return secrets;
}

QStringList customProviderIds(store::ModelContext &ctx) {
    QStringList ids;
    auto providers = ctx.fetch(store::FetchDescriptor<store::CustomProvider>());
    if (providers)
        for (const auto &p : *providers) ids << p->id();
    return ids;
}

// rename(2) over the earlier file, then the folder's entry is made durable.
void moveIntoPlace(const QString &partial, const QString &final, const QString &directory) {
    // Both names lie in the same folder, as rename cannot cross file systems. Whoever opens the
    // final name meets either the earlier file or the complete new one.
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(final).constData()) != 0)
        throw BackupError::writeFailed(QStringLiteral("the file could not be saved"));
    const int dir = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        int synced;
        do {
            synced = ::fsync(dir);
        } while (synced != 0 && errno == EINTR);
        ::close(dir);
    }
}

// Ends the snapshot when an exception leaves the export half way, such as a cancel between two
// pages.
struct SnapshotGuard {
    store::ModelContext &ctx;
    ~SnapshotGuard() { ctx.endReadSnapshot(); }
};

BackupError storeFailure(const store::StoreError &error) { return BackupError::writeFailed(error.message()); }

}  // namespace

std::expected<BackupExportResult, BackupError> exportNow(const Request &request) {
    const auto &options = request.options;
    // An empty passphrase counts as none. Asking for API keys without one is refused before any
    // folder or file is created.
    const bool encrypt = options.passphrase && !options.passphrase->isEmpty();
    if (!encrypt && options.includeAPIKeys) return std::unexpected(BackupError::keysNeedEncryption());
    const bool includeKeys = encrypt && options.includeAPIKeys;

    const QString name = request.fileName.value_or(defaultFileName(QDateTime::currentDateTime()));
    const QString directory = QDir(request.directory).absolutePath();
    const QString finalPath = QDir(directory).filePath(name);
    // The export grows beside the final name, so an earlier backup of that name stays in place
    // until the rename.
    const QString partialPath = finalPath + QStringLiteral(".partial");
    QDir().mkpath(directory);

    std::shared_ptr<FileByteSink> file;
    try {
        file = std::make_shared<FileByteSink>(partialPath);
    } catch (const BackupError &e) {
        return std::unexpected(e);
    }

    BackupExportResult result;
    result.url = finalPath;
    result.encrypted = encrypt;
    std::optional<BackupError> failure;
    try {
        if (!request.container) throw BackupError::writeFailed(QStringLiteral("the library could not be opened"));
        auto made = request.container->makeContext();
        if (!made) throw storeFailure(made.error());
        store::ModelContext &ctx = **made;

        std::shared_ptr<ByteSink> sink = file;
        std::shared_ptr<AdaptiveEncryptedSink> sealed;
        if (encrypt) {
            // A fresh salt gives each export its own key, even for a repeated passphrase.
            // Derivation is slow and may throw, so it runs before the snapshot is opened.
            const QByteArray salt = BackupCrypto::randomBytes(BackupCrypto::saltBytes);
            const SymmetricKey key = BackupCrypto::deriveKey(*options.passphrase, salt, options.cost, 32, request.keyDerivation);
            // The chunked layout passes a limit of 0 and streams from the first byte; otherwise a
            // document up to compatibleLimitBytes is sealed whole.
            sealed = std::make_shared<AdaptiveEncryptedSink>(
                file, key, options.cost, salt,
                options.layout == BackupExportOptions::Layout::chunked ? 0 : options.compatibleLimitBytes, options.chunkSize);
            sink = sealed;
        }

        // One snapshot from the counts to the last page: the counts equal the rows, and every
        // message's thread is in the file.
        if (auto snap = ctx.beginReadSnapshot(); !snap) throw storeFailure(snap.error());
        SnapshotGuard snapshotGuard{ctx};

        // Read once and used twice, for the known secrets and for the key map at the end, so both
        // cover the same providers.
        const QStringList providerIds = customProviderIds(ctx);
        RowInputs inputs{knownSecrets(request, ctx, providerIds), request.imageFiles};
        std::vector<TableOps> tables;
        for (BackupTable table : BackupTables::allCases) tables.push_back(TableOps::make(table, request.meetingStore, inputs));

        qint64 total = 0;
        // Counting comes before any row because the header, written first, carries the counts;
        // they also bound the page loops below.
        for (const auto &ops : tables) {
            auto n = ops.count(ctx);
            if (!n) throw storeFailure(n.error());
            result.counts[ops.table] = *n;
            total += *n;
        }

        BackupPayloadWriter writer(sink);
        writer.writeHeader({QDateTime::currentDateTimeUtc(), request.platform.value_or(QString()), request.appVersion,
                            result.counts});
        // An empty library shows a total of 1, which spares progress displays a division by zero;
        // larger totals are capped at INT_MAX.
        const int shownTotal = int(std::clamp<qint64>(total, 1, INT_MAX));
        qint64 exported = 0;
        for (const auto &ops : tables) {
            writer.beginTable(ops.table);
            const qint64 count = result.counts[ops.table];
            PageCursor cursor;
            // Nothing here moves the cursor: exportRows has to advance the offset for the loop to
            // end. A table with a count of 0 goes straight to endTable.
            while (cursor.offset < count) {
                // Checked before each page, so a cancel waits for the page in hand at most.
                if (request.stop.stop_requested()) throw BackupError::cancelled();
                auto rows = ops.exportRows(ctx, cursor, ops.pageSize, options.includeImages);
                if (!rows) throw storeFailure(rows.error());
                for (const auto &row : *rows) writer.appendRow(row);
                exported = std::min(total, exported + qint64(rows->size()));
                if (request.progress) request.progress({title(ops.table), int(std::min<qint64>(exported, INT_MAX)), shownTotal});
                if (request.afterPage) request.afterPage(ops.table, cursor.offset);
            }
            writer.endTable();
        }
        // The remaining steps read settings and keys, not rows, so the snapshot is not held
        // through them.
        ctx.endReadSnapshot();

        QMap<QString, QString> prefs;
        if (options.includeSettings && request.settings) prefs = request.settings->snapshot();
        QMap<QString, QString> secrets;
        if (includeKeys && request.secrets) secrets = secretsForBackup(*request.secrets, providerIds);
        result.includedAPIKeys = int(secrets.size());
        // The order matters: the writer completes the document, then the sink seals what it holds
        // and settles the envelope version, and only then may the file take its final name.
        writer.finish(prefs, secrets);
        sink->finish();
        if (sealed) result.envelopeVersion = sealed->envelopeVersion();
        moveIntoPlace(partialPath, finalPath, directory);
    } catch (const BackupError &e) {
        failure = e;
    } catch (const std::exception &e) {
        // BackupError derives from std::exception, so its own handler must stand first or its kind
        // would be lost to writeFailed.
        failure = BackupError::writeFailed(QString::fromUtf8(e.what()));
    }
    if (failure) {
        file->discard();
        return std::unexpected(*failure);
    }
    // Measured on the finished file, so an encrypted backup reports its size with the envelope
    // included.
    result.bytes = std::max<qint64>(0, QFileInfo(finalPath).size());
    const qint64 total = result.totalRecords();
    const int shown = int(std::clamp<qint64>(total, 1, INT_MAX));
    if (request.progress) request.progress({QStringLiteral("Done"), shown, shown});
    return result;
}

QCoro::Task<std::expected<BackupExportResult, BackupError>> exportBackup(Request request) {
    using Result = std::expected<BackupExportResult, BackupError>;
    // The request is moved into the closure, so the pool work does not depend on objects of a
    // caller that may be gone by then.
    auto running = async::onPool<Result>([request = std::move(request)] { return exportNow(request); });
    co_return co_await std::move(running);
}

}  // namespace BackupExporter

}  // namespace pellix::backup
