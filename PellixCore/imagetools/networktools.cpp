/*
 * Takes a picture tool's request from a variant id to a finished image: it checks the id, finds
 * the downloaded weight file, and hands the cache one function that builds the network and one
 * that runs it. Both process() methods end in runToolNetwork(), which awaits the cache's result.
 * The deblur and upscale tools share TabledNetworkTool and differ in their table and build
 * function, while the colouriser derives its configuration from the id.
 */
#include "imagetools/networktools.h"

#include "imagetools/imagetoolerror.h"
#include "imagetools/loadedtoolmodelcache.h"
#include "imagetools/localtoolmodelmanager.h"
#include "imagetools/toolnetwork.h"

namespace pellix::imagetools {

namespace {

// Scans in table order, so the first of two equal ids wins; an unknown id gives nullopt.
template <class Config>
std::optional<Config> lookUp(const QList<std::pair<QString, Config>> &table, const QString &id) {
    for (const auto &[key, config] : table)
        if (key == id) return config;
    return std::nullopt;
}

// Keeps the catalogue's order and drops what the table lacks; a table id missing from the
// catalogue does not appear either.
template <class Config>
QList<ToolModelVariant> offered(const QString &toolId, const QList<std::pair<QString, Config>> &table) {
    QList<ToolModelVariant> out;
    for (const ToolModelVariant &v : ToolModelCatalog::variants(toolId))
        if (lookUp(table, v.id)) out.append(v);
    return out;
}

// The variant's weight file, on the main thread: nothing is opened for a missing download.
QString downloadedWeights(const ToolNetworks &networks, const ToolModelVariant &variant) {
    // A null manager counts as nothing downloaded.
    if (!networks.models || !networks.models->isDownloaded(variant)) throw ImageToolError::modelNotDownloaded();
    return networks.models->modelFilePath(variant);
}

}  // namespace

QCoro::Task<QImage> runToolNetwork(std::shared_ptr<LoadedToolModelCache> cache, QString variantId,
                                   std::function<std::shared_ptr<ToolNetwork>()> build, QImage image, QImage mask) {
    // The closure owns the picture and the mask, since it runs on another thread while this
    // coroutine is suspended. Tools without a mask pass a null image.
    std::function<QImage(ToolNetwork &)> body = [image = std::move(image), mask = std::move(mask)](ToolNetwork &network) {
        return network.run(image, mask);
    };
    // The variant id alone tells the cache which network is meant, so within one cache an id must
    // stand for one configuration.
    auto running = cache->withModel<ToolNetwork, QImage>(std::move(variantId), std::move(build), std::move(body));
    QImage result = co_await std::move(running);
    co_return result;
}

ColorizeToolProvider::ColorizeToolProvider(ToolNetworks networks, std::optional<DDColorConfig> config)
    : m_networks(std::move(networks)), m_base(config.value_or(DDColorConfig{})) {}

QList<ToolModelVariant> ColorizeToolProvider::availableVariants() const {
    return ToolModelCatalog::colorize();
}

// Overwrites whatever tier the base carries. Any id but the tiny one gives the large tier, so
// process() checks the id against the catalogue before it calls this.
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
    // Path and configuration are copied in because the build runs later on the network thread. The
    // networks' library is asked for inside the closure, so only when a build is needed.
    std::function<std::shared_ptr<ToolNetwork>()> build = [path, config] { return toolNetworkBuilding().colorizer(path, config); };
    auto running = runToolNetwork(m_networks.cache, variantId, std::move(build), image, {});
    QImage result = co_await std::move(running);
    co_return result;
}

template <class Config>
QList<ToolModelVariant> TabledNetworkTool<Config>::availableVariants() const {
    return offered(m_toolId, m_table);
}

template <class Config>
QCoro::Task<QImage> TabledNetworkTool<Config>::process(QImage image, QString variantId, std::optional<QImage>) {
    const auto config = lookUp(m_table, variantId);
    const auto variant = ToolModelCatalog::variant(variantId);
    // Both lookups must succeed: the table gives the configuration and the catalogue the weight
    // file. The catalogue lookup is not limited to this tool, so it is the table that keeps other
    // tools' ids out.
    if (!config || !variant)
        throw ImageToolError::invalidInput(QStringLiteral("Unknown or unimplemented %1 variant: ").arg(m_toolId) + variantId);
    const QString path = downloadedWeights(m_networks, *variant);
    // The function pointer is copied out of the member instead of capturing this, so the closure
    // does not depend on the provider staying alive.
    std::function<std::shared_ptr<ToolNetwork>()> build = [path, config = *config, make = m_build] {
        return make(toolNetworkBuilding(), path, config);
    };
    auto running = runToolNetwork(m_networks.cache, variantId, std::move(build), image, {});
    QImage result = co_await std::move(running);
    co_return result;
}

// The template's methods are defined in this source file, so each configuration type used
// elsewhere needs its instantiation here, or linking fails.
template class TabledNetworkTool<NAFNetConfig>;
template class TabledNetworkTool<RRDBNetConfig>;

const DeblurToolProvider::Table &DeblurToolProvider::defaultTable() {
    // The values are width, encoder blocks, middle blocks and decoder blocks. The two lists must
    // be equally long, or NAFNet::load throws.
    static const Table table{{QStringLiteral("deblur-nafnet-gopro"), NAFNetConfig{64, {1, 1, 1, 28}, 1, {1, 1, 1, 1}}}};
    return table;
}

// The lambda must capture nothing, because Build is a plain function pointer.
DeblurToolProvider::DeblurToolProvider(ToolNetworks networks, Table table)
    : TabledNetworkTool(std::move(networks), std::move(table), QStringLiteral("deblur"),
                        [](ToolNetworkBuilding &library, const QString &path, const NAFNetConfig &config) {
                            return library.deblurrer(path, config);
                        }) {}

// Built once, on the first call; each provider keeps its own copy of the table it is given.
const UpscaleToolProvider::Table &UpscaleToolProvider::defaultTable() {
    static const Table table{
        {QStringLiteral("upscale-general-x4plus"), RRDBNetConfig{23, 64, 32, 4}},
        {QStringLiteral("upscale-general-x2plus"), RRDBNetConfig{23, 64, 32, 2}},
        {QStringLiteral("upscale-anime-x4plus-6b"), RRDBNetConfig{6, 64, 32, 4}},
    };
    return table;
}

UpscaleToolProvider::UpscaleToolProvider(ToolNetworks networks, Table table)
    : TabledNetworkTool(std::move(networks), std::move(table), QStringLiteral("upscale"),
                        [](ToolNetworkBuilding &library, const QString &path, const RRDBNetConfig &config) {
                            return library.upscaler(path, config);
                        }) {}

}  // namespace pellix::imagetools
