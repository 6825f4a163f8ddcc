#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace pellix::imagestudio {

// A picture held in memory, fitted into the item with its aspect ratio kept and centred, its
// corners rounded.
class StudioPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY imageChanged)
    // The picture's height at the item's width (0 without one), for layouts.
    Q_PROPERTY(double fittedHeight READ fittedHeight NOTIFY fittedHeightChanged)

public:
    explicit StudioPicture(QQuickItem *parent = nullptr);
    const QImage &image() const { return m_image; }
    void setImage(const QImage &image);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    double fittedHeight() const;
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();
    void fittedHeightChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QImage m_image;
    double m_radius = 0;
};

}  // namespace pellix::imagestudio
