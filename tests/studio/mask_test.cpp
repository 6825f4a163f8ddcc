// The brush's geometry between canvas and photo, and the grey masks drawn from its strokes.
#include "studio/maskgeometry.h"
#include "studio/maskrasterizer.h"

#include <gtest/gtest.h>

using namespace pellix::studio;
using Stroke = MaskRasterizer::Stroke;

namespace {

int grey(const QImage &mask, int x, int y) { return qGray(mask.pixel(x, y)); }

TEST(MaskGeometryTest, FitsCentresAndMapsPoints) {
    EXPECT_EQ(MaskGeometry::fitRect({400, 300}, {200, 200}), QRectF(0, 25, 200, 150));
    EXPECT_EQ(MaskGeometry::fitRect({400, 300}, {0, 200}), QRectF());
    EXPECT_EQ(MaskGeometry::fitRect({0, 300}, {200, 200}), QRectF());
    EXPECT_EQ(MaskGeometry::imagePoint({100, 100}, {400, 300}, {200, 200}), QPointF(200, 150));
    EXPECT_EQ(MaskGeometry::imagePoint({100, 10}, {400, 300}, {200, 200}), QPointF(200, -30)) << "bars are not clamped";
    EXPECT_EQ(MaskGeometry::imagePoint({100, 10}, {400, 300}, {0, 0}), QPointF(0, 0));
    EXPECT_DOUBLE_EQ(MaskGeometry::imagePixelsPerCanvasPoint({400, 300}, {200, 200}), 2.0);
    EXPECT_DOUBLE_EQ(MaskGeometry::imagePixelsPerCanvasPoint({2000, 1000}, {500, 500}), 4.0);
    EXPECT_DOUBLE_EQ(MaskGeometry::imagePixelsPerCanvasPoint({2000, 1000}, {0, 500}), 1.0);
}

TEST(MaskRasterizerTest, StrokesPaintWhiteTheEraserClearsAndTheSizeIsThePhotos) {
    EXPECT_FALSE(MaskRasterizer::render(0, 10, {10, 10}, {}));
    EXPECT_FALSE(MaskRasterizer::render(10, -1, {10, 10}, {}));
    EXPECT_FALSE(MaskRasterizer::render(8000, 6000, {10, 10}, {})) << "48 million pixels";
    const auto empty = MaskRasterizer::render(30, 20, {30, 20}, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), QSize(30, 20));
    EXPECT_EQ(empty->format(), QImage::Format_Grayscale8);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(grey(*empty, x, y), 0);

    // 2000 x 1000 on a 500 x 500 canvas: 4 pixels per point, so a 20-point brush is 80 pixels wide.
    // The line runs across the photo's middle; row 0 is the top, so y 125 is above the middle.
    const auto wide = MaskRasterizer::render(2000, 1000, {500, 500}, {Stroke{{{50, 250}, {450, 250}}, false, 20}});
    ASSERT_TRUE(wide);
    EXPECT_EQ(grey(*wide, 1000, 500), 255);
    EXPECT_EQ(grey(*wide, 1000, 500 - 38), 255);
    EXPECT_EQ(grey(*wide, 1000, 500 - 42), 0);
    EXPECT_EQ(grey(*wide, 1000, 500 + 42), 0);
    EXPECT_EQ(grey(*wide, 1000, 100), 0);
    // Round caps reach d/2 past the ends.
    EXPECT_EQ(grey(*wide, 200 - 30, 500), 255);
    EXPECT_EQ(grey(*wide, 200 - 45, 500), 0);

    // One point: a disc of the brush's diameter. A brush far under one pixel still draws one.
    const auto disc = MaskRasterizer::render(100, 100, {100, 100}, {Stroke{{{50, 20}}, false, 30}});
    ASSERT_TRUE(disc);
    EXPECT_EQ(grey(*disc, 50, 20), 255);
    EXPECT_EQ(grey(*disc, 50 + 13, 20), 255);
    EXPECT_EQ(grey(*disc, 50 + 17, 20), 0);
    EXPECT_EQ(grey(*disc, 50, 80), 0) << "no flip: the disc is near the top";
    const auto fine = MaskRasterizer::render(100, 100, {400, 400}, {Stroke{{{200, 200}, {220, 200}}, false, 0.1}});
    ASSERT_TRUE(fine);
    EXPECT_GT(grey(*fine, 52, 50), 100);

    // An eraser over a starting mask clears along its path; a later stroke paints again.
    QImage seed(10, 5, QImage::Format_Grayscale8);
    seed.fill(Qt::white);
    const auto erased = MaskRasterizer::render(100, 50, {100, 50},
                                               {Stroke{{{0, 25}, {100, 25}}, true, 10}, Stroke{{{50, 25}}, false, 4}, Stroke{}},
                                               seed);
    ASSERT_TRUE(erased);
    EXPECT_EQ(erased->size(), QSize(100, 50)) << "the seed is stretched to the photo";
    EXPECT_EQ(grey(*erased, 10, 5), 255);
    EXPECT_EQ(grey(*erased, 90, 45), 255);
    EXPECT_EQ(grey(*erased, 20, 25), 0);
    EXPECT_EQ(grey(*erased, 50, 25), 255);
}

TEST(MaskRasterizerTest, AGreyMaskIsScaledNearestWithItsLevelsKept) {
    QImage buffer(2, 1, QImage::Format_Grayscale8);
    buffer.setPixel(0, 0, qRgb(40, 40, 40));
    buffer.setPixel(1, 0, qRgb(200, 200, 200));
    const auto scaled = MaskRasterizer::grayMask(buffer, 8, 3);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size(), QSize(8, 3));
    EXPECT_EQ(grey(*scaled, 0, 0), 40);
    EXPECT_EQ(grey(*scaled, 3, 2), 40);
    EXPECT_EQ(grey(*scaled, 4, 0), 200) << "no smoothing at the edge";
    EXPECT_FALSE(MaskRasterizer::grayMask(buffer, 0, 3));
    EXPECT_FALSE(MaskRasterizer::grayMask(QImage(), 8, 3));
}

}  // namespace
