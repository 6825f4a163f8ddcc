#pragma once

#include "neural/safetensorsfile.h"

#include <ATen/ATen.h>

#include <expected>

namespace pellix::neural {

// A stored float tensor as a float32 libtorch tensor of its own (the mapping may go afterwards);
// an integer tensor throws std::invalid_argument.
at::Tensor toTensor(const TensorView &view);

// Weight files keep the channels-last layouts: kernels [O, KH, KW, I], transposed kernels
// [O, KH, KW, I] as well. Convolution wants [O, I, KH, KW], transposed convolution [I, O, KH, KW].
at::Tensor convKernel(const at::Tensor &channelsLast);
at::Tensor transposedConvKernel(const at::Tensor &channelsLast);

// The tensor, present with exactly this shape, as float32; the error names the key.
std::expected<at::Tensor, QString> requireTensor(const SafetensorsFile &file, const QString &name,
                                                 const std::vector<int64_t> &shape);

}  // namespace pellix::neural
