#pragma once

#include <ATen/ATen.h>

#include <algorithm>
#include <cstdint>

namespace pellix::diffusion {

// In place: the normalised map the activation reads is not needed again.
inline at::Tensor siluInPlace(at::Tensor x) {
    at::silu_(x);
    return x;
}

// softmax(q·kᵀ·scale)·v for q [..., n, d], k [..., m, d] and v [..., m, dv], to [..., n, dv].
// The scale goes on q, far smaller than the scores. The scores are made a block of query rows
// at a time, in two buffers reused for every block and small enough to stay in the cache: whole,
// 4,096 tokens of 8 heads at batch 2 are a gigabyte, written, scaled and read back from memory.
inline at::Tensor scaledAttention(const at::Tensor &q, const at::Tensor &k, const at::Tensor &v, double scale) {
    const int64_t n = q.size(-2), m = k.size(-2), d = q.size(-1), dv = v.size(-1);
    const at::Tensor qs = (q * scale).reshape({-1, n, d});
    const at::Tensor kt = k.reshape({-1, m, d}).transpose(1, 2);
    const at::Tensor vs = v.reshape({-1, m, dv});
    const int64_t batches = qs.size(0);
    // About 2 MiB of scores per block.
    const int64_t rows = std::clamp<int64_t>((int64_t(1) << 19) / std::max<int64_t>(m, 1), 1, n);
    std::vector<int64_t> outShape(q.sizes().begin(), q.sizes().end());
    outShape.back() = dv;
    at::Tensor out = at::empty({batches, n, dv}, q.options());
    at::Tensor scores = at::empty({rows, m}, q.options()), probs = at::empty({rows, m}, q.options());
    for (int64_t b = 0; b < batches; ++b) {
        for (int64_t r = 0; r < n; r += rows) {
            const int64_t len = std::min(rows, n - r);
            at::Tensor s = scores.narrow(0, 0, len), p = probs.narrow(0, 0, len), o = out[b].narrow(0, r, len);
            at::mm_out(s, qs[b].narrow(0, r, len), kt[b]);
            at::_softmax_out(p, s, 1, false);
            at::mm_out(o, p, vs[b]);
        }
    }
    return out.view(outShape);
}

}  // namespace pellix::diffusion
