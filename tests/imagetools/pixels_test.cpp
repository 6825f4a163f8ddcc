/*
 * Exercises the image helpers that carry a picture from encoded bytes to a working-size image, on
 * to a float tensor and back, along with the masked fill and composite and the Lab colour
 * conversions. Inputs are built in memory: solid images, a hand-assembled PNG header and small
 * tensors. Refusals go through one helper that turns the thrown error into its text, so a change
 * of wording fails here too. Each test makes its own inputs and needs nothing from the others.
 */
#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolpixels.h"
#include "imagetools/imagetooltensors.h"
#include "imagetools/lab.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QtEndian>

#include <cmath>
#include <limits>

using namespace pellix::imagetools;
namespace Pixels = ImageToolPixels;

namespace {

QImage filled(int w, int h, QColor colour = Qt::red) {
    QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
    image.fill(colour);
    return image;
}

// An empty result means that nothing was thrown, so comparing with a sentence also proves the
// refusal. Other exception types pass through and fail the test.
QString failureOf(const std::function<void()> &f) {
    try {
        f();
    } catch (const ImageToolError &e) {
        return e.errorDescription();
    }
    return {};
}

// Bitwise CRC-32 as PNG chunks need it: the register starts as all ones, takes each byte low bit
// first and is inverted at the end.
quint32 crc32Of(const QByteArray &bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The cast keeps a byte such as 0x89 from being sign-extended into the upper bits of the
        // register.
        crc ^= quint8(c);
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in just for set bits, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data) {
    QByteArray length(4, '\0'), crc(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), length.data());
    // The checksum covers type and data but not the length, and the length counts the data alone:
    // 13 for IHDR, 0 for the empty IDAT.
    qToBigEndian<quint32>(crc32Of(type + data), crc.data());
    return length + type + data + crc;
}

// A PNG that claims a size in its header; its pixel data is empty.
QByteArray pngHeader(quint32 width, quint32 height) {
    // Bytes 10 to 12 stay zero, which in a PNG means the standard compression and filter methods
    // and no interlacing.
    QByteArray fields(13, '\0');
    qToBigEndian(width, fields.data());
    qToBigEndian(height, fields.data() + 4);
    fields[8] = 8;  // bit depth
    fields[9] = 2;  // RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", fields) + pngChunk("IDAT", {}) + pngChunk("IEND", {});
}

}  // namespace

TEST(ImageToolPixelsTest, FitsTheLongerSideToTheWorkingSize) {
    struct Case {
        int w, h, expectW, expectH;
    };
    // 1536 itself is left alone. For 1537 × 900 the short side is 900 × 1536 / 1537 = 899.4, so
    // 899; for 10000 × 3 it would be 0.46, and is held at 1 so that the image does not vanish.
    for (const Case c : {Case{1536, 900, 1536, 900}, Case{1537, 900, 1536, 899}, Case{3000, 1000, 1536, 512},
                         Case{10000, 3, 1536, 1}, Case{900, 1537, 899, 1536}}) {
        const QImage source = filled(c.w, c.h);
        const QImage fitted = Pixels::fitToWorkingSize(source);
        EXPECT_EQ(fitted.size(), QSize(c.expectW, c.expectH)) << c.w << "x" << c.h;
        if (c.w <= 1536 && c.h <= 1536) {
            // Equal cache keys mean that both images share the same pixels: a picture that already
            // fits is handed back without a copy.
            EXPECT_EQ(fitted.cacheKey(), source.cacheKey());
        }
    }
    // The scaled copy keeps the picture: a solid colour stays that colour.
    EXPECT_EQ(Pixels::fitToWorkingSize(filled(3000, 1000, Qt::blue)).pixelColor(700, 200), QColor(Qt::blue));
}

TEST(ImageToolPixelsTest, RefusesAHugeSourceFromItsHeaderAndDecodesOthers) {
    // 8000 × 6000 is 48 million pixels: refused before any pixel is decoded.
    EXPECT_EQ(failureOf([] { Pixels::decode(pngHeader(8000, 6000)); }),
              QStringLiteral("This picture has more than 40 million pixels, which is too large to process."));
    // Bytes that are no image get a different sentence from the size limit, so the two refusals
    // cannot be mistaken for each other.
    EXPECT_EQ(failureOf([] { Pixels::decode("not a picture"); }), QStringLiteral("The picture could not be read."));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(filled(7, 5).save(&buffer, "PNG"));
    EXPECT_EQ(Pixels::decode(png).size(), QSize(7, 5));
}

TEST(ImageToolPixelsTest, ResizesOrKeepsTheSameImage) {
    const QImage source = filled(10, 6, Qt::green);
    EXPECT_EQ(Pixels::resize(source, 10, 6).cacheKey(), source.cacheKey());
    const QImage bigger = Pixels::resize(source, 20, 12);
    EXPECT_EQ(bigger.size(), QSize(20, 12));
    // The far corner is read because a resize that left the last row or column unfilled would show
    // there.
    EXPECT_EQ(bigger.pixelColor(19, 11), QColor(Qt::green));
    EXPECT_EQ(failureOf([&] { Pixels::resize(source, 0, 5); }), QStringLiteral("Cannot resize to a zero-sized target."));
    EXPECT_EQ(failureOf([&] { Pixels::resize(source, 5, -1); }), QStringLiteral("Cannot resize to a zero-sized target."));
}

TEST(ImageToolPixelsTest, TensorsHoldPremultipliedColourAndComeBackAsOpaqueBytes) {
    // The source format stores plain, not premultiplied, colour, so the multiplication by alpha
    // has to happen in the conversion: white at alpha 128 becomes 128 / 255, about 0.502.
    QImage source(2, 1, QImage::Format_RGBA8888);
    source.setPixelColor(0, 0, QColor(255, 255, 255, 128));  // half-transparent white
    source.setPixelColor(1, 0, QColor(255, 0, 51));
    const at::Tensor t = Pixels::tensor(source);
    // The order is batch, height, width, channel; a 2 × 1 image tells height and width apart.
    ASSERT_EQ(t.sizes(), (at::IntArrayRef{1, 1, 2, 3}));
    EXPECT_NEAR(t[0][0][0][0].item<float>(), 0.5f, 0.01f);
    EXPECT_NEAR(t[0][0][0][2].item<float>(), 0.5f, 0.01f);
    // Channel 2 is blue, 51 / 255 = 0.2, which also fixes the channel order as RGB.
    EXPECT_FLOAT_EQ(t[0][0][1][2].item<float>(), 0.2f);
    EXPECT_EQ(failureOf([] { Pixels::tensor(QImage()); }), QStringLiteral("Cannot convert a zero-sized image for processing."));

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Values are clamped to 0...1 and then cut, not rounded: 0.5 × 255 = 127.5 gives 127. Anything
    // not finite becomes 0, even positive infinity, which a plain clamp would turn into 255.
    const std::vector<std::pair<float, int>> table{{0.5f, 127}, {1.2f, 255}, {-0.3f, 0}, {nan, 0}, {inf, 0}, {-inf, 0}, {1.0f, 255}};
    at::Tensor values = at::zeros({1, 1, int64_t(table.size()), 3});
    // Indexing gives a view, so the fill writes all three channels of column i into the tensor
    // itself.
    for (size_t i = 0; i < table.size(); ++i) values[0][0][int64_t(i)].fill_(table[i].first);
    const QImage out = Pixels::image(values);
    ASSERT_EQ(out.size(), QSize(int(table.size()), 1));
    for (size_t i = 0; i < table.size(); ++i) {
        const uchar *px = out.constScanLine(0) + i * 4;
        EXPECT_EQ(px[0], table[i].second) << table[i].first;
        EXPECT_EQ(px[2], table[i].second) << table[i].first;
        EXPECT_EQ(px[3], 255);
    }
    EXPECT_EQ(failureOf([] { Pixels::image(at::zeros({1, 64, 64, 4})); }),
              QStringLiteral("Expected a [1, H, W, 3] tensor for the conversion to an image, got [1, 64, 64, 4]."));
    // The last 13 characters are the reported shape and the full stop; here the batch of two is
    // what gets refused.
    EXPECT_EQ(failureOf([] { Pixels::image(at::zeros({2, 4, 4, 3})); }).right(13), QStringLiteral("[2, 4, 4, 3]."));
}

TEST(ImageToolPixelsTest, FillsAndCompositesOnlyWhereTheMaskIsWhite) {
    const QImage base = filled(4, 2, Qt::blue);
    QImage mask(4, 2, QImage::Format_Grayscale8);
    mask.fill(0);
    mask.setPixel(1, 1, qRgb(255, 255, 255));
    const auto fill = Pixels::fillMasked(base, mask);
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->pixelColor(0, 0), QColor(Qt::blue));
    // The fill lays red at half strength over the blue, 255 / 2 = 127.5, hence the tolerance of
    // one.
    EXPECT_NEAR(fill->pixelColor(1, 1).red(), 128, 1);
    EXPECT_NEAR(fill->pixelColor(1, 1).blue(), 128, 1);
    const auto joined = Pixels::composite(filled(2, 1, Qt::red), base, mask);  // the overlay is drawn over the whole base
    ASSERT_TRUE(joined);
    // This point lies outside the overlay's own 2 × 1 pixels, so red here shows that the overlay
    // was stretched to the base.
    EXPECT_EQ(joined->pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(joined->pixelColor(2, 1), QColor(Qt::blue));
    // A mask of another size gives an empty result instead of an exception, even when just one
    // side differs.
    EXPECT_FALSE(Pixels::fillMasked(base, QImage(3, 2, QImage::Format_Grayscale8)));
    EXPECT_FALSE(Pixels::composite(base, base, QImage(4, 3, QImage::Format_Grayscale8)));
}

namespace {

// Arguments come in BGR order, so pixel(0, 0, 1) is pure red, shaped [height, width, channel]
// without a batch.
at::Tensor pixel(float b, float g, float r) { return at::tensor({b, g, r}).reshape({1, 1, 3}); }

}  // namespace

TEST(LabTest, KnownColoursAndTheRoundTrip) {
    const at::Tensor white = Lab::bgrToLab(pixel(1, 1, 1));
    EXPECT_NEAR(white[0][0][0].item<float>(), 100.0f, 1e-3f);
    EXPECT_NEAR(white[0][0][1].item<float>(), 0.0f, 1e-3f);
    EXPECT_NEAR(white[0][0][2].item<float>(), 0.0f, 1e-3f);
    const at::Tensor black = Lab::bgrToLab(pixel(0, 0, 0));
    EXPECT_NEAR(black.abs().max().item<float>(), 0.0f, 1e-4f);
    // Encoded 0.5 is about 0.214 in linear light, and 116 × 0.214^(1/3) − 16 is about 53.39.
    EXPECT_NEAR(Lab::bgrToLab(pixel(0.5f, 0.5f, 0.5f))[0][0][0].item<float>(), 53.389f, 1e-3f);
    // At 0.04045 exactly the linear branch is taken: Y = 0.04045 / 12.92 is below the cube-root edge.
    const float y = 0.04045f / 12.92f;
    // Worked through, y is about 0.00313 and the expected lightness about 2.83.
    EXPECT_NEAR(Lab::bgrToLab(pixel(0.04045f, 0.04045f, 0.04045f))[0][0][0].item<float>(),
                116.0f * (7.787f * y + 16.0f / 116.0f) - 16.0f, 1e-4f);
    // Linear 0.0031308 exactly is encoded as 12.92 × c: the Lab grey with that Y.
    const float l = 116.0f * (7.787f * 0.0031308f + 16.0f / 116.0f) - 16.0f;
    EXPECT_NEAR(Lab::labToRGB(at::tensor({l, 0.0f, 0.0f}).reshape({1, 1, 3}))[0][0][1].item<float>(), 12.92f * 0.0031308f, 1e-4f);

    // Out-of-gamut colours come back inside 0...1.
    const at::Tensor wild = at::tensor({50.0f, 120.0f, -120.0f, 100.0f, -128.0f, 127.0f, 0.0f, 90.0f, 90.0f}).reshape({3, 1, 3});
    for (const at::Tensor &rgb : {Lab::labToRGB(wild), Lab::labToBGR(wild)}) {
        EXPECT_GE(rgb.min().item<float>(), 0.0f);
        EXPECT_LE(rgb.max().item<float>(), 1.0f);
    }

    at::manual_seed(3);
    const at::Tensor picture = at::rand({16, 16, 3});
    EXPECT_LT((Lab::labToBGR(Lab::bgrToLab(picture)) - picture).abs().max().item<float>(), 1e-4f);
    // The Lab input came from BGR while this output is RGB, so the picture's channels are reversed
    // before comparing.
    EXPECT_LT((Lab::labToRGB(Lab::bgrToLab(picture)) - picture.flip(-1)).abs().max().item<float>(), 1e-4f);

    // The grey input keeps a grey picture's value, and a colour's lightness with no colour.
    const at::Tensor grey = Lab::grayRGBInput(at::full({2, 2, 3}, 0.3f));
    ASSERT_EQ(grey.sizes(), (at::IntArrayRef{1, 2, 2, 3}));
    EXPECT_LT((grey - 0.3f).abs().max().item<float>(), 1e-4f);
    const at::Tensor red = Lab::grayRGBInput(pixel(0, 0, 1));
    EXPECT_LT((red[0][0][0][0] - red[0][0][0][2]).abs().item<float>(), 1e-4f);
    // The grey input is RGB with a batch dimension; dropping the batch and flipping the channels
    // gives the BGR layout that bgrToLab reads.
    const at::Tensor relit = Lab::bgrToLab(red[0].flip(-1));
    EXPECT_NEAR(relit[0][0][0].item<float>(), Lab::bgrToLab(pixel(0, 0, 1))[0][0][0].item<float>(), 1e-2f);

    // Recombining a picture's own lightness and chrominance gives it back.
    const at::Tensor lab = Lab::bgrToLab(picture);
    using at::indexing::Slice;
    // Lightness goes in as [H, W, 1] without a batch, chrominance as [1, H, W, 2] with one; the
    // result is BGR like the picture.
    const at::Tensor back = Lab::recombine(lab.index({Slice(), Slice(), Slice(0, 1)}), lab.index({Slice(), Slice(), Slice(1, 3)}).unsqueeze(0));
    EXPECT_LT((back - picture).abs().max().item<float>(), 1e-4f);
}
