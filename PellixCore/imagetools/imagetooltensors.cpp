/*
 * Converts between pictures and the channels-last float tensors of the networks. Both directions
 * walk the pixels row by row with one running pointer, so the tensor memory must be contiguous and
 * in the order row, column, channel. Sizes are checked before memory is touched.
 */
#include "imagetools/imagetooltensors.h"

#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolpixels.h"
#include "neural/safetensorsfile.h"

#include <algorithm>
#include <vector>

namespace pellix::imagetools::ImageToolPixels {

at::Tensor tensor(const QImage &source) {
    const QImage fitted = fitToWorkingSize(source);
    const int w = fitted.width(), h = fitted.height();
    if (w == 0 || h == 0) throw ImageToolError::invalidInput(QStringLiteral("Cannot convert a zero-sized image for processing."));
    // Alpha is dropped below, and with premultiplied colour a fully transparent pixel therefore
    // enters as black.
    const QImage picture = asPicture(fitted);
    if (picture.isNull()) throw ImageToolError::invalidInput(QStringLiteral("Could not create pixel buffer for the conversion."));
    at::Tensor out = at::empty({1, h, w, 3}, at::kFloat);
    float *dst = out.data_ptr<float>();
    for (int y = 0; y < h; ++y) {
        const uchar *row = picture.constScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) *dst++ = float(row[x * 4 + c]) / 255.0f;
    }
    return out;
}

QImage image(const at::Tensor &input) {
    const auto sizes = input.sizes();
    // The axis count is tested first, so the sizes are indexed only when there are four of them.
    if (input.dim() != 4 || sizes[0] != 1 || sizes[3] != 3)
        throw ImageToolError::invalidInput(QStringLiteral("Expected a [1, H, W, 3] tensor for the conversion to an image, got %1.")
                                               .arg(neural::shapeText(std::vector<int64_t>(sizes.begin(), sizes.end()))));
    // A NaN cast to a byte is undefined: it, and the infinities, count as 0.
    const at::Tensor values = at::nan_to_num(input.to(at::kFloat), 0.0, 0.0, 0.0).clamp(0.0, 1.0).contiguous();
    const int h = int(sizes[1]), w = int(sizes[2]);
    QImage out(w, h, pictureFormat);
    // A height or width of 0 also gives a null picture and ends here.
    if (out.isNull()) throw ImageToolError::invalidInput(QStringLiteral("Could not create output image from the result."));
    const float *src = values.data_ptr<float>();
    for (int y = 0; y < h; ++y) {
        uchar *row = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // The cast cuts the fraction off: 0.5 * 255 = 127.5 is stored as 127.
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = uchar(std::clamp(*src++ * 255.0f, 0.0f, 255.0f));
            row[x * 4 + 3] = 255;
        }
    }
    return out;
}

}  // namespace pellix::imagetools::ImageToolPixels
