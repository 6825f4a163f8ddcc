#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <ATen/ATen.h>

#include <optional>

namespace pellix::imagetools {

// Pictures to network tensors and back. Pictures the helpers make are RGBA8888 with
// premultiplied alpha; tensors are float32 [1, H, W, 3], RGB in 0...1, no alpha.
namespace ImageToolPixels {

// No network is handed a picture whose longer side is above this.
inline constexpr int maxWorkingSide = 1536;
// A source above this many pixels is refused from its header, before it is decoded.
inline constexpr qint64 maxSourcePixels = 40'000'000;

// Decodes an encoded picture; one over maxSourcePixels, or one that does not decode, is
// invalidInput.
QImage decode(const QByteArray &encoded);

// The picture itself when it fits, else scaled down (high quality) so its longer side is
// maxWorkingSide. A picture that cannot be made is outOfMemory: the caller never gets the
// oversized input back.
QImage fitToWorkingSize(const QImage &image);
// The picture at exactly width × height (used to give a tool's output the source's size).
QImage resize(const QImage &image, int width, int height);

// [1, H, W, 3] of the picture fitted to the working size, premultiplied colour.
at::Tensor tensor(const QImage &image);
// A [1, H, W, 3] tensor as an opaque picture; NaN and infinities become 0, then values are
// clipped to 0...1 and truncated to bytes.
QImage image(const at::Tensor &tensor);

// The picture with the mask's white region filled with mid grey; none when the sizes differ.
std::optional<QImage> fillMasked(const QImage &image, const QImage &mask);
// The overlay drawn over the base where the mask is white (in proportion to its grey); none
// when the mask's size differs from the base's.
std::optional<QImage> composite(const QImage &overlay, const QImage &base, const QImage &mask);

}  // namespace ImageToolPixels

}  // namespace pellix::imagetools
