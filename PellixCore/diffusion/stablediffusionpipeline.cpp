#include "diffusion/stablediffusionpipeline.h"

#include <ATen/CPUGeneratorImpl.h>

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cstring>
#include <stdexcept>

namespace pellix::diffusion {

namespace {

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
    if (!QFileInfo(path).isFile())
        return std::unexpected(QStringLiteral("The model has no %1/%2 (only safetensors weights are read).").arg(part, fileName));
    auto file = neural::SafetensorsFile::open(path);
    if (!file) return std::unexpected(part + QStringLiteral(": ") + file.error());
    return *file;
}

// The padding token named by the tokenizer's own map, if any.
QString padTokenOf(const QString &folder) {
    QFile f(folder + QStringLiteral("/tokenizer/special_tokens_map.json"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<|endoftext|>");
    const auto j = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("pad_token")) return QStringLiteral("<|endoftext|>");
    const auto &pad = j["pad_token"];
    if (pad.is_string()) return QString::fromStdString(pad.get<std::string>());
    if (pad.is_object() && pad.contains("content") && pad["content"].is_string())
        return QString::fromStdString(pad["content"].get<std::string>());
    return QStringLiteral("<|endoftext|>");
}

}  // namespace

StableDiffusionPipeline::StableDiffusionPipeline(CLIPTokenizer tokenizer, CLIPTextEncoder text, UNetModel unet,
                                                 VAEModel vae, DPMSolverScheduler::Config scheduler,
                                                 std::optional<SafetyChecker> safety)
    : m_tokenizer(std::move(tokenizer)), m_text(std::move(text)), m_unet(std::move(unet)), m_vae(std::move(vae)),
      m_scheduler(scheduler), m_safety(std::move(safety)) {}

std::expected<std::unique_ptr<StableDiffusionPipeline>, QString> StableDiffusionPipeline::load(const QString &folder) {
    auto tokenizer = CLIPTokenizer::load(folder + QStringLiteral("/tokenizer/vocab.json"),
                                         folder + QStringLiteral("/tokenizer/merges.txt"), padTokenOf(folder));
    if (!tokenizer) return std::unexpected(tokenizer.error());

    auto textJSON = readConfig(folder + QStringLiteral("/text_encoder/config.json"));
    if (!textJSON) return std::unexpected(textJSON.error());
    auto textConfig = CLIPTextEncoder::Config::fromJSON(*textJSON);
    if (!textConfig) return std::unexpected(textConfig.error());
    auto textWeights = weightsOf(folder, QStringLiteral("text_encoder"), QStringLiteral("model.safetensors"));
    if (!textWeights) return std::unexpected(textWeights.error());
    auto text = CLIPTextEncoder::load(**textWeights, *textConfig);
    if (!text) return std::unexpected(text.error());

    auto unetJSON = readConfig(folder + QStringLiteral("/unet/config.json"));
    if (!unetJSON) return std::unexpected(unetJSON.error());
    auto unetConfig = UNetModel::Config::fromJSON(*unetJSON);
    if (!unetConfig) return std::unexpected(unetConfig.error());
    if (unetConfig->crossAttentionDim != textConfig->hiddenSize)
        return std::unexpected(QStringLiteral("The denoiser reads hidden states of another width than the text encoder gives."));
    auto unetWeights = weightsOf(folder, QStringLiteral("unet"), QStringLiteral("diffusion_pytorch_model.safetensors"));
    if (!unetWeights) return std::unexpected(unetWeights.error());
    auto unet = UNetModel::load(**unetWeights, *unetConfig);
    if (!unet) return std::unexpected(unet.error());

    auto vaeJSON = readConfig(folder + QStringLiteral("/vae/config.json"));
    if (!vaeJSON) return std::unexpected(vaeJSON.error());
    auto vaeConfig = VAEModel::Config::fromJSON(*vaeJSON);
    if (!vaeConfig) return std::unexpected(vaeConfig.error());
    if (vaeConfig->latentChannels != unetConfig->outChannels || unetConfig->inChannels != unetConfig->outChannels)
        return std::unexpected(QStringLiteral("The autoencoder's latents do not fit the denoiser."));
    auto vaeWeights = weightsOf(folder, QStringLiteral("vae"), QStringLiteral("diffusion_pytorch_model.safetensors"));
    if (!vaeWeights) return std::unexpected(vaeWeights.error());
    // The encoder, for image-to-image, when the file has it (diffusers' files do).
    auto vae = VAEModel::load(**vaeWeights, *vaeConfig, (*vaeWeights)->tensor(QStringLiteral("encoder.conv_in.weight")) != nullptr);
    if (!vae) return std::unexpected(vae.error());

    DPMSolverScheduler::Config scheduler;
    if (QFileInfo::exists(folder + QStringLiteral("/scheduler/scheduler_config.json"))) {
        auto json = readConfig(folder + QStringLiteral("/scheduler/scheduler_config.json"));
        if (!json) return std::unexpected(json.error());
        auto parsed = DPMSolverScheduler::Config::fromJSON(*json);
        if (!parsed) return std::unexpected(parsed.error());
        scheduler = *parsed;
    }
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
    return std::unique_ptr<StableDiffusionPipeline>(new StableDiffusionPipeline(
        std::move(*tokenizer), std::move(*text), std::move(*unet), std::move(*vae), scheduler, std::move(safety)));
}

void StableDiffusionPipeline::unloadResources() {
    m_tokenizer.reset();
    m_text.reset();
    m_unet.reset();
    m_vae.reset();
    m_safety.reset();
}

QImage StableDiffusionPipeline::toImage(const at::Tensor &unitRange) {
    const at::Tensor bytes = (unitRange[0].permute({1, 2, 0}) * 255.0).round().clamp(0, 255).to(at::kByte).contiguous();
    const int h = int(bytes.size(0)), w = int(bytes.size(1));
    QImage image(bytes.data_ptr<uint8_t>(), w, h, int(w * 3), QImage::Format_RGB888);
    return image.copy();
}

std::optional<at::Tensor> StableDiffusionPipeline::run(const Configuration &c, const StepCallback &onStep,
                                                       const std::function<void(const at::Tensor &)> &afterStep) {
    if (!m_unet) throw std::runtime_error("The model's resources are not loaded.");
    if (c.startingImage && !m_vae->canEncode()) throw std::runtime_error("This model's autoencoder has no encoder for image-to-image.");
    at::NoGradGuard noGrad;
    const auto row = [&](const QString &text) { return m_tokenizer->encode(text); };
    std::vector<int64_t> ids = row(c.negativePrompt);
    const std::vector<int64_t> prompt = row(c.prompt);
    ids.insert(ids.end(), prompt.begin(), prompt.end());
    const at::Tensor tokens = at::from_blob(ids.data(), {2, CLIPTokenizer::maxLength}, at::kLong).clone();
    const at::Tensor context = m_text->encode(tokens);

    const int64_t side = m_unet->config().sampleSize, channels = m_unet->config().inChannels;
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
        const QImage rgb = c.startingImage->convertToFormat(QImage::Format_RGB888)
                               .scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        at::Tensor picture = at::empty({pixels, pixels, 3}, at::kByte);
        for (int y = 0; y < pixels; ++y)
            std::memcpy(picture[y].data_ptr<uint8_t>(), rgb.constScanLine(y), size_t(pixels) * 3);
        picture = picture.permute({2, 0, 1}).unsqueeze(0).to(at::kFloat) / 255.0 * 2.0 - 1.0;
        const size_t count = timesteps.size();
        first = count - std::min(size_t(double(count) * double(c.strength)), count);
        if (first == count) return VAEModel::toUnitRange(picture);
        latents = scheduler.addNoise(m_vae->encode(picture), latents, timesteps[first]);
    }
    for (size_t i = first; i < timesteps.size(); ++i) {
        const at::Tensor noise = m_unet->predict(at::cat({latents, latents}), timesteps[i], context);
        const auto halves = noise.chunk(2);
        latents = scheduler.step(guided(halves[0], halves[1], c.guidanceScale), i, latents);
        if (afterStep) afterStep(latents);
        const at::Tensor current = latents;
        const auto decodeNow = [this, current] {
            return std::vector<std::optional<QImage>>{toImage(VAEModel::toUnitRange(m_vae->decode(current)))};
        };
        if (onStep && !onStep(int(i - first), int(timesteps.size() - first), decodeNow)) return std::nullopt;
    }
    return VAEModel::toUnitRange(m_vae->decode(latents));
}

std::vector<std::optional<QImage>> StableDiffusionPipeline::generateImages(const Configuration &c, const StepCallback &onStep) {
    const auto image = run(c, onStep);
    if (!image) return {};
    const QImage picture = toImage(*image);
    if (c.safetyChecking && m_safety && m_safety->flagged(m_safety->preprocess(picture)).front()) return {std::nullopt};
    return {picture};
}

std::expected<std::unique_ptr<imagegen::DiffusionPipeline>, QString>
StableDiffusionPipelineFactory::make(const QString &resourcesFolder, bool isXL) {
    if (isXL) return std::unexpected(QStringLiteral("Stable Diffusion XL models cannot run in this build yet."));
    auto pipeline = StableDiffusionPipeline::load(resourcesFolder);
    if (!pipeline) return std::unexpected(pipeline.error());
    return std::unique_ptr<imagegen::DiffusionPipeline>(std::move(*pipeline));
}

}  // namespace pellix::diffusion
