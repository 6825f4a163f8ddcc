/*
 * Steps a noisy sample towards a clean one with a solver that remembers earlier estimates. The
 * constructor tabulates alpha and sigma for each training timestep; setTimesteps picks the ones to
 * visit and clears the history; step is then called once per index in rising order, since it takes
 * the stored outputs to be those of the steps just before. A new run needs a new setTimesteps
 * call.
 */
#include "diffusion/dpmsolverscheduler.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace pellix::diffusion {

using Json = nlohmann::json;

std::expected<DPMSolverScheduler::Config, QString> DPMSolverScheduler::Config::fromJSON(const QByteArray &json) {
    const Json j = Json::parse(json.toStdString(), nullptr, false);
    if (!j.is_object()) return std::unexpected(QStringLiteral("The scheduler's configuration is not a JSON object."));
    Config c;
    // An absent key is no error and leaves the default. The value is converted to the field's own
    // type, so this serves the int and double fields alike.
    const auto number = [&](const char *key, auto &field) -> bool {
        const auto it = j.find(key);
        if (it == j.end()) return true;
        if (!it->is_number()) return false;
        field = it->get<std::decay_t<decltype(field)>>();
        return true;
    };
    if (!number("num_train_timesteps", c.trainTimesteps) || !number("beta_start", c.betaStart) ||
        !number("beta_end", c.betaEnd) || !number("solver_order", c.solverOrder))
        return std::unexpected(QStringLiteral("The scheduler's configuration has a number of the wrong kind."));
    if (const auto it = j.find("lower_order_final"); it != j.end() && it->is_boolean()) c.lowerOrderFinal = it->get<bool>();
    if (const auto it = j.find("beta_schedule"); it != j.end() && (!it->is_string() || *it != "scaled_linear"))
        return std::unexpected(QStringLiteral("Only the scaled-linear noise schedule is supported."));
    if (const auto it = j.find("prediction_type"); it != j.end()) {
        if (*it == "epsilon")
            c.prediction = Prediction::epsilon;
        else if (*it == "v_prediction")
            c.prediction = Prediction::vPrediction;
        else
            return std::unexpected(QStringLiteral("The scheduler's prediction type is not supported."));
    }
    // The schedule divides by trainTimesteps - 1, hence at least 2. Betas strictly between 0 and 1
    // keep every factor of the running product there too.
    if (c.trainTimesteps < 2 || c.trainTimesteps > 100000 || c.solverOrder < 1 || c.solverOrder > 2 || c.betaStart <= 0 ||
        c.betaEnd <= c.betaStart || c.betaEnd >= 1)
        return std::unexpected(QStringLiteral("The scheduler's configuration is out of range."));
    return c;
}

DPMSolverScheduler::DPMSolverScheduler() : DPMSolverScheduler(Config{}) {}

DPMSolverScheduler::DPMSolverScheduler(Config config) : m_config(config) {
    const int n = m_config.trainTimesteps;
    const double a = std::sqrt(m_config.betaStart), b = std::sqrt(m_config.betaEnd);
    double cumprod = 1.0;
    for (int i = 0; i < n; ++i) {
        // The square root of beta is what grows linearly. With the defaults, step 0 has root² =
        // 0.00085, so cumprod starts at 0.99915.
        const double root = a + (b - a) * double(i) / double(n - 1);
        cumprod *= 1.0 - root * root;
        m_alphasCumprod.push_back(cumprod);
        m_alpha.push_back(std::sqrt(cumprod));
        // alpha² + sigma² is 1 at every timestep, which the v-prediction formula in step relies
        // on.
        m_sigma.push_back(std::sqrt(1.0 - cumprod));
    }
}

void DPMSolverScheduler::setTimesteps(int steps) {
    steps = std::max(1, steps);
    m_timesteps.clear();
    const double last = double(m_config.trainTimesteps - 1);
    // steps + 1 points from 0 to the last, rounded half to even as numpy does, newest first, the 0 dropped.
    for (int i = steps; i >= 1; --i) m_timesteps.push_back(int64_t(std::nearbyint(last * double(i) / double(steps))));
    m_outputs.clear();
    m_outputTimesteps.clear();
    m_lowerOrderSteps = 0;
}

at::Tensor DPMSolverScheduler::step(const at::Tensor &modelOutput, size_t index, const at::Tensor &sample) {
    const size_t count = m_timesteps.size();
    const int64_t s0 = m_timesteps[index];
    // The last step goes to timestep 0, where sigma is small but not zero.
    const int64_t t = index + 1 == count ? 0 : m_timesteps[index + 1];
    const bool lastStep = index + 1 == count && m_config.lowerOrderFinal && count < 15;
    const bool secondToLast = index + 2 == count && m_config.lowerOrderFinal && count < 15;
    (void)secondToLast;  // only a third-order solver would drop to second order there

    // The estimate of the clean sample that the solver works with.
    at::Tensor x0 = m_config.prediction == Config::Prediction::epsilon
                        ? (sample - sigma(s0) * modelOutput) / alpha(s0)
                        : alpha(s0) * sample - sigma(s0) * modelOutput;
    m_outputs.push_back(x0);
    m_outputTimesteps.push_back(s0);
    // Keeps as many estimates as the solver's order, the current one included.
    if (int(m_outputs.size()) > m_config.solverOrder) {
        m_outputs.erase(m_outputs.begin());
        m_outputTimesteps.erase(m_outputTimesteps.begin());
    }

    // lambda rises as the noise falls, so h is positive when t is below s0. expm is then negative,
    // and subtracting its product adds the estimate.
    const double h = lambda(t) - lambda(s0);
    const double expm = std::exp(-h) - 1.0;
    at::Tensor next;
    // The first step of a run has no earlier estimate, so it has to be first order.
    if (m_config.solverOrder == 1 || m_lowerOrderSteps < 1 || lastStep) {
        next = (sigma(t) / sigma(s0)) * sample - (alpha(t) * expm) * x0;
    } else {
        const int64_t s1 = m_outputTimesteps[m_outputTimesteps.size() - 2];
        const at::Tensor &m0 = m_outputs.back();
        const at::Tensor &m1 = m_outputs[m_outputs.size() - 2];
        // The previous step's width in lambda relative to this one. At r0 = 1 the last two terms
        // below together use 1.5 * m0 - 0.5 * m1, an extrapolation along the trend.
        const double r0 = (lambda(s0) - lambda(s1)) / h;
        const at::Tensor d1 = (m0 - m1) / r0;
        next = (sigma(t) / sigma(s0)) * sample - (alpha(t) * expm) * m0 - (0.5 * alpha(t) * expm) * d1;
    }
    m_lowerOrderSteps = std::min(m_lowerOrderSteps + 1, m_config.solverOrder);
    return next;
}

// Uses the same tables that step inverts, so timestep must lie within the training range.
at::Tensor DPMSolverScheduler::addNoise(const at::Tensor &original, const at::Tensor &noise, int64_t timestep) const {
    return alpha(timestep) * original + sigma(timestep) * noise;
}

// Scale 0 gives the unconditioned prediction, 1 the conditioned one, and more goes beyond it: 2
// and 3 at scale 7.5 give 9.5.
at::Tensor guided(const at::Tensor &unconditioned, const at::Tensor &conditioned, double scale) {
    return unconditioned + scale * (conditioned - unconditioned);
}

}  // namespace pellix::diffusion
