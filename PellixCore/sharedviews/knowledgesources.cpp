#include "sharedviews/knowledgesources.h"

#include "documenttext/documenttextextractor.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pellix::sharedviews {

namespace {

QString extensionOf(const QString &name) {
    const QString last = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : last.mid(dot + 1).toLower();
}

const QSet<QString> &imageExtensions() {
    static const QSet<QString> set{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                   QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")};
    return set;
}

// Read as text by the indexer, but run when a desktop opens them.
const QSet<QString> &runnableExtensions() {
    static const QSet<QString> set{QStringLiteral("desktop"), QStringLiteral("sh"),   QStringLiteral("bash"),
                                   QStringLiteral("zsh"),     QStringLiteral("py"),   QStringLiteral("rb"),
                                   QStringLiteral("js"),      QStringLiteral("ts"),   QStringLiteral("php"),
                                   QStringLiteral("pl"),      QStringLiteral("jar"),  QStringLiteral("exe"),
                                   QStringLiteral("html"),    QStringLiteral("htm"),  QStringLiteral("command")};
    return set;
}

// A regular file nobody may execute, held open read-only.
std::optional<KnowledgeSourceFile> checked(QString path, int fd) {
    struct stat st {};
    if (fd < 0) return std::nullopt;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return KnowledgeSourceFile(std::move(path), fd);
}

int openBeneath(const QString &root, const QString &name) {
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return -1;
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = int(::syscall(SYS_openat2, rootFd, QFile::encodeName(name).constData(), &how, sizeof how));
    ::close(rootFd);
    return fd;
}

}  // namespace

KnowledgeSourceFile::KnowledgeSourceFile(KnowledgeSourceFile &&other) noexcept
    : path(std::move(other.path)), fd(std::exchange(other.fd, -1)) {}

KnowledgeSourceFile &KnowledgeSourceFile::operator=(KnowledgeSourceFile &&other) noexcept {
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        path = std::move(other.path);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

KnowledgeSourceFile::~KnowledgeSourceFile() {
    if (fd >= 0) ::close(fd);
}

bool KnowledgeSourceFiles::isCleanRelativeName(const QString &name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0))) return false;
    for (const QString &part : name.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    return true;
}

bool KnowledgeSourceFiles::isActionableKind(const QString &path) {
    const QString ext = extensionOf(path);
    if (runnableExtensions().contains(ext)) return false;
    return imageExtensions().contains(ext) || documenttext::DocumentTextExtractor::supports(path);
}

QString KnowledgeSourceFiles::symbolFor(const QString &sourceName) {
    const QString ext = extensionOf(sourceName);
    if (ext == QLatin1String("pdf")) return QStringLiteral("doc.richtext");
    if (ext == QLatin1String("eml")) return QStringLiteral("envelope");
    static const QSet<QString> text{QStringLiteral("md"),  QStringLiteral("markdown"), QStringLiteral("txt"),
                                    QStringLiteral("rtf"), QStringLiteral("rtfd"),     QStringLiteral("docx")};
    return text.contains(ext) ? QStringLiteral("doc.text") : QStringLiteral("doc");
}

std::optional<KnowledgeSourceFile> KnowledgeSourceFiles::resolve(const chat::KnowledgeCitation &citation) const {
    if (!citation.fileURL) return std::nullopt;
    if (citation.folderId && m_folderRoot) {
        if (const auto root = m_folderRoot(*citation.folderId)) {
            // Found beneath the root or not at all: the citation's own address is no way around it.
            if (!isCleanRelativeName(citation.sourceName)) return std::nullopt;
            return checked(QDir(*root).filePath(citation.sourceName), openBeneath(*root, citation.sourceName));
        }
    }
    if (!citation.fileURL->isLocalFile()) return std::nullopt;
    const QString path = citation.fileURL->toLocalFile();
    return checked(path, ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

void KnowledgeSourceDesktop::showInFolder(const KnowledgeSourceFile &file) {
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file.path).toString(QUrl::FullyEncoded)} << QString();
    m_bus.asyncCall(call);
}

void KnowledgeSourceDesktop::open(const KnowledgeSourceFile &file) {
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                               QStringLiteral("/org/freedesktop/portal/desktop"),
                                               QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.fd)) << QVariantMap{};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    const QUrl url = QUrl::fromLocalFile(file.path);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [url](QDBusPendingCallWatcher *w) {
        // No portal here: the desktop's own handler.
        if (w->isError()) QDesktopServices::openUrl(url);
        w->deleteLater();
    });
}

KnowledgeSourcesRowModel::KnowledgeSourcesRowModel(std::shared_ptr<const KnowledgeSourceFiles> files,
                                                   std::shared_ptr<KnowledgeSourceDesktop> desktop, QObject *parent)
    : QObject(parent), m_files(std::move(files)), m_desktop(std::move(desktop)) {
    if (!m_files) m_files = std::make_shared<KnowledgeSourceFiles>();
}

void KnowledgeSourcesRowModel::setCitations(QList<chat::KnowledgeCitation> citations) {
    if (citations == m_citations) return;
    m_citations = std::move(citations);
    Q_EMIT chipsChanged();
}

QVariantList KnowledgeSourcesRowModel::chips() const {
    QVariantList out;
    for (const auto &c : m_citations)
        out.append(QVariantMap{{QStringLiteral("name"), c.displayName()},
                               {QStringLiteral("tooltip"), c.sourceName},
                               {QStringLiteral("symbol"), KnowledgeSourceFiles::symbolFor(c.sourceName)},
                               {QStringLiteral("enabled"), c.fileURL.has_value()}});
    return out;
}

std::optional<KnowledgeSourceFile> KnowledgeSourcesRowModel::fileAt(int chip) const {
    if (chip < 0 || chip >= m_citations.size()) return std::nullopt;
    auto file = m_files->resolve(m_citations[chip]);
    if (file && !KnowledgeSourceFiles::isActionableKind(file->path)) return std::nullopt;
    return file;
}

void KnowledgeSourcesRowModel::preview(int chip) {
    const auto file = fileAt(chip);
    if (!file) {
        closePreview();
        return;
    }
    m_previewName = QFileInfo(file->path).fileName();
    m_previewText.clear();
    m_previewImage.clear();
    if (imageExtensions().contains(extensionOf(file->path))) {
        m_previewKind = QStringLiteral("image");
        m_previewImage = QUrl::fromLocalFile(file->path);
    } else {
        const auto outcome = documenttext::DocumentTextExtractor::extract(file->path);
        const bool text = outcome.kind == documenttext::DocumentTextExtractor::Outcome::Kind::text;
        m_previewKind = text ? QStringLiteral("text") : QStringLiteral("unavailable");
        if (text) m_previewText = outcome.payload;
    }
    Q_EMIT previewChanged();
}

void KnowledgeSourcesRowModel::closePreview() {
    if (m_previewKind.isEmpty()) return;
    m_previewKind.clear();
    m_previewName.clear();
    m_previewText.clear();
    m_previewImage.clear();
    Q_EMIT previewChanged();
}

void KnowledgeSourcesRowModel::showInFolder(int chip) {
    const auto file = fileAt(chip);
    if (file && m_desktop) m_desktop->showInFolder(*file);
}

void KnowledgeSourcesRowModel::open(int chip) {
    const auto file = fileAt(chip);
    if (file && m_desktop) m_desktop->open(*file);
}

}  // namespace pellix::sharedviews
