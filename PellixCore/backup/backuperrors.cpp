/*
 * Turns an error case with its version or detail into the sentence shown to the user, and keeps
 * that sentence ready for what().
 */
#include "backup/backuperrors.h"

#include "backup/backupcopy.h"

namespace pellix::backup {

BackupError::BackupError(Kind kind, int version, QString detail)
    : m_kind(kind), m_version(version), m_detail(std::move(detail)) {
    // Comes last because message() reads the members set above; what() is noexcept and only
    // returns a pointer into this stored text.
    m_what = message().toStdString();
}

QString BackupError::message() const {
    switch (m_kind) {
    case Kind::unsupportedVersion: return BackupCopy::unsupportedVersion(m_version);
    case Kind::unsupportedEnvelope: return BackupCopy::unsupportedEnvelope(m_detail);
    case Kind::malformed: return BackupCopy::malformed(m_detail);
    case Kind::writeFailed: return BackupCopy::writeFailed(m_detail);
    case Kind::notABackup: return BackupCopy::notABackup();
    case Kind::passphraseRequired: return BackupCopy::passphraseRequired();
    case Kind::wrongPassphraseOrCorrupted: return BackupCopy::wrongPassphraseOrCorrupted();
    case Kind::truncated: return BackupCopy::truncated();
    case Kind::tooLarge: return BackupCopy::tooLarge();
    case Kind::cancelled: return BackupCopy::cancelled();
    case Kind::keysNeedEncryption: return BackupCopy::keysNeedEncryption();
    case Kind::keyDerivationUnavailable: return BackupCopy::keyDerivationUnavailable();
    }
    // Reached only by a value outside the enumerators; without a default, compilers can warn about
    // an unhandled kind.
    return {};
}

}  // namespace pellix::backup
