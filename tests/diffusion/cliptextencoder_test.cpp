/*
 * Compares the CLIP text encoder with a PyTorch script, once for each of two activations. The
 * script writes a small model's weights to a file and returns token ids with their hidden states;
 * the encoder loads that file and must give the same states. Bad ids, missing tensors and unusable
 * configs must be refused.
 */
#include "diffusion/cliptextencoder.h"

#include "torchreference.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace pellix;
using diffusion::CLIPTextEncoder;
using Json = nlohmann::json;

namespace {

TEST(CLIPTextEncoderTest, EncodesAsThePyTorchReferenceDoes) {
    for (const char *activation : {"quick_gelu", "gelu"}) {
        SCOPED_TRACE(activation);
        QTemporaryDir dir;
        const Json config = {{"hidden_size", 16},      {"num_attention_heads", 2}, {"num_hidden_layers", 2},
                             {"intermediate_size", 32}, {"vocab_size", 50},         {"max_position_embeddings", 7},
                             {"layer_norm_eps", 1e-5},  {"hidden_act", activation}};
        // The script's own keys go into a copy, so the config parsed below holds model settings
        // alone.
        Json input = config;
        input["seed"] = 5;
        input["path"] = dir.filePath("model.safetensors").toStdString();
        const Json want = test::torchReference("clip_reference.py", input);
        ASSERT_TRUE(want.is_object()) << "python3 with python3-torch is needed (" << PELLIX_TORCH_PYTHON << ")";
        const auto parsed = CLIPTextEncoder::Config::fromJSON(QByteArray::fromStdString(config.dump()));
        ASSERT_TRUE(parsed) << parsed.error().toStdString();
        auto weights = neural::SafetensorsFile::open(dir.filePath("model.safetensors"));
        ASSERT_TRUE(weights) << weights.error().toStdString();
        auto encoder = CLIPTextEncoder::load(**weights, *parsed);
        ASSERT_TRUE(encoder) << encoder.error().toStdString();

        std::vector<int64_t> ids = want["ids"].get<std::vector<int64_t>>();
        // from_blob only borrows the vector's memory, so clone() gives the tensor its own. The
        // loop below walks a raw pointer, which needs contiguous values.
        const at::Tensor hidden = encoder->encode(at::from_blob(ids.data(), {2, 7}, at::kLong).clone()).contiguous();
        ASSERT_EQ(hidden.sizes().vec(), (std::vector<int64_t>{2, 7, 16}));
        const auto expected = want["hidden"].get<std::vector<double>>();
        const float *p = hidden.data_ptr<float>();
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(p[i], expected[i], 1e-4) << "value " << i;

        // Ids outside the table are refused, not read past it.
        EXPECT_THROW(encoder->encode(at::full({1, 3}, 50, at::kLong)), std::invalid_argument);
        // The table has ids 0 to 49, so 50 is the first one outside. Here id 0 is valid, but 8
        // tokens exceed the 7 positions.
        EXPECT_THROW(encoder->encode(at::zeros({1, 8}, at::kLong)), std::invalid_argument);

        auto more = *parsed;
        // The file holds layers 0 and 1, so the lookup fails at layer 2.
        more.layers = 3;
        EXPECT_EQ(CLIPTextEncoder::load(**weights, more).error(),
                  QStringLiteral("The weights have no tensor \"text_model.encoder.layers.2.self_attn.q_proj.weight\"."));
    }
    // A width of 10 cannot be split evenly among 3 heads.
    EXPECT_FALSE(CLIPTextEncoder::Config::fromJSON(R"({"hidden_size": 10, "num_attention_heads": 3})"));
    EXPECT_FALSE(CLIPTextEncoder::Config::fromJSON(R"({"hidden_act": "relu"})"));
}

}  // namespace
