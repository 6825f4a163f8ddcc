/*
 * Paints brush strokes given in canvas points into an 8-bit grey bitmap of the photo's pixel size,
 * and brings a finished mask to a wanted size. Both entry points check the target size first and
 * return nothing when no bitmap can be had. Stroke positions and widths go through MaskGeometry,
 * so paint lands where the photo was shown.
 */
#include "studio/maskrasterizer.h"

#include "studio/maskgeometry.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pellix::studio::MaskRasterizer {

namespace {

// Widened before multiplying, because 100000 x 100000 would overflow an int.
bool fits(int width, int height) { return width > 0 && height > 0 && qint64(width) * height <= maxPixels; }

}  // namespace

std::optional<QImage> render(int imageWidth, int imageHeight, const QSizeF &canvas, const std::vector<Stroke> &strokes,
                             const std::optional<QImage> &seeded) {
    if (!fits(imageWidth, imageHeight)) return std::nullopt;
    QImage mask(imageWidth, imageHeight, QImage::Format_Grayscale8);
    if (mask.isNull()) return std::nullopt;
    // A new QImage has uninitialised pixels, so the fill is what makes untouched areas count as
    // kept.
    mask.fill(Qt::black);
    QPainter painter(&mask);
    const QRectF whole(0, 0, imageWidth, imageHeight);
    if (seeded && !seeded->isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(whole, *seeded);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF imageSize(imageWidth, imageHeight);
    const double scale = MaskGeometry::imagePixelsPerCanvasPoint(imageSize, canvas);
    for (const Stroke &stroke : strokes) {
        if (stroke.points.empty()) continue;
        const QColor colour = stroke.isErase ? Qt::black : Qt::white;
        // Keeps a thin brush visible: 3 points at a scale of 0.2 would be 0.6 pixels wide.
        const double d = std::max(stroke.brushSize * scale, 1.0);
        // Unlike a bottom-left bitmap, the image's row 0 is already the photo's top: no flip.
        const auto mapped = [&](const QPointF &p) { return MaskGeometry::imagePoint(p, imageSize, canvas); };
        // A path with a single point has no segment to stroke, so a tap is drawn as a filled disc
        // of the brush's diameter.
        if (stroke.points.size() == 1) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            const QPointF c = mapped(stroke.points.front());
            painter.drawEllipse(QRectF(c.x() - d / 2, c.y() - d / 2, d, d));
            continue;
        }
        QPainterPath path(mapped(stroke.points.front()));
        for (size_t i = 1; i < stroke.points.size(); ++i) path.lineTo(mapped(stroke.points[i]));
        painter.setPen(QPen(colour, d, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    // Painting ends before the return value is built from mask, which must not happen under an
    // active painter.
    painter.end();
    return mask;
}

std::optional<QImage> grayMask(const QImage &mask, int width, int height) {
    if (mask.isNull() || !fits(width, height)) return std::nullopt;
    QImage grey = mask.convertToFormat(QImage::Format_Grayscale8)
                      .scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (grey.isNull()) return std::nullopt;
    return grey;
}

}  // namespace pellix::studio::MaskRasterizer
