/*
 * Streams a backup document to a byte sink as one JSON object, row by row, without building the
 * whole document first. The expected order is writeHeader, then beginTable, appendRow and endTable
 * for each table, then finish. The position in the table list and the currently open table are the
 * shared state; a table begun out of turn, or finishing too early, throws. A separate function
 * gathers the API keys in the map form that finish takes.
 */
#include "backup/backuppayload.h"

#include "backup/backuperrors.h"
#include "backup/backupsecrets.h"

#include <set>

namespace pellix::backup {

namespace {
// Starts from an explicit object so that an empty map is written as {} and not as null.
text::Json mapObject(const QMap<QString, QString> &map) {
    text::Json object = text::Json::object();
    for (auto it = map.cbegin(); it != map.cend(); ++it) object[it.key().toStdString()] = it.value().toStdString();
    return object;
}
}  // namespace

BackupPayloadWriter::BackupPayloadWriter(std::shared_ptr<ByteSink> sink) : m_writer(std::move(sink)) {}

void BackupPayloadWriter::writeHeader(const Header &header) {
    m_writer.writeMember(QStringLiteral("schemaVersion"), BackupFormat::schemaVersion);
    // Converted to UTC first, so the text does not depend on the device's zone: 14:30 at +02:00 is
    // written as 12:30:00Z. This format drops milliseconds.
    m_writer.writeMember(QStringLiteral("exportedAt"),
                         header.exportedAt.toUTC().toString(Qt::ISODate).toStdString());
    m_writer.writeMember(QStringLiteral("platform"),
                         (header.platform.isEmpty() ? QStringLiteral("macos") : header.platform).toStdString());
    m_writer.writeMember(QStringLiteral("appVersion"), header.appVersion.toStdString());
    text::Json counts = text::Json::object();
    // Walks the full table list, not the given counts, so that each key is present even when its
    // count is 0.
    for (BackupTable table : BackupTables::allCases) {
        const auto it = header.counts.find(table);
        counts[rawValue(table).toStdString()] = it == header.counts.end() ? qint64(0) : it->second;
    }
    m_writer.writeMember(QStringLiteral("counts"), counts);
}

void BackupPayloadWriter::beginTable(BackupTable table) {
    // Refuses a table while another is open, after the last one, or out of turn; the bound is
    // tested before the index is used. After threads the position is 1, so only messages is
    // accepted. An empty table still needs its beginTable and endTable pair, or the next one
    // throws.
    if (m_open || m_nextTable >= int(BackupTables::allCases.size()) || BackupTables::allCases[size_t(m_nextTable)] != table)
        throw BackupError::writeFailed(QStringLiteral("the tables were written out of order"));
    m_writer.beginArray(rawValue(table));
    m_open = table;
    m_rowLimit = BackupFormat::maxElementBytes(rawValue(table));
    ++m_nextTable;
}

// Call only between beginTable and endTable. The limit applies to the encoded bytes, not to
// characters, and is checked before the row reaches the writer, so a refused row leaves nothing of
// itself in the output. A row of exactly the limit passes.
void BackupPayloadWriter::appendRow(const text::Json &row) {
    const std::string encoded = text::writeCompactJson(row, JSONObjectWriter::options);
    if (qint64(encoded.size()) > m_rowLimit)
        throw BackupError::writeFailed(QStringLiteral("a %1 row is larger than a backup can hold").arg(title(*m_open)));
    // Sinks copy what they keep: the row goes out from where it was written.
    m_writer.appendEncodedElement(QByteArray::fromRawData(encoded.data(), qsizetype(encoded.size())));
}

void BackupPayloadWriter::endTable() {
    m_writer.endArray();
    m_open.reset();
}

void BackupPayloadWriter::finish(const QMap<QString, QString> &prefs, const QMap<QString, QString> &secrets) {
    if (m_open || m_nextTable != int(BackupTables::allCases.size()))
        throw BackupError::writeFailed(QStringLiteral("the tables were not all written"));
    m_writer.writeMember(QStringLiteral("prefs"), mapObject(prefs));
    if (!secrets.isEmpty()) m_writer.writeMember(QStringLiteral("secrets"), mapObject(secrets));
    m_writer.endObject();
}

QMap<QString, QString> secretsForBackup(BackupSecretsStore &secrets, const QStringList &customProviderIds) {
    std::set<QString> ids = {QStringLiteral("openai"), QStringLiteral("anthropic"), QStringLiteral("gemini"),
                             QStringLiteral("openrouter"), QStringLiteral("ollama")};
    ids.insert(customProviderIds.cbegin(), customProviderIds.cend());
    QMap<QString, QString> out;
    for (const QString &id : ids) {
        const auto key = secrets.read(id);
        // An id without a usable key is skipped without an error. If none has one, the map is
        // empty and finish writes no "secrets" member.
        if (key && !key->isEmpty()) out.insert(id, *key);
    }
    return out;
}

}  // namespace pellix::backup
