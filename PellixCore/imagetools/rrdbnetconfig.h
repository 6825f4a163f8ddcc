#pragma once


// Kept apart from the network so that code choosing a variant builds without libtorch's headers.
namespace pellix::imagetools {

// The sizes RRDBNet is built with.
struct RRDBNetConfig {
    int numBlocks = 23;
    int numFeatures = 64;
    int growthChannels = 32;
    int scale = 4;  // 2 or 4
};

}  // namespace pellix::imagetools
