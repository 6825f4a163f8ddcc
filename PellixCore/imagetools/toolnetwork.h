#pragma once

#include "imagetools/ddcolorconfig.h"
#include "imagetools/nafnetconfig.h"
#include "imagetools/rrdbnetconfig.h"

#include <QImage>
#include <QString>

#include <memory>

namespace pellix::imagetools {

// One loaded network of the image tools, built by the networks' library: the tools hold it in
// the cache of loaded networks and run it on the network thread.
class ToolNetwork {
public:
    virtual ~ToolNetwork() = default;
    // The tool's result for a picture (and, for the inpainting networks, its mask).
    virtual QImage run(const QImage &image, const QImage &mask) const = 0;
};

// The networks' library side of the tools: each call loads a network from its weight file or
// throws ImageToolError::invalidInput with the reason.
class ToolNetworkBuilding {
public:
    virtual ~ToolNetworkBuilding() = default;
    // The colourised picture at the source's size.
    virtual std::shared_ptr<ToolNetwork> colorizer(const QString &path, const DDColorConfig &config) = 0;
    // The picture sharpened at the working size.
    virtual std::shared_ptr<ToolNetwork> deblurrer(const QString &path, const NAFNetConfig &config) = 0;
    // The picture enlarged by the scale, in tiles.
    virtual std::shared_ptr<ToolNetwork> upscaler(const QString &path, const RRDBNetConfig &config) = 0;
    // The masked area filled, at the source's size.
    virtual std::shared_ptr<ToolNetwork> lama(const QString &path) = 0;
    virtual std::shared_ptr<ToolNetwork> migan(const QString &path, int resolution) = 0;
    // A 512 × 512 face restored.
    virtual std::shared_ptr<ToolNetwork> restoreFormer(const QString &path) = 0;
};

// The builder of the networks' library, opening the library on first use (call it on the network
// thread); ImageToolError::invalidInput naming the library when it cannot be opened.
ToolNetworkBuilding &toolNetworkBuilding();

}  // namespace pellix::imagetools
