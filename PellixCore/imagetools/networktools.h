#pragma once

#include "imagetools/ddcolorconfig.h"
#include "imagetools/imagetoolprovider.h"
#include "imagetools/nafnetconfig.h"
#include "imagetools/rrdbnetconfig.h"

#include <QHash>

#include <functional>
#include <memory>

namespace pellix::imagetools {

class LoadedToolModelCache;
class LocalToolModelManager;
class ToolNetwork;
class ToolNetworkBuilding;

// What the network tools run on: the weight files on disk and the loaded networks.
struct ToolNetworks {
    std::shared_ptr<LocalToolModelManager> models;
    std::shared_ptr<LoadedToolModelCache> cache;
};

// The tools below are called on the main thread (where the download manager lives); the
// download is checked there before anything is opened, and the picture work, the build and
// the run happen on the cache's network thread. A failed build caches nothing.

// Runs the variant's network from the cache on the network thread; build (there too, through
// toolNetworkBuilding()) loads it when it is not cached.
QCoro::Task<QImage> runToolNetwork(std::shared_ptr<LoadedToolModelCache> cache, QString variantId,
                                   std::function<std::shared_ptr<ToolNetwork>()> build, QImage image, QImage mask);

// Colours a picture with DDColor; the result has the source's size.
class ColorizeToolProvider : public ImageToolProvider {
public:
    explicit ColorizeToolProvider(ToolNetworks networks, std::optional<DDColorConfig> config = std::nullopt);
    QString id() const override { return QStringLiteral("colorize"); }
    QString displayName() const override { return QStringLiteral("Colorize"); }
    QString iconName() const override { return QStringLiteral("paintpalette"); }
    QList<ToolModelVariant> availableVariants() const override;
    // Only the colouriser's own variants: another tool's weights never reach DDColor.
    QCoro::Task<QImage> process(QImage image, QString variantId, std::optional<QImage> mask) override;

    // The tier and sizes a variant is built with (`base` holds every size but the tier).
    static DDColorConfig configFor(const QString &variantId, DDColorConfig base = {});

private:
    ToolNetworks m_networks;
    DDColorConfig m_base;
};

// A tool that runs the network its fixed table names for a variant; a catalogue variant missing
// from the table is neither offered nor run.
template <class Config>
class TabledNetworkTool : public ImageToolProvider {
public:
    using Table = QList<std::pair<QString, Config>>;
    QString id() const override { return m_toolId; }
    QList<ToolModelVariant> availableVariants() const override;
    QCoro::Task<QImage> process(QImage image, QString variantId, std::optional<QImage> mask) override;

protected:
    // Loads the variant's network in the networks' library.
    using Build = std::shared_ptr<ToolNetwork> (*)(ToolNetworkBuilding &, const QString &path, const Config &);
    TabledNetworkTool(ToolNetworks networks, Table table, QString toolId, Build build)
        : m_networks(std::move(networks)), m_table(std::move(table)), m_toolId(std::move(toolId)), m_build(build) {}

private:
    ToolNetworks m_networks;
    Table m_table;
    QString m_toolId;
    Build m_build;
};

// Sharpens a motion-blurred picture with NAFNet; the result has the working size.
class DeblurToolProvider : public TabledNetworkTool<NAFNetConfig> {
public:
    static const Table &defaultTable();
    explicit DeblurToolProvider(ToolNetworks networks, Table table = defaultTable());
    QString displayName() const override { return QStringLiteral("Deblur"); }
    QString iconName() const override { return QStringLiteral("camera.metering.center.weighted"); }
};

// Enlarges a picture with RRDBNet by the variant's scale; the result is the working size times
// the scale. The network runs in tiles, so a 4× result never holds its whole activations.
class UpscaleToolProvider : public TabledNetworkTool<RRDBNetConfig> {
public:
    static const Table &defaultTable();
    explicit UpscaleToolProvider(ToolNetworks networks, Table table = defaultTable());
    QString displayName() const override { return QStringLiteral("Upscale"); }
    QString iconName() const override { return QStringLiteral("arrow.up.left.and.arrow.down.right"); }
};

}  // namespace pellix::imagetools
