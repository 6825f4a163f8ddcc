#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace pellix::imagestudio {

// A picture held in memory (a source image, a viewer's image), drawn fitted or filling its
// box with its aspect ratio kept.
class StudioImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool fill READ fill WRITE setFill NOTIFY fillChanged)
    Q_PROPERTY(QSizeF paintedSize READ paintedSize NOTIFY paintedSizeChanged)
public:
    explicit StudioImage(QQuickItem *parent = nullptr);
    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    bool fill() const { return m_fill; }
    void setFill(bool fill);
    // The fitted picture's size in the item.
    QSizeF paintedSize() const;
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();
    void fillChanged();
    void paintedSizeChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QImage m_image;
    bool m_fill = false;
};

}  // namespace pellix::imagestudio
