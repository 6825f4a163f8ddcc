#pragma once

#include <QString>

#include <exception>
#include <string>

namespace pellix::backup {

// The one error of backup, restore and the reading of backup files. Raised as an exception
// inside the format layers (sources, sinks, scanner, envelopes); the operations offered to the
// screens turn it into a result.
class BackupError : public std::exception {
public:
    enum class Kind {
        unsupportedVersion,
        unsupportedEnvelope,
        malformed,
        writeFailed,
        notABackup,
        passphraseRequired,
        wrongPassphraseOrCorrupted,
        truncated,
        tooLarge,
        cancelled,
        keysNeedEncryption,
        keyDerivationUnavailable,
    };

    static BackupError unsupportedVersion(int version) { return BackupError(Kind::unsupportedVersion, version, {}); }
    static BackupError unsupportedEnvelope(QString detail) { return BackupError(Kind::unsupportedEnvelope, 0, std::move(detail)); }
    static BackupError malformed(QString detail) { return BackupError(Kind::malformed, 0, std::move(detail)); }
    static BackupError writeFailed(QString detail) { return BackupError(Kind::writeFailed, 0, std::move(detail)); }
    static BackupError notABackup() { return BackupError(Kind::notABackup, 0, {}); }
    static BackupError passphraseRequired() { return BackupError(Kind::passphraseRequired, 0, {}); }
    static BackupError wrongPassphraseOrCorrupted() { return BackupError(Kind::wrongPassphraseOrCorrupted, 0, {}); }
    static BackupError truncated() { return BackupError(Kind::truncated, 0, {}); }
    static BackupError tooLarge() { return BackupError(Kind::tooLarge, 0, {}); }
    static BackupError cancelled() { return BackupError(Kind::cancelled, 0, {}); }
    static BackupError keysNeedEncryption() { return BackupError(Kind::keysNeedEncryption, 0, {}); }
    static BackupError keyDerivationUnavailable() { return BackupError(Kind::keyDerivationUnavailable, 0, {}); }

    Kind kind() const { return m_kind; }
    // The version of unsupportedVersion; 0 for the other cases.
    int version() const { return m_version; }
    // The detail phrase of unsupportedEnvelope, malformed and writeFailed; empty otherwise.
    const QString &detail() const { return m_detail; }

    // The user-facing sentence.
    QString message() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const BackupError &a, const BackupError &b) {
        return a.m_kind == b.m_kind && a.m_version == b.m_version && a.m_detail == b.m_detail;
    }

private:
    BackupError(Kind kind, int version, QString detail);

    Kind m_kind;
    int m_version;
    QString m_detail;
    std::string m_what;
};

}  // namespace pellix::backup
