/*
 * Opens a backup file, finds out which form it has and hands out byte sources over its plaintext.
 * open() sniffs the first bytes: a plain document is read from the file as it is, versions 1 and 2
 * are decrypted whole into memory, and version 3 is decrypted as it is read. For a sealed file the
 * passphrase is tried before open() returns. The sources over the file share one descriptor but
 * keep their own positions, so makeSource() can be called again and again.
 */
#include "backup/backuparchive.h"

#include "backup/backuperrors.h"
#include "backup/chunkedstreams.h"
#include "backup/toplevelscanner.h"
#include "text/json.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace pellix::backup {

namespace {

std::optional<text::Json> parseHeader(QByteArrayView bytes) {
    // The size limit is the text's own length; sniffPrefix() has already kept the line under
    // maxHeaderLine.
    text::JsonReadLimits limits;
    limits.maxBytes = std::size_t(bytes.size());
    return text::readJson(std::string_view(bytes.data(), std::size_t(bytes.size())), nullptr, limits);
}

// A header member as a number (truncated to an integer); 0 when absent or not a number.
qint64 headerNumber(const text::Json &header, const char *key) {
    const auto it = header.find(key);
    if (it == header.end() || !it->is_number()) return 0;
    if (it->is_number_integer()) return it->get<qint64>();
    const double value = it->get<double>();
    // A qint64 ends near 9.22e18 and converting a larger double is undefined, so such values count
    // as 0, as do NaN and the infinities. A value of 3.9 becomes 3.
    if (!std::isfinite(value) || std::fabs(value) > 9e18) return 0;
    return qint64(value);
}

// "?" for an absent member; the value's own text otherwise.
QString headerText(const text::Json &header, const char *key) {
    const auto it = header.find(key);
    if (it == header.end()) return QStringLiteral("?");
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(text::writeCompactJson(*it, {.escapeSlashes = false}));
}

BackupError outOfRange() { return BackupError::unsupportedEnvelope(QStringLiteral("encryption settings out of range")); }

}  // namespace

// The descriptor open() opened; each pass reads it at its own position.
struct BackupArchive::OpenFile {
    // Closed when the last archive or source that shares this object is gone.
    int fd = -1;
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// pread() leaves the descriptor's own offset alone, so sources over the same file do not disturb
// each other.
class PositionalSource final : public ByteSource {
public:
    PositionalSource(std::shared_ptr<const BackupArchive::OpenFile> file, qint64 position)
        : m_file(std::move(file)), m_position(position) {}
    // Returns at most maxBytes and may return fewer; an empty result means the end of the file, or
    // a request for nothing.
    QByteArray read(qint64 maxBytes) override {
        if (maxBytes <= 0) return {};
        QByteArray out(qsizetype(maxBytes), Qt::Uninitialized);
        ssize_t n = 0;
        // A signal can interrupt the call before anything is read; it is then tried again.
        do {
            n = ::pread(m_file->fd, out.data(), size_t(maxBytes), off_t(m_position));
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw BackupError::malformed(QStringLiteral("the file could not be read"));
        out.resize(qsizetype(n));
        m_position += n;
        return out;
    }

private:
    std::shared_ptr<const BackupArchive::OpenFile> m_file;
    qint64 m_position;
};

std::shared_ptr<ByteSource> chunkedSource(std::shared_ptr<const BackupArchive::OpenFile> file, const SymmetricKey &key,
                                          const QByteArray &header, qint64 chunk, quint64 offset) {
    auto raw = std::make_shared<PositionalSource>(std::move(file), qint64(offset));
    // A stored frame is longer than its chunk by the tag. The header goes in as authenticated
    // data, so it has to be the exact bytes read from the file.
    return std::make_shared<ChunkedDecryptingSource>(raw, key, BackupCrypto::streamAAD(header), chunk + BackupCrypto::tagBytes);
}

}  // namespace

BackupArchive::Sniff BackupArchive::sniffPrefix(const QByteArray &prefix) {
    if (prefix.isEmpty()) throw BackupError::notABackup();
    Sniff result;
    // A version 3 file starts with a one-line JSON header, and its frames follow the newline. With
    // the newline at index 200, the header is bytes 0 to 199 and v3Offset is 201.
    const qsizetype newline = prefix.indexOf('\n');
    if (newline >= 0 && newline < maxHeaderLine) {
        const QByteArray line = prefix.first(newline);
        const auto header = parseHeader(line);
        if (header && header->is_object()) {
            const auto encrypted = header->find("encrypted");
            const auto version = header->find("version");
            if (encrypted != header->end() && encrypted->is_boolean() && encrypted->get<bool>() &&
                version != header->end() && version->is_number() && version->get<double>() == 3) {
                result.encrypted = true;
                result.version = 3;
                result.v3Header = line;
                result.v3Offset = newline + 1;
                return result;
            }
        }
    }
    // Anything else is scanned as one JSON document: versions 1 and 2, and plain backups. What was
    // learnt before the prefix breaks off is kept.
    TopLevelJSONScanner scanner(std::make_shared<DataByteSource>(prefix), BackupFormat::maxRecordBytes, false, {},
                                [](const QString &key) {
                                    return key == QLatin1String("encrypted") || key == QLatin1String("version") ||
                                           key == QLatin1String("schemaVersion");
                                });
    try {
        for (;;) {
            const auto event = scanner.next();
            // An array ends the sniff; members after it are not seen.
            if (!event || event->kind != TopLevelJSONScanner::Event::Kind::member) break;
            if (event->key == QLatin1String("encrypted")) {
                result.encrypted = event->raw == "true";
            } else if (event->key == QLatin1String("version")) {
                bool ok = false;
                const int version = event->raw.toInt(&ok, 10);
                // Text that is no int, such as 2.0 or a quoted number, gives 0, which open()
                // refuses for an encrypted file.
                result.version = ok ? version : 0;
            }
        }
    } catch (const BackupError &error) {
        // The prefix usually ends inside the document: only a text that is no object counts.
        if (error.kind() == BackupError::Kind::notABackup) throw;
    }
    return result;
}

namespace {
QByteArray readPrefix(ByteSource &source) {
    QByteArray prefix;
    while (prefix.size() < BackupArchive::sniffBytes) {
        // A read may return less than asked, so it goes on until sniffBytes are there or the file
        // ends.
        const QByteArray more = source.read(BackupArchive::sniffBytes - prefix.size());
        if (more.isEmpty()) break;
        prefix.append(more);
    }
    return prefix;
}
}  // namespace

BackupArchive::Sniff BackupArchive::sniff(const QString &path) {
    FileByteSource source(path);
    return sniffPrefix(readPrefix(source));
}

BackupArchive BackupArchive::open(const QString &path, const std::optional<QString> &passphrase,
                                  const KeyDerivationEnvironment &environment) {
    const int fd = openReadOnly(path);
    if (fd < 0) throw BackupError::malformed(QStringLiteral("the file could not be opened"));
    auto file = std::make_shared<const OpenFile>(fd);
    PositionalSource head(file, 0);
    const Sniff sniffed = sniffPrefix(readPrefix(head));
    // A plain file needs no passphrase; one given is ignored.
    if (!sniffed.encrypted) return BackupArchive(path, false, 0, FilePayload{}, file);
    if (!passphrase || passphrase->isEmpty()) throw BackupError::passphraseRequired();
    if (sniffed.version == 3) return openChunked(path, sniffed, *passphrase, environment, file);
    if (sniffed.version != 1 && sniffed.version != 2) throw BackupError::unsupportedVersion(sniffed.version);

    struct stat info {};
    // Without a size the reserve hint is 0 and the limit is left to readEnvelopeFields(), which
    // gets the same maximum.
    const bool sized = ::fstat(fd, &info) == 0;
    if (sized && info.st_size > BackupFormat::maxWholeFileEnvelopeBytes) throw BackupError::tooLarge();
    auto source = std::make_shared<PositionalSource>(file, 0);
    BackupCrypto::EnvelopeFields fields =
        BackupCrypto::readEnvelopeFields(source, BackupFormat::maxWholeFileEnvelopeBytes, sized ? info.st_size : 0);
    source.reset();
    // The sniff saw just the prefix; this is the verdict of the whole document, where a later
    // member of the same name wins.
    if (!fields.encrypted) throw BackupError::notABackup();
    QByteArray document = sniffed.version == 1 ? BackupCrypto::openLegacy(std::move(fields), *passphrase)
                                               : BackupCrypto::openWholeFile(std::move(fields), *passphrase, environment);
    return BackupArchive(path, true, sniffed.version, MemoryPayload{std::move(document)}, file);
}

BackupArchive BackupArchive::openChunked(const QString &path, const Sniff &sniffed, const QString &passphrase,
                                         const KeyDerivationEnvironment &environment,
                                         std::shared_ptr<const OpenFile> file) {
    // The sniff can also report version 3 from its scan, without a header line, when the document
    // has the member but not the one-line form.
    if (!sniffed.v3Header) throw BackupError::notABackup();
    const auto header = parseHeader(*sniffed.v3Header);
    if (!header || !header->is_object()) throw BackupError::notABackup();
    const auto kdf = header->find("kdf");
    const auto cipher = header->find("cipher");
    const bool kdfOk = kdf != header->end() && kdf->is_string() && kdf->get<std::string>() == "argon2id";
    const bool cipherOk = cipher != header->end() && cipher->is_string() && cipher->get<std::string>() == "aes-256-gcm";
    if (!kdfOk || !cipherOk)
        throw BackupError::unsupportedEnvelope(headerText(*header, "kdf") + QStringLiteral(" / ") + headerText(*header, "cipher"));
    const qint64 m = headerNumber(*header, "m");
    const qint64 t = headerNumber(*header, "t");
    const qint64 p = headerNumber(*header, "p");
    const qint64 chunk = headerNumber(*header, "chunk");
    // Checked as qint64, before the casts to int below and before the costly derivation. A missing
    // chunk was read as 0 and fails here.
    if (!Argon2Cost::isInRange(m, t, p) || chunk < 1 || chunk > BackupFormat::maxChunkSize) throw outOfRange();
    const auto saltMember = header->find("salt");
    if (saltMember == header->end() || !saltMember->is_string()) throw outOfRange();
    const auto salt = BackupCrypto::decodeBase64(QByteArray::fromStdString(saltMember->get<std::string>()));
    if (!salt || salt->size() != BackupCrypto::saltBytes) throw outOfRange();
    SymmetricKey key = BackupCrypto::deriveKey(passphrase, *salt, Argon2Cost{int(m), int(t), int(p)}, 32, environment);
    BackupArchive archive(path, true, 3, ChunkedPayload{std::move(key), *sniffed.v3Header, chunk, quint64(sniffed.v3Offset)},
                          std::move(file));
    // Opening the first frame reports a wrong passphrase, damage or a cut-off file here.
    archive.makeSource()->read(1);
    return archive;
}

// Each call starts at the document's first byte. For version 3 that means reading and decrypting
// again, so damage further into the file shows during a pass, not in open().
std::shared_ptr<ByteSource> BackupArchive::makeSource() const {
    if (const auto *memory = std::get_if<MemoryPayload>(&m_payload)) return std::make_shared<DataByteSource>(memory->document);
    if (const auto *chunked = std::get_if<ChunkedPayload>(&m_payload))
        return chunkedSource(m_file, chunked->key, chunked->header, chunked->chunk, chunked->offset);
    return std::make_shared<PositionalSource>(m_file, 0);
}

}  // namespace pellix::backup
