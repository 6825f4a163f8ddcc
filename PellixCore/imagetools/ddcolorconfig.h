#pragma once

#include <QString>

#include <array>
#include <optional>

// Kept apart from the network so that code choosing a variant builds without libtorch's headers.
namespace pellix::imagetools {

// The colouriser's encoder sizes: ConvNeXt-T and ConvNeXt-L stage layouts.
enum class DDColorTier { tiny, large };

std::optional<DDColorTier> ddcolorTier(const QString &raw);
QString rawValue(DDColorTier tier);
std::array<int, 4> tierDepths(DDColorTier tier);
std::array<int, 4> tierDims(DDColorTier tier);

struct DDColorConfig {
    DDColorTier tier = DDColorTier::large;
    int inputSize = 512;  // a multiple of 32
    int numQueries = 100;
    int decLayers = 9;
    int numScales = 3;
    int hiddenDim = 256;
    int numHeads = 8;
    int nf = 512;

    DDColorConfig() = default;
    DDColorConfig(DDColorTier tier, int inputSize) : tier(tier), inputSize(inputSize) {}
};

}  // namespace pellix::imagetools
