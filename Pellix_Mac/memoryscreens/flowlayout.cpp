/*
 * Arranges items in wrapping rows and works out grid columns as plain calculations, and applies
 * the row arrangement to the children of a Qt Quick item. Changes to spacing, width, the children
 * or their implicit sizes only request a polish. Several changes before a frame therefore lead to
 * one layout pass in updatePolish, which also publishes the resulting size as the item's implicit
 * size.
 */
#include "Pellix_Mac/memoryscreens/flowlayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellix::memoryscreens {

// With width 100, spacing 8 and items 40x20, 50x30 and 30x20, the first two sit at x 0 and 48. The
// third would end at 136, so it goes to (0, 38), and the size is 106x58. No items give 0x0.
FlowArrangement arrangeFlow(std::optional<qreal> maxWidth, const std::vector<QSizeF> &sizes, qreal spacing) {
    const qreal limit = maxWidth.value_or(std::numeric_limits<qreal>::infinity());
    FlowArrangement out;
    qreal x = 0, y = 0, rowHeight = 0, maxX = 0;
    for (const QSizeF &size : sizes) {
        // An item wider than the width starts a row of its own, never an empty one before it.
        if (x > 0 && x + size.width() > limit) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        out.positions.emplace_back(x, y);
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
        maxX = std::max(maxX, x);
    }
    out.size = QSizeF(maxX, y + rowHeight);
    return out;
}

GridColumns gridColumns(qreal width) {
    GridColumns g;
    g.count = std::max(1, int(std::floor((width + 8) / 60)));
    // A narrow width shrinks the column: 40 gives one column 40 wide.
    g.width = std::min<qreal>(60, (width - 8 * (g.count - 1)) / g.count);
    return g;
}

MemoryFlowLayout::MemoryFlowLayout(QQuickItem *parent) : QQuickItem(parent) {}

void MemoryFlowLayout::setSpacing(qreal spacing) {
    if (spacing == m_spacing) return;
    m_spacing = spacing;
    Q_EMIT spacingChanged();
    polish();
}

void MemoryFlowLayout::itemChange(ItemChange change, const ItemChangeData &value) {
    if (change == ItemChildAddedChange && value.item) {
        connect(value.item, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(value.item, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    }
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) polish();
    QQuickItem::itemChange(change, value);
}

void MemoryFlowLayout::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Height is ignored because the arrangement depends only on the width.
    if (newGeometry.width() != oldGeometry.width()) polish();
}

void MemoryFlowLayout::updatePolish() {
    const QList<QQuickItem *> children = childItems();
    std::vector<QSizeF> sizes;
    for (QQuickItem *child : children) sizes.emplace_back(child->implicitWidth(), child->implicitHeight());
    // Without a positive width, all children go in a single row.
    const FlowArrangement arranged = arrangeFlow(width() > 0 ? std::optional<qreal>(width()) : std::nullopt, sizes, m_spacing);
    for (qsizetype i = 0; i < children.size(); ++i) {
        children[i]->setPosition(arranged.positions[size_t(i)]);
        children[i]->setSize(sizes[size_t(i)]);
    }
    setImplicitSize(arranged.size.width(), arranged.size.height());
}

}  // namespace pellix::memoryscreens
