#pragma once

#include <QImage>
#include <QList>
#include <QQuickItem>
#include <QRectF>

#include <algorithm>
#include <vector>

namespace pellix::test {

// An input field as a screenshot shows it: the grey of its face (the median over its inside,
// its border left out) and how far its darkest or lightest pixel stands from that face, which
// is its text or placeholder, or next to nothing when that text cannot be seen.
struct FieldFace {
    int face = -1;
    int ink = 0;
};

inline FieldFace fieldFace(const QImage &shot, const QRectF &sceneRect, int inset = 3) {
    const QRect inside = sceneRect.toAlignedRect().adjusted(inset, inset, -inset, -inset) & shot.rect();
    std::vector<int> greys;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) greys.push_back(qGray(shot.pixel(x, y)));
    if (greys.empty()) return {};
    std::vector<int> sorted = greys;
    std::nth_element(sorted.begin(), sorted.begin() + qsizetype(sorted.size() / 2), sorted.end());
    FieldFace out{sorted[sorted.size() / 2], 0};
    for (int g : greys) out.ink = std::max(out.ink, std::abs(g - out.face));
    return out;
}

// The visible text fields, text areas, spin boxes and combo boxes below root, in item order.
inline QList<QQuickItem *> inputFields(QQuickItem *root) {
    QList<QQuickItem *> out;
    if (!root->isVisible()) return out;
    for (const char *type : {"QQuickTextField", "QQuickTextArea", "QQuickSpinBox", "QQuickComboBox"})
        if (root->inherits(type)) out << root;
    for (QQuickItem *child : root->childItems()) out << inputFields(child);
    return out;
}

// How far the left edge of a box, as a screenshot shows it, stands from what lies just outside
// it: the larger step between the median grey of the column 3 px outside and that of each of the
// box's first two columns, over the middle half of its height.
inline int leftEdgeStep(const QImage &shot, const QRectF &sceneRect) {
    const QRect box = sceneRect.toAlignedRect();
    const auto column = [&](int x) {
        std::vector<int> greys;
        for (int y = box.top() + box.height() / 4; y < box.bottom() - box.height() / 4; ++y)
            if (shot.rect().contains(x, y)) greys.push_back(qGray(shot.pixel(x, y)));
        if (greys.empty()) return -1;
        std::nth_element(greys.begin(), greys.begin() + qsizetype(greys.size() / 2), greys.end());
        return greys[greys.size() / 2];
    };
    const int outside = column(box.left() - 3);
    return std::max(std::abs(column(box.left()) - outside), std::abs(column(box.left() + 1) - outside));
}

}  // namespace pellix::test
