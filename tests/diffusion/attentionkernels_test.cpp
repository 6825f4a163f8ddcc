#include "diffusion/attentionkernels.h"

#include <gtest/gtest.h>

#include <cmath>

using pellix::diffusion::scaledAttention;

namespace {

// Made in blocks of query rows (more rows than one block, a last block cut short, a block of
// one row when the keys alone fill one), the attention is the whole softmax(q·kᵀ·s)·v.
TEST(AttentionKernelsTest, BlocksOfQueryRowsGiveTheWholeAttention) {
    struct Case {
        std::vector<int64_t> lead;
        int64_t n, m, d, dv;
    };
    const Case cases[] = {
        {{2, 4}, 1000, 1000, 8, 8},       // 524 rows a block: two blocks, the last short
        {{2, 3}, 300, 77, 16, 16},         // cross attention: one block
        {{1}, 3, (int64_t(1) << 19) + 5, 2, 3},  // a block of one row
    };
    at::manual_seed(3);
    for (const Case &c : cases) {
        auto shape = [&](int64_t rows, int64_t cols) {
            std::vector<int64_t> s = c.lead;
            s.push_back(rows);
            s.push_back(cols);
            return s;
        };
        const at::Tensor q = at::randn(shape(c.n, c.d)), k = at::randn(shape(c.m, c.d)), v = at::randn(shape(c.m, c.dv));
        const double scale = 1.0 / std::sqrt(double(c.d));
        const at::Tensor want = at::matmul(at::softmax(at::matmul(q, k.transpose(-1, -2)) * scale, -1), v);
        const at::Tensor got = scaledAttention(q, k, v, scale);
        ASSERT_EQ(got.sizes(), want.sizes()) << c.n << " x " << c.m;
        EXPECT_LT((got - want).abs().max().item<float>(), 1e-5f) << c.n << " x " << c.m;
    }
}

}  // namespace
