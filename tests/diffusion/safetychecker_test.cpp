/*
 * Compares the safety checker with a PyTorch script that writes a small model's weights and
 * returns a batch of pixels with their embeddings and verdicts. The checker loads those weights
 * and must give the same embeddings and flags for that batch. Picture preprocessing, a wrong input
 * size and a config that does not fit the weights are checked after that.
 */
#include "diffusion/safetychecker.h"

#include "torchreference.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace pellix;
using diffusion::SafetyChecker;
using Json = nlohmann::json;

namespace {

TEST(SafetyCheckerTest, FlagsWhatThePyTorchReferenceFlags) {
    QTemporaryDir dir;
    const Json config = {{"projection_dim", 8},
                         {"vision_config", {{"hidden_size", 16}, {"intermediate_size", 32}, {"num_attention_heads", 2},
                                            {"num_hidden_layers", 2}, {"image_size", 28}, {"patch_size", 7},
                                            {"hidden_act", "quick_gelu"}, {"layer_norm_eps", 1e-5}}}};
    Json input = config;
    input.update({{"seed", 4}, {"threshold", 0.5}, {"count", 8}, {"path", dir.filePath("model.safetensors").toStdString()}});
    const Json want = test::torchReference("safety_reference.py", input);
    ASSERT_TRUE(want.is_object()) << "python3 with python3-torch is needed (" << PELLIX_TORCH_PYTHON << ")";
    const auto parsed = SafetyChecker::Config::fromJSON(QByteArray::fromStdString(config.dump()));
    ASSERT_TRUE(parsed) << parsed.error().toStdString();
    auto weights = neural::SafetensorsFile::open(dir.filePath("model.safetensors"));
    ASSERT_TRUE(weights);
    auto checker = SafetyChecker::load(**weights, *parsed);
    ASSERT_TRUE(checker) << checker.error().toStdString();

    std::vector<float> pixels = want["pixels"].get<std::vector<float>>();
    // clone() gives the batch its own memory, as from_blob only points into the vector.
    const at::Tensor batch = at::from_blob(pixels.data(), {8, 3, 28, 28}, at::kFloat).clone();
    const at::Tensor embeds = checker->embed(batch).contiguous();
    const auto expected = want["embeds"].get<std::vector<double>>();
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(embeds.data_ptr<float>()[i], expected[i], 1e-4) << i;
    EXPECT_EQ(Json(checker->flagged(batch)), want["flagged"]);
    const auto verdicts = want["flagged"].get<std::vector<bool>>();
    // With one kind of verdict only, a checker that gives the same answer for everything would
    // pass.
    EXPECT_NE(std::count(verdicts.begin(), verdicts.end(), true), 0);
    EXPECT_NE(std::count(verdicts.begin(), verdicts.end(), false), 0) << "the fixture holds both verdicts";

    // The picture is twice as wide as high, but the model's input must come out square, 28 x 28,
    // as a batch of one.
    QImage wide(56, 28, QImage::Format_RGB32);
    wide.fill(Qt::white);
    EXPECT_EQ(checker->preprocess(wide).sizes().vec(), (std::vector<int64_t>{1, 3, 28, 28}));
    // One row short of the 28 that the config asks for.
    EXPECT_THROW(checker->embed(at::zeros({1, 3, 27, 28})), std::invalid_argument);
    auto wider = *parsed;
    // The projection's shape is the projection size by the hidden size, so 9 asks for [9, 16]
    // where the file has [8, 16].
    wider.projectionDim = 9;
    EXPECT_EQ(SafetyChecker::load(**weights, wider).error(),
              QStringLiteral("The tensor \"visual_projection.weight\" has the shape [8, 16] where [9, 16] is needed."));
}

}  // namespace
