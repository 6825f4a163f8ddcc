/*
 * Builds the sentences that chat import shows to the user, with each refusal reason written as a
 * fragment that unsafeArchive puts into its own sentence.
 */
#pragma once

#include <QString>

// The user-facing texts of chat import; the English texts are the keys of their translations.
namespace pellix::chatimport::ChatImportCopy {

// The reason lands in brackets in mid-sentence, so it must begin in lower case and carry no full
// stop.
inline QString unsafeArchive(const QString &reason) {
    return QStringLiteral("This archive was refused because it looks unsafe (") + reason +
           QStringLiteral("). Nothing was imported.");
}
inline QString notAChatExport() {
    return QStringLiteral(
        "This file is not a ChatGPT or Claude export. Choose the ZIP they emailed you, or its conversations.json.");
}
inline QString tooLarge() {
    return QStringLiteral("A file inside this export is larger than Pellix will open. Nothing was imported.");
}
inline QString noConversations() { return QStringLiteral("No conversations.json was found in this archive."); }
// The promise holds because processBatch saves each batch by itself, and a second run finds those
// chats by id and counts them as already imported.
inline QString cancelled() {
    return QStringLiteral("Cancelled. Chats already imported stay; run the import again to continue.");
}

// The reasons an archive is refused, shown inside unsafeArchive's sentence.
inline QString notAReadableZip() { return QStringLiteral("it is not a readable ZIP file"); }
// The limit is written without digit grouping: 5000 gives "it holds more than 5000 files".
inline QString tooManyFiles(qint64 limit) {
    return QStringLiteral("it holds more than ") + QString::number(limit) + QStringLiteral(" files");
}
inline QString leavesItsFolder() { return QStringLiteral("it contains a path that leaves its folder"); }
inline QString conversationsLink() { return QStringLiteral("a conversations file is a link"); }
inline QString inflates() { return QStringLiteral("a file inflates far more than real text does"); }
inline QString couldNotUnpack() { return QStringLiteral("a file could not be unpacked"); }

}  // namespace pellix::chatimport::ChatImportCopy
