#pragma once

#include <utility>

namespace pellix::viewsupport {

// A property's store: the field takes value only when they differ, and the answer says whether
// it did, so the setter notifies (or redraws) only on change.
template <typename T, typename U>
bool setIfChanged(T &field, U &&value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    return true;
}

}  // namespace pellix::viewsupport
