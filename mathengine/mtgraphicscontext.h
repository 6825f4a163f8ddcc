#pragma once

#include "mtfontmathtable.h"

#include <QColor>
#include <QPointF>
#include <QRectF>

#include <vector>

class QPainter;

namespace pellix::mathengine {

// What displays draw with. Coordinates have the y axis up; only translations change the origin.
class MTGraphicsContext {
public:
    virtual ~MTGraphicsContext() = default;
    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double dx, double dy) = 0;
    virtual void fillRect(const QRectF &rect, const QColor &color) = 0;
    // Segments join points 0-1, 2-3, ...; round caps for the radical's bar, butt caps otherwise.
    virtual void strokeSegments(const std::vector<QPointF> &points, double width, const QColor &color,
                                bool roundCaps = false) = 0;
    // Glyphs of one font at baseline positions relative to the origin.
    virtual void drawGlyphs(const MTPlatformFont &font, const std::vector<quint16> &glyphs,
                            const std::vector<QPointF> &positions, const QColor &color) = 0;
};

// Draws into a QPainter whose device has its y axis down; flipHeight is where y = 0 of the engine lies.
class MTPainterContext : public MTGraphicsContext {
public:
    MTPainterContext(QPainter &painter, double flipHeight);
    void save() override;
    void restore() override;
    void translate(double dx, double dy) override;
    void fillRect(const QRectF &rect, const QColor &color) override;
    void strokeSegments(const std::vector<QPointF> &points, double width, const QColor &color,
                        bool roundCaps) override;
    void drawGlyphs(const MTPlatformFont &font, const std::vector<quint16> &glyphs,
                    const std::vector<QPointF> &positions, const QColor &color) override;

private:
    QPointF device(QPointF p) const { return {m_origin.x() + p.x(), m_flip - (m_origin.y() + p.y())}; }
    QPainter &m_painter;
    double m_flip;
    QPointF m_origin;
    std::vector<QPointF> m_saved;
};

// Keeps what was drawn, in absolute engine coordinates, for tests.
class MTRecordingContext : public MTGraphicsContext {
public:
    struct Glyphs {
        std::vector<quint16> glyphs;
        std::vector<QPointF> positions;  // absolute
        QColor color;
    };
    struct Segments {
        std::vector<QPointF> points;  // absolute
        double width;
        QColor color;
        bool roundCaps;
    };
    struct Fill {
        QRectF rect;  // absolute
        QColor color;
    };
    std::vector<Glyphs> glyphs;
    std::vector<Segments> segments;
    std::vector<Fill> fills;
    int depth = 0;  // saves not yet restored

    void save() override;
    void restore() override;
    void translate(double dx, double dy) override { m_origin += QPointF(dx, dy); }
    void fillRect(const QRectF &rect, const QColor &color) override;
    void strokeSegments(const std::vector<QPointF> &points, double width, const QColor &color,
                        bool roundCaps) override;
    void drawGlyphs(const MTPlatformFont &font, const std::vector<quint16> &glyphs,
                    const std::vector<QPointF> &positions, const QColor &color) override;

private:
    QPointF m_origin;
    std::vector<QPointF> m_saved;
};

}  // namespace pellix::mathengine
