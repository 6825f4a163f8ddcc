#pragma once

#include "knowledge/watchedfolder.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::embedding {
class EmbeddingService;
}
namespace pellix::knowledge {
class KnowledgeIndexCoordinator;
}

namespace pellix::settings {

// The watched folders' section of the knowledge screen: each folder with its status, adding
// (with the provider new bases are made for), re-indexing, exclusions, what was left out and
// forgetting. Every decision is here; QML lays it out. Main thread.
class WatchedFoldersSectionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application root")
    // [{id, name, path, status, statusDanger, scanning, skippedLabel, watchNote}]
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // Index files that could not be read: [{name, reason}].
    Q_PROPERTY(QVariantList unreadableRows READ unreadableRows NOTIFY changed)
    Q_PROPERTY(bool showsIntroduction READ showsIntroduction NOTIFY changed)
    Q_PROPERTY(QString introduction READ introduction CONSTANT)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
    Q_PROPERTY(QString newFolderProvider READ newFolderProvider WRITE setNewFolderProvider NOTIFY changed)
    Q_PROPERTY(QString cloudExplanation READ cloudExplanation NOTIFY changed)
    Q_PROPERTY(QString addError READ addError NOTIFY changed)

public:
    WatchedFoldersSectionViewModel(knowledge::KnowledgeIndexCoordinator &coordinator,
                                   std::shared_ptr<embedding::EmbeddingService> embedding,
                                   std::function<QDateTime()> now = {}, QObject *parent = nullptr);

    QVariantList rows() const;
    QVariantList unreadableRows() const;
    bool showsIntroduction() const;
    static QString introduction();
    QString footer() const;
    static QVariantList providers();
    QString newFolderProvider() const { return m_provider; }
    void setNewFolderProvider(const QString &raw);
    QString cloudExplanation() const;
    QString addError() const { return m_addError; }

    // The row's status line and whether it is an error.
    QString statusLine(const knowledge::WatchedFolder &folder, bool *danger = nullptr) const;
    // "3 files", "1 chunk".
    static QString counted(qint64 n, const QString &noun);
    // The time from `then` to `now`, as ICU words it in the locale ("3 hours ago", "yesterday";
    // empty locale: the user's).
    static QString relativeTime(const QDateTime &then, const QDateTime &now, const char *locale = nullptr);
    // The exclusions text split into lines as typed: every line end ends one piece.
    static QStringList splitLines(const QString &text);

    Q_INVOKABLE void addFolder(const QString &pathOrUrl);
    Q_INVOKABLE void rescan(const QString &folderId);
    Q_INVOKABLE QString exclusionsText(const QString &folderId) const;
    Q_INVOKABLE void saveExclusions(const QString &folderId, const QString &text);
    Q_INVOKABLE void forget(const QString &folderId);
    // The folder's skipped lines: [{primary, secondary}], split at " — ".
    Q_INVOKABLE QVariantList skippedRows(const QString &folderId) const;
    Q_INVOKABLE QString folderName(const QString &folderId) const;

Q_SIGNALS:
    void changed();

private:
    QDateTime now() const;

    QPointer<knowledge::KnowledgeIndexCoordinator> m_coordinator;
    std::shared_ptr<embedding::EmbeddingService> m_embedding;
    std::function<QDateTime()> m_now;
    QString m_provider = QStringLiteral("local");
    QString m_addError;
};

}  // namespace pellix::settings
