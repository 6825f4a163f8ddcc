#pragma once

#include <QImage>

#include <ATen/ATen.h>

namespace pellix::imagetools {

// Pictures to network tensors and back: float32 [1, H, W, 3], RGB in 0...1, no alpha.
namespace ImageToolPixels {

// [1, H, W, 3] of the picture fitted to the working size, premultiplied colour.
at::Tensor tensor(const QImage &image);
// A [1, H, W, 3] tensor as an opaque picture; NaN and infinities become 0, then values are
// clipped to 0...1 and truncated to bytes.
QImage image(const at::Tensor &tensor);

}  // namespace ImageToolPixels

}  // namespace pellix::imagetools
