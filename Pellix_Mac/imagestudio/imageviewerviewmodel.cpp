/*
 * Keeps one picture's zoom state and passes the picture on to a file, the clipboard or another
 * application. A pinch scales from the zoom at which the last one ended, so pinchEnded() must
 * follow pinchChanged() before a new gesture starts. Saving encodes and writes on the pool, then
 * returns to the main thread to set the toast or the error. Opening elsewhere goes through the
 * desktop portal over D-Bus, with the desktop's own handler as fallback.
 */
#include "Pellix_Mac/imagestudio/imageviewerviewmodel.h"

#include "async/poolwork.h"
#include "async/taskhandle.h"
#include "platform/paths.h"
#include "text/textutil.h"

#include <QBuffer>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace pellix::imagestudio {

ImageViewerViewModel::ImageViewerViewModel(QImage image, std::function<void()> onDismiss, QObject *parent)
    : QObject(parent), m_image(std::move(image)), m_onDismiss(std::move(onDismiss)) {}

void ImageViewerViewModel::pinchChanged(double magnification) {
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(magnification > 0)) return;
    // The magnification counts from the start of the gesture, so it multiplies the settled zoom
    // and not the current one. From a settled 1.5, reports of 1.2 and then 2 give 1.8 and then 3,
    // not 3.6.
    m_scale = m_lastScale * magnification;
    Q_EMIT scaleChanged();
}

void ImageViewerViewModel::pinchEnded() {
    // Settles the zoom as the base of the next pinch. One that ends at 0.5 sets both values back
    // to 1, so the next pinch starts from full size.
    m_lastScale = m_scale;
    if (m_scale < 1.0) {
        m_scale = m_lastScale = 1.0;
        Q_EMIT scaleChanged();
    }
}

void ImageViewerViewModel::dismiss() {
    if (m_onDismiss) m_onDismiss();
}

void ImageViewerViewModel::dismissSaveError() {
    m_saveError.clear();
    Q_EMIT saveErrorChanged();
}

void ImageViewerViewModel::saveTo(const QUrl &file) {
    if (!file.isLocalFile() || m_image.isNull()) return;
    const QPointer<ImageViewerViewModel> self(this);
    async::spawnOnMain([self, image = m_image, path = file.toLocalFile()](std::stop_token) -> QCoro::Task<void> {
        // The pool job answers with one string: "ok" for success, empty for a picture that could
        // not be encoded, anything else as the error to show. It holds the image and path by
        // value, so it does not depend on the viewer.
        auto writing = async::onPool<QString>([image, path]() -> QString {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG")) return {};  // nothing to write: silent, as before a panel
            // Whole or not at all: a failed write leaves the chosen file as it was.
            QSaveFile out(path);
            // The steps short-circuit, so the error text belongs to the first one that failed. A
            // short write counts as a failure and never reaches commit().
            if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size() || !out.commit())
                return out.errorString().isEmpty() ? QStringLiteral("The file couldn't be written.") : out.errorString();
            return QStringLiteral("ok");
        });
        const QString outcome = co_await std::move(writing);
        if (!self) co_return;
        if (outcome == QStringLiteral("ok")) {
            self->m_toast = true;
            Q_EMIT self->toastChanged();
            // Every save hides the toast 2 s after itself, so an earlier one also hides a later toast.
            QTimer::singleShot(toastMilliseconds, self, [self] {
                // The viewer may have gone during the delay, so the guard is tested again.
                if (!self) return;
                self->m_toast = false;
                Q_EMIT self->toastChanged();
            });
        } else if (!outcome.isEmpty()) {
            self->m_saveError = outcome;
            Q_EMIT self->saveErrorChanged();
        }
        // Sent after success, error and the silent case alike, so a listener learns that the write
        // is over whatever came of it.
        Q_EMIT self->saveFinished();
    });
}

void ImageViewerViewModel::copyImage() {
    if (auto *clipboard = QGuiApplication::clipboard(); clipboard && !m_image.isNull()) clipboard->setImage(m_image);
}

void ImageViewerViewModel::openWith() {
    if (m_image.isNull()) return;
    // A private copy, readable by the user alone, for the application the user picks.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!m_image.save(&buffer, "PNG")) return;
    // A new UUID gives each call its own file, so a copy opened earlier is not overwritten.
    const QString path = QDir(platform::DataFolders::exportTemp()).filePath(text::makeUUIDString() + QStringLiteral(".png"));
    if (!platform::DataFolders::writePrivateFile(path, png)) return;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                               QStringLiteral("/org/freedesktop/portal/desktop"),
                                               QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    // The arguments follow the portal's order: parent window, file descriptor, options. The "ask"
    // option requests the application chooser even where a default is set.
    call << QString() << QVariant::fromValue(QDBusUnixFileDescriptor(fd)) << QVariantMap{{QStringLiteral("ask"), true}};
    ::close(fd);  // the descriptor object holds its own duplicate
    // The call does not block. The watcher is a child of this object, so if the viewer is
    // destroyed first, the reply and its fallback are dropped.
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [url = QUrl::fromLocalFile(path)](QDBusPendingCallWatcher *w) {
        if (w->isError()) QDesktopServices::openUrl(url);  // no portal here: the desktop's own handler
        w->deleteLater();
    });
}

}  // namespace pellix::imagestudio
