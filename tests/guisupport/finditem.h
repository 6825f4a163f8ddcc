#pragma once

#include <QQuickItem>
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

}  // namespace pellix::test
