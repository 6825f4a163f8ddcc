#pragma once

#include <ATen/ATen.h>

#include <QHash>
#include <QImage>
#include <QString>

#include <expected>
#include <memory>

namespace pellix::imagetools {

// The MI-GAN generator over its checkpoint by key, at a square working side R (a power of two,
// at least 8): an encoder of depthwise-separable blocks from R down to 4 and a synthesis
// network back up, with skip features, constant noise and an output image per level. Every key
// and shape the pass reads is checked at load (widths read from the file).
class MIGANModel {
public:
    static std::expected<std::shared_ptr<MIGANModel>, QString> load(const QString &path, int resolution);

    // [1, R, R, 4] (known − 0.5, photo on −1...1 outside the hole) to [1, R, R, 3] on −1...1, unclipped.
    at::Tensor operator()(const at::Tensor &input) const;
    int resolution() const { return m_resolution; }

private:
    friend class MIGANInpainter;
    MIGANModel(int resolution, QHash<QString, at::Tensor> weights) : m_resolution(resolution), m_w(std::move(weights)) {}
    const at::Tensor &w(const QString &key) const;
    at::Tensor forward(const at::Tensor &nchw) const;
    at::Tensor front(const QString &prefix, const at::Tensor &x) const;
    at::Tensor pointwise(const QString &prefix, const at::Tensor &x) const;
    at::Tensor up(const QString &prefix, const at::Tensor &x) const;
    at::Tensor noise(const QString &prefix, const at::Tensor &x) const;
    at::Tensor toRGB(const QString &prefix, const at::Tensor &x) const;

    int m_resolution;
    QHash<QString, at::Tensor> m_w;  // kernels already in libtorch's layout
};

// Fills the masked part of a photo with MI-GAN: the photo is squashed to R × R, filled there,
// and the fill stretched back and pasted only where the full-size mask's red byte is 128 or more.
class MIGANInpainter {
public:
    static std::expected<std::shared_ptr<MIGANInpainter>, QString> fromPretrained(const QString &path, int resolution);
    explicit MIGANInpainter(std::shared_ptr<MIGANModel> model) : m_model(std::move(model)) {}

    // An opaque picture of the photo's size.
    QImage operator()(const QImage &photo, const QImage &mask) const;
    // Photo [R, R, 3] and mask [R, R, 1] in 0...1 to the R × R result [R, R, 3].
    at::Tensor fill(const at::Tensor &photo, const at::Tensor &mask) const;
    int resolution() const { return m_model->resolution(); }

private:
    std::shared_ptr<MIGANModel> m_model;
};

}  // namespace pellix::imagetools
