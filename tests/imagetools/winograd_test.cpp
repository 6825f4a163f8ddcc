// Winograd 3 × 3 convolutions against at::conv2d on the same weights and input.
#include "imagetools/winogradconv.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pellix::imagetools;

namespace {

struct Weights {
    at::Tensor weight, bias;
    WinogradKernel kernel;
};

Weights randomKernel(int64_t out, int64_t in) {
    at::Tensor weight = at::randn({out, in, 3, 3}) / std::sqrt(9.0 * double(in));
    at::Tensor bias = at::randn({out});
    return {weight, bias, WinogradKernel::from(weight, bias)};
}

float largestDifference(const at::Tensor &a, const at::Tensor &b) {
    EXPECT_EQ(a.sizes(), b.sizes());
    return a.sizes() == b.sizes() ? (a - b).abs().max().item<float>() : INFINITY;
}

}  // namespace

TEST(WinogradConvTest, EqualsConv2dOverOddSizesInOneBandOrMany) {
    struct Case {
        int64_t in, out, h, w;
    };
    // One pixel; one row; one column; odd sides; sides long enough for the eight-tile loops and
    // their remainders, odd and even, runs of tiles across blocks of 16; channel counts that
    // divide by nothing in particular, and every remainder of the outputs' groups of six.
    for (const Case c : {Case{1, 1, 1, 1}, Case{3, 5, 1, 9}, Case{13, 6, 7, 1}, Case{37, 17, 9, 7}, Case{19, 9, 2, 35},
                         Case{70, 33, 33, 20}, Case{5, 3, 17, 34}, Case{8, 8, 3, 16}, Case{2, 4, 4, 3}}) {
        at::manual_seed(c.in * 100 + c.w);
        const Weights k = randomKernel(c.out, c.in);
        const at::Tensor x = at::randn({1, c.in, c.h, c.w});
        const at::Tensor expected = at::conv2d(x, k.weight, k.bias, 1, 1);
        // The default band holds every tile; three tiles a band gives several bands, the last short.
        for (const int64_t band : {int64_t(1024), int64_t(3)})
            EXPECT_LT(largestDifference(winogradConv2d(x, k.kernel, {}, band), expected), 1e-4f)
                << c.in << "->" << c.out << " at " << c.h << "x" << c.w << ", band " << band;
    }
}

TEST(WinogradConvTest, TheEpilogueActsScalesAndAddsTheResidual) {
    at::manual_seed(3);
    const Weights k = randomKernel(11, 6);
    const at::Tensor x = at::randn({1, 6, 13, 21}), residual = at::randn({1, 11, 13, 21});
    const at::Tensor direct = at::conv2d(x, k.weight, k.bias, 1, 1);
    EXPECT_LT(largestDifference(winogradConv2d(x, k.kernel, {0.2f}), at::leaky_relu(direct, 0.2)), 1e-4f);
    EXPECT_LT(largestDifference(winogradConv2d(x, k.kernel, {0.1f, 0.5f, residual}), residual + 0.5 * at::leaky_relu(direct, 0.1)),
              1e-4f);
}

TEST(WinogradConvTest, TilesAppendedInPiecesConvolveTheirConcatenation) {
    at::manual_seed(4);
    const int64_t h = 11, w = 18;
    const at::Tensor first = at::randn({1, 8, h, w}), second = at::randn({1, 13, h, w});
    const Weights all = randomKernel(7, 21), front = randomKernel(5, 8);
    WinogradTiles tiles(29, h, w);
    tiles.append(first);
    tiles.append(second);
    EXPECT_EQ(tiles.channels(), 21);

    // A kernel reads the channels appended first and ignores those after them.
    const at::Tensor out = at::empty({1, 7, h, w}), part = at::empty({1, 5, h, w});
    const at::Tensor skip = first.narrow(1, 0, 5).contiguous();
    tiles.convolve(all.kernel, out, {0.2f});
    tiles.convolve(front.kernel, part, {1.0f, 0.2f, skip});
    EXPECT_LT(largestDifference(out, at::leaky_relu(at::conv2d(at::cat({first, second}, 1), all.weight, all.bias, 1, 1), 0.2)),
              1e-4f);
    EXPECT_LT(largestDifference(part, skip + 0.2 * at::conv2d(first, front.weight, front.bias, 1, 1)), 1e-4f);

    // Cleared, the tiles hold only what is appended next.
    tiles.clear();
    tiles.append(second.narrow(1, 0, 8).contiguous());
    tiles.convolve(front.kernel, part);
    EXPECT_LT(largestDifference(part, at::conv2d(second.narrow(1, 0, 8), front.weight, front.bias, 1, 1)), 1e-4f);

    // More channels than were appended, or than there is room for, are refused.
    EXPECT_THROW(tiles.convolve(all.kernel, out), std::exception);
    EXPECT_THROW(tiles.append(at::randn({1, 22, h, w})), std::exception);
    EXPECT_THROW(tiles.append(at::randn({1, 2, h + 1, w})), std::exception);
}
