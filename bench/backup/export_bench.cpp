// The exporter over a store of PELLIX_BENCH_EXPORT_MESSAGES messages (default 100,000, in
// threads of 100, 2 KB each) and 200 images of 200 KB, beside a C loop over sqlite3_step that
// writes the same members (plain, and sealed in the same chunked frames), and beside tar of the
// store file with its log, in the same run; the last page of messages beside the first; the
// export's peak memory above the idle process.
#include "backup/backupcrypto.h"
#include "backup/backupexporter.h"
#include "backup/tableops.h"
#include "backup/tablerows.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/generatedimagerecord.h"
#include "store/modelcontainer.h"
#include "store/modelcontext.h"
#include "store/pellixschema.h"
#include "text/json.h"
#include "support/benchreport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace pellix;
using namespace pellix::backup;

namespace {

// Only a whole number above zero is taken; anything else, including an unset variable, gives the
// fallback.
qint64 fromEnvironment(const char *name, qint64 fallback) {
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

double seconds(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e9; }

// After this, VmHWM starts again from the current resident size, so a peak read later belongs to
// the work in between.
void resetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}
// Expects the name with its colon. The kernel gives the figure in kB, hence the factor 1024:
// "VmHWM: 2000 kB" comes back as 2048000. It returns 0 if the field can't be read.
qint64 statusBytes(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// One store for the whole run.
struct Library {
    // Declared first so that it is destroyed last: the container goes before the directory that
    // holds its store file is removed.
    QTemporaryDir dir;
    QString path;
    std::shared_ptr<store::ModelContainer> container;
    qint64 messages = 0;

    Library() {
        path = dir.filePath(QStringLiteral("default.store"));
        container = *store::ModelContainer::open(path);
        auto ctx = std::move(*container->makeContext());
        messages = fromEnvironment("PELLIX_BENCH_EXPORT_MESSAGES", 100000);
        const qint64 perThread = 100;
        const QString body(2048, QLatin1Char('m'));
        const auto start = store::currentDate();
        qint64 made = 0;
        // Fills threads of 100 until the count is reached, so 250 messages make threads of 100,
        // 100 and 50. made numbers the messages across threads and also shifts their dates by a
        // millisecond each, which gives them distinct creation times to sort by.
        for (qint64 t = 0; made < messages; ++t) {
            auto thread = store::ChatThread::make();
            for (qint64 m = 0; m < perThread && made < messages; ++m, ++made)
                thread->appendMessage(store::ChatMessage::make(QStringLiteral("M%1").arg(made), store::MessageRole::user, body,
                                                               start + std::chrono::milliseconds(made)));
            ctx->insert(thread);
            // Saves after every 50 threads, at t = 49, 99 and so on, which is 5000 messages at a
            // time. Threads after the last multiple of 50 are stored by the save that follows the
            // images.
            if (t % 50 == 49) (void)ctx->save();
        }
        QByteArray picture(200 * 1024, 'p');
        for (int i = 0; i < 200; ++i) {
            auto image = store::GeneratedImageRecord::make();
            image->setFileName(QStringLiteral("I%1.png").arg(i));
            image->setImageData(picture);
            ctx->insert(image);
        }
        (void)ctx->save();
    }
};

// Built on the first call, which can take long. The benchmarks therefore call it before starting a
// timer.
Library &library() {
    static Library lib;
    return lib;
}

// Returns nothing when the export fails. The sealed request uses the same passphrase and cost as
// AnchorWriter, so that key derivation weighs the same on both sides.
std::optional<BackupExportResult> exportOnce(const QString &folder, bool sealed) {
    BackupExporter::Request r;
    r.container = library().container;
    r.directory = folder;
    r.fileName = QStringLiteral("bench.pelbackup");
    if (sealed) {
        r.options.passphrase = QStringLiteral("bench passphrase");
        r.options.layout = BackupExportOptions::Layout::chunked;
        r.options.cost = {64, 1, 1};
    }
    auto result = BackupExporter::exportNow(r);
    if (!result) return std::nullopt;
    return *result;
}

// The anchor: the same members the export writes, in the fastest ordinary form. One statement
// per table (its row's columns, in the page order; messages joined to their thread's id),
// stepped with the C API, each row written as JSON by hand with its keys in byte order, images
// as Base64, optional columns only when they hold a value; the file is synced and renamed into
// place. Sealed, the document goes through the same chunked AES-GCM frames by bare EVP.
class AnchorWriter {
public:
    // The descriptor stays the caller's to close. In plain mode the constructor leaves at once and
    // m_ctx stays null, which EVP_CIPHER_CTX_free accepts. In sealed mode it derives the key and
    // puts out the header line, so it must run before any document bytes are written.
    AnchorWriter(int fd, bool sealed) : m_fd(fd), m_sealed(sealed) {
        if (!sealed) return;
        const SymmetricKey key = BackupCrypto::deriveKey(QStringLiteral("bench passphrase"), m_salt, {64, 1, 1});
        std::memcpy(m_key, key.data(), sizeof m_key);
        const QByteArray header = BackupCrypto::streamHeader({64, 1, 1}, m_salt, BackupFormat::chunkSize);
        // The additional data comes from the very header written next, which ties every frame to
        // that header.
        m_aad = BackupCrypto::streamAAD(header);
        writeOut(header.constData(), header.size());
        writeOut("\n", 1);
        m_ctx = EVP_CIPHER_CTX_new();
        // Only the cipher is chosen here; seal() gives key and nonce for each frame.
        EVP_EncryptInit_ex(m_ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        m_frame.resize(4 + BackupFormat::chunkSize + 16);
    }
    ~AnchorWriter() { EVP_CIPHER_CTX_free(m_ctx); }

    std::string out;  // the document's pending bytes

    void pending() {
        if (!m_sealed) {
            // Plain bytes go out once 256 KiB have gathered, so out holds less than that plus one
            // row, however large the document is.
            if (out.size() >= (1u << 18)) {
                writeOut(out.data(), qint64(out.size()));
                out.clear();
            }
            return;
        }
        // A full chunk is sealed only once more follows, as it may be the final frame.
        size_t at = 0;
        // The test is strictly greater: with two chunks and 10 bytes pending, two frames are
        // sealed and 10 bytes stay; with exactly two chunks, one is sealed and a whole chunk stays
        // for finish().
        while (out.size() - at > size_t(BackupFormat::chunkSize)) {
            seal(out.data() + at, BackupFormat::chunkSize, false);
            at += BackupFormat::chunkSize;
        }
        // Erased once after the loop, so the remaining bytes move only once however many chunks
        // were sealed.
        out.erase(0, at);
    }
    bool finish() {
        // The remainder is sealed as the final frame even when it is empty, so a sealed stream
        // always ends in a frame with the final nonce.
        if (m_sealed) seal(out.data(), qint64(out.size()), true);
        else writeOut(out.data(), qint64(out.size()));
        out.clear();
        // A null pointer asks writeOut to flush the frames it has collected. In plain mode nothing
        // is collected and this is skipped.
        if (!m_written.empty()) writeOut(nullptr, 0);
        // The file counts as good only if every write went through and the sync succeeded; the
        // caller renames it on that condition.
        return m_ok && ::fsync(m_fd) == 0;
    }
    // Counts bytes as they are passed to write(2), not as they are collected, so it is complete
    // only after finish().
    qint64 bytes() const { return m_bytes; }

private:
    void seal(const char *plain, qint64 length, bool final) {
        // The counter goes up with every frame and is never reset, so no nonce repeats under this
        // writer's key.
        const auto nonce = BackupCrypto::frameNonce(m_counter++, final);
        auto *frame = reinterpret_cast<uint8_t *>(m_frame.data());
        int len = 0;
        EVP_EncryptInit_ex(m_ctx, nullptr, nullptr, m_key, nonce.data());
        EVP_EncryptUpdate(m_ctx, nullptr, &len, reinterpret_cast<const uint8_t *>(m_aad.constData()), int(m_aad.size()));
        EVP_EncryptUpdate(m_ctx, frame + 4, &len, reinterpret_cast<const uint8_t *>(plain), int(length));
        EVP_EncryptFinal_ex(m_ctx, frame + 4 + length, &len);
        EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_GCM_GET_TAG, 16, frame + 4 + length);
        // The prefix covers ciphertext and tag but not its own four bytes, which is why the write
        // below is 4 + length + 16.
        const quint32 framed = quint32(length + 16);
        frame[0] = uint8_t(framed >> 24);
        frame[1] = uint8_t(framed >> 16);
        frame[2] = uint8_t(framed >> 8);
        frame[3] = uint8_t(framed);
        writeOut(m_frame.data(), 4 + length + 16);
    }
    // Sealed frames collect to 256 KiB before a write(2), as the plain document's bytes do.
    void writeOut(const char *data, qint64 n) {
        // Sealed data is appended to m_written and usually returns here. When the collection
        // reaches 256 KiB, data is set to null, and the rest of the method treats null as an order
        // to write m_written.
        if (m_sealed && data) {
            m_written.append(data, size_t(n));
            if (m_written.size() < (1u << 18)) return;
            data = nullptr;
        }
        const char *p = data ? data : m_written.data();
        qint64 left = data ? n : qint64(m_written.size());
        m_bytes += left;
        // write(2) may take only part of the bytes, so the loop goes on from where it stopped. A
        // result of zero or below clears m_ok for good, and finish() then reports failure.
        while (left > 0) {
            const ssize_t w = ::write(m_fd, p, size_t(left));
            if (w <= 0) {
                m_ok = false;
                break;
            }
            p += w;
            left -= w;
        }
        // Cleared only when the collected bytes were the ones written; a plain buffer is the
        // caller's to clear.
        if (!data) m_written.clear();
    }

    int m_fd;
    bool m_sealed;
    bool m_ok = true;
    qint64 m_bytes = 0;
    QByteArray m_salt = QByteArray(16, 's');
    uint8_t m_key[32] = {};
    QByteArray m_aad;
    EVP_CIPHER_CTX *m_ctx = nullptr;
    std::string m_frame;
    std::string m_written;
    quint64 m_counter = 0;
};

void appendInteger(std::string &out, qint64 v) {
    // The longest 64-bit integer has 20 characters with its sign, so to_chars always fits and its
    // error code can be left alone. No terminator is written; the returned pointer marks the end.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

struct AnchorColumn {
    std::string key;  // as written: `"name":`
    store::FieldKind kind;
};

// One table: its statement and the row's keys in byte order.
struct AnchorTable {
    std::string name;
    // Empty for a table that has no source here. Such a table still appears in the document, with
    // a count of 0 and an empty array.
    std::string sql;
    std::vector<AnchorColumn> columns;
};

// The switch has no default, so a compiler can warn about a new table. Meetings have no entity,
// and anchorTables handles them before calling this.
const char *entityName(BackupTable table) {
    switch (table) {
    case BackupTable::threads: return "ChatThread";
    case BackupTable::messages: return "ChatMessage";
    case BackupTable::agents: return "AgentProfile";
    case BackupTable::customProviders: return "CustomProvider";
    case BackupTable::mcpServers: return "MCPServerConfig";
    case BackupTable::memories: return "MemoryEntry";
    case BackupTable::knowledgeBases: return "KnowledgeBase";
    case BackupTable::knowledgeChunks: return "KnowledgeChunk";
    case BackupTable::personas: return "Persona";
    case BackupTable::prompts: return "SavedPrompt";
    case BackupTable::standingAgents: return "StandingAgent";
    case BackupTable::autonomousRuns: return "AutonomousAgentRun";
    case BackupTable::autonomousSteps: return "AutonomousAgentStep";
    case BackupTable::images: return "GeneratedImageRecord";
    case BackupTable::meetings: break;
    }
    return "";
}

std::vector<AnchorTable> anchorTables() {
    std::vector<AnchorTable> tables;
    // This order decides the order of the tables in both the counts and the document body.
    for (BackupTable table : BackupTables::allCases) {
        if (table == BackupTable::meetings) {
            tables.push_back({"meetings", {}, {}});  // the bench's library has no meeting store
            continue;
        }
        // Found by name, so entityName must return a name that the schema contains: the result is
        // used straight away.
        const store::EntityDescription *entity = nullptr;
        for (const auto *e : store::pellixSchemaV11().entities)
            if (e->name == QLatin1String(entityName(table))) entity = e;
        // Takes the list of omitted properties from the backup code itself, so that the loop
        // leaves out the same columns as the exporter.
        const QStringList leftOut = propertiesLeftOutOfRows(entity->name);
        std::vector<std::pair<std::string, std::pair<std::string, store::FieldKind>>> named;  // key, (column, kind)
        for (const auto &field : entity->fields) {
            if (leftOut.contains(field.name)) continue;
            // The one optional blob kind is renamed, since its value is written as Base64 text and
            // not under the column's own name.
            const std::string key = field.kind == store::FieldKind::OptData ? "pngBase64" : field.name.toStdString();
            named.push_back({key, {"t.\"" + field.name.toStdString() + "\"", field.kind}});
        }
        // Messages hold a row reference to their thread; the exported member is the thread's id,
        // read through the join added below.
        if (table == BackupTable::messages) named.push_back({"threadId", {"p.\"id\"", store::FieldKind::String}});
        // Pairs compare by their first part, so this sorts by JSON key in byte order. Statement
        // and columns are then built from the same list, which keeps result column i matched to
        // columns[i].
        std::sort(named.begin(), named.end());
        AnchorTable t{rawValue(table).toStdString(), "SELECT ", {}};
        for (size_t i = 0; i < named.size(); ++i) {
            t.sql += (i ? ", " : "") + named[i].second.first;
            t.columns.push_back({"\"" + named[i].first + "\":", named[i].second.second});
        }
        const std::string from = "\"" + entity->name.toStdString() + "\"";
        t.sql += " FROM " + from + " t";
        // An inner join, so a message without a thread is neither counted nor written.
        if (table == BackupTable::messages) t.sql += " JOIN \"ChatThread\" p ON p.pk = t.\"thread\"";
        // Dated tables sort by creation time, except agents and MCP servers, which sort by id like
        // the undated ones. The pk at the end settles ties, so the order is the same on every run.
        const bool dated = entity->fieldIndex(QStringLiteral("createdAt")) >= 0 && table != BackupTable::agents &&
                           table != BackupTable::mcpServers;
        t.sql += dated ? " ORDER BY t.\"createdAt\", t.\"id\", t.pk" : " ORDER BY t.\"id\", t.pk";
        tables.push_back(std::move(t));
    }
    return tables;
}

// The caller skips NULL columns, so the optional kinds can share a branch with the plain ones.
void appendValue(std::string &out, sqlite3_stmt *st, int c, store::FieldKind kind) {
    using store::FieldKind;
    switch (kind) {
    case FieldKind::Int:
    case FieldKind::OptInt: appendInteger(out, sqlite3_column_int64(st, c)); break;
    case FieldKind::Bool:
    case FieldKind::OptBool: out += sqlite3_column_int64(st, c) ? "true" : "false"; break;
    case FieldKind::Double:
    case FieldKind::Float: {
        char buf[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double; 32 bytes are enough for it.
        out.append(buf, std::to_chars(buf, buf + sizeof buf, sqlite3_column_double(st, c)).ptr);
        break;
    }
    case FieldKind::DateTime:
    case FieldKind::OptDateTime: {
        // Stored microseconds become milliseconds, rounded to the nearest with halves away from
        // zero: 1499 gives 1, 1500 gives 2 and -1500 gives -2. Division and remainder both
        // truncate toward zero, so rest has the sign of us.
        const qint64 us = sqlite3_column_int64(st, c);
        qint64 ms = us / 1000;
        const qint64 rest = us % 1000;
        ms += rest >= 500 ? 1 : rest <= -500 ? -1 : 0;
        appendInteger(out, ms);
        break;
    }
    case FieldKind::OptData: {
        const int n = sqlite3_column_bytes(st, c);
        const auto *blob = static_cast<const unsigned char *>(sqlite3_column_blob(st, c));
        out.push_back('"');
        const size_t at = out.size();
        // Room for four characters per started group of three bytes, plus the zero that
        // EVP_EncodeBlock appends. A 204800-byte image needs 273068 + 1; the second resize drops
        // the zero so it can't end up in the JSON.
        out.resize(at + size_t((n + 2) / 3 * 4 + 1));
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data() + at), blob, n);
        out.resize(at + size_t(written));
        out.push_back('"');
        break;
    }
    case FieldKind::StringList:
    case FieldKind::OptStringList:  // stored as compact JSON text
        // The column already holds valid JSON, so it is copied without quoting or escaping.
        out.append(reinterpret_cast<const char *>(sqlite3_column_text(st, c)), size_t(sqlite3_column_bytes(st, c)));
        break;
    default:
        text::appendJsonString(out, {reinterpret_cast<const char *>(sqlite3_column_text(st, c)), size_t(sqlite3_column_bytes(st, c))},
                               {.escapeSlashes = false});
    }
}

struct AnchorRun {
    // Stays negative in a default result, which is how stepLoopExport reports failure.
    double seconds = -1;
    qint64 bytes = 0;
};

AnchorRun stepLoopExport(const QString &folder, bool sealed) {
    // Built once and before the timer starts, so assembling the SQL is not charged to the loop.
    static const std::vector<AnchorTable> tables = anchorTables();
    const QByteArray partial = QFile::encodeName(QDir(folder).filePath(QStringLiteral("anchor.json.partial")));
    const QByteArray final = QFile::encodeName(QDir(folder).filePath(QStringLiteral("anchor.json")));
    QElapsedTimer timer;
    timer.start();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(library().path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return {};
    ::unlink(partial.constData());
    // The unlink above clears what an earlier failed run may have left; O_EXCL then makes sure
    // that this is a new file.
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // One transaction around counts and rows, so that both read the same state of the store.
    bool ok = fd >= 0 && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    AnchorWriter writer(fd, sealed);
    std::string &out = writer.out;
    out += "{\"appVersion\":\"\",\"counts\":{";
    std::vector<qint64> counts;
    for (size_t i = 0; ok && i < tables.size(); ++i) {
        qint64 n = 0;
        if (!tables[i].sql.empty()) {
            sqlite3_stmt *st = nullptr;
            // Counts the rows of the full statement, not of the bare table, so the effect of the
            // join is included. The counts stand ahead of the rows in the document, so they need a
            // pass of their own.
            const std::string count = "SELECT COUNT(*) FROM (" + tables[i].sql + ")";
            ok = sqlite3_prepare_v2(db, count.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
            if (ok) n = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
        }
        counts.push_back(n);
    }
    // The header's members and the tables in the payload's own order.
    for (size_t i = 0; i < tables.size(); ++i) {
        out += (i ? ",\"" : "\"") + tables[i].name + "\":";
        appendInteger(out, counts[i]);
    }
    out += "},\"exportedAt\":\"" + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString() +
           "\",\"platform\":\"macos\",\"schemaVersion\":8";
    for (size_t i = 0; ok && i < tables.size(); ++i) {
        out += ",\"" + tables[i].name + "\":[";
        if (!tables[i].sql.empty()) {
            sqlite3_stmt *st = nullptr;
            ok = sqlite3_prepare_v2(db, tables[i].sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
            bool firstRow = true;
            while (ok && sqlite3_step(st) == SQLITE_ROW) {
                out += firstRow ? "{" : ",{";
                firstRow = false;
                // Commas depend on the members already written, not on the column index: if the
                // first column is NULL, the second one must come without a comma.
                bool firstMember = true;
                for (size_t c = 0; c < tables[i].columns.size(); ++c) {
                    if (sqlite3_column_type(st, int(c)) == SQLITE_NULL) continue;
                    if (!firstMember) out.push_back(',');
                    firstMember = false;
                    out += tables[i].columns[c].key;
                    appendValue(out, st, int(c), tables[i].columns[c].kind);
                }
                out.push_back('}');
                // Called after each finished row, which bounds the memory in use; the text between
                // tables waits in out until the next call or finish().
                writer.pending();
            }
            sqlite3_finalize(st);
        }
        out.push_back(']');
    }
    out += ",\"prefs\":{}}";
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // finish() writes the rest and syncs the file before the rename, so the final name is not
    // given to a file whose data is not yet on disk.
    ok = ok && writer.finish();
    if (fd >= 0) ::close(fd);
    ok = ok && std::rename(partial.constData(), final.constData()) == 0;
    // The rename is an entry in the directory, so the directory is synced as well to make it last
    // through a crash.
    if (const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    if (!ok) return {};
    // The time covers opening the store, key derivation, both passes, the syncs and the rename.
    return {seconds(timer), writer.bytes()};
}

void BM_ExportBesideStepLoop(benchmark::State &state) {
    const bool sealed = state.range(0) != 0;
    // Builds the store now, so that the first timed export does not include filling it.
    library();
    QTemporaryDir out;
    std::vector<double> ours, theirs;
    qint64 ourBytes = 0, theirBytes = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto result = exportOnce(out.path(), sealed);
        ours.push_back(seconds(timer));
        if (!result) state.SkipWithError("the export failed");
        const AnchorRun anchor = stepLoopExport(out.path(), sealed);
        if (anchor.seconds < 0) {
            state.SkipWithError("the anchor failed");
            return;
        }
        theirs.push_back(anchor.seconds);
        // Sizes are overwritten each time round, so the counters and the printed ratio describe
        // the last iteration.
        ourBytes = result ? result->bytes : 0;
        theirBytes = anchor.bytes;
        state.SetIterationTime(ours.back());
    }
    state.counters["file_MB"] = double(ourBytes) / 1e6;
    state.counters["anchor_file_MB"] = double(theirBytes) / 1e6;
    std::printf("%s export writes %.1f MB, the step loop %.1f MB (%.3f of it)\n", sealed ? "sealed" : "plain",
                double(ourBytes) / 1e6, double(theirBytes) / 1e6, double(ourBytes) / double(std::max<qint64>(theirBytes, 1)));
    pellix::bench::report(state, sealed ? "chunked export beside a sealing sqlite3_step loop (goal 2)"
                                        : "plain export beside a sqlite3_step loop (goal 2)",
                          "BackupExporter", ours, "sqlite3_step loop", theirs);
}
BENCHMARK(BM_ExportBesideStepLoop)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ExportBesideTar(benchmark::State &state) {
    library();
    QTemporaryDir out;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (!exportOnce(out.path(), false)) state.SkipWithError("the export failed");
        ours.push_back(seconds(timer));
        QStringList files{QFileInfo(library().path).fileName()};
        // In WAL mode committed rows may still be in the log, so the store file alone might not
        // hold the whole library.
        if (QFileInfo::exists(library().path + QStringLiteral("-wal"))) files << files[0] + QStringLiteral("-wal");
        QProcess tar;
        tar.setWorkingDirectory(library().dir.path());
        // Restarted just before the process starts, so tar's time includes launching it.
        timer.restart();
        tar.start(QStringLiteral("tar"), QStringList{QStringLiteral("-cf"), out.filePath(QStringLiteral("store.tar"))} + files);
        // A timeout of -1 waits as long as tar needs.
        tar.waitForFinished(-1);
        theirs.push_back(seconds(timer));
        state.SetIterationTime(ours.back());
    }
    pellix::bench::report(state, "plain export beside tar -cf (reported)", "BackupExporter", ours, "tar -cf", theirs);
}
BENCHMARK(BM_ExportBesideTar)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The last page of messages, started at its key, beside the first; and, for contrast, the last
// page by offset.
void BM_LastPageBesideFirst(benchmark::State &state) {
    auto &lib = library();
    auto ctx = std::move(*lib.container->makeContext());
    const auto ops = TableOps::make(BackupTable::messages);
    const qint64 count = *ops.count(*ctx);
    store::FetchDescriptor<store::ChatMessage> before;
    before.sortBy = backupPageOrder(BackupTable::messages);
    // Points at the row just before the last page. With 100000 messages and a page of 500, it
    // would be offset 99499, and the page itself covers 99500 to 99999. The benchmark needs more
    // messages than one page.
    before.fetchOffset = std::max<qint64>(0, count - ops.pageSize - 1);
    before.fetchLimit = 1;
    auto last = ctx->fetch(before);
    // Holds the offset of the last page together with the sort key of the row before it, so that a
    // page can start from the key instead of counting its way there.
    const PageCursor lastPage{count - ops.pageSize, store::sortKeyOf(*last->front(), before.sortBy)};
    std::vector<double> first, end, byOffset;
    for (auto _ : state) {
        // The three kinds of page take turns in each round, so a slow spell of the machine falls
        // on all of them and not on one.
        for (int i = 0; i < 10; ++i) {
            PageCursor c;
            QElapsedTimer timer;
            timer.start();
            benchmark::DoNotOptimize(ops.exportRows(*ctx, c, ops.pageSize, false));
            first.push_back(seconds(timer));
            c = lastPage;
            timer.restart();
            benchmark::DoNotOptimize(ops.exportRows(*ctx, c, ops.pageSize, false));
            end.push_back(seconds(timer));
            // The same offset without a key, which leaves the offset as the only way to find the
            // page. The cursor is set anew before each call, so no call starts from the position
            // of another.
            c = PageCursor{lastPage.offset, std::nullopt};
            timer.restart();
            benchmark::DoNotOptimize(ops.exportRows(*ctx, c, ops.pageSize, false));
            byOffset.push_back(seconds(timer));
        }
        // The iteration time is the median of the keyed last page; the other two lists go only to
        // the reports.
        state.SetIterationTime(pellix::bench::median(end));
    }
    pellix::bench::report(state, "last page beside the first (goal 1.5)", "last page", end, "first page", first);
    pellix::bench::report(state, "last page by offset beside the first (no goal)", "by offset", byOffset, "first page", first);
}
BENCHMARK(BM_LastPageBesideFirst)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExportPeakMemory(benchmark::State &state) {
    library();
    QTemporaryDir out;
    for (auto _ : state) {
        // Read after library() has built the store, so what that left resident counts as idle and
        // not as the export's.
        const qint64 idle = statusBytes("VmRSS:");
        resetPeakMemory();
        QElapsedTimer timer;
        timer.start();
        const auto result = exportOnce(out.path(), state.range(0) != 0);
        state.SetIterationTime(seconds(timer));
        // This is the absolute peak; idle is taken off where the figures are reported, because the
        // printed line shows both.
        const qint64 peak = statusBytes("VmHWM:");
        state.counters["above_idle_MB"] = double(peak - idle) / 1e6;
        std::printf("export peak memory (%s, goal < 100 MB above idle): %.1f MB above %.1f MB idle, file %.1f MB\n",
                    state.range(0) ? "chunked" : "plain", double(peak - idle) / 1e6, double(idle) / 1e6,
                    double(result ? result->bytes : 0) / 1e6);
    }
}
BENCHMARK(BM_ExportPeakMemory)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
