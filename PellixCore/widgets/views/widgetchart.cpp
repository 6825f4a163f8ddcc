/*
 * Paints one widget's chart and sizes the item to fit it. Setters and block edits end in
 * blockChanged or styleChanged, and both signals run refresh, which sets the height and schedules
 * a repaint. paint reserves space from the outside in: legend rows first, then tick labels and
 * titles, and the data is mapped into the rectangle that remains. WidgetChartLayout decides chart
 * type, orientation and ticks, while WidgetPalette supplies names, colours and symbols that are
 * matched to the data by index.
 */
#include "widgets/views/widgetchart.h"

#include "design/pelhexset.h"
#include "viewsupport/setifchanged.h"
#include "widgets/views/widgetchartlayout.h"
#include "widgets/widgetpalette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pellix::widgets {

using namespace WidgetChartLayout;

WidgetChart::WidgetChart(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // With refresh attached to the signals, a setter only has to store its value and emit. The
    // size signals go to updateTextureSize because the texture is derived from width and height
    // whenever the render scale is not 1.
    connect(this, &WidgetChart::blockChanged, this, &WidgetChart::refresh);
    connect(this, &WidgetChart::styleChanged, this, &WidgetChart::refresh);
    connect(this, &QQuickItem::widthChanged, this, &WidgetChart::updateTextureSize);
    connect(this, &QQuickItem::heightChanged, this, &WidgetChart::updateTextureSize);
}

void WidgetChart::setRenderScale(double s) {
    // The negated comparison turns away NaN as well as zero and negative scales, since NaN fails
    // every comparison.
    if (s == m_renderScale || !(s > 0)) return;
    m_renderScale = s;
    updateTextureSize();
    Q_EMIT styleChanged();
}

// Qt keeps paint()'s coordinates in points and scales to the texture.
void WidgetChart::updateTextureSize() {
    // An empty size hands the texture size back to Qt. At other scales the size is rounded up so a
    // fraction is not lost: 100.5 points at scale 1.5 is 150.75 and becomes 151 pixels.
    if (m_renderScale == 1) setTextureSize(QSize());
    else setTextureSize(QSize(int(std::ceil(width() * m_renderScale)), int(std::ceil(height() * m_renderScale))));
}

void WidgetChart::setBlock(WidgetBlock *block) {
    if (block == m_block) return;
    // Without this the previous block would go on triggering repaints here. m_block is a QPointer,
    // so a block destroyed in the meantime reads as null and is skipped; the chart does not own
    // it.
    if (m_block) disconnect(m_block, nullptr, this, nullptr);
    m_block = block;
    // An edit inside the block is forwarded as blockChanged, so it takes the same route as a
    // swapped block and also notifies the properties bound to that signal.
    if (m_block) connect(m_block, &WidgetBlock::changed, this, &WidgetChart::blockChanged);
    Q_EMIT blockChanged();
}

void WidgetChart::setDark(bool dark) {
    if (viewsupport::setIfChanged(m_dark, dark)) Q_EMIT styleChanged();
}

void WidgetChart::setBaseHeight(double h) {
    if (viewsupport::setIfChanged(m_baseHeight, h)) Q_EMIT styleChanged();
}

void WidgetChart::setLabelFont(const QFont &f) {
    if (viewsupport::setIfChanged(m_labelFont, f)) Q_EMIT styleChanged();
}

void WidgetChart::setTitleFont(const QFont &f) {
    if (viewsupport::setIfChanged(m_titleFont, f)) Q_EMIT styleChanged();
}

// An explicit height wins over the implicit one, so both are set. update() is still needed because
// a change of colour or data can leave the height as it was.
void WidgetChart::refresh() {
    const double h = chartHeight();
    setImplicitHeight(h);
    setHeight(h);
    update();
}

double WidgetChart::chartHeight() const {
    const WidgetSpec *spec = m_block ? m_block->spec() : nullptr;
    // The qualified name is required: inside the class, plain chartHeight finds this method, not
    // the layout function. Without a block, a spec or a drawable chart the height is 0 and the
    // item collapses.
    return spec && chartFor(*spec) != Chart::none ? WidgetChartLayout::chartHeight(*spec, m_baseHeight) : 0;
}

bool WidgetChart::horizontal() const { return m_block && m_block->spec() && isHorizontalBars(*m_block->spec()); }

namespace {

// The content holds one alternative at a time, so at most one of the two branches adds names.
// paint sizes its colours and symbols by this list and indexes them by series, so it has to keep
// one name per series, in order.
QStringList seriesNames(const WidgetSpec &spec) {
    QStringList names;
    if (const auto *c = std::get_if<WidgetSpec::Categories>(&spec.content))
        for (const auto &s : c->series) names << s.name;
    if (const auto *s = std::get_if<WidgetSpec::Scatter>(&spec.content))
        for (const auto &ss : s->series) names << ss.name;
    return WidgetPalette::uniqueNames(names);
}

// c is the centre and size the full extent of the symbol. Filled shapes are collected in path,
// while cross and plus are stroked directly and leave path empty, so the final drawPath adds
// nothing for them. save and restore keep the caller's pen and brush intact.
void drawSymbol(QPainter &p, WidgetSymbol symbol, QPointF c, double size, const QColor &color) {
    const double r = size / 2;
    p.save();
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    QPainterPath path;
    switch (symbol) {
    case WidgetSymbol::circle: path.addEllipse(c, r, r); break;
    // The square is drawn at nine tenths of the size: size 8 gives a side of 7.2.
    case WidgetSymbol::square: path.addRect(QRectF(c.x() - r * 0.9, c.y() - r * 0.9, r * 1.8, r * 1.8)); break;
    case WidgetSymbol::triangle:
        path.moveTo(c.x(), c.y() - r);
        path.lineTo(c.x() + r, c.y() + r * 0.8);
        path.lineTo(c.x() - r, c.y() + r * 0.8);
        path.closeSubpath();
        break;
    case WidgetSymbol::diamond:
        path.moveTo(c.x(), c.y() - r);
        path.lineTo(c.x() + r, c.y());
        path.lineTo(c.x(), c.y() + r);
        path.lineTo(c.x() - r, c.y());
        path.closeSubpath();
        break;
    case WidgetSymbol::cross:
    case WidgetSymbol::plus: {
        // The stroke grows with the symbol but stays at least 1.5 wide: size 8 gives 2, size 5
        // would give 1.25 and is raised to 1.5.
        p.setPen(QPen(color, std::max(1.5, size / 4), Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        if (symbol == WidgetSymbol::plus) {
            p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
            p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
        } else {
            p.drawLine(QPointF(c.x() - r, c.y() - r), QPointF(c.x() + r, c.y() + r));
            p.drawLine(QPointF(c.x() - r, c.y() + r), QPointF(c.x() + r, c.y() - r));
        }
        break;
    }
    }
    p.drawPath(path);
    p.restore();
}

// names and colors run in parallel, and symbols must be either empty or just as long, because
// legendLayout indexes all of them with the same i.
struct Legend {
    QStringList names;
    std::vector<QColor> colors;
    std::vector<WidgetSymbol> symbols;  // empty: round swatches
    bool centred = false;
};

// Lays the legend out in rows within width; draws it when p is given. Answers its height.
double legendLayout(QPainter *p, const Legend &legend, const QFont &font, const QColor &text, double x0, double y0, double width) {
    if (legend.names.isEmpty()) return 0;
    const QFontMetricsF fm(font);
    const double swatch = 8, gap = 4, itemGap = 12, rowHeight = fm.height() + 2;
    // One empty row exists from the start, so back() is valid for the first entry.
    std::vector<std::vector<int>> rows(1);
    std::vector<double> rowWidths(1, 0);
    for (int i = 0; i < legend.names.size(); ++i) {
        const double w = swatch + gap + fm.horizontalAdvance(legend.names[i]);
        // A row takes its first entry even when that is wider than width, so no empty row is left
        // behind. With width 130 and entries of 60, 50 and 40, the first two share a row (60 + 12
        // + 50 = 122) and the third would reach 174, so it wraps.
        if (!rows.back().empty() && rowWidths.back() + itemGap + w > width) {
            rows.emplace_back();
            rowWidths.push_back(0);
        }
        rowWidths.back() += (rows.back().empty() ? 0 : itemGap) + w;
        rows.back().push_back(i);
    }
    if (p) {
        p->setFont(font);
        for (size_t r = 0; r < rows.size(); ++r) {
            // Each row is centred by its own width: a row of 122 in a width of 130 starts 4 points
            // in.
            double x = legend.centred ? x0 + (width - rowWidths[r]) / 2 : x0;
            const double cy = y0 + r * rowHeight + rowHeight / 2;
            for (int i : rows[r]) {
                const QColor color = legend.colors[size_t(i)];
                if (legend.symbols.empty()) drawSymbol(*p, WidgetSymbol::circle, QPointF(x + swatch / 2, cy), swatch, color);
                else drawSymbol(*p, legend.symbols[size_t(i)], QPointF(x + swatch / 2, cy), swatch, color);
                p->setPen(text);
                const QString &name = legend.names[i];
                p->drawText(QRectF(x + swatch + gap, cy - rowHeight / 2, fm.horizontalAdvance(name) + 1, rowHeight), Qt::AlignVCenter, name);
                x += swatch + gap + fm.horizontalAdvance(name) + itemGap;
            }
        }
    }
    return rows.size() * rowHeight;
}

// Maps a value linearly onto pixels. b may be smaller than a, which flips the direction: with lo
// 0, hi 10, a 200 and b 0, the value 2.5 lands at 150. lo and hi must differ because their
// distance is the divisor.
struct Scale {
    double lo = 0, hi = 1;
    double a = 0, b = 1;  // pixel positions of lo and hi
    double map(double v) const { return a + (v - lo) / (hi - lo) * (b - a); }
};

}  // namespace

QStringList WidgetChart::legendNames() const {
    const WidgetSpec *spec = m_block ? m_block->spec() : nullptr;
    if (!spec) return {};
    const Chart chart = chartFor(*spec);
    // Slices stand for categories, so the labels are listed instead of the series. std::get cannot
    // throw here, as chartFor answers sector only for Categories content.
    if (chart == Chart::sector) return WidgetPalette::uniqueNames(std::get<WidgetSpec::Categories>(spec->content).labels);
    const QStringList names = seriesNames(*spec);
    // A single series needs no key, so the legend appears from two series on.
    return chart != Chart::none && names.size() > 1 ? names : QStringList();
}

void WidgetChart::paint(QPainter *p) {
    const WidgetSpec *spec = m_block ? m_block->spec() : nullptr;
    if (!spec) return;
    const Chart chart = chartFor(*spec);
    if (chart == Chart::none) return;
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::TextAntialiasing);
    const auto look = design::bestMatch(m_dark, false);
    const QColor text = design::PelHexSet::textSecondary.resolve(look);
    QColor grid = design::PelHexSet::textPrimary.resolve(look);
    // Grid and axis share the primary text colour and differ only in opacity, so both follow the
    // dark setting.
    grid.setAlphaF(0.12f);
    QColor axis = grid;
    axis.setAlphaF(0.35f);
    const double w = width(), h = height();
    const QFontMetricsF lm(m_labelFont), tm(m_titleFont);

    // Legend first: it takes the bottom of the frame.
    Legend legend;
    legend.names = legendNames();
    legend.colors = WidgetPalette::colors(int(legend.names.size()));
    // Line and scatter charts mark their points with symbols, so the legend repeats them. For
    // other charts the list stays empty, which selects round swatches.
    if (chart == Chart::line || chart == Chart::scatter) legend.symbols = WidgetPalette::symbols(int(legend.names.size()));
    legend.centred = chart == Chart::sector;
    const double legendGap = legend.names.isEmpty() ? 0 : 8;
    // The first call has no painter and only measures, because the legend's top depends on its
    // height. With h 220, one row of 16 and a gap of 8, the plot must end at 196 and the legend is
    // drawn at 204.
    const double legendHeight = legendLayout(nullptr, legend, m_labelFont, text, 0, 0, w);
    const double plotBottomLimit = h - legendHeight - legendGap;
    legendLayout(p, legend, m_labelFont, text, 0, plotBottomLimit + legendGap, w);

    if (chart == Chart::sector) {
        const auto &c = std::get<WidgetSpec::Categories>(spec->content);
        const QStringList labels = WidgetPalette::uniqueNames(c.labels);
        const auto colors = WidgetPalette::colors(int(labels.size()));
        std::vector<std::pair<int, double>> slices;  // position in the list, value
        if (!c.series.empty()) {
            // Only the first series feeds the slices.
            const auto &values = c.series.front().values;
            // Labels and values may differ in length, so the loop stops at the shorter list.
            // Missing, zero and negative values get no slice, but the stored index is the position
            // among the labels, which keeps each slice in the colour of its legend entry.
            for (size_t i = 0; i < std::min<size_t>(labels.size(), values.size()); ++i)
                if (values[i] && *values[i] > 0) slices.emplace_back(int(i), *values[i]);
        }
        double total = 0;
        for (const auto &s : slices) total += s.second;
        const double radius = std::max(0.0, std::min(w, plotBottomLimit) / 2 - 2);
        // With no positive value there is nothing to divide the circle by, and the legend alone
        // remains.
        if (total <= 0 || radius <= 0) return;
        const QPointF centre(w / 2, plotBottomLimit / 2);
        const double inner = spec->kind == WidgetSpec::Kind::donut ? radius * 0.55 : 0;
        // An arc of 1.5 points is turned into an angle by dividing by the radius: at radius 96 it
        // is about 0.9 degrees, so 0.45 on each side.
        const double insetDegrees = 1.5 / radius * 180 / M_PI / 2;  // half of 1.5 points of arc on each side
        double start = 90;  // from the top, clockwise
        for (const auto &[index, value] : slices) {
            const double span = value / total * 360;
            // Qt measures angles counter-clockwise from three o'clock, so 90 is the top and a
            // negative sweep runs clockwise. A quarter slice at radius 96 starts near 89.55 and
            // sweeps about -89.1.
            const double a0 = start - insetDegrees, sweep = -(span - 2 * insetDegrees);
            QPainterPath path;
            const QRectF outer(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
            if (inner > 0) {
                const QRectF in(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner);
                // The ring segment follows the outer arc, then the inner arc backwards; arcTo and
                // closeSubpath add the two straight edges between them.
                path.arcMoveTo(outer, a0);
                path.arcTo(outer, a0, sweep);
                path.arcTo(in, a0 + sweep, -sweep);
                path.closeSubpath();
            } else {
                path.moveTo(centre);
                path.arcTo(outer, a0, sweep);
                path.closeSubpath();
            }
            p->fillPath(path, colors[size_t(index)]);
            // The full span is subtracted, not the shortened sweep, so the gaps do not shift the
            // slices that follow.
            start -= span;
        }
        return;
    }

    const auto titles = axisTitles(*spec);
    const QStringList names = seriesNames(*spec);
    // These lists are separate from the legend's, which are empty for a single series that still
    // needs a colour and a symbol.
    const auto colors = WidgetPalette::colors(int(names.size()));
    const auto symbols = WidgetPalette::symbols(int(names.size()));
    const double bottomTitle = titles.bottom ? tm.height() + 4 : 0;
    const double leadingTitle = titles.leading ? tm.height() + 4 : 0;
    const bool horizontalBars = chart == Chart::bar && isHorizontalBars(*spec);

    // Value range: categories stack for areas; every chart keeps zero in view.
    double vlo = 0, vhi = 0, xlo = 0, xhi = 0;
    bool anyX = false;
    // Exactly one of these is non-null, since Chart::none has already returned. The code below
    // relies on that and dereferences without further checks.
    const auto *cats = std::get_if<WidgetSpec::Categories>(&spec->content);
    const auto *scat = std::get_if<WidgetSpec::Scatter>(&spec->content);
    if (cats) {
        for (int i = 0; i < cats->labels.size(); ++i) {
            double pos = 0, neg = 0;
            for (const auto &s : cats->series) {
                if (size_t(i) >= s.values.size() || !s.values[size_t(i)]) continue;
                const double v = *s.values[size_t(i)];
                // Positive and negative values are summed apart, so the range holds every partial
                // stack. Values 5, -3 and 4 give 9 and -3, while the running total goes 5, 2, 6
                // and stays inside.
                if (chart == Chart::area) (v >= 0 ? pos : neg) += v;
                else {
                    vhi = std::max(vhi, v);
                    vlo = std::min(vlo, v);
                }
            }
            vhi = std::max(vhi, pos);
            vlo = std::min(vlo, neg);
        }
    } else {
        // Points keep to their own range: zero stays out unless the data reach it.
        for (const auto &s : scat->series)
            for (const auto &pt : s.points) {
                // The first point seeds the range, otherwise the initial zeros would be taken for
                // data. With no points all four bounds stay 0, and ticks widens them to a usable
                // range.
                vlo = anyX ? std::min(vlo, pt.y) : pt.y;
                vhi = anyX ? std::max(vhi, pt.y) : pt.y;
                xlo = anyX ? std::min(xlo, pt.x) : pt.x;
                xhi = anyX ? std::max(xhi, pt.x) : pt.x;
                anyX = true;
            }
    }
    const std::vector<double> vticks = ticks(vlo, vhi);
    const std::vector<double> xticks = scat ? ticks(xlo, xhi) : std::vector<double>{};
    const auto tickText = [&](double v) { return WidgetSpec::format(v); };

    // Space for the labels at the leading side and at the bottom.
    double leadingLabels = 0;
    if (horizontalBars) {
        for (const QString &l : cats->labels) leadingLabels = std::max(leadingLabels, lm.horizontalAdvance(l));
        // Category names may take at most 40 percent of the width: at w 400 they get 160 points
        // plus a gap of 6. Longer names are elided when drawn.
        leadingLabels = std::min(leadingLabels, w * 0.4) + 6;
    } else {
        for (double v : vticks) leadingLabels = std::max(leadingLabels, lm.horizontalAdvance(tickText(v)));
        leadingLabels += 6;
    }
    const double bottomLabels = lm.height() + 4;
    // Room for half of the last tick label where the value axis runs along the bottom.
    double trailing = lm.height() / 2;
    if (horizontalBars) trailing = std::max(trailing, lm.horizontalAdvance(tickText(vticks.back())) / 2 + 2);
    if (scat) trailing = std::max(trailing, lm.horizontalAdvance(tickText(xticks.back())) / 2 + 2);
    // The plot starts half a text line down, so the label centred on the top grid line is not cut
    // off. Both sides are kept at 1 or more, so a very small item still has a positive band length
    // to divide by.
    const QRectF plot(leadingTitle + leadingLabels, lm.height() / 2, std::max(1.0, w - leadingTitle - leadingLabels - trailing),
                      std::max(1.0, plotBottomLimit - bottomTitle - bottomLabels - lm.height() / 2));

    p->setFont(m_titleFont);
    p->setPen(text);
    if (titles.bottom)
        p->drawText(QRectF(plot.left(), plot.bottom() + bottomLabels, plot.width(), bottomTitle), Qt::AlignHCenter | Qt::AlignVCenter, *titles.bottom);
    if (titles.leading) {
        p->save();
        // After the rotation the x axis points up the page, so the text box takes the plot height
        // as its width. restore is needed because everything after this uses unrotated
        // coordinates.
        p->translate(tm.height() / 2 + 1, plot.center().y());
        p->rotate(-90);
        p->drawText(QRectF(-plot.height() / 2, -tm.height() / 2, plot.height(), tm.height()), Qt::AlignCenter, *titles.leading);
        p->restore();
    }

    // Value axis (and scatter x axis) with grid lines.
    p->setFont(m_labelFont);
    // The axis ends are the outer ticks, not the data limits. Upright charts map from bottom to
    // top because y grows downwards.
    Scale value{vticks.front(), vticks.back(), horizontalBars ? plot.left() : plot.bottom(), horizontalBars ? plot.right() : plot.top()};
    for (double v : vticks) {
        const double at = value.map(v);
        p->setPen(QPen(grid, 1));
        if (horizontalBars) {
            p->drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
            p->setPen(text);
            p->drawText(QRectF(at - 40, plot.bottom() + 2, 80, lm.height()), Qt::AlignHCenter | Qt::AlignTop, tickText(v));
        } else {
            p->drawLine(QPointF(plot.left(), at), QPointF(plot.right(), at));
            p->setPen(text);
            // The lowest label sits above the axis, clear of the labels under it.
            const double top = std::min(at - lm.height() / 2, plot.bottom() - lm.height());
            p->drawText(QRectF(plot.left() - leadingLabels, top, leadingLabels - 6, lm.height()), Qt::AlignRight | Qt::AlignVCenter, tickText(v));
        }
    }
    p->setPen(QPen(axis, 1));
    // A scatter range may leave zero out, so its axis lies on the plot's edge. The other charts
    // always include zero, so their axis runs through it and negative values extend to the other
    // side.
    if (scat) p->drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    else if (horizontalBars) p->drawLine(QPointF(value.map(0), plot.top()), QPointF(value.map(0), plot.bottom()));
    else p->drawLine(QPointF(plot.left(), value.map(0)), QPointF(plot.right(), value.map(0)));

    if (scat) {
        Scale xs{xticks.front(), xticks.back(), plot.left(), plot.right()};
        for (double v : xticks) {
            const double at = xs.map(v);
            p->setPen(QPen(grid, 1));
            p->drawLine(QPointF(at, plot.top()), QPointF(at, plot.bottom()));
            p->setPen(text);
            p->drawText(QRectF(at - 40, plot.bottom() + 2, 80, lm.height()), Qt::AlignHCenter | Qt::AlignTop, tickText(v));
        }
        const double symbolSize = std::sqrt(60.0);  // symbol size 60 is an area in square points
        for (size_t s = 0; s < scat->series.size(); ++s)
            for (const auto &pt : scat->series[s].points)
                drawSymbol(*p, symbols[s], QPointF(xs.map(pt.x), value.map(pt.y)), symbolSize, colors[s]);
        return;
    }

    // Category axis: one band per label.
    const int n = int(cats->labels.size());
    // Returning here keeps the band length from being divided by zero; grid and axis are already
    // drawn.
    if (n == 0) return;
    const double bandLength = (horizontalBars ? plot.height() : plot.width()) / n;
    const auto bandStart = [&](int i) { return (horizontalBars ? plot.top() : plot.left()) + i * bandLength; };
    // Labels: every one for horizontal bars; upright, as many as fit side by side.
    double widest = 0;
    for (const QString &l : cats->labels) widest = std::max(widest, lm.horizontalAdvance(l));
    // A widest label of 50 on bands of 20 needs 56 / 20 = 2.8 bands, so every third label is
    // drawn.
    const int every = horizontalBars ? 1 : std::max(1, int(std::ceil((widest + 6) / bandLength)));
    p->setPen(text);
    for (int i = 0; i < n; i += every) {
        if (horizontalBars) {
            // The limit is the width reserved above, without its 6 point gap.
            const QString shown = lm.elidedText(cats->labels[i], Qt::ElideRight, leadingLabels - 6);
            p->drawText(QRectF(leadingTitle, bandStart(i), leadingLabels - 6, bandLength), Qt::AlignRight | Qt::AlignVCenter, shown);
        } else {
            p->drawText(QRectF(bandStart(i) + bandLength / 2 - widest, plot.bottom() + 2, 2 * widest, lm.height()), Qt::AlignHCenter | Qt::AlignTop,
                        cats->labels[i]);
        }
    }

    const size_t seriesCount = cats->series.size();
    if (chart == Chart::bar) {
        // Bars fill 80 percent of the band. A band of 50 with two series gives a group of 40
        // starting 5 in and slots of 20, of which 92 percent, or 18.4, is painted. The maximum
        // avoids dividing by zero when there is no series.
        const double group = bandLength * 0.8;
        const double bar = group / std::max<size_t>(1, seriesCount);
        for (size_t s = 0; s < seriesCount; ++s)
            for (int i = 0; i < n; ++i) {
                if (size_t(i) >= cats->series[s].values.size() || !cats->series[s].values[size_t(i)]) continue;
                const double v = *cats->series[s].values[size_t(i)];
                const double along = bandStart(i) + (bandLength - group) / 2 + s * bar;
                // Bars run from zero to the value. Either end can have the smaller coordinate,
                // depending on sign and orientation, so min and max put the corners in order.
                const double z = value.map(0), e = value.map(v);
                const QRectF r = horizontalBars ? QRectF(QPointF(std::min(z, e), along), QPointF(std::max(z, e), along + bar * 0.92))
                                                : QRectF(QPointF(along, std::min(z, e)), QPointF(along + bar * 0.92, std::max(z, e)));
                p->fillRect(r, colors[s]);
            }
        return;
    }

    const auto centreOf = [&](int i) { return bandStart(i) + bandLength / 2; };
    if (chart == Chart::line) {
        for (size_t s = 0; s < seriesCount; ++s) {
            QPainterPath path;
            bool started = false;
            std::vector<QPointF> points;
            for (int i = 0; i < n; ++i) {
                // A missing value is skipped without breaking the path, so the line joins its
                // neighbours directly.
                if (size_t(i) >= cats->series[s].values.size() || !cats->series[s].values[size_t(i)]) continue;
                const QPointF pt(centreOf(i), value.map(*cats->series[s].values[size_t(i)]));
                started ? path.lineTo(pt) : path.moveTo(pt);
                started = true;
                points.push_back(pt);
            }
            QPen pen(colors[s], 2.5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
            pen.setMiterLimit(10);
            p->strokePath(path, pen);
            // Symbols go on top of the stroke. A series with a single value has no line to stroke
            // and shows only through its symbol.
            for (const QPointF &pt : points) drawSymbol(*p, symbols[s], pt, 7, colors[s]);
        }
        return;
    }

    // Area: the series stack in order; a missing value leaves a gap in that series only.
    std::vector<double> baseline(size_t(n), 0);
    for (size_t s = 0; s < seriesCount; ++s) {
        QColor fill = colors[s];
        fill.setAlphaF(0.8f);
        std::vector<int> run;
        // Draws one unbroken stretch of categories: along the top from left to right, then back
        // along the baseline. With baseline 3 and value 4 the band covers 3 to 7. run holds only
        // indices with a value, so the dereference is valid.
        const auto flushRun = [&] {
            if (run.empty()) return;
            QPainterPath path;
            path.moveTo(centreOf(run.front()), value.map(baseline[size_t(run.front())]));
            for (int i : run) path.lineTo(centreOf(i), value.map(baseline[size_t(i)] + *cats->series[s].values[size_t(i)]));
            for (auto it = run.rbegin(); it != run.rend(); ++it) path.lineTo(centreOf(*it), value.map(baseline[size_t(*it)]));
            path.closeSubpath();
            p->fillPath(path, fill);
            run.clear();
        };
        std::vector<int> present;
        for (int i = 0; i < n; ++i) {
            if (size_t(i) < cats->series[s].values.size() && cats->series[s].values[size_t(i)]) {
                run.push_back(i);
                present.push_back(i);
            } else {
                flushRun();
            }
        }
        // A stretch that reaches the last category meets no gap to end it, so it is flushed here.
        flushRun();
        // The baseline may rise only after all runs of this series are drawn, since flushRun still
        // reads the old one. Categories without a value keep theirs, so the next series rests
        // directly on what lies below.
        for (int i : present) baseline[size_t(i)] += *cats->series[s].values[size_t(i)];
    }
}

}  // namespace pellix::widgets
