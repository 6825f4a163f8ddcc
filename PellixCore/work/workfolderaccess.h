#pragma once

#include "work/workrecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace pellix::work {

// The descriptor of one opened project folder (O_PATH), shared by every copy of its root. Every
// sandbox operation starts from it, so a folder renamed and replaced by a link between two
// calls is never reached through the link.
class WorkRootHandle {
public:
    explicit WorkRootHandle(int fd) : m_fd(fd) {}
    ~WorkRootHandle();
    WorkRootHandle(const WorkRootHandle &) = delete;
    WorkRootHandle &operator=(const WorkRootHandle &) = delete;

    // A descriptor of its own for one operation (closed by the caller); -1 once the access ended.
    int duplicate() const;
    // Ends the access; operations after it fail as an unavailable folder.
    void close();

private:
    mutable std::mutex m_mutex;
    int m_fd;
};

// An opened folder as the sandbox sees it.
struct WorkRoot {
    QString folderId;
    QString name;  // the label the model writes first in its paths
    QString url;   // the folder's path with the links in it resolved
    std::shared_ptr<WorkRootHandle> handle;

    // Opens the directory at path itself (links in it followed); a root without a handle when
    // nothing is there.
    static WorkRoot opening(const QString &folderId, const QString &name, const QString &path);
    bool operator==(const WorkRoot &o) const { return folderId == o.folderId && name == o.name && url == o.url; }
};

struct WorkFolderError {
    QString name;  // the folder's display name
    QString message() const;
    bool operator==(const WorkFolderError &) const = default;
};

struct WorkOpenedFolder {
    QString url;
    std::shared_ptr<WorkRootHandle> handle;
    std::function<void()> stop;  // ends the access, from any thread; call it once
};

class WorkFolderAccessing {
public:
    virtual ~WorkFolderAccessing() = default;
    virtual std::optional<QByteArray> makeBookmark(const QString &path) const = 0;
    virtual std::expected<WorkOpenedFolder, WorkFolderError> open(const WorkFolder &folder) const = 0;
};

// Folders by their stored path alone; makes no bookmarks.
class PlainPathFolderAccess : public WorkFolderAccessing {
public:
    std::optional<QByteArray> makeBookmark(const QString &path) const override;
    std::expected<WorkOpenedFolder, WorkFolderError> open(const WorkFolder &folder) const override;
};

// Folders by their bookmark (path, file system id, inode): a folder replaced by another one or
// by a link is unavailable, and a moved one is chosen again. Without a bookmark, the path.
class SecurityScopedFolderAccess : public WorkFolderAccessing {
public:
    std::optional<QByteArray> makeBookmark(const QString &path) const override;
    std::expected<WorkOpenedFolder, WorkFolderError> open(const WorkFolder &folder) const override;
};

namespace WorkLabels {
// A folder's display name from its last path component: no "/" or control characters, trimmed,
// at most 40 characters, "Folder" when nothing is left.
QString folderName(const QString &component);
// The k-th repeat of a name becomes "name k", or the next number that no name of the list has:
// the result holds no name twice.
QStringList uniqueNames(const QStringList &names);
// The components of a relative path, or nothing when it breaks the path rules.
std::optional<QStringList> normalisedComponents(const QString &relativePath);
std::optional<QString> label(const QString &folderName, const QString &relativePath);
}  // namespace WorkLabels

}  // namespace pellix::work
