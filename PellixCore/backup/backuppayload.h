#pragma once

#include "backup/backupformat.h"
#include "backup/bytestreams.h"
#include "backup/jsonobjectwriter.h"
#include "text/json.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace pellix::backup {

class BackupSecretsStore;

// Streams the payload document in its fixed member order: the header with the counts, the
// fifteen table arrays in table order, "prefs" (always) and "secrets" (only when it has a
// member). Failures are BackupError.
class BackupPayloadWriter {
public:
    struct Header {
        QDateTime exportedAt;
        QString platform;  // "macos" when empty
        QString appVersion;
        std::map<BackupTable, qint64> counts;  // a missing table counts 0
    };

    explicit BackupPayloadWriter(std::shared_ptr<ByteSink> sink);

    void writeHeader(const Header &header);
    // Tables come in BackupTable order, each once.
    void beginTable(BackupTable table);
    // writeFailed when the serialised row passes its table's element limit: the reader would
    // refuse the whole file.
    void appendRow(const text::Json &row);
    void endTable();
    void finish(const QMap<QString, QString> &prefs, const QMap<QString, QString> &secrets);

    qint64 bytesWritten() const { return m_writer.bytesWritten(); }

private:
    JSONObjectWriter m_writer;
    int m_nextTable = 0;
    std::optional<BackupTable> m_open;
    qint64 m_rowLimit = 0;
};

// The API keys a backup carries: the built-in providers and the given custom provider ids,
// without duplicates, in ascending order; absent and empty keys are left out.
QMap<QString, QString> secretsForBackup(BackupSecretsStore &secrets, const QStringList &customProviderIds);

}  // namespace pellix::backup
