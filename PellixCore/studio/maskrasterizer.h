#pragma once

#include <QImage>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace pellix::studio {

// The brush's strokes as the grey mask the image tools read: the photo's pixel size, white for
// what is to be removed, black for what is kept, grey along anti-aliased edges. Row 0 is the
// photo's top. Pure functions, callable from any thread.
namespace MaskRasterizer {

// Photos larger than this get no mask: its bitmap alone would be tens of megabytes.
inline constexpr qint64 maxPixels = 40'000'000;

struct Stroke {
    std::vector<QPointF> points;  // canvas points, top-left origin, in drawing order
    bool isErase = false;
    double brushSize = 0;  // diameter in canvas points
};

// The strokes drawn in order over an optional starting mask (stretched to the photo's size).
// Nothing when a size is not positive, the photo is over maxPixels or the bitmap can't be made.
std::optional<QImage> render(int imageWidth, int imageHeight, const QSizeF &canvas, const std::vector<Stroke> &strokes,
                             const std::optional<QImage> &seeded = std::nullopt);

// A subject mask scaled to exactly width x height, nearest neighbour, its grey levels kept.
std::optional<QImage> grayMask(const QImage &mask, int width, int height);

}  // namespace MaskRasterizer

}  // namespace pellix::studio
