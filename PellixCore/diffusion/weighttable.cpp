/*
 * Collects a network's tensors by name and shape, stopping at the first error.
 */
#include "diffusion/weighttable.h"

#include "neural/torchweights.h"

namespace pellix::diffusion {

void WeightTable::take(const QString &key, const std::vector<int64_t> &shape) {
    if (!m_failure.isEmpty()) return;
    auto t = neural::requireTensor(*m_file, key, shape);
    if (!t) {
        m_failure = t.error();
        return;
    }
    m_tensors.insert(key, *t);
}

void WeightTable::withBias(const QString &key, const std::vector<int64_t> &weightShape) {
    take(key + QStringLiteral(".weight"), weightShape);
    // A convolution weight of {128, 256, 3, 3} pairs with a bias of {128}.
    take(key + QStringLiteral(".bias"), {weightShape.front()});
}

}  // namespace pellix::diffusion
