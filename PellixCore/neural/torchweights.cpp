/*
 * Copies checked tensor views into libtorch tensors and reorders kernel axes.
 */
#include "neural/torchweights.h"

#include <stdexcept>

namespace pellix::neural {

at::Tensor toTensor(const TensorView &view) {
    if (!view.isFloat()) throw std::invalid_argument("an integer tensor is not a weight");
    // Offsets in a file need not be aligned for floats: copy out through the widening reader.
    std::vector<float> values = view.toFloat32();
    // from_blob only borrows the vector's memory, which goes when this function returns; clone
    // gives the result its own.
    return at::from_blob(values.data(), at::IntArrayRef(view.shape), at::TensorOptions().dtype(at::kFloat)).clone();
}

// A kernel of [8, 3, 3, 4] becomes [8, 4, 3, 3]; contiguous rewrites the memory in that order.
at::Tensor convKernel(const at::Tensor &channelsLast) { return channelsLast.permute({0, 3, 1, 2}).contiguous(); }

// Here [8, 3, 3, 4] becomes [4, 8, 3, 3].
at::Tensor transposedConvKernel(const at::Tensor &channelsLast) {
    return channelsLast.permute({3, 0, 1, 2}).contiguous();
}

std::expected<at::Tensor, QString> requireTensor(const SafetensorsFile &file, const QString &name,
                                                 const std::vector<int64_t> &shape) {
    auto view = file.require(name, shape);
    if (!view) return std::unexpected(view.error());
    return toTensor(**view);
}

}  // namespace pellix::neural
