#pragma once

#include "backup/passphrasestrength.h"

#include <QString>

namespace pellix::dataportability {

// The screens' texts that depend on values; the fixed labels stand in the QML.
namespace DataPortabilityCopy {

inline const QString backupFolderPrefix = QStringLiteral("pellix-backup-");
inline const QString obsidianFolderPrefix = QStringLiteral("pellix-obsidian-");
inline const QString obsidianZipName = QStringLiteral("Pellix-Obsidian-notes.zip");
inline const QString obsidianDefaultName = QStringLiteral("Pellix-Obsidian-notes");
inline const QString wrongPassphrase =
    QStringLiteral("The passphrase is wrong, or the file has been changed or damaged. Nothing was restored.");

// The meter's line under the bars: empty for a fair or strong passphrase.
QString meterLine(const backup::PassphraseAssessment &assessment);
// A file size in the locale's decimal units ("1.2 MB").
QString fileSize(qint64 bytes);

}  // namespace DataPortabilityCopy

}  // namespace pellix::dataportability
