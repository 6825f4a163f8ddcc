/*
 * Builds the translated sentences that users read about backups, with a detail filled in where one
 * is needed.
 */
#include "backup/backupcopy.h"

#include <QCoreApplication>

namespace pellix::backup::BackupCopy {

namespace {
// The English text is also the key of the translation: changing it, even by a full stop, makes the
// lookup miss, and the English is shown until the translations are updated.
QString tr(const char *text) { return QCoreApplication::translate("BackupCopy", text); }
}  // namespace

// The version is written as plain digits, never grouped by the locale.
QString unsupportedVersion(int version) {
    return tr("This backup was made by a newer version of Pellix (format %1). Update Pellix and try again. Nothing was changed.")
        .arg(QString::number(version));
}
QString unsupportedEnvelope(const QString &detail) {
    // detail goes in by a single arg() call, so a percent sign inside it is not taken for a place
    // marker.
    return tr("This backup uses an encryption method this version of Pellix does not know (%1). Nothing was changed.").arg(detail);
}
QString malformed(const QString &detail) {
    return tr("The backup file could not be read (%1). Nothing was changed.").arg(detail);
}
// Makes no promise that nothing was changed, unlike the texts about reading.
QString writeFailed(const QString &detail) { return tr("The backup could not be written (%1).").arg(detail); }
QString notABackup() { return tr("This file is not a Pellix backup."); }
QString passphraseRequired() { return tr("This backup is encrypted. Enter its passphrase."); }
// One text for both causes, since a failed authentication tag does not tell a wrong key from
// changed bytes.
QString wrongPassphraseOrCorrupted() {
    return tr("The passphrase is wrong, or the file has been changed or damaged. Nothing was restored.");
}
QString truncated() {
    return tr("The backup file ends too early; it was probably not copied completely. Nothing was restored.");
}
QString tooLarge() { return tr("This backup is too large to open safely on this device. Nothing was changed."); }
QString cancelled() { return tr("Cancelled. Nothing was changed."); }
QString keysNeedEncryption() { return tr("API keys can only be included in a backup protected by a passphrase."); }
QString keyDerivationUnavailable() {
    return tr("There is not enough free memory to unlock this backup. Close other apps and try again.");
}

QString levelTooShort() { return tr("Too short"); }
QString levelWeak() { return tr("Weak"); }
QString levelFair() { return tr("Fair"); }
QString levelStrong() { return tr("Strong"); }
QString reasonTooShort() { return tr("Use at least 8 characters."); }
// This reason and those after it are fragments without a capital or a full stop, unlike
// reasonTooShort(), which is a whole sentence; a new reason has to keep to one of the two forms.
QString reasonRepeatsCharacters() { return tr("it repeats the same characters"); }
QString reasonRepeatsBlock() { return tr("it repeats a block of characters"); }
QString reasonKeyboardRun() { return tr("it contains a keyboard run such as qwerty or 1234"); }
QString reasonSequence() { return tr("it contains a sequence such as abcd or 4321"); }
QString reasonCommonPassword() { return tr("it is based on a very common password"); }
QString reasonFewKinds() { return tr("it is short or uses few kinds of character"); }

}  // namespace pellix::backup::BackupCopy
