/*
 * Checks the picture that can be drawn without any model, and the on-device route that uses it as
 * a last resort. The first tests call static functions of the service directly and compare
 * colours, styles and decoded pixels. The later ones put a scripted runner behind the service and
 * behind the provider. The test and the object under test hold that runner through one shared
 * pointer, so a test can change its models or its failure between calls and then read which
 * requests arrived.
 */
#include "imagegen/imagegenerationservice.h"
#include "imagegen/localimagegenprovider.h"

#include "support/qtprinters.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace pellix;
using namespace pellix::imagegen;
using Style = ImageGenerationService::PlaceholderStyle;

namespace {

// The expectation does not stop the test: bytes that fail to decode give a null image of size 0×0,
// so the caller's size checks fail as well.
QImage decoded(const QByteArray &png) {
    QImage image;
    EXPECT_TRUE(image.loadFromData(png, "PNG"));
    return image;
}

// A runner with the models given; it draws or fails as told.
class ScriptedLocal final : public LocalImageGenerating {
public:
    QList<LocalImageModel> downloadedModels() const override { return models; }
    QCoro::Task<QByteArray> generate(LocalImageRequest request, ImageGenProgress onProgress, std::stop_token) override {
        // Recorded before the throw below, so a request that ends in a failure is counted too.
        requests.push_back(request);
        if (onProgress) onProgress(0.5);
        if (failure) throw LocalImageGenError(*failure, QStringLiteral("broken"));
        co_return QByteArray("drawn");
    }
    QList<LocalImageModel> models;
    std::optional<LocalImageGenError::Case> failure;
    std::vector<LocalImageRequest> requests;
};

TEST(ProceduralPictureTest, PromptWordsChooseThePaletteAndTheStyle) {
    // Writes each colour as two-decimal text, so small rounding in QColor's channels cannot break
    // the comparison and a mismatch prints readably.
    const auto rgb = [](const QList<QColor> &colours) {
        QStringList out;
        for (const QColor &c : colours) out << QStringLiteral("%1,%2,%3").arg(c.redF(), 0, 'f', 2).arg(c.greenF(), 0, 'f', 2).arg(c.blueF(), 0, 'f', 2);
        return out.join(QLatin1Char(' '));
    };
    // Matching ignores case and looks inside words: "a bored party" holds "red" and "art", which
    // gives one red and the abstract style. Without a colour word the palette is the same three
    // default colours, and without a style word the style is gradient, as for "gold".
    const struct {
        const char *prompt;
        const char *palette;
        Style style;
    } cases[] = {
        {"A red and blue circle pattern", "1.00,0.23,0.19 0.00,0.48,1.00", Style::pattern},
        {"Blue then RED", "1.00,0.23,0.19 0.00,0.48,1.00", Style::gradient},  // table order, not prompt order
        {"sunset over the ocean", "1.00,0.40,0.20 0.00,0.50,0.80", Style::gradient},
        {"Abstract art", "0.40,0.20,0.80 0.20,0.60,0.90 0.90,0.30,0.50", Style::abstract},
        {"tile texture", "0.40,0.20,0.80 0.20,0.60,0.90 0.90,0.30,0.50", Style::pattern},
        {"a bored party", "1.00,0.23,0.19", Style::abstract},  // substrings count
        {"grain of sand", "0.40,0.20,0.80 0.20,0.60,0.90 0.90,0.30,0.50", Style::noise},
        {"gold", "1.00,0.84,0.00", Style::gradient},
    };
    for (const auto &c : cases) {
        const QString prompt = QString::fromLatin1(c.prompt);
        EXPECT_EQ(rgb(ImageGenerationService::palette(prompt)), QString::fromLatin1(c.palette)) << c.prompt;
        EXPECT_EQ(ImageGenerationService::style(prompt), c.style) << c.prompt;
    }
}

TEST(ProceduralPictureTest, SizesAreClampedAndEachStyleDraws) {
    // Each side is clamped by itself: width 10 rises to 64 while height 5000 drops to 2048. The
    // next line tries 2049, the first value past the upper bound.
    EXPECT_EQ(decoded(ImageGenerationService::placeholderImage(QStringLiteral("x"), 10, 5000)).size(), QSize(64, 2048));
    EXPECT_EQ(decoded(ImageGenerationService::placeholderImage(QStringLiteral("x"), 64, 2049)).size(), QSize(64, 2048));

    // A single colour is doubled: the gradient is that colour throughout.
    const QImage gold = decoded(ImageGenerationService::placeholderImage(QStringLiteral("gold"), 100, 100));
    EXPECT_EQ(gold.pixelColor(0, 0).rgb(), gold.pixelColor(99, 99).rgb());
    // PNG is lossless, so a pixel can be compared exactly with the palette's colour.
    EXPECT_EQ(gold.pixelColor(50, 50).rgb(), QColor::fromRgbF(1, 0.84f, 0).rgb());

    // Square tiles cover the tile corner; round ones leave it in the background colour.
    const QImage squares = decoded(ImageGenerationService::placeholderImage(QStringLiteral("red blue pattern"), 200, 200));
    const QImage circles = decoded(ImageGenerationService::placeholderImage(QStringLiteral("red blue dot pattern"), 200, 200));
    // The point (41, 1) shows the background in both pictures. The point (44, 4) lies three pixels
    // further in on each axis, where a square tile already covers it and a round one does not.
    EXPECT_NE(squares.pixelColor(44, 4).rgb(), squares.pixelColor(41, 1).rgb());
    EXPECT_EQ(circles.pixelColor(44, 4).rgb(), circles.pixelColor(41, 1).rgb());
    // The pattern style uses no randomness, so two calls give the same bytes.
    EXPECT_EQ(ImageGenerationService::placeholderImage(QStringLiteral("red blue pattern"), 200, 200),
              ImageGenerationService::placeholderImage(QStringLiteral("red blue pattern"), 200, 200));

    // The random styles differ from call to call.
    for (const QString prompt : {QStringLiteral("abstract"), QStringLiteral("noise")})
        EXPECT_NE(ImageGenerationService::placeholderImage(prompt, 128, 128),
                  ImageGenerationService::placeholderImage(prompt, 128, 128))
            << prompt.toStdString();
}

TEST(ProceduralPictureTest, TheImageToolFallsBackToThePictureWhenOnDeviceCannotDraw) {
    // Without a runner the service still answers, with a picture of the requested size marked as a
    // placeholder.
    ImageGenerationService none;
    EXPECT_FALSE(none.hasDownloadedModels());
    auto picture = test::await(none.generate(QStringLiteral("red"), 80, 90, {}));
    EXPECT_TRUE(picture.isPlaceholder);
    EXPECT_EQ(decoded(picture.png).size(), QSize(80, 90));

    auto local = std::make_shared<ScriptedLocal>();
    local->models = {{QStringLiteral("sd"), QStringLiteral("SD"), 512, false}};
    ImageGenerationService service(local);
    EXPECT_TRUE(service.hasDownloadedModels());
    auto drawn = test::await(service.generate(QStringLiteral("red"), 80, 90, {}));
    EXPECT_FALSE(drawn.isPlaceholder);
    EXPECT_EQ(drawn.png, QByteArray("drawn"));
    // Fatal, because the next line indexes the first request.
    ASSERT_EQ(local->requests.size(), 1u);
    EXPECT_FALSE(local->requests[0].modelId) << "the runner picks its model";

    // The service sees this through the shared pointer. It swallows the runner's error and draws
    // the placeholder instead; the provider tested below lets such errors out.
    local->failure = LocalImageGenError::Case::generationFailed;
    auto fallback = test::await(service.generate(QStringLiteral("red"), 80, 90, {}));
    EXPECT_TRUE(fallback.isPlaceholder);
    EXPECT_EQ(decoded(fallback.png).size(), QSize(80, 90));
}

TEST(LocalImageProviderTest, OffersTheModelsThenThePictureAndPassesEverythingOn) {
    // A null runner is allowed and leaves just the built-in picture on offer.
    LocalImageGenProvider bare(nullptr);
    auto only = test::await(bare.availableModels());
    ASSERT_EQ(only.size(), 1);
    EXPECT_EQ(only[0], (ImageGenModelOption{QStringLiteral("placeholder"), QStringLiteral("Stylized (built-in)"),
                                            QStringLiteral("No download needed")}));
    // Asking for a real model by id without a runner is an error, not a reason to draw the
    // built-in picture. An exception of another type would escape the catch and fail the test.
    try {
        test::await(bare.generate(QStringLiteral("x"), QStringLiteral("sd"), {}));
        ADD_FAILURE() << "no runner, no model";
    } catch (const LocalImageGenError &e) {
        EXPECT_EQ(e.kind(), LocalImageGenError::Case::noModelDownloaded);
    }

    auto local = std::make_shared<ScriptedLocal>();
    // The last field marks an imported model and adds "Imported by you" to its subtitle; the
    // number is the side length shown there.
    local->models = {{QStringLiteral("custom-1"), QStringLiteral("Mine"), 768, true},
                     {QStringLiteral("sd15"), QStringLiteral("SD 1.5"), 512, false}};
    LocalImageGenProvider provider(local);
    const auto options = test::await(provider.availableModels());
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[0].subtitle, QStringLiteral("Imported by you · 768×768 · on-device"));
    EXPECT_EQ(options[1].subtitle, QStringLiteral("512×512 · on-device"));
    EXPECT_EQ(options[2].id, QStringLiteral("placeholder"));

    // No progress report uses -1, so finding it unchanged later proves that the callback was not
    // called.
    double progress = -1;
    ImageGenOptions given;
    given.negativePrompt = QStringLiteral("no");
    given.steps = 3;
    given.seed = 9;
    given.strength = 0.4f;
    // The id "placeholder" goes to the built-in drawing at 512×512, so the runner must receive
    // nothing.
    const QByteArray picture = test::await(
        provider.generateReporting(QStringLiteral("x"), QStringLiteral("placeholder"), given, [&](double p) { progress = p; }));
    EXPECT_EQ(decoded(picture).size(), QSize(512, 512));
    EXPECT_EQ(progress, -1) << "the built-in picture reports no progress";
    EXPECT_TRUE(local->requests.empty());

    // Any change in the routing shows here: the runner's own bytes come back and its single report
    // of 0.5 reaches the callback.
    EXPECT_EQ(test::await(provider.generateReporting(QStringLiteral("x"), QStringLiteral("sd15"), given,
                                                     [&](double p) { progress = p; })),
              QByteArray("drawn"));
    EXPECT_EQ(progress, 0.5);
    ASSERT_EQ(local->requests.size(), 1u);
    EXPECT_EQ(local->requests[0].modelId, QStringLiteral("sd15"));
    EXPECT_EQ(local->requests[0].steps, 3);
    // Exact comparison of floats is fine here, since the same 0.4f is handed on without
    // arithmetic.
    EXPECT_EQ(local->requests[0].strength, 0.4f);

    // With a model named, the runner's error must reach the caller with its type intact, because
    // its description is what the user reads.
    local->failure = LocalImageGenError::Case::filteredBySafetyChecker;
    try {
        test::await(provider.generate(QStringLiteral("x"), QStringLiteral("sd15"), {}));
        ADD_FAILURE() << "errors pass through";
    } catch (const LocalImageGenError &e) {
        EXPECT_EQ(e.errorDescription(), QStringLiteral("The generated image was filtered by the on-device safety checker."));
    }
}

}  // namespace
