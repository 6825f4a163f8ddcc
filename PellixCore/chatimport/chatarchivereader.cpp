// The reader of an export file: a bare conversations file, or a ZIP archive checked from its
// directory before anything is unpacked and bounded again while unpacking.
#include "chatimport/chatarchivereader.h"

#include "backup/backuperrors.h"
#include "backup/toplevelscanner.h"
#include "chatimport/chatimportcopy.h"
#include "platform/regularfile.h"
#include "text/textutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace pellix::chatimport {

using backup::BackupError;

namespace {

constexpr qint64 unpackPiece = 65536;
const QString workingPrefix = QStringLiteral("chatimport-");

ImportError unsafe(const QString &reason) { return ImportError::unsafeArchive(reason); }

// Little-endian reads from a buffer; zero past its end.
quint64 le(const QByteArray &b, qsizetype at, int bytes) {
    quint64 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | (at + i < b.size() ? quint8(b[at + i]) : 0);
    return v;
}

QByteArray readAt(int fd, quint64 offset, qint64 count) {
    QByteArray out(qsizetype(count), Qt::Uninitialized);
    qint64 got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out.data() + got, size_t(count - got), off_t(offset + quint64(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    out.truncate(qsizetype(got));
    return out;
}

// Before libzip reads the directory: an end record that claims more entries than the limit is
// refused at once (libzip would make room for every claimed entry first), and a raw entry name
// holding a NUL byte (which libzip's C strings would cut short) is refused as a path.
void precheckDirectory(const QString &path, qint64 maxEntries) {
    const int fd = backup::openReadOnly(path);
    if (fd < 0) return;  // libzip's open reports it
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const quint64 size = quint64(st.st_size);
    const quint64 tailSize = std::min<quint64>(size, 65535 + 22 + 20);
    const QByteArray tail = readAt(fd, size - tailSize, qint64(tailSize));
    const qsizetype eocd = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (eocd < 0 || tail.size() - eocd < 22) return;
    quint64 entries = le(tail, eocd + 10, 2);
    quint64 cdSize = le(tail, eocd + 12, 4);
    quint64 cdOffset = le(tail, eocd + 16, 4);
    if ((entries == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) && eocd >= 20 &&
        tail.mid(eocd - 20, 4) == QByteArray("PK\x06\x07", 4)) {
        const quint64 z64 = le(tail, eocd - 20 + 8, 8);
        if (z64 + 56 <= size) {
            const QByteArray rec = readAt(fd, z64, 56);
            if (rec.size() == 56 && rec.left(4) == QByteArray("PK\x06\x06", 4)) {
                entries = le(rec, 32, 8);
                cdSize = le(rec, 40, 8);
                cdOffset = le(rec, 48, 8);
            }
        }
    }
    if (entries > quint64(maxEntries)) throw unsafe(ChatImportCopy::tooManyFiles(maxEntries));
    if (cdOffset > size || cdSize > size - cdOffset) return;
    const QByteArray cd = readAt(fd, cdOffset, qint64(cdSize));
    qsizetype at = 0;
    for (quint64 i = 0; i < entries && at + 46 <= cd.size(); ++i) {
        if (cd.mid(at, 4) != QByteArray("PK\x01\x02", 4)) return;
        const qsizetype nameLength = qsizetype(le(cd, at + 28, 2));
        const qsizetype extra = qsizetype(le(cd, at + 30, 2));
        const qsizetype comment = qsizetype(le(cd, at + 32, 2));
        if (at + 46 + nameLength > cd.size()) return;
        if (QByteArrayView(cd).sliced(at + 46, nameLength).contains('\0'))
            throw unsafe(ChatImportCopy::leavesItsFolder());
        at += 46 + nameLength + extra + comment;
    }
}

struct Archive {
    zip_t *zip = nullptr;
    ~Archive() {
        if (zip) zip_discard(zip);
    }
};

enum class EntryKind { file, folder, link };

struct Entry {
    zip_uint64_t index;
    QString path;
    EntryKind kind;
    quint64 size;
    quint64 compressedSize;
};

EntryKind kindOf(zip_t *zip, zip_uint64_t index, const QString &name) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
        const mode_t mode = mode_t(attributes >> 16);
        if (S_ISLNK(mode)) return EntryKind::link;
        if (S_ISDIR(mode)) return EntryKind::folder;
    }
    return name.endsWith(QLatin1Char('/')) ? EntryKind::folder : EntryKind::file;
}

// The working folder of one read; removed with everything in it when it goes.
struct WorkingFolder {
    QString path;
    ~WorkingFolder() {
        if (!path.isEmpty()) QDir(path).removeRecursively();
    }
};

// Unpacks one entry into dest in 64 KiB pieces; the running count and the whole read's budget
// are enforced on the bytes as they come, whatever the directory declared. The file is made new
// (never through a link) in the private working folder and read once: it needs no sync.
void unpack(zip_t *zip, const Entry &entry, const QString &dest, const ImportLimits &limits, quint64 &unpackedSoFar,
            quint64 budget) {
    const QByteArray native = QFile::encodeName(dest);
    ::unlink(native.constData());
    platform::FileDescriptor sink(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!sink.isOpen()) throw std::system_error(errno ? errno : EIO, std::generic_category(), "the unpacked file could not be created");
    struct Unpacking {
        zip_file_t *file;
        const QByteArray &native;
        bool done = false;
        ~Unpacking() {
            if (file) zip_fclose(file);
            if (!done) ::unlink(native.constData());
        }
    } unpacking{zip_fopen_index(zip, entry.index, 0), native};
    if (!unpacking.file) throw unsafe(ChatImportCopy::couldNotUnpack());
    QByteArray piece(unpackPiece, Qt::Uninitialized);
    qint64 count = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(unpacking.file, piece.data(), zip_uint64_t(piece.size()));
        if (n < 0) throw unsafe(ChatImportCopy::couldNotUnpack());  // damaged data or a wrong CRC-32
        if (n == 0) break;
        count += n;
        unpackedSoFar += quint64(n);
        if (count > limits.maxEntryBytes) throw ImportError::tooLarge();
        if (unpackedSoFar > budget) throw unsafe(ChatImportCopy::inflates());
        if (!platform::writeAllBytes(sink.get(), piece.constData(), n)) throw unsafe(ChatImportCopy::couldNotUnpack());
    }
    const int closed = zip_fclose(unpacking.file);
    unpacking.file = nullptr;
    if (closed != 0) throw unsafe(ChatImportCopy::couldNotUnpack());
    unpacking.done = true;
}

void readArchive(const QString &path, const ImportLimits &limits, const ChatArchiveReader::Handler &handler,
                 const QString &workingParent) {
    precheckDirectory(path, limits.maxEntries);
    Archive archive;
    int error = 0;
    archive.zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive.zip) throw unsafe(ChatImportCopy::notAReadableZip());
    const zip_int64_t total = zip_get_num_entries(archive.zip, 0);
    if (total < 0) throw unsafe(ChatImportCopy::notAReadableZip());

    std::vector<Entry> candidates;
    bool linkedConversations = false;
    for (zip_int64_t i = 0; i < total; ++i) {
        if (i >= limits.maxEntries) throw unsafe(ChatImportCopy::tooManyFiles(limits.maxEntries));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw unsafe(ChatImportCopy::notAReadableZip());
        const QString name = QString::fromUtf8(st.name);
        if (ChatArchiveReader::isRefusedPath(name)) throw unsafe(ChatImportCopy::leavesItsFolder());
        const EntryKind kind = kindOf(archive.zip, zip_uint64_t(i), name);
        if (!ChatArchiveReader::isConversationsFile(name)) continue;
        if (kind == EntryKind::link) linkedConversations = true;
        if (kind == EntryKind::file)
            candidates.push_back({zip_uint64_t(i), name, kind, (st.valid & ZIP_STAT_SIZE) ? quint64(st.size) : 0,
                                  (st.valid & ZIP_STAT_COMP_SIZE) ? quint64(st.comp_size) : 0});
    }
    if (linkedConversations) throw unsafe(ChatImportCopy::conversationsLink());
    if (candidates.empty()) throw ImportError::noConversations();

    WorkingFolder working;
    working.path = QDir(workingParent).filePath(workingPrefix + text::makeUUIDString());
    if (!QDir().mkpath(workingParent) || ::mkdir(QFile::encodeName(working.path).constData(), 0700) != 0) {
        const int e = errno;
        working.path.clear();
        throw std::system_error(e ? e : EIO, std::generic_category(), "the working folder could not be created");
    }

    std::stable_sort(candidates.begin(), candidates.end(), [](const Entry &a, const Entry &b) {
        return a.path.normalized(QString::NormalizationForm_C).toUtf8() <
               b.path.normalized(QString::NormalizationForm_C).toUtf8();
    });
    // The archive as a whole keeps the ratio too: entries that share one compressed stream each
    // pass the per-entry checks, but together they may not unpack more than this.
    const quint64 archiveBytes = quint64(std::max<qint64>(0, QFileInfo(path).size()));
    const quint64 ratio = quint64(std::max<qint64>(0, limits.maxExpansionRatio));
    const quint64 budget = std::max<quint64>(archiveBytes > ~quint64(0) / std::max<quint64>(ratio, 1) ? ~quint64(0) : archiveBytes * ratio,
                                             quint64(std::max<qint64>(0, limits.ratioFloorBytes)));
    quint64 unpacked = 0;
    const QString dest = QDir(working.path).filePath(QStringLiteral("entry.json"));
    for (const Entry &entry : candidates) {
        if (entry.size > quint64(std::max<qint64>(0, limits.maxEntryBytes))) throw ImportError::tooLarge();
        if (entry.size > quint64(std::max<qint64>(0, limits.ratioFloorBytes)) && entry.compressedSize != 0 &&
            entry.size / entry.compressedSize > ratio)
            throw unsafe(ChatImportCopy::inflates());
        unpack(archive.zip, entry, dest, limits, unpacked, budget);
        ChatArchiveReader::readConversations(std::make_shared<backup::FileByteSource>(dest),
                                             limits.maxConversationBytes, handler);
        QFile::remove(dest);
    }
}

}  // namespace

bool ChatArchiveReader::isRefusedPath(const QString &path) {
    if (path.isEmpty()) return true;
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'))) return true;
    if (path.contains(QChar(0))) return true;
    if (path.size() >= 2 && path[1] == u':') return true;
    QString slashed = path;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList pieces = slashed.split(QLatin1Char('/'));
    return std::any_of(pieces.cbegin(), pieces.cend(), [](const QString &p) { return p == QLatin1String(".."); });
}

bool ChatArchiveReader::isConversationsFile(const QString &path) {
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = (pieces.isEmpty() ? path : pieces.last()).toLower();
    if (name == QLatin1String("conversations.json")) return true;
    static const QString head = QStringLiteral("conversations-"), tail = QStringLiteral(".json");
    if (!name.startsWith(head) || !name.endsWith(tail) || name.size() <= head.size() + tail.size()) return false;
    const QString middle = name.mid(head.size(), name.size() - head.size() - tail.size());
    for (qsizetype i = 0; i < middle.size(); ++i) {
        const char32_t cp = middle[i].isHighSurrogate() && i + 1 < middle.size()
                                ? QChar::surrogateToUcs4(middle[i], middle[i + 1])
                                : middle[i].unicode();
        if (cp > 0xFFFF) ++i;
        if (!QChar::isNumber(cp)) return false;
    }
    return true;
}

void ChatArchiveReader::readConversations(const std::shared_ptr<backup::ByteSource> &source, qint64 maxConversationBytes,
                                          const Handler &handler) {
    backup::TopLevelJSONScanner scanner(source, maxConversationBytes, true);
    bool arraySeen = false;
    try {
        for (;;) {
            auto event = scanner.next();
            if (!event) break;
            using Kind = backup::TopLevelJSONScanner::Event::Kind;
            if (event->kind == Kind::arrayStart) {
                arraySeen = true;
            } else if (event->kind == Kind::element) {
                std::optional<text::Json> record =
                    text::readJson(std::string_view(event->raw.constData(), size_t(event->raw.size())), nullptr,
                                   text::JsonReadLimits{256, size_t(std::max<qint64>(0, maxConversationBytes))});
                event->raw.clear();
                Parsed parsed;
                if (record && record->is_object()) parsed.conversation = parseRecord(*record);
                record.reset();
                handler(std::move(parsed));
            }
        }
    } catch (const BackupError &error) {
        if (error.kind() == BackupError::Kind::notABackup) throw ImportError::notAChatExport();
        // A record over the limit, a cut file, broken structure or a failed read: one
        // unreadable record, and the rest of this file is left.
        handler(Parsed{});
        return;
    }
    if (!arraySeen) throw ImportError::notAChatExport();
}

void ChatArchiveReader::forEachConversation(const QString &path, const ImportLimits &limits, const Handler &handler,
                                            const QString &workingParent) {
    QByteArray head;
    {
        backup::FileByteSource first(path);
        try {
            while (head.size() < 4) {
                const QByteArray more = first.read(4 - head.size());
                if (more.isEmpty()) break;
                head += more;
            }
        } catch (const BackupError &) {
            throw BackupError::malformed(QStringLiteral("the file could not be read"));
        }
    }
    if (head.isEmpty()) throw ImportError::notAChatExport();
    if (head == QByteArray("PK\x03\x04", 4)) {
        readArchive(path, limits, handler, workingParent);
        return;
    }
    readConversations(std::make_shared<backup::FileByteSource>(path), limits.maxConversationBytes, handler);
}

void ChatArchiveReader::removeLeftoverFolders(const QString &parent) {
    const QDir dir(parent);
    for (const QString &name : dir.entryList({workingPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        QDir(dir.filePath(name)).removeRecursively();
}

}  // namespace pellix::chatimport
