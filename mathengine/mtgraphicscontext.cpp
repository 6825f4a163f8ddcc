/*
 * Draws the engine's rectangles, segments and glyphs into a QPainter, or records them. Both
 * contexts keep the current translation in m_origin and add it to every point they receive; save()
 * and restore() stack that origin. The painter context also flips y while converting points, and
 * leaves the painter's own transform alone.
 */
#include "mtgraphicscontext.h"

#include "mtfont.h"

#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>

namespace pellix::mathengine {

MTPainterContext::MTPainterContext(QPainter &painter, double flipHeight) : m_painter(painter), m_flip(flipHeight) {}

void MTPainterContext::save() {
    m_saved.push_back(m_origin);
    m_painter.save();
}

void MTPainterContext::restore() {
    // An unmatched restore is ignored, so it cannot pop a painter state that the caller saved.
    if (m_saved.empty()) return;
    m_origin = m_saved.back();
    m_saved.pop_back();
    m_painter.restore();
}

void MTPainterContext::translate(double dx, double dy) { m_origin += QPointF(dx, dy); }

void MTPainterContext::fillRect(const QRectF &rect, const QColor &color) {
    const QPointF a = device(rect.topLeft()), b = device(rect.bottomRight());
    // The flip swaps top and bottom. With a flip height of 100, y 10 to 15 becomes 90 to 85, a
    // height of -5, which normalized() turns into y 85, height 5.
    m_painter.fillRect(QRectF(a, b).normalized(), color);
}

void MTPainterContext::strokeSegments(const std::vector<QPointF> &points, double width, const QColor &color,
                                      bool roundCaps) {
    // Qt draws a pen of width 0 as a one-pixel line, so an empty rule must stop here.
    if (width <= 0) return;
    QPen pen(color, width, Qt::SolidLine, roundCaps ? Qt::RoundCap : Qt::FlatCap);
    m_painter.setPen(pen);
    QPainterPath path;
    // A last point without a partner is dropped.
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        path.moveTo(device(points[i]));
        path.lineTo(device(points[i + 1]));
    }
    m_painter.drawPath(path);
}

void MTPainterContext::drawGlyphs(const MTPlatformFont &font, const std::vector<quint16> &glyphs,
                                  const std::vector<QPointF> &positions, const QColor &color) {
    // Only a font that carries a QRawFont can fill a glyph run; with another font nothing is
    // drawn.
    const auto *raw = dynamic_cast<const MTRawPlatformFont *>(&font);
    if (!raw || glyphs.empty()) return;
    QGlyphRun run;
    run.setRawFont(raw->rawFont());
    QList<quint32> indexes;
    QList<QPointF> at;
    for (size_t i = 0; i < glyphs.size() && i < positions.size(); ++i) {
        indexes << glyphs[i];
        at << device(positions[i]);
    }
    run.setGlyphIndexes(indexes);
    run.setPositions(at);
    m_painter.setPen(color.isValid() ? color : QColor(Qt::black));
    // The positions already are device coordinates, hence the zero offset.
    m_painter.drawGlyphRun(QPointF(0, 0), run);
}

void MTRecordingContext::save() {
    m_saved.push_back(m_origin);
    ++depth;
}

void MTRecordingContext::restore() {
    if (m_saved.empty()) return;
    m_origin = m_saved.back();
    m_saved.pop_back();
    --depth;
}

void MTRecordingContext::fillRect(const QRectF &rect, const QColor &color) {
    fills.push_back({rect.translated(m_origin), color});
}

void MTRecordingContext::strokeSegments(const std::vector<QPointF> &points, double width, const QColor &color,
                                        bool roundCaps) {
    std::vector<QPointF> absolute;
    for (const auto &p : points) absolute.push_back(p + m_origin);
    segments.push_back({absolute, width, color, roundCaps});
}

void MTRecordingContext::drawGlyphs(const MTPlatformFont &, const std::vector<quint16> &g,
                                    const std::vector<QPointF> &positions, const QColor &color) {
    std::vector<QPointF> absolute;
    for (const auto &p : positions) absolute.push_back(p + m_origin);
    glyphs.push_back({g, absolute, color});
}

}  // namespace pellix::mathengine
