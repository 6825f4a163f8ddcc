// Background removal on drawn pictures whose subject is known.
#include "imagetools/backgroundremoval.h"
#include "imagetools/imagetoolerror.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>

using namespace pellix;
using namespace pellix::imagetools;

namespace {

// A textured disc on a flat ground, and the disc's truth.
struct Drawn {
    // Both have the same size. In truth a pixel is 255 inside the disc and 0 outside, so it can be
    // compared directly with a mask.
    QImage picture, truth;
};

// The seed fixes the noise, so a given size, ground and seed draw the same picture on each run.
Drawn disc(int w, int h, QColor ground, quint32 seed) {
    Drawn d{QImage(w, h, QImage::Format_RGBA8888_Premultiplied), QImage(w, h, QImage::Format_Grayscale8)};
    d.picture.fill(ground);
    d.truth.fill(0);
    // The disc sits a little off the middle and fits inside the picture. At 240x180 the centre is
    // (108, 99) and the radius 54, so it spans 54 to 162 across and 45 to 153 down.
    const QPointF centre(w * 0.45, h * 0.55);
    const double radius = std::min(w, h) * 0.3;
    QRandomGenerator gen(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Skipped pixels keep the ground colour and a truth of 0 from the fills above.
            if (std::hypot(x - centre.x(), y - centre.y()) > radius) continue;
            // Warm stripes with noise: far from the ground in colour and busy in detail.
            const int stripe = ((x + y) / 6) % 2 ? 60 : 0;
            // The sums stay within a colour channel: red reaches at most 170 + 60 + 24 = 254,
            // green 40 + 59 = 99 and blue 30 + 30 = 60.
            d.picture.setPixelColor(x, y, QColor(170 + stripe + int(gen.bounded(25)), 40 + int(gen.bounded(60)), 30 + stripe / 2));
            d.truth.scanLine(y)[x] = 255;
        }
    return d;
}

// Intersection over union: pixels set in both masks divided by pixels set in either. With 90
// shared out of 100 covered the result is 0.9. Soft edges count as set from 128 upwards, and two
// empty masks give 0, so an empty cut cannot pass as a match.
double iou(const QImage &mask, const QImage &truth) {
    qint64 both = 0, either = 0;
    for (int y = 0; y < truth.height(); ++y)
        for (int x = 0; x < truth.width(); ++x) {
            const bool a = mask.constScanLine(y)[x] > 127, b = truth.constScanLine(y)[x] > 127;
            both += a && b;
            either += a || b;
        }
    return either ? double(both) / double(either) : 0;
}

// Turns the thrown error into text so that cases can be compared by message. Only ImageToolError
// is caught; another exception type would fail the test by itself.
QString failure(const QImage &picture) {
    try {
        (void)BackgroundRemovalToolProvider::subjectMask(picture);
    } catch (const ImageToolError &e) {
        return e.errorDescription();
    }
    return QStringLiteral("no error");
}

}  // namespace

TEST(BackgroundRemovalTest, DrawnDiscsAreCutOutAtTheSourcesSize) {
    struct Case {
        int w, h;
        QColor ground;
    };
    // The last is above the working size: the cut is made smaller and brought back, guided.
    for (const Case c : {Case{240, 180, QColor(200, 205, 215)}, Case{320, 240, QColor(40, 90, 60)}, Case{1800, 1200, QColor(210, 210, 200)}}) {
        // The width doubles as the seed, which gives each case its own repeatable noise.
        const Drawn d = disc(c.w, c.h, c.ground, quint32(c.w));
        BackgroundRemovalToolProvider tool;
        const QImage out = test::await(tool.process(d.picture, QString(), std::nullopt), std::chrono::minutes(2));
        ASSERT_EQ(out.size(), d.picture.size());
        QImage alpha(out.size(), QImage::Format_Grayscale8);
        // The tool answers with a cut-out picture and not a mask, so the mask is rebuilt from the
        // alpha channel before it is compared.
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) alpha.scanLine(y)[x] = uchar(qAlpha(out.pixel(x, y)));
        EXPECT_GE(iou(alpha, d.truth), 0.9) << c.w << "x" << c.h;
    }
}

TEST(BackgroundRemovalTest, AFlatOrTinyPictureHasNoSubject) {
    // The flat picture is large enough but has no contrast to work from; the 2x2 one has next to
    // no pixels. Both must end in the same message rather than in an empty mask.
    QImage flat(200, 150, QImage::Format_RGBA8888_Premultiplied);
    flat.fill(QColor(128, 128, 128));
    QImage tiny(2, 2, QImage::Format_RGBA8888_Premultiplied);
    tiny.fill(Qt::red);
    for (const QImage &picture : {flat, tiny})
        EXPECT_EQ(failure(picture), QStringLiteral("No clear subject found to separate from the background."));
}

TEST(BackgroundRemovalTest, ComposingPremultipliesByTheMask) {
    QImage white(3, 1, QImage::Format_RGBA8888_Premultiplied);
    white.fill(Qt::white);
    QImage mask(3, 1, QImage::Format_Grayscale8);
    // One pixel for each kind of mask value: partial, clear and full. White at 128 becomes 255 *
    // 128 / 255 = 128 in the colour channels as well as in alpha, 0 clears all four bytes, and 255
    // leaves the pixel as it was.
    uchar *m = mask.scanLine(0);
    m[0] = 128;
    m[1] = 0;
    m[2] = 255;
    const QImage out = BackgroundRemovalToolProvider::compose(white, mask);
    // The byte comparison below relies on this format, which stores four bytes per pixel in the
    // order red, green, blue, alpha.
    ASSERT_EQ(out.format(), QImage::Format_RGBA8888_Premultiplied);
    const uchar *p = out.constScanLine(0);
    EXPECT_EQ((std::array<int, 12>{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11]}),
              (std::array<int, 12>{128, 128, 128, 128, 0, 0, 0, 0, 255, 255, 255, 255}));
}
