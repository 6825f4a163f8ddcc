#pragma once

#include <QString>

namespace pellix::backup {

// The user-facing texts of the backup format (British English).
namespace BackupCopy {

QString unsupportedVersion(int version);
QString unsupportedEnvelope(const QString &detail);
QString malformed(const QString &detail);
QString writeFailed(const QString &detail);
QString notABackup();
QString passphraseRequired();
QString wrongPassphraseOrCorrupted();
QString truncated();
QString tooLarge();
QString cancelled();
QString keysNeedEncryption();
QString keyDerivationUnavailable();

// Passphrase meter: level names and reasons.
QString levelTooShort();
QString levelWeak();
QString levelFair();
QString levelStrong();
QString reasonTooShort();
QString reasonRepeatsCharacters();
QString reasonRepeatsBlock();
QString reasonKeyboardRun();
QString reasonSequence();
QString reasonCommonPassword();
QString reasonFewKinds();

}  // namespace BackupCopy

}  // namespace pellix::backup
