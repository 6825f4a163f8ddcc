#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

namespace pellix::test {

// The first item below `item` (itself included) whose objectName is `name`, through the visual
// tree (delegates of repeaters and loaders are found too).
inline QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findItem(child, name)) return found;
    return nullptr;
}

// The first shown item below `item` (itself included) that `match` takes.
template <class Match>
QQuickItem *findShownItem(QQuickItem *item, const Match &match) {
    if (!item || !item->isVisible()) return nullptr;
    if (match(item)) return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = findShownItem(child, match)) return found;
    return nullptr;
}

// Where a Text item draws its words in the scene: as wide and high as the words, placed inside
// its padding as its alignment puts them.
inline QRectF paintedTextRect(QQuickItem *text) {
    const auto place = [](qreal before, qreal after, qreal room, qreal size, int alignment, int end, int centre) {
        const qreal free = room - before - after - size;
        return before + (alignment & end ? free : alignment & centre ? free / 2 : 0);
    };
    const QSizeF size(text->property("contentWidth").toReal(), text->property("contentHeight").toReal());
    const QPointF at(place(text->property("leftPadding").toReal(), text->property("rightPadding").toReal(), text->width(),
                           size.width(), text->property("horizontalAlignment").toInt(), Qt::AlignRight, Qt::AlignHCenter),
                     place(text->property("topPadding").toReal(), text->property("bottomPadding").toReal(), text->height(),
                           size.height(), text->property("verticalAlignment").toInt(), Qt::AlignBottom, Qt::AlignVCenter));
    return text->mapRectToScene(QRectF(at, size));
}

// The part of `item` the window shows: its scene rectangle cut by each clipping ancestor and by
// the window.
inline QRectF shownPart(QQuickItem *item) {
    QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem())
        if (above->clip()) shown &= above->mapRectToScene(QRectF(0, 0, above->width(), above->height()));
    if (QQuickWindow *window = item->window()) shown &= QRectF(0, 0, window->width(), window->height());
    return shown;
}

}  // namespace pellix::test
