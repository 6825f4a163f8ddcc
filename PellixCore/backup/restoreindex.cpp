// The index pass of an opened archive and what a file says about itself.
#include "backup/backuparchive.h"

#include "backup/backuperrors.h"
#include "backup/toplevelscanner.h"
#include "text/json.h"

#include <QRegularExpression>

#include <cmath>

namespace pellix::backup {

namespace {

// Takes only an optional sign and digits, so the raw values 2.0, 1e1 and "3" in quotes all give
// nothing, as does a number too large for int such as 3000000000.
std::optional<int> decimalInteger(const QByteArray &raw) {
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = QString::fromUtf8(raw);
    if (!form.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

// The limit is raised to the raw value's own size when that is larger, so a value the scanner let
// through is never refused here for its length.
std::optional<text::Json> parseRaw(const QByteArray &raw, qint64 limit) {
    text::JsonReadLimits limits;
    limits.maxBytes = std::size_t(std::max<qint64>(limit, raw.size()));
    return text::readJson(std::string_view(raw.constData(), std::size_t(raw.size())), nullptr, limits);
}

std::optional<QDateTime> isoDate(const QString &text) {
    for (const auto format : {Qt::ISODate, Qt::ISODateWithMs}) {
        const QDateTime date = QDateTime::fromString(text, format);
        if (date.isValid()) return date.toUTC();
    }
    return std::nullopt;
}

// The ids gathered for threads, knowledge bases and runs answer RestoreRun::parentExists, which
// asks whether a child row's parent is in the file.
bool keepsIds(BackupTable table) {
    return table == BackupTable::threads || table == BackupTable::customProviders || table == BackupTable::knowledgeBases ||
           table == BackupTable::autonomousRuns || table == BackupTable::meetings;
}

}  // namespace

// Reads the document once, one event at a time, and caches the result for later calls. An
// exception on the way leaves the cache empty, so the next call scans from the start.
const RestoreIndex &BackupArchive::index(std::stop_token stop) {
    if (m_cachedIndex) return *m_cachedIndex;
    RestoreIndex index;
    TopLevelJSONScanner scanner(makeSource(), BackupFormat::maxRecordBytes, false,
                                [](const QString &key) { return BackupFormat::maxElementBytes(key); });
    // Empty between arrays and inside an unrecognised one, which is how the elements of such an
    // array get skipped uncounted.
    std::optional<BackupTable> open;
    for (;;) {
        if (stop.stop_requested()) throw BackupError::cancelled();
        auto event = scanner.next();
        if (!event) break;
        using Kind = TopLevelJSONScanner::Event::Kind;
        switch (event->kind) {
        case Kind::member: {
            const QString &key = event->key;
            if (key == QLatin1String("schemaVersion")) {
                index.schemaVersion = decimalInteger(event->raw);
            } else if (key == QLatin1String("minReaderSchema")) {
                index.minReaderSchema = decimalInteger(event->raw);
            } else if (key == QLatin1String("platform") || key == QLatin1String("appVersion")) {
                const auto value = parseRaw(event->raw, BackupFormat::maxRecordBytes);
                std::optional<QString> text;
                if (value && value->is_string()) text = QString::fromStdString(value->get<std::string>());
                (key == QLatin1String("platform") ? index.platform : index.appVersion) = text;
            } else if (key == QLatin1String("exportedAt")) {
                const auto value = parseRaw(event->raw, BackupFormat::maxRecordBytes);
                if (value && value->is_string()) index.exportedAt = isoDate(QString::fromStdString(value->get<std::string>()));
            } else if (key == QLatin1String("prefs") || key == QLatin1String("secrets")) {
                const auto value = parseRaw(event->raw, BackupFormat::maxRecordBytes);
                // Leaves the switch, not the loop: a malformed map is passed over and the scan
                // goes on.
                if (!value || !value->is_object()) break;
                auto &map = key == QLatin1String("prefs") ? index.prefs : index.secrets;
                for (auto it = value->begin(); it != value->end(); ++it)
                    if (it->is_string())
                        map.insert(QString::fromStdString(it.key()), QString::fromStdString(it->get<std::string>()));
            }
            break;
        }
        case Kind::arrayStart:
            open = backupTableFromRawValue(event->key);
            // Noted at the start of the array, so an empty table still counts as present when the
            // file is judged below.
            if (open) index.presentTables.insert(*open);
            else index.unrecognisedArrays << event->key;
            break;
        case Kind::element: {
            if (!open) break;
            // Counted before the row is parsed, so the count includes rows that turn out
            // unreadable or have no id.
            index.counts[*open] += 1;
            const auto row = parseRaw(event->raw, BackupFormat::maxElementBytes(event->key));
            if (!row || !row->is_object()) break;
            const auto id = row->find("id");
            if (id == row->end() || !id->is_string() || id->get_ref<const std::string &>().empty()) break;
            if (keepsIds(*open)) index.ids[*open].insert(QString::fromStdString(id->get<std::string>()));
            // Keeps the newest message time of each thread, which restoreDecision weighs against
            // the stored chat.
            if (*open == BackupTable::messages) {
                const auto thread = row->find("threadId");
                if (thread == row->end() || !thread->is_string()) break;
                double created = 0;
                if (const auto c = row->find("createdAt"); c != row->end() && c->is_number()) created = c->get<double>();
                // NaN would pass through the clamp. The clamp keeps the value, infinities
                // included, inside the range of qint64 (about 9.22e18), beyond which the
                // conversion is undefined.
                if (std::isnan(created)) created = 0;
                created = std::clamp(std::round(created), -9e18, 9e18);
                const qint64 ms = qint64(created);
                const QString threadId = QString::fromStdString(thread->get<std::string>());
                auto it = index.threadLastMessageMs.find(threadId);
                // A missing or non-numeric createdAt leaves 0 and makes no entry.
                if (ms > 0 && (it == index.threadLastMessageMs.end() || ms > it->second)) index.threadLastMessageMs[threadId] = ms;
            }
            break;
        }
        case Kind::arrayEnd: open.reset(); break;
        }
    }
    // A version that is absent or no plain integer counts as 1 if a known table was seen; with no
    // such table the file is no backup.
    if (!index.schemaVersion) {
        if (index.presentTables.empty()) throw BackupError::notABackup();
        index.schemaVersion = 1;
    } else {
        // A newer file may still name an older reader as enough: with schemaVersion 9 and
        // minReaderSchema 1 the 1 is compared. Without that field the file's own version decides.
        const int reader = index.minReaderSchema.value_or(*index.schemaVersion);
        if (reader > BackupFormat::schemaVersion) throw BackupError::unsupportedVersion(*index.schemaVersion);
        if (*index.schemaVersion <= 0) throw BackupError::notABackup();
    }
    // Stored only after the version checks, so a rejected file never leaves an index behind.
    m_cachedIndex = std::move(index);
    return *m_cachedIndex;
}

// Secrets count as API keys only for an encrypted archive; for a plain one the same number is
// reported as ignored. Of the prefs, only keys that PortableSettings knows are counted.
BackupInfo BackupArchive::info(const RestoreIndex &index) const {
    BackupInfo info;
    info.schemaVersion = index.schemaVersion.value_or(1);
    info.platform = index.platform;
    info.appVersion = index.appVersion;
    info.exportedAt = index.exportedAt;
    info.encrypted = m_encrypted;
    info.envelopeVersion = m_envelopeVersion;
    info.counts = index.counts;
    const auto &keys = PortableSettings::keys();
    for (auto it = index.prefs.cbegin(); it != index.prefs.cend(); ++it)
        if (keys.contains(it.key())) ++info.settingsCount;
    (m_encrypted ? info.apiKeyCount : info.ignoredKeyCount) = index.secrets.size();
    info.unrecognisedTables = index.unrecognisedArrays;
    return info;
}

}  // namespace pellix::backup
