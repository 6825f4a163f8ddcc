#pragma once

#include <QImage>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace pellix::imagestudio {

// The full-size viewer of one picture: its zoom, its PNG save with the "Saved" toast, and the
// two ways this desktop shares it (the clipboard, another application).
class ImageViewerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by its presenter")
    Q_PROPERTY(QImage image READ image CONSTANT)
    Q_PROPERTY(double scale READ scale NOTIFY scaleChanged)
    Q_PROPERTY(bool showSavedToast READ showSavedToast NOTIFY toastChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
public:
    ImageViewerViewModel(QImage image, std::function<void()> onDismiss, QObject *parent = nullptr);

    QImage image() const { return m_image; }
    double scale() const { return m_scale; }
    double lastScale() const { return m_lastScale; }
    bool showSavedToast() const { return m_toast; }
    QString saveError() const { return m_saveError; }

    // A pinch (or Ctrl+wheel) going on, by its magnification since it began.
    Q_INVOKABLE void pinchChanged(double magnification);
    // A pinch ended: the zoom stays, below 1 it springs back to 1.
    Q_INVOKABLE void pinchEnded();
    // Writes the picture as PNG to a local file; off the main thread, whole or not at all.
    Q_INVOKABLE void saveTo(const QUrl &file);
    Q_INVOKABLE void dismissSaveError();
    Q_INVOKABLE void copyImage();
    // A private copy handed to the desktop's chooser of applications.
    Q_INVOKABLE void openWith();
    Q_INVOKABLE void dismiss();

    static constexpr int toastMilliseconds = 2000;

Q_SIGNALS:
    void scaleChanged();
    void toastChanged();
    void saveErrorChanged();
    void saveFinished();

private:
    QImage m_image;
    std::function<void()> m_onDismiss;
    double m_scale = 1.0;
    double m_lastScale = 1.0;
    bool m_toast = false;
    QString m_saveError;
};

}  // namespace pellix::imagestudio
