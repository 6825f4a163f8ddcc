/*
 * Checks the scheduler against a PyTorch script that is given the same settings, seed and guidance
 * scale. The test rebuilds the starting noise, then feeds each result back in as the next step's
 * sample and compares it with the script's list, so a mismatch is reported at the step where it
 * first shows. A second test covers reading the JSON configuration and the inputs it turns down.
 */
#include "diffusion/dpmsolverscheduler.h"

#include "torchreference.h"

#include <gtest/gtest.h>


#include <ATen/ATen.h>
#include <ATen/CPUGeneratorImpl.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace pellix;
using diffusion::DPMSolverScheduler;
using Json = nlohmann::json;

namespace {

// The reference's stand-in for the UNet, on the guidance batch.
at::Tensor model(const at::Tensor &batch, int64_t t) {
    // The caller passes the same x in both halves, so the second half is scaled and shifted below;
    // with equal halves a guidance mix would not reveal its scale.
    const at::Tensor base = 0.3 * batch * std::cos(double(t) / 300.0) + 0.1 * at::sin(batch);
    const auto halves = base.chunk(2);
    return at::cat({halves[0], halves[1] * 1.1 + 0.05});
}

void expectNear(const at::Tensor &got, const Json &want, const std::string &label) {
    // Made contiguous first because the loop below reads the values through a plain pointer in
    // index order.
    const at::Tensor flat = got.contiguous().flatten();
    // A wrong count ends just this helper; the caller notices it through HasFailure().
    ASSERT_EQ(flat.numel(), int64_t(want.size())) << label;
    const float *p = flat.data_ptr<float>();
    for (int64_t i = 0; i < flat.numel(); ++i) EXPECT_NEAR(p[i], want[size_t(i)].get<double>(), 1e-4) << label << " [" << i << "]";
}

TEST(DPMSolverSchedulerTest, EachStepEqualsThePyTorchReference) {
    for (const auto &[steps, prediction] : std::vector<std::pair<int, std::string>>{{5, "epsilon"}, {20, "epsilon"}, {8, "v_prediction"}}) {
        SCOPED_TRACE(std::to_string(steps) + " " + prediction);
        const Json input = {{"steps", steps}, {"seed", 1234}, {"shape", {1, 4, 8, 8}}, {"guidance", 7.5}, {"prediction", prediction}};
        const Json want = test::torchReference("dpm_reference.py", input);
        ASSERT_TRUE(want.is_object()) << "python3 with python3-torch is needed (" << PELLIX_TORCH_PYTHON << ")";

        DPMSolverScheduler::Config config;
        if (prediction == "v_prediction") config.prediction = DPMSolverScheduler::Config::Prediction::vPrediction;
        DPMSolverScheduler scheduler(config);
        scheduler.setTimesteps(steps);
        EXPECT_EQ(Json(scheduler.timesteps()), want["timesteps"]);
        // The same generator and seed give the same starting noise as PyTorch's.
        auto generator = at::make_generator<at::CPUGeneratorImpl>(1234);
        at::Tensor x = at::randn({1, 4, 8, 8}, generator, at::TensorOptions().dtype(at::kFloat));
        expectNear(x, want["noise"], "noise");
        for (size_t i = 0; i < scheduler.timesteps().size(); ++i) {
            const at::Tensor both = model(at::cat({x, x}), scheduler.timesteps()[i]);
            const auto halves = both.chunk(2);
            x = scheduler.step(diffusion::guided(halves[0], halves[1], 7.5), i, x);
            expectNear(x, want["samples"][i], "step " + std::to_string(i));
            // Later steps build on this x, so one wrong step would fail them all; the return also
            // skips the remaining cases.
            if (HasFailure()) return;
        }
    }
}

TEST(DPMSolverSchedulerTest, ReadsTheFoldersConfigurationAndRefusesWhatItCannotRun) {
    // A folder that names another scheduler class and carries the extra key skip_prk_steps is
    // still readable.
    const auto config = DPMSolverScheduler::Config::fromJSON(
        R"({"_class_name":"PNDMScheduler","beta_start":0.001,"beta_end":0.02,"beta_schedule":"scaled_linear","num_train_timesteps":500,"prediction_type":"v_prediction","skip_prk_steps":true})");
    ASSERT_TRUE(config) << config.error().toStdString();
    EXPECT_EQ(config->trainTimesteps, 500);
    EXPECT_EQ(config->betaStart, 0.001);
    EXPECT_EQ(config->prediction, DPMSolverScheduler::Config::Prediction::vPrediction);
    // A wrong type fails just like an unsupported or out-of-range value: the string "1000" is not
    // converted to a number.
    for (const char *bad : {R"([])", R"({"beta_schedule":"linear"})", R"({"prediction_type":"sample"})",
                            R"({"num_train_timesteps":"1000"})", R"({"num_train_timesteps":1})", R"({"beta_end":2})"})
        EXPECT_FALSE(DPMSolverScheduler::Config::fromJSON(bad)) << bad;
}

}  // namespace
