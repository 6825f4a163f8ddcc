/*
 * Compares the Stable Diffusion pipeline with PyTorch on tiny models, from the model folder to the
 * finished picture. A Python script writes the folder, runs the same request and returns the
 * latents after each step and the image; the pipeline then loads that folder and must give the
 * same numbers. The fixture makes a text-to-image folder before each test, and tests that need
 * another model delete it and run the script again. Others draw through the local image adapter,
 * let a safety checker filter pictures, or damage the folder and check the load error.
 */
#include "diffusion/stablediffusionpipeline.h"

#include "imagegen/localimagegenerationadapter.h"
#include "imagegen/localimagemodelmanager.h"
#include "torchreference.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace pellix;
using diffusion::StableDiffusionPipeline;
using Json = nlohmann::json;

namespace {

// The tolerance is absolute up to 1 and relative above it: a wanted 0.2 may be off by 1e-4, a
// wanted 5 by 5e-4. The count is checked first so that no index runs past the wanted values. A
// failed ASSERT leaves this helper only, and the calling test goes on.
void expectNear(const at::Tensor &got, const Json &want, const std::string &label) {
    const at::Tensor flat = got.contiguous().flatten();
    ASSERT_EQ(flat.numel(), int64_t(want.size())) << label;
    const float *p = flat.data_ptr<float>();
    for (int64_t i = 0; i < flat.numel(); ++i) ASSERT_NEAR(p[i], want[size_t(i)].get<double>(), 1e-4 * std::max(1.0, std::abs(want[size_t(i)].get<double>()))) << label << " [" << i << "]";
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Prompt, negative prompt, steps, seed and guidance must equal those in configuration(),
        // or the results cannot be compared. If the script fails, the ASSERT below keeps the
        // test's body from running.
        const Json input = {{"dir", model().toStdString()}, {"prompt", "a red fox in the snow"}, {"negative", "blurry"},
                            {"steps", 4}, {"seed", 31}, {"guidance", 7.5}};
        QDir().mkpath(model());
        want = test::torchReference("../imagegen/make_tiny_sd.py", input);
        ASSERT_TRUE(want.is_object()) << "python3 with python3-torch is needed (" << PELLIX_TORCH_PYTHON << ")";
    }
    QString model() const { return dir.filePath("tiny-sd"); }
    static imagegen::DiffusionPipeline::Configuration configuration() {
        imagegen::DiffusionPipeline::Configuration c;
        c.prompt = "a red fox in the snow";
        c.negativePrompt = "blurry";
        c.stepCount = 4;
        c.seed = 31;
        c.guidanceScale = 7.5f;
        return c;
    }
    QTemporaryDir dir;
    // The script's result for the fixture's own request; tests that change the request keep their
    // own reference.
    Json want;
};

// Same weights, seed and generator: every step's latents and the picture equal PyTorch's.
TEST_F(PipelineTest, TextToImageEqualsThePyTorchPipeline) {
    auto pipeline = StableDiffusionPipeline::load(model());
    ASSERT_TRUE(pipeline) << pipeline.error().toStdString();
    std::vector<at::Tensor> latents;
    int steps = 0;
    // The first callback reports progress and returns true to go on; the second sees the latents
    // after each step. They are cloned so that the kept tensors share no memory with the
    // pipeline's.
    const auto image = (*pipeline)->run(configuration(), [&](int, int count, const auto &) { steps = count; return true; },
                                        [&](const at::Tensor &l) { latents.push_back(l.clone()); });
    ASSERT_TRUE(image);
    EXPECT_EQ(steps, 4);
    ASSERT_EQ(latents.size(), 4u);
    for (size_t i = 0; i < latents.size(); ++i) expectNear(latents[i], want["latents"][i], "latents after step " + std::to_string(i));
    expectNear(*image, want["image"], "image");

    int seen = 0;
    // The callback returns true for calls 1 and 2 and false for the third. The count then stays at
    // 3 of 4 steps, so the run really ends there.
    EXPECT_TRUE((*pipeline)->generateImages(configuration(), [&](int step, int, const auto &) { return ++seen < 3; }).empty())
        << "a stop from the callback gives no image";
    EXPECT_EQ(seen, 3);
}

TEST_F(PipelineTest, ImageToImageStartsFromThePicturesNoisedLatents) {
    QByteArray bytes;
    // A fixed pattern for 16 x 16 RGB pixels, 768 bytes; byte 7, for example, is 259 % 256 = 3.
    for (int i = 0; i < 16 * 16 * 3; ++i) bytes.append(char((i * 37) % 256));
    // The folder from SetUp goes first, so nothing of it is left beside the files written next.
    QDir(model()).removeRecursively();
    QDir().mkpath(model());
    // The pixels are read as uint8_t because char may be signed, and bytes above 127 would then
    // reach the script as negative numbers.
    const Json input = {{"dir", model().toStdString()}, {"prompt", "a red fox in the snow"}, {"negative", "blurry"},
                        {"steps", 4}, {"seed", 31}, {"guidance", 7.5}, {"strength", 0.5},
                        {"pixels", std::vector<int>(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                                    reinterpret_cast<const uint8_t *>(bytes.constData()) + bytes.size())}};
    const Json reference = test::torchReference("../imagegen/make_tiny_sd.py", input);
    ASSERT_TRUE(reference.is_object());
    auto pipeline = StableDiffusionPipeline::load(model());
    ASSERT_TRUE(pipeline) << pipeline.error().toStdString();
    auto c = configuration();
    // 48 is the bytes per line, 16 pixels of 3 bytes. A QImage made over outside memory does not
    // own it; copy() gives it its own.
    c.startingImage = QImage(reinterpret_cast<const uchar *>(bytes.constData()), 16, 16, 48, QImage::Format_RGB888).copy();
    c.strength = 0.5f;
    std::vector<at::Tensor> latents;
    int steps = 0;
    const auto image = (*pipeline)->run(c, [&](int, int count, const auto &) { steps = count; return true; },
                                        [&](const at::Tensor &l) { latents.push_back(l.clone()); });
    ASSERT_TRUE(image);
    // The count is the number of steps that run, not the 4 asked for, and the latents number the
    // same.
    EXPECT_EQ(steps, 2) << "half of four steps";
    ASSERT_EQ(latents.size(), 2u);
    for (size_t i = 0; i < latents.size(); ++i) expectNear(latents[i], reference["latents"][i], "latents after step " + std::to_string(i));
    expectNear(*image, reference["image"], "image");
}

TEST_F(PipelineTest, TheAdapterDrawsWithAnImportedModel) {
    imagegen::LocalImageModelManager models(dir.filePath("models"), {});
    const auto entry = test::await(models.importCustomModel(model(), QStringLiteral("Tiny")));
    imagegen::LocalImageGenerationAdapter::Dependencies deps;
    // A plain pointer: the manager is declared before the adapter and so outlives it.
    deps.models = &models;
    deps.pipelines = std::make_shared<diffusion::StableDiffusionPipelineFactory>();
    imagegen::LocalImageGenerationAdapter adapter(std::move(deps));
    imagegen::LocalImageRequest request;
    request.prompt = "a red fox in the snow";
    request.negativePrompt = "blurry";
    request.steps = 4;
    request.seed = 31;
    const QByteArray png = test::await(adapter.generate(request, {}, {}));
    const QImage picture = QImage::fromData(png, "PNG");
    ASSERT_EQ(picture.size(), QSize(16, 16));
    // The PNG holds the reference's picture, rounded to bytes.
    const auto expected = want["image"].get<std::vector<double>>();
    const QColor corner = picture.pixelColor(0, 0);
    // The first reference value is the red of the top left pixel, on a scale of 0 to 1. A value of
    // 0.5 gives 127.5, rounded to 128, and 127 to 129 pass.
    EXPECT_NEAR(corner.red(), std::round(expected[0] * 255), 1);
    // The model stays loaded after the picture, under the id that the import gave it.
    EXPECT_EQ(adapter.loadedModelId(), entry.id);
}

// A folder's safety checker judges the picture: one that flags everything filters every picture.
TEST_F(PipelineTest, TheFoldersSafetyCheckerFiltersFlaggedPictures) {
    // Writes the whole folder anew with the given threshold, so a pipeline must be loaded after
    // each call.
    const auto withChecker = [&](double threshold) {
        QDir(model()).removeRecursively();
        QDir().mkpath(model());
        const Json input = {{"dir", model().toStdString()}, {"prompt", "x"}, {"negative", ""}, {"steps", 1},
                            {"seed", 1}, {"guidance", 7.5}, {"safety_threshold", threshold}};
        ASSERT_TRUE(test::torchReference("../imagegen/make_tiny_sd.py", input).is_object());
    };
    // A cosine similarity lies between -1 and 1, so it is above -2.0 and below 2.0 whatever the
    // weights are.
    withChecker(-2.0);
    auto strict = StableDiffusionPipeline::load(model());
    ASSERT_TRUE(strict) << strict.error().toStdString();
    const auto filtered = (*strict)->generateImages(configuration(), {});
    // A filtered picture keeps its place in the list as an empty entry, whereas a stopped run
    // gives an empty list.
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_FALSE(filtered.front()) << "flagged: no picture";
    withChecker(2.0);
    auto lenient = StableDiffusionPipeline::load(model());
    ASSERT_TRUE(lenient);
    const auto passed = (*lenient)->generateImages(configuration(), {});
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_TRUE(passed.front());
}

TEST_F(PipelineTest, BrokenFoldersFailToLoadNamingWhat) {
    QFile unet(model() + "/unet/diffusion_pytorch_model.safetensors");
    ASSERT_TRUE(unet.open(QIODevice::ReadWrite));
    const QByteArray whole = unet.readAll();
    // A safetensors file has its header first, so cutting 64 bytes from the end leaves the header
    // whole but the tensor data short.
    unet.resize(whole.size() - 64);
    unet.close();
    auto truncated = StableDiffusionPipeline::load(model());
    ASSERT_FALSE(truncated);
    // The error starts with the folder of the part that failed.
    EXPECT_TRUE(truncated.error().startsWith("unet: ")) << truncated.error().toStdString();

    // Puts the full weights back, so that the config changed next is the only fault.
    ASSERT_TRUE(unet.open(QIODevice::WriteOnly));
    unet.write(whole);
    unet.close();
    QFile config(model() + "/unet/config.json");
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    Json j = Json::parse(config.readAll().toStdString());
    config.close();
    // The weights have one resnet in a block. With 2 in the config the loader asks for a second,
    // resnets.1, and the error must name it.
    j["layers_per_block"] = 2;
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(QByteArray::fromStdString(j.dump()));
    config.close();
    auto misshapen = StableDiffusionPipeline::load(model());
    ASSERT_FALSE(misshapen);
    EXPECT_TRUE(misshapen.error().contains("down_blocks.0.resnets.1")) << misshapen.error().toStdString();

    // A pickle beside the configs is never opened: without safetensors there is nothing to load.
    QFile::remove(model() + "/vae/diffusion_pytorch_model.safetensors");
    QFile pickle(model() + "/vae/diffusion_pytorch_model.bin");
    ASSERT_TRUE(pickle.open(QIODevice::WriteOnly));
    pickle.write("\x80\x02}q\x00.");
    pickle.close();
    // The config is put right again, which leaves the missing vae weights as the only fault.
    j["layers_per_block"] = 1;
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(QByteArray::fromStdString(j.dump()));
    config.close();
    auto pickled = StableDiffusionPipeline::load(model());
    ASSERT_FALSE(pickled);
    EXPECT_EQ(pickled.error(), "The model has no vae/diffusion_pytorch_model.safetensors (only safetensors weights are read).");
    // The vae weights are still missing here, yet the error is about the encoder: the check for
    // the kind of model comes before that for the weights.
    EXPECT_EQ(diffusion::StableDiffusionPipelineFactory().make(model(), true).error(),
              "The XL model's folder has no text_encoder_2.");
}

// An XL model: two encoders' penultimate states side by side, the pooled prompt and the size
// ids added, an empty negative prompt as zeros; every step and the picture equal PyTorch's.
TEST_F(PipelineTest, AnXLModelEqualsThePyTorchPipeline) {
    for (const char *negative : {"", "blurry"}) {
        SCOPED_TRACE(negative);
        QDir(model()).removeRecursively();
        QDir().mkpath(model());
        // Steps and guidance differ from configuration(), so the copy below sets them again to
        // match the script.
        const Json input = {{"dir", model().toStdString()}, {"prompt", "a red fox in the snow"}, {"negative", negative},
                            {"steps", 3}, {"seed", 31}, {"guidance", 5.0}, {"xl", true}};
        const Json reference = test::torchReference("../imagegen/make_tiny_sd.py", input);
        ASSERT_TRUE(reference.is_object());
        // The flag tells whether an XL model is expected. A mismatch is refused both ways: an XL
        // folder here, a plain one in the test above.
        EXPECT_EQ(diffusion::StableDiffusionPipelineFactory().make(model(), false).error(),
                  "The model's folder holds an XL model's second text encoder.");
        auto made = diffusion::StableDiffusionPipelineFactory().make(model(), true);
        ASSERT_TRUE(made) << made.error().toStdString();
        auto pipeline = StableDiffusionPipeline::load(model());
        ASSERT_TRUE(pipeline) << pipeline.error().toStdString();
        auto c = configuration();
        c.negativePrompt = QString::fromLatin1(negative);
        c.stepCount = 3;
        c.guidanceScale = 5.0f;
        std::vector<at::Tensor> latents;
        // No progress callback is given, so run() must work without one.
        const auto image = (*pipeline)->run(c, {}, [&](const at::Tensor &l) { latents.push_back(l.clone()); });
        ASSERT_TRUE(image);
        ASSERT_EQ(latents.size(), 3u);
        for (size_t i = 0; i < latents.size(); ++i)
            expectNear(latents[i], reference["latents"][i], "latents after step " + std::to_string(i));
        expectNear(*image, reference["image"], "image");
    }
    // The second encoder must have its projection.
    QFile config(model() + "/text_encoder_2/config.json");
    ASSERT_TRUE(config.open(QIODevice::ReadOnly));
    Json j = Json::parse(config.readAll().toStdString());
    config.close();
    // The folder from the last round is a whole XL model, so the erased key is its only fault.
    j.erase("projection_dim");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(QByteArray::fromStdString(j.dump()));
    config.close();
    auto broken = StableDiffusionPipeline::load(model());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().startsWith("text_encoder_2: ")) << broken.error().toStdString();
}

}  // namespace
