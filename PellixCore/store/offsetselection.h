#pragma once

#include <QList>

#include <functional>
#include <set>

namespace pellix::store::OffsetSelection {

// The ids of the elements at the given offsets, in ascending offset order; offsets outside the
// list are dropped.
template <class Element, class Id>
QList<Id> ids(const std::set<qsizetype> &offsets, const QList<Element> &elements,
              const std::function<Id(const Element &)> &id) {
    QList<Id> out;
    for (qsizetype offset : offsets)
        if (offset >= 0 && offset < elements.size()) out.append(id(elements[offset]));
    return out;
}

}  // namespace pellix::store::OffsetSelection
