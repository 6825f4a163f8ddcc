/*
 * Forwards unchanged to text::firstBalancedBlock, so the matching rules are kept there alone.
 */
#include "agents/balancedblock.h"

#include "text/textutil.h"

namespace pellix::agents {

std::optional<QString> firstBalancedBlock(QStringView text, QChar open, QChar close) {
    return text::firstBalancedBlock(text, open, close);
}

}  // namespace pellix::agents
