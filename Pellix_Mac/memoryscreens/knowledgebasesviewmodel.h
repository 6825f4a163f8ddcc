/*
 * Declares a list model of knowledge bases and the view model that owns it and drives it for QML.
 * The list model holds plain copies of the rows, replaced as a whole, so views never touch store
 * objects. QML reads state through properties and acts through the setters and invokable methods.
 * Deleting takes two steps: askToDelete() first, then deletePending() or cancelDelete().
 */
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::embedding {
// The classes declared ahead here appear below only behind pointers, so the full headers are
// needed just in the .cpp.
class EmbeddingService;
}
namespace pellix::knowledge {
class KnowledgeBaseService;
class KnowledgeIndexCoordinator;
}
namespace pellix::store {
class ModelContext;
}

namespace pellix::memoryscreens {

class MemoryStoreWatch;

// The knowledge bases, newest first: name, counts and embedder of each.
class KnowledgeBaseListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the knowledge bases screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    // Starts above Qt::UserRole to stay clear of the roles Qt defines itself.
    enum Role { BaseIdRole = Qt::UserRole + 1, NameRole, DetailsRole, IsWatchedRole };
    struct Base {
        // embeddingProvider is the raw stored value; details() turns it into a display name.
        QString id, name, embeddingProvider;
        // Microseconds, used as the sort key; no role exposes it.
        qint64 createdAt = 0;
        qint64 chunkCount = 0, documentCount = 0;
        bool watched = false;  // a watched folder feeds it: the folder, not the user, fills it
    };
    explicit KnowledgeBaseListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_bases.size()); }
    // The reference sees the rows of the next setBases() too, but iterators and element references
    // into it do not survive that call.
    const std::vector<Base> &bases() const { return m_bases; }
    void setBases(std::vector<Base> bases);
    // "3 documents · 120 chunks · On-Device (Word Hashing)".
    static QString details(const Base &base);

Q_SIGNALS:
    void countChanged();

private:
    // Kept in the order given; the view model sorts before handing the rows over.
    std::vector<Base> m_bases;
};

// Knowledge bases: make one with an embedder, add documents to it, delete it after asking.
class KnowledgeBasesViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the memory screens")
    Q_PROPERTY(KnowledgeBaseListModel *bases READ bases CONSTANT)
    Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY changed)
    Q_PROPERTY(int newProvider READ newProvider WRITE setNewProvider NOTIFY changed)
    Q_PROPERTY(QStringList providerOptions READ providerOptions CONSTANT)
    Q_PROPERTY(QString providerHelp READ providerHelp NOTIFY changed)
    Q_PROPERTY(QString cloudExplanation READ cloudExplanation NOTIFY changed)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
    Q_PROPERTY(bool confirmingDelete READ confirmingDelete NOTIFY changed)
    Q_PROPERTY(QString importStatus READ importStatus NOTIFY changed)
    Q_PROPERTY(QStringList documentFilters READ documentFilters CONSTANT)
public:
    // The two services are shared, while the context and the coordinator are borrowed. Methods
    // that need a null one return early or give an empty result.
    struct Services {
        std::shared_ptr<knowledge::KnowledgeBaseService> knowledge;
        std::shared_ptr<embedding::EmbeddingService> embedding;
        store::ModelContext *context = nullptr;
        knowledge::KnowledgeIndexCoordinator *watchedFolders = nullptr;  // none: no base is watched
    };
    explicit KnowledgeBasesViewModel(Services services, QObject *parent = nullptr);
    // Defined in the .cpp, where MemoryStoreWatch is a complete type, as the unique_ptr needs in
    // order to delete it.
    ~KnowledgeBasesViewModel() override;

    KnowledgeBaseListModel *bases() const { return m_bases.get(); }
    QString newName() const { return m_newName; }
    void setNewName(const QString &name);
    int newProvider() const { return m_newProvider; }
    void setNewProvider(int index);
    QStringList providerOptions() const;
    QString providerHelp() const;
    QString cloudExplanation() const;
    bool canCreate() const;
    bool confirmingDelete() const { return m_pendingDelete.has_value(); }
    QString importStatus() const { return m_importStatus; }
    // PDF, plain text and its kinds, Markdown, as the MIME database names them.
    static QStringList documentFilters();

    Q_INVOKABLE void create();
    Q_INVOKABLE void cancelNew();
    Q_INVOKABLE void askToDelete(const QString &baseId);
    Q_INVOKABLE void deletePending();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void importFiles(const QList<QUrl> &files, const QString &baseId);
    // Also the slot for store and folder changes; calling it at other times just reads the list
    // again.
    void reload();

Q_SIGNALS:
    // Shared by all the notifying properties, so one emission makes QML read each bound one again.
    void changed();

private:
    void setStatus(const QString &status);
    bool isWatched(const QString &baseId) const;

    Services m_services;
    // This and the next pointer guard the raw ones in m_services. Use these: they turn null when
    // the object is destroyed, while the raw copies would dangle.
    QPointer<store::ModelContext> m_context;
    QPointer<knowledge::KnowledgeIndexCoordinator> m_watchedFolders;
    std::unique_ptr<MemoryStoreWatch> m_watch;
    std::unique_ptr<KnowledgeBaseListModel> m_bases;
    QString m_newName;
    // A position in allEmbeddingProviders(), not the value of an enumerator.
    int m_newProvider = 0;
    // Holds an id only while the delete question is open.
    std::optional<QString> m_pendingDelete;
    // Empty when there is nothing to report.
    QString m_importStatus;
    QTimer m_statusTimer;
};

}  // namespace pellix::memoryscreens
