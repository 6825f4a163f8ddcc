/*
 * Converts pictures between sRGB and Lab so that lightness and chrominance can be handled apart.
 * The way in goes from sRGB through linear light and XYZ to Lab, and the way back reverses each
 * step. Both output orders share labToRGBComponents and differ only in how they stack its three
 * planes.
 */
#include "imagetools/lab.h"

#include <array>

namespace pellix::imagetools::Lab {

namespace {

using at::indexing::Slice;

// The integer index drops the last axis, so the planes are [H, W] until they are stacked again.
at::Tensor channel(const at::Tensor &x, int64_t k) { return x.index({Slice(), Slice(), k}); }

at::Tensor srgbToLinear(const at::Tensor &c) {
    return at::where(c > 0.04045f, ((c + 0.055f) / 1.055f).pow(2.4f), c / 12.92f);
}

at::Tensor labF(const at::Tensor &t) {
    // The straight piece meets the cube root at the cutoff: both give about 0.2069 for 0.008856,
    // which is why labFInverse switches at 0.206897.
    return at::where(t > 0.008856f, t.pow(0.3333333333333333f), 7.787f * t + float(16.0 / 116.0));
}

at::Tensor labFInverse(const at::Tensor &t) {
    return at::where(t > 0.206897f, t * t * t, (t - float(16.0 / 116.0)) / 7.787f);
}

at::Tensor linearToSRGB(const at::Tensor &linear) {
    // Lab can describe colours outside sRGB. Their negative light is zeroed before the power, and
    // values above 1 are cut at the end.
    const at::Tensor c = at::clamp_min(linear, 0.0);
    return at::where(c > 0.0031308f, 1.055f * c.pow(0.4166666666666667f) - 0.055f, 12.92f * c).clamp(0.0, 1.0);
}

std::array<at::Tensor, 3> labToRGBComponents(const at::Tensor &lab) {
    const at::Tensor l = channel(lab, 0), a = channel(lab, 1), b = channel(lab, 2);
    const at::Tensor fy = (l + 16.0f) / 116.0f;
    const at::Tensor fx = fy + a / 500.0f;
    const at::Tensor fz = fy - b / 200.0f;
    const at::Tensor x = labFInverse(fx) * 0.950456f;
    const at::Tensor y = labFInverse(fy);
    const at::Tensor z = labFInverse(fz) * 1.088754f;
    return {linearToSRGB(3.240479f * x - 1.53715f * y - 0.498535f * z),
            linearToSRGB(-0.969256f * x + 1.875991f * y + 0.041556f * z),
            linearToSRGB(0.055648f * x - 0.204043f * y + 1.057311f * z)};
}

}  // namespace

at::Tensor bgrToLab(const at::Tensor &bgr) {
    const at::Tensor b = srgbToLinear(channel(bgr, 0));
    const at::Tensor g = srgbToLinear(channel(bgr, 1));
    const at::Tensor r = srgbToLinear(channel(bgr, 2));
    // Dividing by the white point makes white come out as x = y = z = 1, hence L = 100 and a = b =
    // 0.
    const at::Tensor x = (0.412453f * r + 0.35758f * g + 0.180423f * b) / 0.950456f;
    const at::Tensor y = 0.212671f * r + 0.71516f * g + 0.072169f * b;
    const at::Tensor z = (0.019334f * r + 0.119193f * g + 0.950227f * b) / 1.088754f;
    const at::Tensor fx = labF(x), fy = labF(y), fz = labF(z);
    return at::stack({116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)}, -1);
}

at::Tensor labToRGB(const at::Tensor &lab) {
    auto [r, g, b] = labToRGBComponents(lab);
    return at::stack({r, g, b}, -1);
}

at::Tensor labToBGR(const at::Tensor &lab) {
    auto [r, g, b] = labToRGBComponents(lab);
    return at::stack({b, g, r}, -1);
}

at::Tensor grayRGBInput(const at::Tensor &bgr) {
    const at::Tensor l = channel(bgrToLab(bgr), 0);
    const at::Tensor zeros = at::zeros_like(l);
    return labToRGB(at::stack({l, zeros, zeros}, -1)).unsqueeze(0);
}

at::Tensor recombine(const at::Tensor &originalL, const at::Tensor &modelAB) {
    // modelAB[0] removes the batch axis, so both parts have three axes and join on the last.
    return labToBGR(at::cat({originalL, modelAB[0]}, -1));
}

}  // namespace pellix::imagetools::Lab
