#pragma once

#include "imagetools/ddcolor.h"

#include <ATen/ATen.h>

#include <QImage>

#include <memory>

namespace pellix::imagetools {

// Colours a picture from its lightness: the network sees a square copy at its input size; its
// a* b* are stretched back (nearest neighbour) and joined with the full picture's own L*.
class DDColorColorizer {
public:
    // The checkpoint is checked whole at load; the error names the key or fault.
    static std::expected<std::shared_ptr<DDColorColorizer>, QString> fromPretrained(const QString &path, DDColorConfig config);
    explicit DDColorColorizer(std::shared_ptr<DDColorModel> model) : m_model(std::move(model)) {}

    // An opaque picture of the input's size; a bitmap that cannot be made is outOfMemory.
    QImage operator()(const QImage &picture) const;
    const DDColorConfig &config() const { return m_model->config(); }
    const DDColorModel &model() const { return *m_model; }

    // The picture drawn (high quality) at width × height as BGR floats [height, width, 3].
    static at::Tensor bgrArray(const QImage &picture, int width, int height);
    // BGR [H, W, 3] (clipped to 0...1) as an opaque picture, bytes rounded halves away from zero.
    static QImage imageFromBGR(const at::Tensor &bgr);
    // [1, s, s, 2] to [height, width, 2] by nearest neighbour.
    static at::Tensor resizeNearest(const at::Tensor &ab, int64_t height, int64_t width);

private:
    std::shared_ptr<DDColorModel> m_model;
};

}  // namespace pellix::imagetools
