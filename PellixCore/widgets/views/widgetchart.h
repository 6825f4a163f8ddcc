#pragma once

#include "widgets/views/widgetblock.h"

#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace pellix::widgets {

// The chart of one widget (bar, line, area, pie, donut, scatter), painted without animation or
// interaction; table and statistics widgets draw nothing. Its height is the chart height rule
// (WidgetChartLayout::chartHeight) from baseHeight.
class WidgetChart : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pellix::widgets::WidgetBlock *block READ block WRITE setBlock NOTIFY blockChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY styleChanged)
    Q_PROPERTY(double baseHeight READ baseHeight WRITE setBaseHeight NOTIFY styleChanged)
    Q_PROPERTY(QFont labelFont READ labelFont WRITE setLabelFont NOTIFY styleChanged)
    Q_PROPERTY(QFont titleFont READ titleFont WRITE setTitleFont NOTIFY styleChanged)
    // Pixels a point beyond the screen's: the image export draws the chart sharp at its scale.
    Q_PROPERTY(double renderScale READ renderScale WRITE setRenderScale NOTIFY styleChanged)
    Q_PROPERTY(double chartHeight READ chartHeight NOTIFY blockChanged)
    Q_PROPERTY(bool horizontal READ horizontal NOTIFY blockChanged)
    Q_PROPERTY(QStringList legendNames READ legendNames NOTIFY blockChanged)

public:
    explicit WidgetChart(QQuickItem *parent = nullptr);

    WidgetBlock *block() const { return m_block; }
    void setBlock(WidgetBlock *block);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    double baseHeight() const { return m_baseHeight; }
    void setBaseHeight(double h);
    QFont labelFont() const { return m_labelFont; }
    void setLabelFont(const QFont &f);
    QFont titleFont() const { return m_titleFont; }
    void setTitleFont(const QFont &f);

    double renderScale() const { return m_renderScale; }
    void setRenderScale(double s);
    double chartHeight() const;
    bool horizontal() const;
    // The names the legend lists (unique series names, or unique category labels for sectors);
    // empty when no legend is shown.
    QStringList legendNames() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void blockChanged();
    void styleChanged();

private:
    void refresh();
    void updateTextureSize();

    QPointer<WidgetBlock> m_block;
    bool m_dark = false;
    double m_baseHeight = 220;
    QFont m_labelFont;
    QFont m_titleFont;
    double m_renderScale = 1;
};

}  // namespace pellix::widgets
