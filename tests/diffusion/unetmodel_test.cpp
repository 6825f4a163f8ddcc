/*
 * Checks the UNet's noise prediction against a PyTorch script over three small model shapes. For
 * each shape the script writes a weights file into a temporary folder and returns inputs and
 * expected output as JSON; the test then parses the same configuration, loads that file and
 * compares the prediction value by value. The loaded model is afterwards given inputs of wrong
 * sizes, and the file is loaded once more with a configuration that does not fit it.
 */
#include "diffusion/unetmodel.h"

#include "torchreference.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

using namespace pellix;
using diffusion::UNetModel;
using Json = nlohmann::json;

namespace {

// from_blob() neither copies the values nor checks their number, so `shape` must not ask for more
// than `values` holds. The clone gives the tensor its own memory before v is destroyed on return.
at::Tensor tensorOf(const Json &values, std::vector<int64_t> shape) {
    std::vector<float> v = values.get<std::vector<float>>();
    return at::from_blob(v.data(), shape, at::kFloat).clone();
}

TEST(UNetModelTest, PredictsAsThePyTorchReferenceDoes) {
    const Json variants[] = {
        {{"block_out_channels", {8, 16}}, {"attention_head_dim", 2}, {"use_linear_projection", false},
         {"down_block_types", {"CrossAttnDownBlock2D", "DownBlock2D"}}, {"up_block_types", {"UpBlock2D", "CrossAttnUpBlock2D"}}},
        {{"block_out_channels", {8, 16, 16}}, {"attention_head_dim", {2, 4, 4}}, {"use_linear_projection", true},
         {"down_block_types", {"CrossAttnDownBlock2D", "CrossAttnDownBlock2D", "DownBlock2D"}},
         {"up_block_types", {"UpBlock2D", "CrossAttnUpBlock2D", "CrossAttnUpBlock2D"}}},
        // XL's form: deeper transformers further down, the pooled prompt and size ids added.
        {{"block_out_channels", {8, 16}}, {"attention_head_dim", {2, 4}}, {"use_linear_projection", true},
         {"down_block_types", {"DownBlock2D", "CrossAttnDownBlock2D"}}, {"up_block_types", {"CrossAttnUpBlock2D", "UpBlock2D"}},
         {"transformer_layers_per_block", {1, 2}}, {"addition_embed_type", "text_time"}, {"addition_time_embed_dim", 8},
         {"projection_class_embeddings_input_dim", 10 + 6 * 8}},
    };
    for (const Json &variant : variants) {
        SCOPED_TRACE(variant.dump());
        QTemporaryDir dir;
        // Settings shared by the three variants; update() adds the variant's keys to them.
        Json config = {{"layers_per_block", 1}, {"norm_num_groups", 4}, {"cross_attention_dim", 12},
                       {"in_channels", 4},      {"out_channels", 4}};
        config.update(variant);
        // The seed, sizes and path go into a copy, so the configuration parsed below holds model
        // settings only.
        Json input = config;
        input.update({{"seed", 9}, {"size", 8}, {"context_length", 5}, {"timestep", 621},
                      {"path", dir.filePath("unet.safetensors").toStdString()}});
        // The script has to run before open() below: the temporary folder is new, and the weights
        // file in it comes from this call.
        const Json want = test::torchReference("unet_reference.py", input);
        ASSERT_TRUE(want.is_object()) << "python3 with python3-torch is needed (" << PELLIX_TORCH_PYTHON << ")";
        const auto parsed = UNetModel::Config::fromJSON(QByteArray::fromStdString(config.dump()));
        ASSERT_TRUE(parsed) << parsed.error().toStdString();
        auto weights = neural::SafetensorsFile::open(dir.filePath("unet.safetensors"));
        ASSERT_TRUE(weights) << weights.error().toStdString();
        auto unet = UNetModel::load(**weights, *parsed);
        ASSERT_TRUE(unet) << unet.error().toStdString();

        // Stays empty for the first two variants. For the third, the pooled prompt is 10 wide and
        // the 6 size ids take 8 values each, which gives the projection's input width of 10 + 6 *
        // 8 = 58.
        std::optional<UNetModel::Added> added;
        if (want.contains("text_embeds"))
            added = UNetModel::Added{tensorOf(want["text_embeds"], {2, 10}), tensorOf(want["time_ids"], {2, 6})};
        const at::Tensor noise =
            unet->predict(tensorOf(want["sample"], {2, 4, 8, 8}), 621, tensorOf(want["context"], {2, 5, 12}), added).contiguous();
        ASSERT_EQ(noise.sizes().vec(), want["shape"].get<std::vector<int64_t>>());
        const auto expected = want["noise"].get<std::vector<double>>();
        const float *p = noise.data_ptr<float>();
        // The assertion stops at the first wrong value instead of reporting hundreds.
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(p[i], expected[i], 1e-4) << "value " << i;

        // The height 7 is odd, so it cannot be halved and doubled back to the same size. The next
        // check gives a context 13 wide to a model built for 12.
        EXPECT_THROW(unet->predict(at::zeros({2, 4, 7, 8}), 1, at::zeros({2, 5, 12}), added), std::invalid_argument);
        EXPECT_THROW(unet->predict(at::zeros({2, 4, 8, 8}), 1, at::zeros({2, 5, 13}), added), std::invalid_argument);
        // The added conditioning is given exactly when the model reads it, at its width.
        EXPECT_THROW(unet->predict(at::zeros({2, 4, 8, 8}), 1, at::zeros({2, 5, 12}),
                                   added ? std::nullopt : std::optional(UNetModel::Added{at::zeros({2, 10}), at::zeros({2, 6})})),
                     std::invalid_argument);
        // A pooled prompt of 9 gives 9 + 48 = 57 values where the projection takes 58.
        if (added)
            EXPECT_THROW(unet->predict(at::zeros({2, 4, 8, 8}), 1, at::zeros({2, 5, 12}),
                                       UNetModel::Added{at::zeros({2, 9}), at::zeros({2, 6})}),
                         std::invalid_argument);
        // The file's attention keys were made for a context width of 12, so asking for 16 must
        // fail at load and name the tensor.
        auto other = *parsed;
        other.crossAttentionDim = 16;
        EXPECT_TRUE(UNetModel::load(**weights, other).error().contains(QLatin1String("attn2.to_k.weight")));
    }
    EXPECT_FALSE(UNetModel::Config::fromJSON(R"({"down_block_types": ["SimpleBlock"]})"));
    EXPECT_FALSE(UNetModel::Config::fromJSON(R"({"transformer_layers_per_block": [1, 2]})")) << "one per block";
    EXPECT_FALSE(UNetModel::Config::fromJSON(R"({"addition_embed_type": "text"})"));
    // The six size ids alone use 6 * 8 = 48, which leaves 48 - 48 = 0 for the prompt.
    EXPECT_FALSE(UNetModel::Config::fromJSON(
        R"({"addition_embed_type": "text_time", "addition_time_embed_dim": 8, "projection_class_embeddings_input_dim": 48})"))
        << "no room for the pooled prompt";
}

}  // namespace
