/*
 * Checks the VAE's decoder and encoder against a PyTorch script, and the errors for weights that
 * do not fit. Before each test the fixture has the script write a small weights file and return
 * its inputs and results as JSON, then opens that file. The tests build models from it with
 * matching and with altered configurations, and one cuts the file short to see that opening it
 * fails.
 */
#include "diffusion/vaemodel.h"

#include "torchreference.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace pellix;
using diffusion::VAEModel;
using Json = nlohmann::json;

namespace {

// Each test gets its own folder, script run and open weights file. When an assertion in SetUp()
// fails, the test body is not run, so the tests can use `want` and `weights` unchecked.
class VAEModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        configJSON = {{"block_out_channels", {8, 16, 16}}, {"layers_per_block", 1}, {"norm_num_groups", 4},
                      {"latent_channels", 4},               {"out_channels", 3},    {"scaling_factor", 0.18215}};
        Json input = configJSON;
        input["seed"] = 11;
        // The file needs the encoder's tensors too, because the decode test also loads the model
        // with its encoder.
        input["with_encoder"] = true;
        // Side of the latents. Three block widths mean two doublings, so the pictures are 6 * 2 *
        // 2 = 24 pixels wide.
        input["size"] = 6;
        input["path"] = dir.filePath("diffusion_pytorch_model.safetensors").toStdString();
        want = test::torchReference("vae_reference.py", input);
        ASSERT_TRUE(want.is_object()) << "python3 with python3-torch is needed (" << PELLIX_TORCH_PYTHON << ")";
        auto file = neural::SafetensorsFile::open(dir.filePath("diffusion_pytorch_model.safetensors"));
        ASSERT_TRUE(file) << file.error().toStdString();
        weights = *file;
    }
    // Declared before `weights`, so it is destroyed after it: the fixture lets go of the file
    // before the folder is removed.
    QTemporaryDir dir;
    Json configJSON, want;
    std::shared_ptr<neural::SafetensorsFile> weights;
};

TEST_F(VAEModelTest, DecodesAsThePyTorchReferenceDoes) {
    const auto config = VAEModel::Config::fromJSON(QByteArray::fromStdString(configJSON.dump()));
    ASSERT_TRUE(config) << config.error().toStdString();
    // The last argument asks for the encoder as well; without it the model loads but canEncode()
    // is false, as checked further down.
    auto decoder = VAEModel::load(*weights, *config, true);
    ASSERT_TRUE(decoder) << decoder.error().toStdString();
    std::vector<float> latents = want["latents"].get<std::vector<float>>();
    // The clone owns its values, while from_blob() alone would only point into `latents`.
    const at::Tensor z = at::from_blob(latents.data(), {1, 4, 6, 6}, at::kFloat).clone();
    const at::Tensor image = decoder->decode(z).contiguous();
    ASSERT_EQ(image.sizes().vec(), want["shape"].get<std::vector<int64_t>>());
    const auto expected = want["image"].get<std::vector<double>>();
    const float *p = image.data_ptr<float>();
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(p[i], expected[i], 1e-4) << "pixel value " << i;
    // The encoder gives the reference's latents for its pixels.
    std::vector<float> pixels = want["pixels"].get<std::vector<float>>();
    const at::Tensor encoded = decoder->encode(at::from_blob(pixels.data(), {1, 3, 24, 24}, at::kFloat).clone()).contiguous();
    const auto wantEncoded = want["encoded"].get<std::vector<double>>();
    ASSERT_EQ(encoded.numel(), int64_t(wantEncoded.size()));
    for (size_t i = 0; i < wantEncoded.size(); ++i) ASSERT_NEAR(encoded.data_ptr<float>()[i], wantEncoded[i], 1e-4) << "latent " << i;
    // A height of 23 is no multiple of 4, so it does not come down to whole latents.
    EXPECT_THROW(decoder->encode(at::zeros({1, 3, 23, 24})), std::invalid_argument);
    EXPECT_FALSE(VAEModel::load(*weights, *config).value().canEncode());
    const at::Tensor unit = VAEModel::toUnitRange(image);
    EXPECT_GE(unit.min().item<float>(), 0.0f);
    EXPECT_LE(unit.max().item<float>(), 1.0f);
}

// A config and a file that do not fit each other fail at load, naming the key.
TEST_F(VAEModelTest, RefusesWeightsThatDoNotFitTheConfig) {
    // The file was written with one layer per block and has resnets 0 and 1 in each decoder block.
    // A configuration with two layers also looks for number 2, which is the key the error names.
    auto deeper = *VAEModel::Config::fromJSON(QByteArray::fromStdString(configJSON.dump()));
    deeper.layersPerBlock = 2;
    auto missing = VAEModel::load(*weights, deeper);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), QStringLiteral("The weights have no tensor \"decoder.up_blocks.0.resnets.2.norm1.weight\"."));

    auto wider = *VAEModel::Config::fromJSON(QByteArray::fromStdString(configJSON.dump()));
    // The decoder starts at the last width, so its first convolution should have 32 outputs, while
    // the file holds 16 outputs for 4 latent channels with a 3 × 3 kernel.
    wider.blockOutChannels = {8, 16, 32};
    auto misshapen = VAEModel::load(*weights, wider);
    ASSERT_FALSE(misshapen);
    EXPECT_TRUE(misshapen.error().startsWith(QStringLiteral("The tensor \"decoder.conv_in.weight\" has the shape [16, 4, 3, 3]")))
        << misshapen.error().toStdString();

    for (const char *bad : {R"({"block_out_channels": []})", R"({"norm_num_groups": 3})", R"({"layers_per_block": "1"})"})
        EXPECT_FALSE(VAEModel::Config::fromJSON(bad)) << bad;

    // A truncated weights file never reaches the decoder.
    QFile whole(dir.filePath("diffusion_pytorch_model.safetensors"));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The header sits at the front of a safetensors file, so losing the last 100 bytes leaves it
    // readable while tensor data it describes is gone.
    const QByteArray bytes = whole.readAll();
    QFile cut(dir.filePath("cut.safetensors"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(bytes.left(bytes.size() - 100));
    // Closing writes out buffered bytes, so open() below sees the whole shortened file.
    cut.close();
    auto truncated = neural::SafetensorsFile::open(cut.fileName());
    ASSERT_FALSE(truncated);
    EXPECT_TRUE(truncated.error().contains(QLatin1String("lies outside"))) << truncated.error().toStdString();
}

}  // namespace
