#pragma once

#include <ATen/ATen.h>

#include <QHash>
#include <QImage>
#include <QString>

#include <expected>
#include <memory>

namespace pellix::imagetools {

// The inpainters' pixel conversions: pictures drawn into RGBA buffers, buffers to float arrays
// and float arrays back to opaque pictures. A bitmap that cannot be made is outOfMemory.
namespace InpaintPixels {

// The picture drawn (high quality) over a zeroed width × height buffer, premultiplied RGBA:
// another size is stretched to fit and transparent parts read as black.
QImage drawn(const QImage &picture, int width, int height);
// [H, W, 3] of a drawn buffer's red, green and blue over 255.
at::Tensor colours(const QImage &buffer);
// [H, W, 1] of a drawn buffer's red over 255: a grey mask gives its grey level.
at::Tensor maskLevels(const QImage &buffer);
// [H, W, 3] clipped to 0...1 as an opaque picture, bytes rounded halves away from zero.
QImage picture(const at::Tensor &colours);

}  // namespace InpaintPixels

// The LaMa generator over its checkpoint by key: a stem and three down-sampling stages, eighteen
// residual blocks of fast Fourier convolutions at an eighth of the size, three transposed
// up-sampling stages and a head. Every key and shape the pass reads is checked at load (widths
// read from the file), so a pass never meets a missing or misshapen weight.
class LaMaModel {
public:
    static std::expected<std::shared_ptr<LaMaModel>, QString> load(const QString &path);

    // [1, H, W, 4] (masked photo, hole) to [1, H, W, 3] in 0...1; H and W multiples of 8, at least 16.
    at::Tensor operator()(const at::Tensor &input) const;

    // The Fourier unit with prefix `prefix` alone, over weights in the file's layout
    // (prefix + ".conv_layer.weight", prefix + ".bn.*"): [1, h, w, c] to the same shape.
    static at::Tensor fourierUnit(const QHash<QString, at::Tensor> &fileWeights, const QString &prefix, const at::Tensor &input);

private:
    friend class LaMaInpainter;
    // Kernels in libtorch's layout; every batch norm is folded into the convolutions before it.
    explicit LaMaModel(QHash<QString, at::Tensor> weights);
    const at::Tensor &w(const QString &key) const;
    at::Tensor forward(const at::Tensor &nchw) const;
    // With the kernel's folded bias (key's ".weight" as ".bias") where it has one.
    at::Tensor conv(const at::Tensor &x, const QString &key, int64_t stride = 1) const;
    std::pair<at::Tensor, at::Tensor> ffc(const QString &prefix, const at::Tensor &l, const at::Tensor &g) const;
    at::Tensor spectral(const QString &prefix, const at::Tensor &x) const;
    at::Tensor fourier(const QString &prefix, const at::Tensor &a) const;

    QHash<QString, at::Tensor> m_w;
};

// Fills the masked part of a photo with LaMa at the photo's own size (padded at the bottom and
// right to a multiple of 8, mirrored, and cropped back). The hole is where the mask is above
// one half; outside it every pixel is the photo's own.
class LaMaInpainter {
public:
    static std::expected<std::shared_ptr<LaMaInpainter>, QString> fromPretrained(const QString &path);
    explicit LaMaInpainter(std::shared_ptr<LaMaModel> model) : m_model(std::move(model)) {}

    // An opaque picture of the photo's size; the mask is drawn at that size first. A side of 8
    // pixels or less cannot take the network's mirror padding and is invalidInput.
    QImage operator()(const QImage &photo, const QImage &mask) const;
    // Photo [H, W, 3] and mask [H, W, 1] in 0...1 to the filled photo [H, W, 3].
    at::Tensor fill(const at::Tensor &photo, const at::Tensor &mask) const;

private:
    std::shared_ptr<LaMaModel> m_model;
};

}  // namespace pellix::imagetools
