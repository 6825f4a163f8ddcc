#include "imagetools/networktools.h"

#include "imagetools/ddcolorcolorizer.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolpixels.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/nafnet.h"
#include "imagetools/rrdbnet.h"

#include <ATen/ATen.h>

namespace pellix::imagetools {

namespace {

template <class Config>
std::optional<Config> lookUp(const QList<std::pair<QString, Config>> &table, const QString &id) {
    for (const auto &[key, config] : table)
        if (key == id) return config;
    return std::nullopt;
}

template <class Config>
QList<ToolModelVariant> offered(const QString &toolId, const QList<std::pair<QString, Config>> &table) {
    QList<ToolModelVariant> out;
    for (const ToolModelVariant &v : ToolModelCatalog::variants(toolId))
        if (lookUp(table, v.id)) out.append(v);
    return out;
}

// The variant's weight file, on the main thread: nothing is opened for a missing download.
QString downloadedWeights(const ToolNetworks &networks, const ToolModelVariant &variant) {
    if (!networks.models || !networks.models->isDownloaded(variant)) throw ImageToolError::modelNotDownloaded();
    return networks.models->modelFilePath(variant);
}

template <class Network>
std::shared_ptr<Network> built(std::expected<std::shared_ptr<Network>, QString> loaded) {
    if (!loaded) throw ImageToolError::invalidInput(loaded.error());
    return *loaded;
}

}  // namespace

ColorizeToolProvider::ColorizeToolProvider(ToolNetworks networks, std::optional<DDColorConfig> config)
    : m_networks(std::move(networks)), m_base(config.value_or(DDColorConfig{})) {}

QList<ToolModelVariant> ColorizeToolProvider::availableVariants() const {
    return ToolModelCatalog::colorize();
}

DDColorConfig ColorizeToolProvider::configFor(const QString &variantId, DDColorConfig base) {
    base.tier = variantId == QLatin1String("colorize-paper-tiny") ? DDColorTier::tiny : DDColorTier::large;
    return base;
}

QCoro::Task<QImage> ColorizeToolProvider::process(QImage image, QString variantId, std::optional<QImage>) {
    std::optional<ToolModelVariant> variant;
    for (const ToolModelVariant &v : ToolModelCatalog::colorize())
        if (v.id == variantId) variant = v;
    if (!variant) throw ImageToolError::invalidInput(QStringLiteral("Unknown colorize variant: ") + variantId);
    const QString path = downloadedWeights(m_networks, *variant);
    const DDColorConfig config = configFor(variantId, m_base);
    std::function<std::shared_ptr<DDColorColorizer>()> build = [path, config] {
        return built(DDColorColorizer::fromPretrained(path, config));
    };
    std::function<QImage(DDColorColorizer &)> body = [image](DDColorColorizer &colorizer) {
        const QImage coloured = colorizer(ImageToolPixels::fitToWorkingSize(image));
        return ImageToolPixels::resize(coloured, image.width(), image.height());
    };
    auto running = m_networks.cache->withModel<DDColorColorizer, QImage>(variantId, std::move(build), std::move(body));
    QImage result = co_await std::move(running);
    co_return result;
}

template <class Network, class Config>
QList<ToolModelVariant> TabledNetworkTool<Network, Config>::availableVariants() const {
    return offered(m_toolId, m_table);
}

template <class Network, class Config>
QCoro::Task<QImage> TabledNetworkTool<Network, Config>::process(QImage image, QString variantId, std::optional<QImage>) {
    const auto config = lookUp(m_table, variantId);
    const auto variant = ToolModelCatalog::variant(variantId);
    if (!config || !variant)
        throw ImageToolError::invalidInput(QStringLiteral("Unknown or unimplemented %1 variant: ").arg(m_toolId) + variantId);
    const QString path = downloadedWeights(m_networks, *variant);
    std::function<std::shared_ptr<Network>()> build = [path, config = *config] { return built(Network::load(path, config)); };
    std::function<QImage(Network &)> body = [image, forward = m_forward](Network &network) {
        return ImageToolPixels::image(forward(network, ImageToolPixels::tensor(image)));
    };
    auto running = m_networks.cache->template withModel<Network, QImage>(variantId, std::move(build), std::move(body));
    QImage result = co_await std::move(running);
    co_return result;
}

template class TabledNetworkTool<NAFNet, NAFNetConfig>;
template class TabledNetworkTool<RRDBNet, RRDBNetConfig>;

const DeblurToolProvider::Table &DeblurToolProvider::defaultTable() {
    static const Table table{{QStringLiteral("deblur-nafnet-gopro"), NAFNet::Config{64, {1, 1, 1, 28}, 1, {1, 1, 1, 1}}}};
    return table;
}

DeblurToolProvider::DeblurToolProvider(ToolNetworks networks, Table table)
    : TabledNetworkTool(std::move(networks), std::move(table), QStringLiteral("deblur"),
                        [](const NAFNet &network, const at::Tensor &picture) { return network(picture); }) {}

const UpscaleToolProvider::Table &UpscaleToolProvider::defaultTable() {
    static const Table table{
        {QStringLiteral("upscale-general-x4plus"), RRDBNet::Config{23, 64, 32, 4}},
        {QStringLiteral("upscale-general-x2plus"), RRDBNet::Config{23, 64, 32, 2}},
        {QStringLiteral("upscale-anime-x4plus-6b"), RRDBNet::Config{6, 64, 32, 4}},
    };
    return table;
}

UpscaleToolProvider::UpscaleToolProvider(ToolNetworks networks, Table table)
    : TabledNetworkTool(std::move(networks), std::move(table), QStringLiteral("upscale"),
                        [](const RRDBNet &network, const at::Tensor &picture) { return network.tiled(picture); }) {}

}  // namespace pellix::imagetools
