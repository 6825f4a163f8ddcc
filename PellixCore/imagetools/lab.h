#pragma once

#include <ATen/ATen.h>

namespace pellix::imagetools {

// sRGB (IEC 61966-2-1) to CIE L*a*b* under D65 and back, element-wise on float32 tensors of
// [H, W, 3]; L* is 0...100 for colours inside 0...1.
namespace Lab {

at::Tensor bgrToLab(const at::Tensor &bgr);
// A BGR [S, S, 3] picture's lightness with no chrominance, as the RGB [1, S, S, 3] network input.
at::Tensor grayRGBInput(const at::Tensor &bgr);
// Lightness [H, W, 1] and chrominance [1, H, W, 2] to BGR [H, W, 3], clipped to 0...1.
at::Tensor recombine(const at::Tensor &originalL, const at::Tensor &modelAB);
at::Tensor labToRGB(const at::Tensor &lab);
at::Tensor labToBGR(const at::Tensor &lab);

}  // namespace Lab

}  // namespace pellix::imagetools
