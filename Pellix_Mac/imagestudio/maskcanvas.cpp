/*
 * Paints the mask editor in layers: the photo, the subject's tint, the finished strokes, then the
 * stroke being drawn. Everything is read from the model at paint time, and the model's two signals
 * just ask for a repaint. The tint is the one thing cached here, because it is built pixel by
 * pixel while repaints follow each pointer move.
 */
#include "Pellix_Mac/imagestudio/maskcanvas.h"

#include "studio/maskgeometry.h"

#include <QPainter>
#include <QPainterPath>

namespace pellix::imagestudio {

namespace {

// White of the mask becomes red, at half strength.
QImage redTint(const QImage &mask) {
    const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    QImage tint(grey.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *in = grey.constScanLine(y);
        auto *out = reinterpret_cast<QRgb *>(tint.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            // Premultiplied pixels need red to be no greater than alpha, so both get the same
            // value: mask 255 gives 127 for each, mask 0 a fully transparent pixel.
            const int a = in[x] / 2;
            out[x] = qRgba(a, 0, 0, a);
        }
    }
    return tint;
}

void strokePath(QPainter &painter, const std::vector<QPointF> &points, double width, bool erase) {
    if (points.empty() || erase) return;  // an erasing stroke shows only in the mask
    QPainterPath path(points.front());
    for (size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    QPen pen(QColor(255, 0, 0, 128), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The brush width is the dot's diameter, so a width of 30 gives a radius of 15, matching the
    // round caps of a line.
    if (points.size() == 1) {
        // A zero-length path draws nothing: a click shows as its dot.
        painter.setPen(Qt::NoPen);
        painter.setBrush(pen.color());
        painter.drawEllipse(points.front(), width / 2, width / 2);
        return;
    }
    painter.drawPath(path);
}

}  // namespace

MaskCanvas::MaskCanvas(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setObjectName(QStringLiteral("mask-canvas"));
}

void MaskCanvas::setModel(MaskDrawingModel *model) {
    if (model == m_model) return;
    // Without this the former model would go on triggering repaints of a canvas that no longer
    // shows it.
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &MaskDrawingModel::overlayChanged, this, [this] { update(); });
        connect(m_model, &MaskDrawingModel::changed, this, [this] { update(); });
    }
    Q_EMIT modelChanged();
    update();
}

void MaskCanvas::paint(QPainter *painter) {
    if (!m_model) return;
    const QImage &source = m_model->sourceImage();
    const QSizeF canvas(width(), height());
    const QRectF fit = studio::MaskGeometry::fitRect(QSizeF(source.size()), canvas);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (!fit.isEmpty()) painter->drawImage(fit, source);
    if (const auto &subject = m_model->subjectMask(); subject && !fit.isEmpty()) {
        // The cache key changes with the image's content, so the tint is rebuilt for a new subject
        // and reused during strokes.
        if (subject->cacheKey() != m_tintKey) {
            m_tint = redTint(*subject);
            m_tintKey = subject->cacheKey();
        }
        painter->save();
        // Plus adds the tint to the photo: at full mask a red of 100 becomes 227, capped at 255,
        // while green and blue stay. The restore below returns to normal blending for the strokes.
        painter->setCompositionMode(QPainter::CompositionMode_Plus);
        painter->drawImage(fit, m_tint);
        painter->restore();
    }
    painter->setRenderHint(QPainter::Antialiasing);
    for (const auto &stroke : m_model->strokes()) strokePath(*painter, stroke.points, stroke.brushSize, stroke.isErase);
    // The unfinished stroke follows the live brush size and mode, whereas finished ones keep those
    // they were drawn with.
    strokePath(*painter, m_model->currentPath(), m_model->brushSize(), m_model->isErasing());
}

}  // namespace pellix::imagestudio
