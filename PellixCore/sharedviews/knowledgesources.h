#pragma once

#include "async/taskhandle.h"
#include "chat/chatservices.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::sharedviews {

// A cited file that may be shown or opened: checked once, held open by a descriptor so that
// what is acted on is what was checked.
struct KnowledgeSourceFile {
    QString path;
    int fd = -1;  // O_RDONLY, owned
    KnowledgeSourceFile() = default;
    KnowledgeSourceFile(QString p, int f) : path(std::move(p)), fd(f) {}
    KnowledgeSourceFile(KnowledgeSourceFile &&other) noexcept;
    KnowledgeSourceFile &operator=(KnowledgeSourceFile &&other) noexcept;
    ~KnowledgeSourceFile();
};

// Where the file of a citation is, and whether the row may act on it: only a regular,
// non-executable file of a kind the indexer reads, never a link, a script or a .desktop file.
// A watched folder's root plus the source name is used only for a clean relative name, opened
// beneath the root without following links.
class KnowledgeSourceFiles {
public:
    // The root folder of the watched folder with this id, while it is known.
    using FolderRoot = std::function<std::optional<QString>(const QString &folderId)>;

    explicit KnowledgeSourceFiles(FolderRoot folderRoot = {}) : m_folderRoot(std::move(folderRoot)) {}

    std::optional<KnowledgeSourceFile> resolve(const chat::KnowledgeCitation &citation) const;

    static bool isCleanRelativeName(const QString &name);
    static bool isActionableKind(const QString &path);
    static QString symbolFor(const QString &sourceName);

private:
    FolderRoot m_folderRoot;
};

// "Show in Folder" and "Open" on the desktop: the file manager's ShowItems, the portal's
// OpenFile with the checked descriptor, else the desktop's default handler.
class KnowledgeSourceDesktop {
public:
    explicit KnowledgeSourceDesktop(QDBusConnection bus = QDBusConnection::sessionBus()) : m_bus(std::move(bus)) {}
    virtual ~KnowledgeSourceDesktop() = default;
    virtual void showInFolder(const KnowledgeSourceFile &file);
    virtual void open(const KnowledgeSourceFile &file);

private:
    QDBusConnection m_bus;
};

// The "Sources" strip under a grounded reply: one chip per citation, an in-app preview, and
// the chips' Show in Folder and Open.
class KnowledgeSourcesRowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that shows a reply")
    // {name, tooltip, symbol, enabled} per citation, in order.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged)
    // "" while closed, else "loading" (read on the pool), "text", "image", "pdf" or "unavailable".
    Q_PROPERTY(QString previewKind READ previewKind NOTIFY previewChanged)
    Q_PROPERTY(QString previewName READ previewName NOTIFY previewChanged)
    Q_PROPERTY(QString previewText READ previewText NOTIFY previewChanged)
    Q_PROPERTY(QUrl previewImage READ previewImage NOTIFY previewChanged)
    // A PDF's first pages as pictures.
    Q_PROPERTY(QList<QUrl> previewPages READ previewPages NOTIFY previewChanged)
public:
    KnowledgeSourcesRowModel(std::shared_ptr<const KnowledgeSourceFiles> files,
                             std::shared_ptr<KnowledgeSourceDesktop> desktop, QObject *parent = nullptr);
    ~KnowledgeSourcesRowModel() override;

    // What a preview of a text document or PDF shows, read from the checked descriptor only
    // (the name may point elsewhere by now); PDF pages are drawn into pageFolder. Blocking:
    // run on the pool.
    struct PreviewContent {
        QString kind;  // "text", "pdf" or "unavailable"
        QString text;
        QList<QUrl> pages;
    };
    static PreviewContent readPreview(const KnowledgeSourceFile &file, const QString &pageFolder, std::stop_token stop);

    void setCitations(QList<chat::KnowledgeCitation> citations);
    const QList<chat::KnowledgeCitation> &citations() const { return m_citations; }

    QVariantList chips() const;
    QString previewKind() const { return m_previewKind; }
    QString previewName() const { return m_previewName; }
    QString previewText() const { return m_previewText; }
    QUrl previewImage() const { return m_previewImage; }
    QList<QUrl> previewPages() const { return m_previewPages; }

    static constexpr int maxPreviewPages = 10;

    Q_INVOKABLE void preview(int chip);
    Q_INVOKABLE void closePreview();
    Q_INVOKABLE void showInFolder(int chip);
    Q_INVOKABLE void open(int chip);

Q_SIGNALS:
    void chipsChanged();
    void previewChanged();

private:
    std::optional<KnowledgeSourceFile> fileAt(int chip) const;

    std::shared_ptr<const KnowledgeSourceFiles> m_files;
    std::shared_ptr<KnowledgeSourceDesktop> m_desktop;
    QList<chat::KnowledgeCitation> m_citations;
    QString m_previewKind, m_previewName, m_previewText;
    QUrl m_previewImage;
    QList<QUrl> m_previewPages;
    // Shared with the pool work that draws into it, so it goes only when both are done with it.
    std::shared_ptr<QTemporaryDir> m_pageFolder;
    async::TaskHandle m_previewTask;
    quint64 m_previewGeneration = 0;
};

}  // namespace pellix::sharedviews
