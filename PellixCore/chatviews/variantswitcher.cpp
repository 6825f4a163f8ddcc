#include "chatviews/variantswitcher.h"

namespace pellix::chatviews {

void VariantSwitcher::setIndex(int index) {
    if (index == m_index) return;
    m_index = index;
    Q_EMIT changed();
}

void VariantSwitcher::setCount(int count) {
    if (count == m_count) return;
    m_count = count;
    Q_EMIT changed();
}

}  // namespace pellix::chatviews
