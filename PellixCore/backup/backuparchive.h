#pragma once

#include "backup/backupcrypto.h"
#include "backup/bytestreams.h"
#include "backup/restorerecords.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace pellix::backup {

// An opened backup file: plain, or sealed under a passphrase. Opening settles the form, checks
// the passphrase and records where the plaintext document comes from; every pass over the
// document reads it afresh through makeSource().
class BackupArchive {
public:
    // What the first bytes of a file say.
    struct Sniff {
        bool encrypted = false;
        int version = 0;
        std::optional<QByteArray> v3Header;  // the header line without its newline
        qint64 v3Offset = 0;                 // the first frame's offset
    };

    // Synchronous; throws BackupError. The environment is for tests and fuzzing.
    static BackupArchive open(const QString &path, const std::optional<QString> &passphrase,
                              const KeyDerivationEnvironment &environment = {});
    static Sniff sniff(const QString &path);
    // The sniff of a file's first (at most 8192) bytes.
    static Sniff sniffPrefix(const QByteArray &prefix);
    static bool isEncrypted(const QString &path) { return sniff(path).encrypted; }

    static constexpr qint64 sniffBytes = 8192;
    struct OpenFile;  // the descriptor every pass reads
    static constexpr qint64 maxHeaderLine = 4096;

    const QString &path() const { return m_path; }
    bool isEncrypted() const { return m_encrypted; }
    int envelopeVersion() const { return m_envelopeVersion; }

    // A new source over the plaintext document, from its first byte. The file is the one
    // opened by open(): every pass reads that same file, even when the path now names another.
    std::shared_ptr<ByteSource> makeSource() const;

    // The document's index, built by the first pass that succeeds and kept; a stop request is
    // seen between the scanner's events (cancelled). Throws BackupError.
    const RestoreIndex &index(std::stop_token stop = {});
    bool hasIndex() const { return m_cachedIndex.has_value(); }
    BackupInfo info(const RestoreIndex &index) const;
    // What the file holds, from the index; changes nothing.
    BackupInfo inspect(std::stop_token stop = {}) { return info(index(stop)); }

private:
    struct MemoryPayload {
        QByteArray document;
    };
    struct ChunkedPayload {
        SymmetricKey key;
        QByteArray header;
        qint64 chunk = 0;
        quint64 offset = 0;
    };
    struct FilePayload {};
    using Payload = std::variant<MemoryPayload, ChunkedPayload, FilePayload>;

    BackupArchive(QString path, bool encrypted, int version, Payload payload, std::shared_ptr<const OpenFile> file)
        : m_path(std::move(path)), m_encrypted(encrypted), m_envelopeVersion(version), m_payload(std::move(payload)),
          m_file(std::move(file)) {}

    static BackupArchive openChunked(const QString &path, const Sniff &sniff, const QString &passphrase,
                                     const KeyDerivationEnvironment &environment, std::shared_ptr<const OpenFile> file);

    QString m_path;
    bool m_encrypted;
    int m_envelopeVersion;
    Payload m_payload;
    std::shared_ptr<const OpenFile> m_file;
    std::optional<RestoreIndex> m_cachedIndex;
};

}  // namespace pellix::backup
