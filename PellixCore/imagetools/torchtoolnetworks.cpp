/*
 * Wraps each libtorch network of the image tools as a ToolNetwork taking and giving QImages. A
 * builder method loads the network, held() turns a load error into an exception or pairs the
 * network with a function that runs it, and that function does the resizing and value scaling the
 * network needs. The wrappers share one run signature, so networks without a mask simply ignore
 * that argument.
 */
#include "imagetools/torchtoolnetworks.h"

#include "imagetools/ddcolorcolorizer.h"
#include "imagetools/imagetoolerror.h"
#include "imagetools/imagetoolpixels.h"
#include "imagetools/imagetooltensors.h"
#include "imagetools/lama.h"
#include "imagetools/migan.h"
#include "imagetools/nafnet.h"
#include "imagetools/restoreformer.h"
#include "imagetools/rrdbnet.h"

#include <functional>

namespace pellix::imagetools {

namespace {

// Moves from the loaders' error values to the exception that ToolNetworkBuilding promises.
template <class Network>
std::shared_ptr<Network> built(std::expected<std::shared_ptr<Network>, QString> loaded) {
    if (!loaded) throw ImageToolError::invalidInput(loaded.error());
    return *loaded;
}

// A network and how a tool runs it.
template <class Network>
class Held final : public ToolNetwork {
public:
    using Run = std::function<QImage(const Network &, const QImage &, const QImage &)>;
    Held(std::shared_ptr<Network> network, Run run) : m_network(std::move(network)), m_run(std::move(run)) {}
    QImage run(const QImage &image, const QImage &mask) const override { return m_run(*m_network, image, mask); }

private:
    // Shared ownership keeps the network alive as long as this wrapper, whatever else holds it.
    std::shared_ptr<Network> m_network;
    Run m_run;
};

// Network is deduced from the loader's result alone; the run parameter's type is a non-deduced
// context, which is what lets a lambda or function pointer convert to it. A failed load throws
// before a wrapper exists.
template <class Network>
std::shared_ptr<ToolNetwork> held(std::expected<std::shared_ptr<Network>, QString> loaded, typename Held<Network>::Run run) {
    return std::make_shared<Held<Network>>(built(std::move(loaded)), std::move(run));
}

// The inpainters work at the working size; the result has the photo's.
template <class Inpainter>
QImage inpainted(const Inpainter &network, const QImage &image, const QImage &mask) {
    // Image and mask go through the same fitting, so that a mask drawn at the photo's size still
    // lies over it.
    const QImage filled = network(ImageToolPixels::fitToWorkingSize(image), ImageToolPixels::fitToWorkingSize(mask));
    return ImageToolPixels::resize(filled, image.width(), image.height());
}

class TorchToolNetworks final : public ToolNetworkBuilding {
public:
    std::shared_ptr<ToolNetwork> colorizer(const QString &path, const DDColorConfig &config) override {
        return held(DDColorColorizer::fromPretrained(path, config), [](const DDColorColorizer &colorizer, const QImage &image, const QImage &) {
            const QImage coloured = colorizer(ImageToolPixels::fitToWorkingSize(image));
            // Fitting may have changed the size, so the result is brought back to the source's.
            return ImageToolPixels::resize(coloured, image.width(), image.height());
        });
    }
    std::shared_ptr<ToolNetwork> deblurrer(const QString &path, const NAFNetConfig &config) override {
        // Nothing is fitted or resized here: the picture is run at the size the caller passes.
        return held(NAFNet::load(path, config), [](const NAFNet &network, const QImage &image, const QImage &) {
            return ImageToolPixels::image(network(ImageToolPixels::tensor(image)));
        });
    }
    std::shared_ptr<ToolNetwork> upscaler(const QString &path, const RRDBNetConfig &config) override {
        // Runs with the default tiles of 512 pixels overlapping by 32, which bounds the memory for
        // large pictures. At scale 4 a 1000 × 800 picture becomes 4000 × 3200.
        return held(RRDBNet::load(path, config), [](const RRDBNet &network, const QImage &image, const QImage &) {
            return ImageToolPixels::image(network.tiled(ImageToolPixels::tensor(image)));
        });
    }
    std::shared_ptr<ToolNetwork> lama(const QString &path) override {
        return held(LaMaInpainter::fromPretrained(path), &inpainted<LaMaInpainter>);
    }
    // The resolution matters only for loading; inpainted() handles the picture sizes as it does
    // for the other inpainter.
    std::shared_ptr<ToolNetwork> migan(const QString &path, int resolution) override {
        return held(MIGANInpainter::fromPretrained(path, resolution), &inpainted<MIGANInpainter>);
    }
    std::shared_ptr<ToolNetwork> restoreFormer(const QString &path) override {
        return held(RestoreFormerPP::load(path), [](const RestoreFormerPP &network, const QImage &face, const QImage &) {
            // This network works on values from −1 to 1 where the pixel tensors use 0 to 1: 0.25
            // goes in as −0.5, and an output of −0.5 comes back as (−0.5 + 1) / 2 = 0.25.
            const at::Tensor x = ImageToolPixels::tensor(face) * 2 - 1;
            return ImageToolPixels::image((network(x) + 1) / 2);
        });
    }
};

}  // namespace

// One builder without state of its own serves all callers and lives until the process ends; they
// must not delete it.
ToolNetworkBuilding &torchToolNetworks() {
    static TorchToolNetworks networks;
    return networks;
}

}  // namespace pellix::imagetools
