#pragma once

#include <QString>

#include <expected>

namespace pellix::dataportability {

// A finished file handed to the save panel: it is only ever written out, as a copy.
struct BackupFileDocument {
    QString url;  // the finished file

    // Copies the file to destination: "<name>.partial" beside it, synced, then renamed over it, so
    // a reader sees the old file or the whole new one. A link at the destination is replaced,
    // never written through. privateCopy: the copy is readable by the user alone (0600).
    // The error is a sentence naming what failed.
    std::expected<void, QString> writeTo(const QString &destination, bool privateCopy) const;
};

}  // namespace pellix::dataportability
