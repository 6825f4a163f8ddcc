/*
 * Turns the citations under a reply into chips, and a chip index into a file that can be
 * previewed, shown in its folder or opened. The three chip actions all go through fileAt, which
 * has the citation resolved to an open read-only descriptor and then filters by extension. Text
 * and PDF previews are read from that descriptor on the pool, not by opening the path again. Their
 * result comes back to the main thread, where a generation number decides whether it still belongs
 * to the preview on screen.
 */
#include "sharedviews/knowledgesources.h"

#include "async/poolwork.h"
#include "documenttext/documenttextextractor.h"
#include "documenttext/pdftext.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <QImage>
#include <QPointer>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pellix::sharedviews {

namespace {

// Looks at the last path component only, and a leading dot starts no extension: "a.b/Report.PDF"
// gives "pdf", while "a.b/notes" and ".desktop" give "". The result is lower case, so entries of
// the sets compared with it must be too.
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
    // Takes over the descriptor: it is closed here or owned by the returned value. A failed open
    // may be passed straight in as -1.
    if (fd < 0) return std::nullopt;
    // Asks the open descriptor, not the path, so the answer is about the very file that will be
    // read. 0111 covers the execute bits of owner, group and others: mode 0644 passes, 0744 is
    // refused. Directories, pipes and devices fail S_ISREG.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return KnowledgeSourceFile(std::move(path), fd);
}

// Returns -1 on any failure, including a kernel without openat2. resolve() then finds nothing and
// does not fall back to an ordinary open.
int openBeneath(const QString &root, const QString &name) {
    // O_PATH gives a handle that serves only as the starting point of the lookup, and O_DIRECTORY
    // makes a root that is not a folder fail.
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return -1;
    open_how how{};
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe, which checked()
    // then refuses. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // The lookup fails if it would leave rootFd or meet a link in any component; O_NOFOLLOW would
    // look at the last component only.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = int(::syscall(SYS_openat2, rootFd, QFile::encodeName(name).constData(), &how, sizeof how));
    ::close(rootFd);
    return fd;
}

// The checked file's bytes, read through its descriptor.
QByteArray readAll(const KnowledgeSourceFile &file) {
    QFile f;
    // The descriptor stays the property of the KnowledgeSourceFile, whose destructor closes it;
    // without DontCloseHandle it would be closed twice.
    if (!f.open(file.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {};
    // The read offset belongs to the open descriptor, so an earlier read would otherwise make this
    // one start part way in.
    f.seek(0);
    // One byte more than the limit: a file exactly at the limit yields maxFileBytes, a larger one
    // maxFileBytes + 1, so the two can be told apart without loading the rest.
    return f.read(documenttext::DocumentTextExtractor::maxFileBytes + 1);
}

// The first pages of a PDF as PNG files in `folder`; none for a locked or broken file, or one
// whose streams expand past a document's budget.
QList<QUrl> renderPages(const QByteArray &bytes, const QString &folder, int maxPages,
                        const documenttext::DocumentTextExtractor::Budget &budget) {
    // Must come before the load, so that poppler never parses a file refused for its expansion.
    if (documenttext::PDFText::expansionRefusal(bytes, budget)) return {};
    // Poppler keeps pointing into this buffer, so bytes must outlive document.
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    // A locked document has no catalogue to ask: even its page count would crash poppler.
    if (!document || document->is_locked()) return {};
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    QList<QUrl> pages;
    // With a limit of 10, a 12-page file draws pages 1 to 10 and a 3-page file all three.
    for (int index = 0; index < std::min(document->pages(), maxPages); ++index) {
        // A spent budget discards the pages drawn so far, whereas a page that cannot be created,
        // drawn or saved ends the loop and keeps the earlier ones.
        if (budget.spent()) return {};
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page) break;
        // 96 dots per inch both ways: a page of 8.5 by 11 inches becomes 816 by 1056 pixels.
        const poppler::image image = renderer.render_page(page.get(), 96, 96);
        if (!image.is_valid() || image.format() != poppler::image::format_argb32) break;
        // Wraps poppler's pixels without copying them, so image has to live until save() is done.
        // The row stride is passed along because it need not equal width times four.
        const QImage picture(reinterpret_cast<const uchar *>(image.const_data()), image.width(), image.height(),
                             image.bytes_per_row(), QImage::Format_ARGB32);
        const QString path = QDir(folder).filePath(QStringLiteral("page-%1.png").arg(index + 1));
        if (!picture.save(path)) break;
        pages.append(QUrl::fromLocalFile(path));
    }
    return pages;
}

}  // namespace

// The source is left with -1, the mark for "owns nothing", so only one object closes the
// descriptor.
KnowledgeSourceFile::KnowledgeSourceFile(KnowledgeSourceFile &&other) noexcept
    : path(std::move(other.path)), fd(std::exchange(other.fd, -1)) {}

KnowledgeSourceFile &KnowledgeSourceFile::operator=(KnowledgeSourceFile &&other) noexcept {
    // Without this test a self-move would close the descriptor and go on holding its number.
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

// Each component must be an ordinary name: "notes/a.md" passes, while "/a", "a//b", "a/", "./a"
// and "../a" do not. split() keeps empty parts, which is how doubled and trailing slashes are
// caught. A NUL is refused because the name later travels as a C string and would end there.
bool KnowledgeSourceFiles::isCleanRelativeName(const QString &name) {
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0))) return false;
    for (const QString &part : name.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    return true;
}

bool KnowledgeSourceFiles::isActionableKind(const QString &path) {
    const QString ext = extensionOf(path);
    // Asked first so that it overrules the extractor: "build.sh" is refused even if the indexer
    // can read it as text.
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
    // Needed for folder citations too, although their file is found by source name; chips() uses
    // the same condition for "enabled".
    if (!citation.fileURL) return std::nullopt;
    // A folder citation falls through to its own URL only when there is no lookup function or the
    // lookup does not know the folder.
    if (citation.folderId && m_folderRoot) {
        if (const auto root = m_folderRoot(*citation.folderId)) {
            // Found beneath the root or not at all: the citation's own address is no way around it.
            if (!isCleanRelativeName(citation.sourceName)) return std::nullopt;
            return checked(QDir(*root).filePath(citation.sourceName), openBeneath(*root, citation.sourceName));
        }
    }
    if (!citation.fileURL->isLocalFile()) return std::nullopt;
    const QString path = citation.fileURL->toLocalFile();
    // A link as the last component makes the open fail, and checked() turns the -1 into nullopt.
    return checked(path, ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

void KnowledgeSourceDesktop::showInFolder(const KnowledgeSourceFile &file) {
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                               QStringLiteral("/org/freedesktop/FileManager1"),
                                               QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of encoded URIs, so a space in the path travels as %20, and a startup
    // id, left empty here.
    call << QStringList{QUrl::fromLocalFile(file.path).toString(QUrl::FullyEncoded)} << QString();
    m_bus.asyncCall(call);
}

void KnowledgeSourceDesktop::open(const KnowledgeSourceFile &file) {
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                               QStringLiteral("/org/freedesktop/portal/desktop"),
                                               QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    // OpenFile expects parent window, descriptor and options in this order.
    // QDBusUnixFileDescriptor holds a duplicate, so the caller's file may be closed as soon as
    // this method returns.
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(file.fd)) << QVariantMap{};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    // Copied for the reply handler, because file may be gone by the time the reply arrives.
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
    // m_files can thus be used without a null test, whereas m_desktop may be null and is tested at
    // each use.
    if (!m_files) m_files = std::make_shared<KnowledgeSourceFiles>();
}

void KnowledgeSourcesRowModel::setCitations(QList<chat::KnowledgeCitation> citations) {
    if (citations == m_citations) return;
    m_citations = std::move(citations);
    Q_EMIT chipsChanged();
}

QVariantList KnowledgeSourcesRowModel::chips() const {
    QVariantList out;
    // No file is opened here: "enabled" says only that the citation has a URL, and a press can
    // still find nothing to act on.
    for (const auto &c : m_citations)
        out.append(QVariantMap{{QStringLiteral("name"), c.displayName()},
                               {QStringLiteral("tooltip"), c.sourceName},
                               {QStringLiteral("symbol"), KnowledgeSourceFiles::symbolFor(c.sourceName)},
                               {QStringLiteral("enabled"), c.fileURL.has_value()}});
    return out;
}

std::optional<KnowledgeSourceFile> KnowledgeSourcesRowModel::fileAt(int chip) const {
    // The index comes from the view and may be out of date after the list has shrunk.
    if (chip < 0 || chip >= m_citations.size()) return std::nullopt;
    auto file = m_files->resolve(m_citations[chip]);
    // Judges the resolved path, not the citation's source name. Returning nullopt destroys file,
    // which closes its descriptor.
    if (file && !KnowledgeSourceFiles::isActionableKind(file->path)) return std::nullopt;
    return file;
}

// The coroutine in preview() also tests its QPointer, which is null once this object is gone.
KnowledgeSourcesRowModel::~KnowledgeSourcesRowModel() { m_previewTask.cancel(); }

KnowledgeSourcesRowModel::PreviewContent KnowledgeSourcesRowModel::readPreview(const KnowledgeSourceFile &file,
                                                                              const QString &pageFolder,
                                                                              std::stop_token stop) {
    using documenttext::DocumentTextExtractor;
    const auto budget = DocumentTextExtractor::Budget::standard(std::move(stop));
    PreviewContent out;
    const QByteArray bytes = readAll(file);
    if (extensionOf(file.path) == QLatin1String("pdf")) {
        if (!pageFolder.isEmpty()) out.pages = renderPages(bytes, pageFolder, maxPreviewPages, budget);
        // No pages, be it from a locked file, a spent budget or a missing page folder, shows as
        // "unavailable".
        out.kind = out.pages.isEmpty() ? QStringLiteral("unavailable") : QStringLiteral("pdf");
        return out;
    }
    // The extractor gets the bytes and the bare file name, so it has no path to reopen.
    const auto outcome = DocumentTextExtractor::extract(QFileInfo(file.path).fileName(), bytes, budget);
    const bool text = outcome.kind == DocumentTextExtractor::Outcome::Kind::text;
    out.kind = text ? QStringLiteral("text") : QStringLiteral("unavailable");
    if (text) out.text = outcome.payload;
    return out;
}

void KnowledgeSourcesRowModel::preview(int chip) {
    auto file = fileAt(chip);
    if (!file) {
        // A chip without a usable file closes the preview of the chip before it, so old content
        // never stands for the new choice.
        closePreview();
        return;
    }
    m_previewTask.cancel();
    // Makes any earlier read stale: if one started as generation 4, this call sets 5 and the old
    // coroutine returns without publishing.
    const quint64 generation = ++m_previewGeneration;
    m_previewName = QFileInfo(file->path).fileName();
    m_previewText.clear();
    m_previewImage.clear();
    m_previewPages.clear();
    // Gives up this object's share only; pool work still drawing holds its own, and the directory
    // is removed with the last one.
    m_pageFolder.reset();
    if (imageExtensions().contains(extensionOf(file->path))) {
        m_previewKind = QStringLiteral("image");
        m_previewImage = QUrl::fromLocalFile(file->path);
        Q_EMIT previewChanged();
        return;
    }
    if (extensionOf(file->path) == QLatin1String("pdf")) m_pageFolder = std::make_shared<QTemporaryDir>();
    m_previewKind = QStringLiteral("loading");
    Q_EMIT previewChanged();
    // A hostile document can take seconds to read: never on this thread.
    QPointer<KnowledgeSourcesRowModel> self(this);
    // KnowledgeSourceFile can only be moved, but std::function needs a callable that can be
    // copied, hence the shared pointer. It also keeps the descriptor open until the pool work
    // ends, even if the preview is closed meanwhile.
    auto checked = std::make_shared<KnowledgeSourceFile>(std::move(*file));
    m_previewTask = async::spawnOnMain([self, generation, checked, folder = m_pageFolder](std::stop_token stop)
                                           -> QCoro::Task<void> {
        const QString pageFolder = folder && folder->isValid() ? folder->path() : QString();
        // folder looks unused in the body, but capturing it keeps the temporary directory alive
        // while pages are drawn.
        std::function<PreviewContent()> work = [checked, folder, pageFolder, stop] {
            return readPreview(*checked, pageFolder, stop);
        };
        auto reading = async::onPool<PreviewContent>(std::move(work));
        PreviewContent content = co_await std::move(reading);
        // self comes first because the generation test reads through it. Nothing is awaited
        // between this line and the signal, so the model cannot move on halfway through the
        // update.
        if (!self || stop.stop_requested() || self->m_previewGeneration != generation) co_return;
        self->m_previewKind = content.kind;
        self->m_previewText = content.text;
        self->m_previewPages = content.pages;
        Q_EMIT self->previewChanged();
    });
}

void KnowledgeSourcesRowModel::closePreview() {
    // An empty kind is the mark of a closed preview, so closing twice emits nothing.
    if (m_previewKind.isEmpty()) return;
    m_previewTask.cancel();
    // Also shuts out a read that has finished on the pool but has not yet resumed here.
    ++m_previewGeneration;
    m_previewKind.clear();
    m_previewName.clear();
    m_previewText.clear();
    m_previewImage.clear();
    m_previewPages.clear();
    m_pageFolder.reset();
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
