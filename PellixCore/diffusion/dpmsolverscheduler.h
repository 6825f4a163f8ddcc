#pragma once

#include <ATen/ATen.h>

#include <QByteArray>
#include <QString>

#include <expected>
#include <vector>

namespace pellix::diffusion {

// The multistep DPM-Solver++ sampler (second order, first order on the last steps of short
// runs), over the scaled-linear noise schedule that Stable Diffusion is trained with.
class DPMSolverScheduler {
public:
    struct Config {
        int trainTimesteps = 1000;
        double betaStart = 0.00085;
        double betaEnd = 0.012;
        int solverOrder = 2;
        bool lowerOrderFinal = true;
        enum class Prediction { epsilon, vPrediction } prediction = Prediction::epsilon;

        // scheduler/scheduler_config.json of a diffusers folder; absent keys keep the defaults.
        static std::expected<Config, QString> fromJSON(const QByteArray &json);
    };

    DPMSolverScheduler();
    explicit DPMSolverScheduler(Config config);

    // steps evenly spaced timesteps from the last to the first (rounded), newest first.
    void setTimesteps(int steps);
    const std::vector<int64_t> &timesteps() const { return m_timesteps; }
    // The sample one step on, from the model's output for `sample` at timesteps()[index].
    at::Tensor step(const at::Tensor &modelOutput, size_t index, const at::Tensor &sample);
    // Image-to-image: the clean latents noised to the timestep a run of this strength starts at.
    at::Tensor addNoise(const at::Tensor &original, const at::Tensor &noise, int64_t timestep) const;
    static double initNoiseSigma() { return 1.0; }

private:
    double alpha(int64_t t) const { return m_alpha[size_t(t)]; }
    double sigma(int64_t t) const { return m_sigma[size_t(t)]; }
    double lambda(int64_t t) const { return std::log(alpha(t)) - std::log(sigma(t)); }

    Config m_config;
    std::vector<double> m_alphasCumprod, m_alpha, m_sigma;
    std::vector<int64_t> m_timesteps;
    std::vector<at::Tensor> m_outputs;  // the latest first-order estimates, oldest first
    std::vector<int64_t> m_outputTimesteps;
    int m_lowerOrderSteps = 0;
};

// Classifier-free guidance: the unconditioned prediction moved towards the conditioned one.
at::Tensor guided(const at::Tensor &unconditioned, const at::Tensor &conditioned, double scale);

}  // namespace pellix::diffusion
