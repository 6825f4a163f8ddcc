#pragma once

#include <QPointF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace pellix::memoryscreens {

// Items in rows, left to right, a row ending where the next item would pass the width; the
// width measured includes the spacing after the last item of the widest row.
struct FlowArrangement {
    std::vector<QPointF> positions;
    QSizeF size;
};
FlowArrangement arrangeFlow(std::optional<qreal> maxWidth, const std::vector<QSizeF> &sizes, qreal spacing);

// The memory grid's columns for a width: as many as fit at 60 points with 8 between, at least one.
struct GridColumns {
    int count = 1;
    qreal width = 60;
};
GridColumns gridColumns(qreal width);

// Places its children by their implicit sizes with arrangeFlow, within its own width.
class MemoryFlowLayout : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
public:
    explicit MemoryFlowLayout(QQuickItem *parent = nullptr);
    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

Q_SIGNALS:
    void spacingChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void updatePolish() override;

private:
    qreal m_spacing = 8;
};

}  // namespace pellix::memoryscreens
