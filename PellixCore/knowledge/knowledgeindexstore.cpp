/*
 * Turns a watched folder's record into one line of JSON and back, and keeps each record in a file
 * named after its id. encode writes the text by hand, while decode parses it and checks the
 * members it knows, so a damaged file ends as an error text and not as a half-filled record. The
 * id becomes part of a path, so saving, loading and removing start by checking that it is a
 * canonical UUID. loadAll walks the directory, gathers the good records by age and lists the files
 * it could not read or decode. The hashing at the end stands apart from the records: it streams a
 * file through SHA-256.
 */
#include "knowledge/knowledgeindexstore.h"

#include "platform/paths.h"
#include "platform/regularfile.h"
#include "text/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace pellix::knowledge {

namespace {

using text::Json;
using json = text::Json;

// The value must already be known to be a string, since get throws for another JSON type.
QString stringOf(const json &value) { return QString::fromStdString(value.get<std::string>()); }

// Gives the instant in UTC, or nothing for text of another form: "2024-03-01T12:00:00+02:00"
// becomes 10:00:00 UTC on that day.
std::optional<QDateTime> timeFrom(const json &value) {
    if (!value.is_string()) return std::nullopt;
    const QString text = stringOf(value);
    // A zone is required: a time without one names no instant.
    static const QRegularExpression form(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:?\\d{2})\\z"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The pattern checks only the shape. Month 13 matches it and is turned away here.
    if (!t.isValid()) return std::nullopt;
    return t.toUTC();
}

// Accepts a floating-point number too if it has no fraction: 5.0 gives 5, while 5.5 gives nothing.
std::optional<qint64> wholeNumber(const json &value) {
    // Unsigned values must be tested first, because is_number_integer is true for them as well and
    // a value above the qint64 maximum would then slip past the range check.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // d != d catches NaN. The bounds come before the cast because converting a double outside
        // the range of qint64 is undefined. The upper bound is excluded since 2^63 does not fit,
        // while -2^63 does.
        if (d != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18 || d != double(qint64(d))) return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

// One element that is not a string fails the whole list. An empty array gives an empty list, which
// callers can tell from a failure.
std::optional<QStringList> stringsFrom(const json &value) {
    if (!value.is_array()) return std::nullopt;
    QStringList out;
    for (const json &item : value) {
        if (!item.is_string()) return std::nullopt;
        out.append(stringOf(item));
    }
    return out;
}

// An optional text member: absent or null gives nothing; another type fails the record.
bool optionalString(const json &object, const char *key, std::optional<QString> &out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = stringOf(*it);
    return true;
}

// Absent or null succeeds and leaves out untouched. A member that is present but is no valid time
// fails the record, so damage is not mistaken for "never scanned".
bool optionalTime(const json &object, const char *key, std::optional<QDateTime> &out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    out = timeFrom(*it);
    return out.has_value();
}

// Treats an explicit null like an absent member, so a required member needs one pointer test. The
// pointer leads into the parsed document and is valid only as long as that document lives.
const json *member(const json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Names of the directory's own temporary files (see DataFolders::writePrivateFile).
bool isStaleTemporary(const QString &name) {
    // The leading dot keeps a record's own file, which starts with its id, from ever matching.
    static const QRegularExpression temp(QStringLiteral("^\\.[0-9A-Fa-f-]{36}\\.json\\.[0-9a-z]+\\.tmp\\z"));
    return temp.match(name).hasMatch();
}

}  // namespace

// Works on the path alone and creates nothing: "/data/main.db" gives "/data/knowledge-index".
QString KnowledgeIndexStore::defaultDirectory(const QString &storePath) {
    return QDir(QFileInfo(storePath).absolutePath()).filePath(QStringLiteral("knowledge-index"));
}

// The id goes into the path unchanged, so callers must have checked it with isCanonicalUUID.
QString KnowledgeIndexStore::fileFor(const QString &id) const {
    return QDir(m_directory).filePath(id + QStringLiteral(".json"));
}

namespace {

// "yyyy-MM-ddTHH:mm:ssZ" from the seconds since 1970, without QDateTime's formatter: a record
// of thousands of files writes two times per file.
void appendTime(std::string &out, const QDateTime &time) {
    // Fractions of a second are dropped here, so a time read back can differ from the one saved by
    // less than a second.
    const qint64 seconds = time.toSecsSinceEpoch();
    // Rounds down for times before 1970 too, where plain division would round towards zero. For -1
    // second this gives day -1 and second 86399, which is 23:59:59 of the day before.
    qint64 days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const qint64 secondOfDay = seconds - days * 86400;
    // Howard Hinnant's civil-from-days.
    days += 719468;
    // An era is 400 years or 146097 days, counted from 1 March of year 0, which lies 719468 days
    // before 1970. For 1970-01-01 this gives era 4, dayOfEra 135080, yearOfEra 369 and dayOfYear
    // 306.
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months are counted from March, which puts the leap day at the end of the counted year. Day
    // 306 gives mp 10, so day 1 of month 1. January and February belong to the next calendar year,
    // hence the 1 added below: 369 + 1600 + 1 = 1970.
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[80];  // room for any year the arithmetic can give, so nothing is cut
    // The quotes are part of the output, so the result can go straight into the JSON; timeText
    // cuts them off again.
    std::snprintf(buffer, sizeof buffer, "\"%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ\"", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secondOfDay / 3600),
                  static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60));
    out += buffer;
}

void appendString(std::string &out, const QString &text) { text::appendJsonString(out, text.toStdString()); }

// The key is copied without escaping, so it must be a plain name with no quote or backslash.
void appendKey(std::string &out, const char *key) {
    out += '"';
    out += key;
    out += "\":";
}

void appendStrings(std::string &out, const QStringList &list) {
    out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        appendString(out, list[i]);
    }
    out += ']';
}

}  // namespace

QString KnowledgeIndexStore::timeText(const QDateTime &time) {
    std::string out;
    appendTime(out, time);
    return QString::fromStdString(out.substr(1, out.size() - 2));
}

// The order of the appends is the order of the members in the file, so a new member has to be put
// at its place by name. decode must learn it too, since it passes over members it does not know.
QByteArray KnowledgeIndexStore::encode(const WatchedFolder &folder) {
    // Members in name order, "/" escaped as text::writeCompactJson does, written straight out:
    // a record of thousands of files is saved at every checkpoint.
    std::string out;
    // An estimate that saves reallocations, not a limit: 1000 files reserve 220512 bytes, and a
    // longer record makes the string grow.
    out.reserve(size_t(512 + folder.files.size() * 220));
    out += "{\"addedAt\":";
    appendTime(out, folder.addedAt);
    out += ",\"bookmark\":";
    appendString(out, QString::fromLatin1(folder.bookmark.toBase64()));
    out += ",\"displayPath\":";
    appendString(out, folder.displayPath);
    out += ",\"exclusionPatterns\":";
    appendStrings(out, folder.exclusionPatterns);
    out += ",\"files\":{";
    // std::map order: the keys by their UTF-8 bytes.
    std::map<std::string, const IndexedFileState *> files;
    // The map points at the states inside folder.files and does not copy them, so the folder must
    // stay unchanged until the text is finished.
    for (auto it = folder.files.constBegin(); it != folder.files.constEnd(); ++it) files.emplace(it.key().toStdString(), &it.value());
    bool first = true;
    for (const auto &[key, state] : files) {
        if (!first) out += ',';
        first = false;
        text::appendJsonString(out, key);
        out += ":{\"chunkCount\":";
        out += std::to_string(state->chunkCount);
        out += ",\"contentHash\":";
        appendString(out, state->contentHash);
        out += ",\"indexedAt\":";
        appendTime(out, state->indexedAt);
        out += ",\"modifiedAt\":";
        appendTime(out, state->modifiedAt);
        out += ",\"size\":";
        out += std::to_string(state->size);
        out += '}';
    }
    out += "},";
    appendKey(out, "id");
    appendString(out, folder.id);
    out += ',';
    appendKey(out, "knowledgeBaseId");
    appendString(out, folder.knowledgeBaseId);
    // An unset optional is left out, not written as null. Each one brings its own leading comma,
    // so a missing one leaves no stray comma behind.
    if (folder.lastScanError) {
        out += ',';
        appendKey(out, "lastScanError");
        appendString(out, *folder.lastScanError);
    }
    if (folder.lastScanFinishedAt) {
        out += ',';
        appendKey(out, "lastScanFinishedAt");
        appendTime(out, *folder.lastScanFinishedAt);
    }
    out += ',';
    appendKey(out, "lastScanSkipped");
    appendStrings(out, folder.lastScanSkipped);
    if (folder.lastScanStartedAt) {
        out += ',';
        appendKey(out, "lastScanStartedAt");
        appendTime(out, *folder.lastScanStartedAt);
    }
    out += '}';
    return QByteArray::fromStdString(out);
}

// Stops at the first member that is missing or wrong and names it in the error. The id is only
// read here; load and loadAll compare it with the file name.
std::expected<WatchedFolder, QString> KnowledgeIndexStore::decode(const QByteArray &bytes) {
    const auto parsed = text::parseJson(bytes);
    if (!parsed || !parsed->is_object()) return std::unexpected(QStringLiteral("The file is not a JSON object."));
    const auto bad = [](const char *what) { return std::unexpected(QStringLiteral("“%1” is missing or not valid.").arg(QLatin1String(what))); };
    const json &root = *parsed;
    WatchedFolder f;
    const json *v = member(root, "id");
    if (!v || !v->is_string()) return bad("id");
    f.id = stringOf(*v);
    v = member(root, "bookmark");
    if (!v || !v->is_string()) return bad("bookmark");
    // Without the abort option Qt skips characters that are not base64 and would return altered
    // bytes as if they were the bookmark.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(v->get<std::string>()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return bad("bookmark");
    f.bookmark = *decoded;
    v = member(root, "displayPath");
    if (!v || !v->is_string()) return bad("displayPath");
    f.displayPath = stringOf(*v);
    v = member(root, "knowledgeBaseId");
    if (!v || !v->is_string()) return bad("knowledgeBaseId");
    f.knowledgeBaseId = stringOf(*v);
    v = member(root, "exclusionPatterns");
    auto patterns = v ? stringsFrom(*v) : std::nullopt;
    if (!patterns) return bad("exclusionPatterns");
    f.exclusionPatterns = *patterns;
    v = member(root, "addedAt");
    auto added = v ? timeFrom(*v) : std::nullopt;
    if (!added) return bad("addedAt");
    f.addedAt = *added;
    // Required even when nothing was skipped, as encode writes an empty list then.
    v = member(root, "lastScanSkipped");
    auto skipped = v ? stringsFrom(*v) : std::nullopt;
    if (!skipped) return bad("lastScanSkipped");
    f.lastScanSkipped = *skipped;
    // encode leaves these three out when they are unset, so only a value of the wrong form is an
    // error.
    if (!optionalTime(root, "lastScanStartedAt", f.lastScanStartedAt)) return bad("lastScanStartedAt");
    if (!optionalTime(root, "lastScanFinishedAt", f.lastScanFinishedAt)) return bad("lastScanFinishedAt");
    if (!optionalString(root, "lastScanError", f.lastScanError)) return bad("lastScanError");
    v = member(root, "files");
    if (!v || !v->is_object()) return bad("files");
    for (auto it = v->begin(); it != v->end(); ++it) {
        const json &s = it.value();
        if (!s.is_object()) return bad("files");
        IndexedFileState state;
        const json *size = member(s, "size"), *chunks = member(s, "chunkCount"), *hash = member(s, "contentHash");
        const auto sizeValue = size ? wholeNumber(*size) : std::nullopt;
        const auto chunkValue = chunks ? wholeNumber(*chunks) : std::nullopt;
        const json *indexed = member(s, "indexedAt"), *modified = member(s, "modifiedAt");
        const auto indexedValue = indexed ? timeFrom(*indexed) : std::nullopt;
        const auto modifiedValue = modified ? timeFrom(*modified) : std::nullopt;
        // One bad entry fails the whole record. This test comes before the key check below, so a
        // bad entry under an unusable key fails the record as well.
        if (!sizeValue || !chunkValue || !hash || !hash->is_string() || !indexedValue || !modifiedValue) return bad("files");
        state.size = *sizeValue;
        state.chunkCount = *chunkValue;
        state.contentHash = stringOf(*hash);
        state.indexedAt = *indexedValue;
        state.modifiedAt = *modifiedValue;
        const QString key = QString::fromStdString(it.key());
        // A key that could climb out of the folder, or is no path of the walk, names no file here.
        if (!isCleanRelativePath(key)) continue;
        f.files.insert(key, state);
    }
    return f;
}

std::expected<void, QString> KnowledgeIndexStore::save(const WatchedFolder &folder) const {
    if (!isCanonicalUUID(folder.id)) return std::unexpected(QStringLiteral("The folder's id is not valid."));
    // Paths of the user's files: readable by the user alone.
    return platform::DataFolders::writePrivateFile(fileFor(folder.id), encode(folder));
}

// An invalid id, a missing file, damaged content and a record with a different id inside all give
// nothing. The reason is lost here; loadAll keeps it for files that cannot be read or decoded.
std::optional<WatchedFolder> KnowledgeIndexStore::load(const QString &id) const {
    if (!isCanonicalUUID(id)) return std::nullopt;
    QFile file(fileFor(id));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    auto folder = decode(file.readAll());
    if (!folder || folder->id != id) return std::nullopt;
    return *folder;
}

KnowledgeIndexStore::Loaded KnowledgeIndexStore::loadAll() const {
    Loaded out;
    QDir dir(m_directory);
    // A missing directory means that there are no records yet, not an error.
    if (!dir.exists()) return out;
    // Hidden files are included because the temporaries start with a dot.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                    QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (isStaleTemporary(name)) {
            // What a save interrupted by a crash left; saves run on one thread, so none is under way.
            QFile::remove(entry.filePath());
            continue;
        }
        // Files with another suffix are passed over without being listed as unreadable.
        if (entry.suffix() != QLatin1String("json")) continue;
        // Only the last suffix is cut: "<id>.copy.json" gives "<id>.copy", which differs from the
        // id inside and is skipped below.
        const QString id = entry.completeBaseName();
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            out.unreadable.push_back({name, QStringLiteral("The file could not be read.")});
            continue;
        }
        auto folder = decode(file.readAll());
        if (!folder) {
            out.unreadable.push_back({name, folder.error()});
            continue;
        }
        // A copy under another name would list the same folder twice.
        if (folder->id != id || !isCanonicalUUID(id)) continue;
        out.folders.push_back(std::move(*folder));
    }
    // Records with the same addedAt keep the file name order of the listing, so the result does
    // not change from one start to the next.
    std::stable_sort(out.folders.begin(), out.folders.end(),
                     [](const WatchedFolder &a, const WatchedFolder &b) { return a.addedAt < b.addedAt; });
    return out;
}

// The result of the removal is dropped, so a record that is already gone is no error.
void KnowledgeIndexStore::remove(const QString &id) const {
    if (!isCanonicalUUID(id)) return;
    QFile::remove(fileFor(id));
}

// The context is held as void *, which keeps the OpenSSL types out of the header.
ContentHasher::ContentHasher() : m_context(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(m_context), EVP_sha256(), nullptr);
}

ContentHasher::~ContentHasher() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(m_context)); }

// Where the pieces are cut does not matter: "ab" then "c" gives the same digest as "abc". The size
// must not be negative, as it is cast to size_t.
void ContentHasher::add(const char *data, qsizetype size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(m_context), data, size_t(size));
}

// Finishes the digest, so call it once and add nothing afterwards.
QString ContentHasher::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(m_context), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

std::expected<QString, QString> KnowledgeIndexStore::contentHash(const QString &path) {
    struct stat info {};
    const platform::FileDescriptor fd = platform::openRegularFileForReading(path, platform::LastLink::follow, info);
    if (!fd.isOpen()) return std::unexpected(QStringLiteral("Could not open the file."));
    ContentHasher hasher;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // read may return fewer bytes than asked for, so only the first n bytes of the buffer are
        // hashed.
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the call before any byte was read; the read is simply tried
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(QStringLiteral("Could not read the file."));
        }
        // End of file. An empty file gets here at once and yields the digest of no bytes, not an
        // error.
        if (n == 0) break;
        hasher.add(buffer.data(), n);
    }
    return hasher.hex();
}

}  // namespace pellix::knowledge
