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

}  // namespace pellix::test
