#pragma once

#include <vector>

// Kept apart from the network so that code choosing a variant builds without libtorch's headers.
namespace pellix::imagetools {

// The sizes NAFNet is built with.
struct NAFNetConfig {
    int width = 64;
    std::vector<int> encBlockNums{1, 1, 1, 28};
    int middleBlockNum = 1;
    std::vector<int> decBlockNums{1, 1, 1, 1};
};

}  // namespace pellix::imagetools
