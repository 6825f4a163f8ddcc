/*
 * Opens project folders as directory descriptors and checks the names and relative paths shown for
 * them. Both access classes end in the same helper, which turns an open descriptor into a folder
 * with a path, a shared handle and a release callback; the bookmark variant falls back to the
 * plain path one when a folder has no bookmark. The label functions work on text alone and never
 * touch the disk.
 */
#include "work/workfolderaccess.h"

#include "platform/folderbookmark.h"
#include "text/textutil.h"

#include <QHash>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

namespace pellix::work {

WorkRootHandle::~WorkRootHandle() { close(); }

// Returns a separate descriptor that the caller must close, or -1 once the handle is closed. The
// lock keeps close() from running between the check and the fcntl call, when the number could
// already belong to another file.
int WorkRootHandle::duplicate() const {
    const std::lock_guard lock(m_mutex);
    return m_fd < 0 ? -1 : ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
}

void WorkRootHandle::close() {
    const std::lock_guard lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    // Makes a second close harmless: the release callback and later the destructor both come
    // through here.
    m_fd = -1;
}

namespace {

// The handle gets a duplicate of its own, so closing it leaves the caller's descriptor open, and
// the other way round.
std::shared_ptr<WorkRootHandle> adopt(platform::FileDescriptor &fd) {
    const int raw = fd.get();
    auto handle = std::make_shared<WorkRootHandle>(::fcntl(raw, F_DUPFD_CLOEXEC, 0));
    return handle;
}

std::expected<WorkOpenedFolder, WorkFolderError> opened(platform::FileDescriptor fd, const WorkFolder &folder) {
    if (!fd.isOpen()) return std::unexpected(WorkFolderError{folder.name});
    // Asked of the open descriptor, not copied from the stored folder record.
    const QString url = platform::descriptorPath(fd.get());
    if (url.isEmpty()) return std::unexpected(WorkFolderError{folder.name});
    auto handle = adopt(fd);
    // The callback holds a reference to the handle, so it stays callable after other owners are
    // gone. Calling it closes the root for everyone who shares the handle.
    return WorkOpenedFolder{url, handle, [handle] { handle->close(); }};
}

// Format characters include invisible ones such as the zero width joiner U+200D, so a joined emoji
// counts as containing one.
bool isControlOrFormat(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// Covers the no-break space too, but not line breaks, which are control characters.
bool isTrimmedBlank(char32_t c) { return c == U'\t' || QChar::category(c) == QChar::Separator_Space; }

// The scalars of s; an unpaired surrogate stands for itself.
QList<char32_t> scalars(const QString &s) {
    QList<char32_t> out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            out << QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        } else {
            out << s[i].unicode();
        }
    }
    return out;
}

// Narrows the half-open range [from, to) from both ends; a text of blanks alone ends with from ==
// to and gives an empty string.
QString trimmed(const QString &s) {
    const QList<char32_t> all = scalars(s);
    qsizetype from = 0, to = all.size();
    while (from < to && isTrimmedBlank(all[from])) ++from;
    while (to > from && isTrimmedBlank(all[to - 1])) --to;
    return QString::fromUcs4(all.constData() + from, to - from);
}

}  // namespace

// Does not report failure: if the directory cannot be opened, the root keeps the path as given and
// a null handle, which callers have to check for.
WorkRoot WorkRoot::opening(const QString &folderId, const QString &name, const QString &path) {
    platform::FileDescriptor fd = platform::openDirectoryPath(path);
    WorkRoot root{folderId, name, path, nullptr};
    if (fd.isOpen()) {
        root.url = platform::descriptorPath(fd.get());
        root.handle = adopt(fd);
    }
    return root;
}

QString WorkFolderError::message() const {
    return QStringLiteral("The folder '") + name + QStringLiteral("' is not available any more. Choose it again in the project.");
}

std::optional<QByteArray> PlainPathFolderAccess::makeBookmark(const QString &) const { return std::nullopt; }

std::expected<WorkOpenedFolder, WorkFolderError> PlainPathFolderAccess::open(const WorkFolder &folder) const {
    if (!folder.path) return std::unexpected(WorkFolderError{folder.name});
    return opened(platform::openDirectoryPath(*folder.path), folder);
}

std::optional<QByteArray> SecurityScopedFolderAccess::makeBookmark(const QString &path) const {
    const auto bookmark = platform::FolderBookmark::make(path);
    if (!bookmark) return std::nullopt;
    return bookmark->toBytes();
}

std::expected<WorkOpenedFolder, WorkFolderError> SecurityScopedFolderAccess::open(const WorkFolder &folder) const {
    if (!folder.bookmark) return PlainPathFolderAccess().open(folder);
    const auto bookmark = platform::FolderBookmark::fromBytes(*folder.bookmark);
    // A bookmark that is present but unreadable is an error; the stored path is not tried instead.
    if (!bookmark) return std::unexpected(WorkFolderError{folder.name});
    return opened(bookmark->open(), folder);
}

namespace WorkLabels {

QString folderName(const QString &component) {
    QString built;
    for (const char32_t c : scalars(component)) {
        // Dropped without a replacement, so "a/b" becomes "ab". A slash left in would look like a
        // path separator in label().
        if (c == U'/' || isControlOrFormat(c)) continue;
        built += QString::fromUcs4(&c, 1);
    }
    QString name = trimmed(built);
    // The cut counts graphemes, so it does not split a visible character. It can expose a blank at
    // the new end, hence the second trim: with a space in 40th place, 39 characters remain.
    if (text::graphemeCount(name) > 40) name = trimmed(text::graphemePrefix(name, 40));
    return name.isEmpty() ? QStringLiteral("Folder") : name;
}

QStringList uniqueNames(const QStringList &names) {
    // Names compare as the sandbox finds folders by them: canonically equal forms are one name.
    // Every name as given is taken first, so a numbered repeat never lands on a name that is
    // already there, whatever the order ("Docs 2", "Docs", "Docs" gives "Docs 3" last).
    const auto key = [](const QString &name) { return name.normalized(QString::NormalizationForm_C); };
    QSet<QString> taken;
    for (const QString &name : names) taken.insert(key(name));
    QHash<QString, int> seen;
    QStringList out;
    out.reserve(names.size());
    for (const QString &name : names) {
        // A copy of the counter, so the first repeat tries 2. For "Docs 2", "Docs", "Docs", "Docs"
        // the first repeat skips to "Docs 3"; the next starts at 3, finds it taken and becomes
        // "Docs 4".
        int k = ++seen[key(name)];
        if (k == 1) {
            out << name;
            continue;
        }
        QString numbered;
        do numbered = name + QLatin1Char(' ') + QString::number(k++);
        while (taken.contains(key(numbered)));
        taken.insert(key(numbered));
        out << numbered;
    }
    return out;
}

// An empty list means the folder itself, while nullopt means the path is refused. Nothing is
// repaired: "a//b" fails on its empty piece.
std::optional<QStringList> normalisedComponents(const QString &relativePath) {
    if (relativePath.isEmpty()) return QStringList{};
    if (relativePath.startsWith(QLatin1Char('/')) || relativePath.endsWith(QLatin1Char('/')) ||
        relativePath.contains(QLatin1Char('\\')))
        return std::nullopt;
    const QStringList pieces = relativePath.split(QLatin1Char('/'));
    for (const QString &piece : pieces) {
        // The limit counts UTF-8 bytes, not characters: 127 times "é" is 254 bytes and passes, 128
        // times is 256 and fails.
        if (piece.isEmpty() || piece == QLatin1String(".") || piece == QLatin1String("..") || piece.toUtf8().size() >= 256)
            return std::nullopt;
        for (const char32_t c : scalars(piece))
            if (isControlOrFormat(c)) return std::nullopt;
    }
    return pieces;
}

// Only the relative path is checked; folderName goes in as it is. "Docs" with "a/b.txt" gives
// "Docs/a/b.txt".
std::optional<QString> label(const QString &folderName, const QString &relativePath) {
    const auto components = normalisedComponents(relativePath);
    if (!components) return std::nullopt;
    if (components->isEmpty()) return folderName;
    return folderName + QLatin1Char('/') + components->join(QLatin1Char('/'));
}

}  // namespace WorkLabels

}  // namespace pellix::work
