#pragma once

#include "diffusion/cliptextencoder.h"
#include "diffusion/cliptokenizer.h"
#include "diffusion/dpmsolverscheduler.h"
#include "diffusion/safetychecker.h"
#include "diffusion/stablediffusionpipelinefactory.h"
#include "diffusion/unetmodel.h"
#include "diffusion/vaemodel.h"
#include "imagegen/diffusionpipeline.h"

#include <optional>

namespace pellix::diffusion {

// Text to image with a Stable Diffusion model in the diffusers folder layout: the prompt and the
// negative prompt through the tokenizer and the text encoder, seeded noise denoised by the UNet
// with classifier-free guidance and the DPM-Solver++ sampler, then decoded by the autoencoder.
// Only safetensors weights are read; pickled checkpoints beside them are never opened. The
// folder's safety checker, when it has one, judges every picture.
//
// A folder with text_encoder_2 is an XL model: both encoders' hidden states before their last
// layer, side by side, condition the denoiser, which also reads the second encoder's pooled,
// projected prompt and the picture's size ids; an empty negative prompt is zeros when the
// folder's model_index.json says so (XL models do by default).
class StableDiffusionPipeline final : public imagegen::DiffusionPipeline {
public:
    // The error names the folder, file or key that failed.
    static std::expected<std::unique_ptr<StableDiffusionPipeline>, QString> load(const QString &folder);

    void unloadResources() override;
    std::vector<std::optional<QImage>> generateImages(const Configuration &configuration, const StepCallback &onStep) override;

    // The decoded picture in 0...1 [1, 3, H, W], or nothing when onStep asked to stop; latents
    // after each step are handed to afterStep when given.
    std::optional<at::Tensor> run(const Configuration &configuration, const StepCallback &onStep,
                                  const std::function<void(const at::Tensor &)> &afterStep = {});
    static QImage toImage(const at::Tensor &unitRange);

private:
    // The second tokenizer and encoder of an XL model.
    struct Second {
        CLIPTokenizer tokenizer;
        CLIPTextEncoder text;
        bool zerosForEmptyNegative = true;
    };
    StableDiffusionPipeline(CLIPTokenizer tokenizer, CLIPTextEncoder text, std::optional<Second> second, UNetModel unet,
                            VAEModel vae, DPMSolverScheduler::Config scheduler, std::optional<SafetyChecker> safety);
    // The hidden states for the negative prompt and the prompt [2, L, D], and for XL models the
    // added conditioning at this picture side.
    std::pair<at::Tensor, std::optional<UNetModel::Added>> condition(const QString &negative, const QString &prompt,
                                                                     int64_t pixels) const;

    std::optional<CLIPTokenizer> m_tokenizer;
    std::optional<CLIPTextEncoder> m_text;
    std::optional<Second> m_second;
    std::optional<UNetModel> m_unet;
    std::optional<VAEModel> m_vae;
    DPMSolverScheduler::Config m_scheduler;
    std::optional<SafetyChecker> m_safety;  // when the folder has one
};

}  // namespace pellix::diffusion
