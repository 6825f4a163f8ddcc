#include "design/peldialogfolders.h"

#include "platform/defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>

namespace pellix::design {

namespace {
QPointer<PelDialogFolders> &providedFolders() {
    static QPointer<PelDialogFolders> folders;
    return folders;
}
}  // namespace

PelDialogFolders::PelDialogFolders(std::shared_ptr<platform::Defaults> defaults, bool nativeDialogs, QObject *parent)
    : QObject(parent),
      m_defaults(defaults ? std::move(defaults) : std::make_shared<platform::InMemoryDefaults>()),
      m_native(nativeDialogs) {}

PelDialogFolders::~PelDialogFolders() = default;

void PelDialogFolders::provide(PelDialogFolders *folders) { providedFolders() = folders; }

PelDialogFolders *PelDialogFolders::create(QQmlEngine *, QJSEngine *) {
    if (PelDialogFolders *folders = providedFolders()) {
        QQmlEngine::setObjectOwnership(folders, QQmlEngine::CppOwnership);
        return folders;
    }
    return new PelDialogFolders(nullptr, platformThemeIsPortal());
}

bool PelDialogFolders::platformThemeIsPortal() {
    // The run command and the desktop entry ask for it only when the portal answers.
    const QString theme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME");
    return theme == QLatin1String("xdgdesktopportal") || theme == QLatin1String("flatpak") ||
           theme == QLatin1String("snap");
}

QString PelDialogFolders::keyFor(const QString &purpose) {
    return QStringLiteral("dialogs.lastFolder.") + (purpose.isEmpty() ? QStringLiteral("general") : purpose);
}

QUrl PelDialogFolders::startFolder(const QString &purpose) const {
    const QString remembered = m_defaults->stringValue(keyFor(purpose));
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir()) return QUrl::fromLocalFile(remembered);
    return QUrl::fromLocalFile(QDir::homePath());
}

void PelDialogFolders::remember(const QString &purpose, const QUrl &chosen, bool isFolder) {
    if (!chosen.isLocalFile()) return;
    const QFileInfo info(chosen.toLocalFile());
    const QString folder = isFolder ? info.absoluteFilePath() : info.absolutePath();
    if (!QFileInfo(folder).isDir()) return;
    m_defaults->setValue(keyFor(purpose), QDir::cleanPath(folder));
}

QUrl PelDialogFolders::resolveTyped(const QString &typed, const QUrl &folder) const {
    QString path = typed.trimmed();
    if (path.isEmpty()) return {};
    if (path.startsWith(QLatin1String("file://"))) path = QUrl(path).toLocalFile();
    if (path == QLatin1String("~")) path = QDir::homePath();
    else if (path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
    if (QDir::isRelativePath(path)) path = QDir(folder.toLocalFile()).filePath(path);
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

bool PelDialogFolders::isFolder(const QUrl &url) const { return url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir(); }

bool PelDialogFolders::exists(const QUrl &url) const { return url.isLocalFile() && QFileInfo::exists(url.toLocalFile()); }

QUrl PelDialogFolders::parentFolder(const QUrl &url) const {
    QDir dir(url.toLocalFile());
    if (!dir.cdUp()) return url;
    return QUrl::fromLocalFile(dir.absolutePath());
}

QString PelDialogFolders::displayPath(const QUrl &url) const {
    return url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
}

QString PelDialogFolders::openProblem(const QUrl &url) const {
    if (!url.isLocalFile()) return tr("Pellix can open only files on this computer.");
    const QFileInfo info(url.toLocalFile());
    if (!info.exists()) return tr("“%1” is no longer there.").arg(info.fileName());
    if (!info.isFile())  // follows a link
        return tr("“%1” is not a file that can be opened.").arg(info.fileName());
    if (!info.isReadable()) return tr("You do not have permission to read “%1”.").arg(info.fileName());
    return {};
}

}  // namespace pellix::design
