#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace pellix::chatimport {

// The services whose chat exports can be imported.
enum class ImportSource { chatgpt, claude };
QString rawValue(ImportSource source);
std::optional<ImportSource> importSourceFromRaw(const QString &raw);  // exact, case-sensitive
QList<ImportSource> allImportSources();
QString label(ImportSource source);
// The folder every imported chat of that source is filed in.
QString folder(ImportSource source);

// The safety limits of one archive read.
struct ImportLimits {
    qint64 maxEntryBytes = 2147483648LL;
    qint64 maxEntries = 5000;
    qint64 maxExpansionRatio = 200;
    qint64 ratioFloorBytes = 33554432;
    qint64 maxConversationBytes = 134217728;
};

// The errors of chat import; raised as exceptions inside the reader, handed to callers in the
// importer's result.
class ImportError : public std::exception {
public:
    enum class Kind { unsafeArchive, notAChatExport, tooLarge, noConversations, cancelled };
    static ImportError unsafeArchive(QString reason) { return ImportError(Kind::unsafeArchive, std::move(reason)); }
    static ImportError notAChatExport() { return ImportError(Kind::notAChatExport, {}); }
    static ImportError tooLarge() { return ImportError(Kind::tooLarge, {}); }
    static ImportError noConversations() { return ImportError(Kind::noConversations, {}); }
    static ImportError cancelled() { return ImportError(Kind::cancelled, {}); }

    Kind kind() const { return m_kind; }
    const QString &reason() const { return m_reason; }  // unsafeArchive only
    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.c_str(); }
    friend bool operator==(const ImportError &a, const ImportError &b) {
        return a.m_kind == b.m_kind && a.m_reason == b.m_reason;
    }

private:
    ImportError(Kind kind, QString reason);
    Kind m_kind;
    QString m_reason;
    std::string m_what;
};

// Time points are seconds since 1970 (fractions kept).
struct ImportedMessage {
    QString id;
    QString roleRaw;  // "user" or "assistant"
    QString text;     // trimmed, never empty
    std::optional<double> createdAt;
    std::optional<QString> model;
    friend bool operator==(const ImportedMessage &, const ImportedMessage &) = default;
};

struct ImportedConversation {
    QString id;
    QString title;
    double createdAt = 0;
    ImportSource source = ImportSource::chatgpt;
    QList<ImportedMessage> messages;
    qint64 branchPointsSkipped = 0;
    qint64 attachmentsNotImported = 0;
    qint64 messagesSkipped = 0;
    friend bool operator==(const ImportedConversation &, const ImportedConversation &) = default;
};

}  // namespace pellix::chatimport
