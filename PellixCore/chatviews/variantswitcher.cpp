/*
 * Stores an index and a count whose setters share one changed() signal, sent when setIfChanged
 * returns true.
 */
#include "chatviews/variantswitcher.h"

#include "viewsupport/setifchanged.h"

namespace pellix::chatviews {

void VariantSwitcher::setIndex(int index) {
    if (viewsupport::setIfChanged(m_index, index)) Q_EMIT changed();
}

void VariantSwitcher::setCount(int count) {
    if (viewsupport::setIfChanged(m_count, count)) Q_EMIT changed();
}

}  // namespace pellix::chatviews
