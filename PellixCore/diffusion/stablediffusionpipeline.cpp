/*
 * Turns a model folder in the diffusers layout into a working pipeline and draws pictures with it.
 * load() builds the tokenizers and text encoders first, then the denoiser, the autoencoder, the
 * sampler settings and the checker, and compares their configurations so that parts that do not
 * fit give an error before drawing starts. run() gets both prompts' hidden states from
 * condition(), denoises a batch of two at each step and decodes the result; generateImages() turns
 * that into an image and asks the checker. Row 0 of a batch belongs to the negative prompt and row
 * 1 to the prompt, an order that condition() and the guidance in run() share.
 */
#include "diffusion/stablediffusionpipeline.h"

#include <ATen/CPUGeneratorImpl.h>

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cstring>
#include <stdexcept>

namespace pellix::diffusion {

namespace {

// The size is tested before readAll, so a file above 4 MiB is refused without being read into
// memory; one of exactly 4 MiB still passes.
std::expected<QByteArray, QString> readConfig(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 4 * 1024 * 1024)
        return std::unexpected(QStringLiteral("%1 could not be read.").arg(QFileInfo(path).fileName()));
    return f.readAll();
}

// The weights of one part: its safetensors file only.
std::expected<std::shared_ptr<neural::SafetensorsFile>, QString> weightsOf(const QString &folder, const QString &part,
                                                                          const QString &fileName) {
    const QString path = folder + QLatin1Char('/') + part + QLatin1Char('/') + fileName;
    // isFile() also turns away a directory of that name, so both cases give this message instead
    // of an error from the file reader.
    if (!QFileInfo(path).isFile())
        return std::unexpected(QStringLiteral("The model has no %1/%2 (only safetensors weights are read).").arg(part, fileName));
    auto file = neural::SafetensorsFile::open(path);
    if (!file) return std::unexpected(part + QStringLiteral(": ") + file.error());
    return *file;
}

// The padding token named by the tokenizer's own map, if any.
QString padTokenOf(const QString &folder, const QString &tokenizer = QStringLiteral("tokenizer")) {
    QFile f(folder + QLatin1Char('/') + tokenizer + QStringLiteral("/special_tokens_map.json"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<|endoftext|>");
    // With exceptions turned off, malformed JSON comes back as a discarded value. That is not an
    // object, so it takes the same fallback as a missing file or key.
    const auto j = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("pad_token")) return QStringLiteral("<|endoftext|>");
    // The token may be a plain string or an object with the string under "content": "!" and
    // {"content": "!"} both give "!". Anything else ends at the fallback below.
    const auto &pad = j["pad_token"];
    if (pad.is_string()) return QString::fromStdString(pad.get<std::string>());
    if (pad.is_object() && pad.contains("content") && pad["content"].is_string())
        return QString::fromStdString(pad["content"].get<std::string>());
    return QStringLiteral("<|endoftext|>");
}

// Reads the configuration before opening the weights, so a bad config.json ends the work early.
// load() passes withProjection as false for text_encoder and true for text_encoder_2, whose pooled
// output becomes part of the denoiser's added conditioning.
std::expected<CLIPTextEncoder, QString> textEncoderOf(const QString &folder, const QString &part, bool withProjection) {
    auto json = readConfig(folder + QLatin1Char('/') + part + QStringLiteral("/config.json"));
    if (!json) return std::unexpected(json.error());
    auto config = CLIPTextEncoder::Config::fromJSON(*json);
    if (!config) return std::unexpected(part + QStringLiteral(": ") + config.error());
    auto weights = weightsOf(folder, part, QStringLiteral("model.safetensors"));
    if (!weights) return std::unexpected(weights.error());
    auto text = CLIPTextEncoder::load(**weights, *config, withProjection);
    if (!text) return std::unexpected(part + QStringLiteral(": ") + text.error());
    return text;
}

// model_index.json's "force_zeros_for_empty_prompt", true when the file or the key is missing.
std::expected<bool, QString> zerosForEmptyNegative(const QString &folder) {
    const QString path = folder + QStringLiteral("/model_index.json");
    // Only a missing file means the default. One that exists but cannot be read, or is not an
    // object, fails the load.
    if (!QFileInfo::exists(path)) return true;
    auto json = readConfig(path);
    if (!json) return std::unexpected(json.error());
    const auto j = nlohmann::json::parse(json->toStdString(), nullptr, false);
    if (!j.is_object()) return std::unexpected(QStringLiteral("model_index.json is not a JSON object."));
    const auto it = j.find("force_zeros_for_empty_prompt");
    // Only an explicit false turns the zeros off: a value of another kind, such as the string
    // "false", counts as true.
    return it == j.end() || !it->is_boolean() || it->get<bool>();
}

// Stacks two token lists into one [2, L] batch, first on row 0. Both must have the same length,
// since L is taken from first alone: two lists of 77 ids give [2, 77].
at::Tensor tokenRows(const std::vector<int64_t> &first, const std::vector<int64_t> &second) {
    std::vector<int64_t> ids = first;
    ids.insert(ids.end(), second.begin(), second.end());
    // from_blob only borrows the vector's memory, which goes away on return; clone() gives the
    // tensor its own.
    return at::from_blob(ids.data(), {2, int64_t(first.size())}, at::kLong).clone();
}

}  // namespace

StableDiffusionPipeline::StableDiffusionPipeline(CLIPTokenizer tokenizer, CLIPTextEncoder text, std::optional<Second> second,
                                                 UNetModel unet, VAEModel vae, DPMSolverScheduler::Config scheduler,
                                                 std::optional<SafetyChecker> safety)
    : m_tokenizer(std::move(tokenizer)), m_text(std::move(text)), m_second(std::move(second)), m_unet(std::move(unet)),
      m_vae(std::move(vae)), m_scheduler(scheduler), m_safety(std::move(safety)) {}

std::expected<std::unique_ptr<StableDiffusionPipeline>, QString> StableDiffusionPipeline::load(const QString &folder) {
    auto tokenizer = CLIPTokenizer::load(folder + QStringLiteral("/tokenizer/vocab.json"),
                                         folder + QStringLiteral("/tokenizer/merges.txt"), padTokenOf(folder));
    if (!tokenizer) return std::unexpected(tokenizer.error());

    auto text = textEncoderOf(folder, QStringLiteral("text_encoder"), false);
    if (!text) return std::unexpected(text.error());
    // The width the denoiser's cross-attention must accept. A second encoder adds its own, because
    // condition() joins the hidden states along the last dimension: 768 + 1280 gives 2048.
    int64_t contextWidth = text->config().hiddenSize;
    std::optional<Second> second;
    // The presence of this folder alone makes the model an XL one. From here on any missing or
    // broken part of the second encoder is an error, with no fall back to one encoder.
    if (QFileInfo::exists(folder + QStringLiteral("/text_encoder_2"))) {
        auto tokenizer2 = CLIPTokenizer::load(folder + QStringLiteral("/tokenizer_2/vocab.json"),
                                              folder + QStringLiteral("/tokenizer_2/merges.txt"),
                                              padTokenOf(folder, QStringLiteral("tokenizer_2")));
        if (!tokenizer2) return std::unexpected(QStringLiteral("tokenizer_2: ") + tokenizer2.error());
        auto text2 = textEncoderOf(folder, QStringLiteral("text_encoder_2"), true);
        if (!text2) return std::unexpected(text2.error());
        auto zeros = zerosForEmptyNegative(folder);
        if (!zeros) return std::unexpected(zeros.error());
        contextWidth += text2->config().hiddenSize;
        second = Second{std::move(*tokenizer2), std::move(*text2), *zeros};
    }

    auto unetJSON = readConfig(folder + QStringLiteral("/unet/config.json"));
    if (!unetJSON) return std::unexpected(unetJSON.error());
    auto unetConfig = UNetModel::Config::fromJSON(*unetJSON);
    if (!unetConfig) return std::unexpected(unetConfig.error());
    // Compared before the denoiser's weights are opened, so a wrong pairing is found from the
    // small JSON files.
    if (unetConfig->crossAttentionDim != contextWidth)
        return std::unexpected(QStringLiteral("The denoiser reads hidden states of another width than the text encoder gives."));
    // Added conditioning and a second encoder must come together. Its input is the pooled prompt
    // plus six size ids, each spread over additionTimeEmbedDim features: 1280 + 6 * 256 = 2816.
    if ((unetConfig->additionTimeEmbedDim > 0) != second.has_value() ||
        (second && unetConfig->additionInputDim != second->text.config().projectionDim + 6 * unetConfig->additionTimeEmbedDim))
        return std::unexpected(QStringLiteral("The denoiser's added conditioning does not fit the text encoders."));
    auto unetWeights = weightsOf(folder, QStringLiteral("unet"), QStringLiteral("diffusion_pytorch_model.safetensors"));
    if (!unetWeights) return std::unexpected(unetWeights.error());
    auto unet = UNetModel::load(**unetWeights, *unetConfig);
    if (!unet) return std::unexpected(unet.error());

    auto vaeJSON = readConfig(folder + QStringLiteral("/vae/config.json"));
    if (!vaeJSON) return std::unexpected(vaeJSON.error());
    auto vaeConfig = VAEModel::Config::fromJSON(*vaeJSON);
    if (!vaeConfig) return std::unexpected(vaeConfig.error());
    // The sampler combines the denoiser's output with the latents, and the result is both the next
    // input and what the autoencoder decodes, so all three channel counts must be equal. A
    // denoiser with extra input channels, say 9 in and 4 out, is refused here.
    if (vaeConfig->latentChannels != unetConfig->outChannels || unetConfig->inChannels != unetConfig->outChannels)
        return std::unexpected(QStringLiteral("The autoencoder's latents do not fit the denoiser."));
    auto vaeWeights = weightsOf(folder, QStringLiteral("vae"), QStringLiteral("diffusion_pytorch_model.safetensors"));
    if (!vaeWeights) return std::unexpected(vaeWeights.error());
    // The encoder, for image-to-image, when the file has it (diffusers' files do).
    auto vae = VAEModel::load(**vaeWeights, *vaeConfig, (*vaeWeights)->tensor(QStringLiteral("encoder.conv_in.weight")) != nullptr);
    if (!vae) return std::unexpected(vae.error());

    // Without a scheduler file the defaults of Config stand; a file that is there but does not
    // parse fails the load.
    DPMSolverScheduler::Config scheduler;
    if (QFileInfo::exists(folder + QStringLiteral("/scheduler/scheduler_config.json"))) {
        auto json = readConfig(folder + QStringLiteral("/scheduler/scheduler_config.json"));
        if (!json) return std::unexpected(json.error());
        auto parsed = DPMSolverScheduler::Config::fromJSON(*json);
        if (!parsed) return std::unexpected(parsed.error());
        scheduler = *parsed;
    }
    // The checker is optional only as a whole: once its folder exists, a bad configuration or
    // weight file fails the load rather than leaving the pipeline without it.
    std::optional<SafetyChecker> safety;
    if (QFileInfo::exists(folder + QStringLiteral("/safety_checker"))) {
        auto json = readConfig(folder + QStringLiteral("/safety_checker/config.json"));
        if (!json) return std::unexpected(json.error());
        auto config = SafetyChecker::Config::fromJSON(*json);
        if (!config) return std::unexpected(config.error());
        auto checkerWeights = weightsOf(folder, QStringLiteral("safety_checker"), QStringLiteral("model.safetensors"));
        if (!checkerWeights) return std::unexpected(checkerWeights.error());
        auto checker = SafetyChecker::load(**checkerWeights, *config);
        if (!checker) return std::unexpected(QStringLiteral("safety_checker: ") + checker.error());
        safety = std::move(*checker);
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<StableDiffusionPipeline>(new StableDiffusionPipeline(
        std::move(*tokenizer), std::move(*text), std::move(second), std::move(*unet), std::move(*vae), scheduler,
        std::move(safety)));
}

// Drops every part but the scheduler's settings, which are plain values. The parts are filled
// together by the constructor and emptied together here, which is why run() can test m_unet alone.
void StableDiffusionPipeline::unloadResources() {
    m_tokenizer.reset();
    m_text.reset();
    m_second.reset();
    m_unet.reset();
    m_vae.reset();
    m_safety.reset();
}

QImage StableDiffusionPipeline::toImage(const at::Tensor &unitRange) {
    // Takes the first picture of the batch and moves channels last, as RGB888 wants. Rounding
    // comes before the cast, which would cut 254.7 down to 254; the clamp keeps values just
    // outside 0...1 from wrapping. contiguous() matters because QImage reads the raw memory in
    // order.
    const at::Tensor bytes = (unitRange[0].permute({1, 2, 0}) * 255.0).round().clamp(0, 255).to(at::kByte).contiguous();
    const int h = int(bytes.size(0)), w = int(bytes.size(1));
    // The row length is given because these rows are packed at w * 3 bytes, while QImage would
    // otherwise expect them padded to a multiple of four.
    QImage image(bytes.data_ptr<uint8_t>(), w, h, int(w * 3), QImage::Format_RGB888);
    // The image so far only wraps the tensor's memory, which is freed on return, so a deep copy is
    // handed out.
    return image.copy();
}

std::pair<at::Tensor, std::optional<UNetModel::Added>> StableDiffusionPipeline::condition(const QString &negative,
                                                                                         const QString &prompt,
                                                                                         int64_t pixels) const {
    const at::Tensor tokens = tokenRows(m_tokenizer->encode(negative), m_tokenizer->encode(prompt));
    // A model with one encoder stops here: it has no pooled prompt and no size ids, and predict()
    // refuses added conditioning for such a denoiser.
    if (!m_second) return {m_text->encode(tokens), std::nullopt};
    const auto first = m_text->encodePenultimate(tokens, m_tokenizer->endToken());
    const auto &[tokenizer2, text2, zeros] = *m_second;
    const auto other = text2.encodePenultimate(tokenRows(tokenizer2.encode(negative), tokenizer2.encode(prompt)),
                                               tokenizer2.endToken());
    at::Tensor context = at::cat({first.hidden, other.hidden}, -1);
    // Only the second encoder's pooled output is used; the first gives hidden states alone.
    at::Tensor pooled = other.pooled;
    // Only row 0, the negative prompt, is cleared, and only when the text is truly empty: a single
    // space is encoded as usual. context is fresh from cat, so writing into it leaves the
    // encoders' outputs alone.
    if (zeros && negative.isEmpty()) {
        context[0].zero_();
        pooled[0].zero_();
    }
    // The picture neither cropped nor resized: original and target sizes are its own.
    const double side = double(pixels);
    // One row per prompt, [2, 6]. At 1024 pixels each row is 1024, 1024, 0, 0, 1024, 1024.
    const at::Tensor ids = at::tensor({side, side, 0.0, 0.0, side, side}, at::kFloat).repeat({2, 1});
    return {context, UNetModel::Added{pooled, ids}};
}

std::optional<at::Tensor> StableDiffusionPipeline::run(const Configuration &c, const StepCallback &onStep,
                                                       const std::function<void(const at::Tensor &)> &afterStep) {
    if (!m_unet) throw std::runtime_error("The model's resources are not loaded.");
    if (c.startingImage && !m_vae->canEncode()) throw std::runtime_error("This model's autoencoder has no encoder for image-to-image.");
    at::NoGradGuard noGrad;
    // sampleSize counts latent cells, not pixels: 64 cells at a downscale factor of 8 make a 512
    // pixel picture.
    const int64_t side = m_unet->config().sampleSize, channels = m_unet->config().inChannels;
    const auto [context, added] = condition(c.negativePrompt, c.prompt, int64_t(side * m_vae->downscaleFactor()));

    // A generator of its own makes the noise depend on the seed alone and leaves the global random
    // state untouched. The noise is drawn before the branch for a starting image, so both ways of
    // drawing use the same noise for a seed.
    auto generator = at::make_generator<at::CPUGeneratorImpl>(uint64_t(c.seed));
    at::Tensor latents = at::randn({1, channels, side, side}, generator, at::TensorOptions().dtype(at::kFloat)) *
                         DPMSolverScheduler::initNoiseSigma();
    DPMSolverScheduler scheduler(m_scheduler);
    scheduler.setTimesteps(c.stepCount);
    const auto &timesteps = scheduler.timesteps();
    size_t first = 0;
    if (c.startingImage) {
        // The picture at the model's own size, its latents noised to where this strength starts.
        const int pixels = int(side * m_vae->downscaleFactor());
        // The aspect ratio is ignored, so a picture that is not square is stretched, not cropped.
        const QImage rgb = c.startingImage->convertToFormat(QImage::Format_RGB888)
                               .scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        at::Tensor picture = at::empty({pixels, pixels, 3}, at::kByte);
        // Copied row by row, since a QImage scan line may carry padding after its pixels * 3
        // bytes.
        for (int y = 0; y < pixels; ++y)
            std::memcpy(picture[y].data_ptr<uint8_t>(), rgb.constScanLine(y), size_t(pixels) * 3);
        // Maps bytes to -1...1: 0 becomes -1 and 255 becomes 1.
        picture = picture.permute({2, 0, 1}).unsqueeze(0).to(at::kFloat) / 255.0 * 2.0 - 1.0;
        const size_t count = timesteps.size();
        // Strength is the share of the schedule to run. With 20 timesteps and 0.75, 15 are run and
        // first is 5; a strength above 1 is held to the full schedule.
        first = count - std::min(size_t(double(count) * double(c.strength)), count);
        // No step is left at strength 0, and timesteps[first] would lie past the end. The scaled
        // picture is returned as it is, without a call to onStep.
        if (first == count) return VAEModel::toUnitRange(picture);
        latents = scheduler.addNoise(m_vae->encode(picture), latents, timesteps[first]);
    }
    for (size_t i = first; i < timesteps.size(); ++i) {
        // The same latents go in twice, once for each row of context, so one pass gives both
        // predictions.
        const at::Tensor noise = m_unet->predict(at::cat({latents, latents}), timesteps[i], context, added);
        const auto halves = noise.chunk(2);
        // halves[0] is the prediction for the negative prompt and halves[1] the one for the
        // prompt. The scheduler gets i, the index into the whole schedule, even when the loop
        // began later.
        latents = scheduler.step(guided(halves[0], halves[1], c.guidanceScale), i, latents);
        if (afterStep) afterStep(latents);
        // A second handle on this step's latents, so the closure keeps them when the loop assigns
        // new ones. Decoding happens only if the callback calls decodeNow, which reads m_vae and
        // so needs the resources still loaded.
        const at::Tensor current = latents;
        const auto decodeNow = [this, current] {
            return std::vector<std::optional<QImage>>{toImage(VAEModel::toUnitRange(m_vae->decode(current)))};
        };
        // Progress counts from the first step actually run: with first at 5 of 20, the calls go
        // from 0 of 15 to 14 of 15. A false answer ends the run before the final decode.
        if (onStep && !onStep(int(i - first), int(timesteps.size() - first), decodeNow)) return std::nullopt;
    }
    return VAEModel::toUnitRange(m_vae->decode(latents));
}

std::vector<std::optional<QImage>> StableDiffusionPipeline::generateImages(const Configuration &c, const StepCallback &onStep) {
    const auto image = run(c, onStep);
    // An empty list means the run was stopped; a list holding one nullopt, below, means the
    // picture was flagged.
    if (!image) return {};
    const QImage picture = toImage(*image);
    // The checker sees the finished 8-bit image, and front() is the verdict on that one picture.
    // The test runs only when the configuration asks for it and the folder had a checker.
    if (c.safetyChecking && m_safety && m_safety->flagged(m_safety->preprocess(picture)).front()) return {std::nullopt};
    return {picture};
}

std::expected<std::unique_ptr<imagegen::DiffusionPipeline>, QString>
StableDiffusionPipelineFactory::make(const QString &resourcesFolder, bool isXL) {
    // The record's kind and the folder's must agree: an XL record drawn by a one-encoder
    // model would be another model under its name.
    if (isXL != QFileInfo::exists(resourcesFolder + QStringLiteral("/text_encoder_2")))
        return std::unexpected(isXL ? QStringLiteral("The XL model's folder has no text_encoder_2.")
                                    : QStringLiteral("The model's folder holds an XL model's second text encoder."));
    auto pipeline = StableDiffusionPipeline::load(resourcesFolder);
    if (!pipeline) return std::unexpected(pipeline.error());
    // Moves the pipeline into a pointer to its base class, so callers need not know the concrete
    // type.
    return std::unique_ptr<imagegen::DiffusionPipeline>(std::move(*pipeline));
}

}  // namespace pellix::diffusion
