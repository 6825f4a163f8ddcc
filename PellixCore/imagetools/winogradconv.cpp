#include "imagetools/winogradconv.h"

#include <ATen/Parallel.h>

#include <algorithm>
#include <cstring>
#include <vector>

// Eight-float vectors are locals of the loops built twice below, never passed between objects.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace pellix::imagetools {

namespace winograd {

using V8 = float __attribute__((vector_size(32)));
using I8 = int __attribute__((vector_size(32)));
constexpr int64_t lanes = 8;

template <class T>
[[gnu::always_inline]] inline T load(const float *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
[[gnu::always_inline]] inline void store(float *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// One row padded by one zero on the left, split into its even and odd columns: e[j] = row[2j − 1],
// o[j] = row[2j], zero outside the row; cols + 1 of each. Tile j's window is e[j], o[j], e[j + 1],
// o[j + 1].
[[gnu::always_inline]] inline void splitRow(const float *row, int64_t w, int64_t cols, float *e, float *o) {
    e[0] = 0;
    const int64_t pairs = w / 2;
    int64_t j = 0;
    for (; j + lanes <= pairs; j += lanes) {
        const V8 a = load<V8>(row + 2 * j), b = load<V8>(row + 2 * j + lanes);
        store(o + j, __builtin_shuffle(a, b, I8{0, 2, 4, 6, 8, 10, 12, 14}));
        store(e + j + 1, __builtin_shuffle(a, b, I8{1, 3, 5, 7, 9, 11, 13, 15}));
    }
    for (; j < pairs; ++j) {
        o[j] = row[2 * j];
        e[j + 1] = row[2 * j + 1];
    }
    if (w % 2) {
        o[cols - 1] = row[w - 1];
        e[cols] = 0;
    }
    o[cols] = 0;
}

// Tiles t ... t + lanes(T) − 1 of a channel whose tile t is at slab[(t / 16)·block + t % 16]: a
// run of eight that crosses a block is stored in two pieces.
template <class T>
[[gnu::always_inline]] inline void put(float *slab, int64_t block, int64_t t, T x) {
    if constexpr (sizeof(T) == sizeof(float)) {
        slab[(t >> 4) * block + (t & 15)] = x;
    } else {
        const int64_t lane = t & 15;
        if (lane <= 16 - lanes) {
            store(slab + (t >> 4) * block + lane, x);
        } else {
            float parts[lanes];
            store(parts, x);
            for (int64_t i = 0; i < lanes; ++i) slab[((t + i) >> 4) * block + ((t + i) & 15)] = parts[i];
        }
    }
}

// Bᵀ·d·B of tiles j ... j + lanes(T) − 1 of one tile row, whose four window rows are split in e and
// o; they are tiles t ... of the channel, and value (k, l) goes to slab (4k + l), stride apart.
template <class T>
[[gnu::always_inline]] inline void inputTiles(const float *const *e, const float *const *o, int64_t j, float *out,
                                              int64_t stride, int64_t t, int64_t block) {
    T x[4][4];
    #pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        x[k][0] = load<T>(e[k] + j);
        x[k][1] = load<T>(o[k] + j);
        x[k][2] = load<T>(e[k] + j + 1);
        x[k][3] = load<T>(o[k] + j + 1);
    }
    #pragma GCC unroll 8
    for (int l = 0; l < 4; ++l) {
        const T a = x[0][l], b = x[1][l], c = x[2][l], d = x[3][l];
        x[0][l] = a - c;
        x[1][l] = b + c;
        x[2][l] = c - b;
        x[3][l] = b - d;
    }
    #pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
        const T a = x[k][0], b = x[k][1], c = x[k][2], d = x[k][3];
        float *p = out + 4 * k * stride;
        put(p, block, t, a - c);
        put(p + stride, block, t, b + c);
        put(p + 2 * stride, block, t, c - b);
        put(p + 3 * stride, block, t, b - d);
    }
}

// Aᵀ·m·A of tiles j ... j + lanes(T) − 1 with the bias and activation: y[0], y[1] are the tiles'
// top row's two outputs, y[2], y[3] the bottom row's.
template <class T>
[[gnu::always_inline]] inline void outputTiles(const float *m, int64_t stride, int64_t j, float bias, float slope, T *y) {
    T s0[4], s1[4];
    #pragma GCC unroll 8
    for (int l = 0; l < 4; ++l) {
        const T a = load<T>(m + l * stride + j), b = load<T>(m + (4 + l) * stride + j);
        const T c = load<T>(m + (8 + l) * stride + j), d = load<T>(m + (12 + l) * stride + j);
        s0[l] = a + b + c;
        s1[l] = b - c - d;
    }
    y[0] = s0[0] + s0[1] + s0[2];
    y[1] = s0[1] - s0[2] - s0[3];
    y[2] = s1[0] + s1[1] + s1[2];
    y[3] = s1[1] - s1[2] - s1[3];
    const T zero{};
    #pragma GCC unroll 8
    for (int i = 0; i < 4; ++i) {
        y[i] = y[i] + bias;
        if (slope != 1) y[i] = y[i] > zero ? y[i] : y[i] * slope;
    }
}

// The windows of tile rows [r0, r1) of one channel plane [h × w]: tile t = (r − r0)·cols + j's
// value e goes to v[e·stride + (t / 16)·block + t % 16]. scratch holds 2·(cols + 1) floats for
// each of the plane's rows the band reads and cols + 1 zeros after them.
[[gnu::always_inline]] inline void transformChannelBody(const float *plane, int64_t h, int64_t w, int64_t r0, int64_t r1,
                                                        float *v, int64_t stride, int64_t block, float *scratch) {
    const int64_t cols = (w + 1) / 2, n = cols + 1;
    const int64_t y0 = std::max<int64_t>(0, 2 * r0 - 1), y1 = std::min(h, 2 * r1 + 1);
    const float *zeros = scratch + 2 * n * (y1 - y0);
    for (int64_t y = y0; y < y1; ++y) {
        float *e = scratch + 2 * n * (y - y0);
        splitRow(plane + y * w, w, cols, e, e + n);
    }
    const float *e[4], *o[4];
    for (int64_t r = r0; r < r1; ++r) {
        #pragma GCC unroll 8
        for (int k = 0; k < 4; ++k) {
            const int64_t y = 2 * r - 1 + k;
            const bool inside = y >= 0 && y < h;
            e[k] = inside ? scratch + 2 * n * (y - y0) : zeros;
            o[k] = inside ? e[k] + n : zeros;
        }
        const int64_t t = (r - r0) * cols;
        int64_t j = 0;
        for (; j + lanes <= cols; j += lanes) inputTiles<V8>(e, o, j, v, stride, t + j, block);
        for (; j < cols; ++j) inputTiles<float>(e, o, j, v, stride, t + j, block);
    }
}

// Tile rows [r0, r1) of one output channel from m[e·stride + (r − r0)·cols + j] into the plane
// [h × w]: residual + scale · act(conv + bias), the residual plane being null for none.
[[gnu::always_inline]] inline void untransformChannelBody(const float *m, int64_t stride, int64_t h, int64_t w, int64_t r0,
                                                          int64_t r1, float bias, float slope, float scale,
                                                          const float *residual, float *plane) {
    const int64_t cols = (w + 1) / 2, whole = w / 2;  // tiles whose two columns are both inside
    for (int64_t r = r0; r < r1; ++r) {
        const float *in = m + (r - r0) * cols;
        const int64_t y = 2 * r;
        const int outRows = y + 1 < h ? 2 : 1;
        int64_t j = 0;
        for (; j + lanes <= whole; j += lanes) {
            V8 t[4];
            outputTiles<V8>(in, stride, j, bias, slope, t);
            #pragma GCC unroll 8
            for (int i = 0; i < outRows; ++i) {
                // The two outputs of each tile side by side.
                const int64_t idx = (y + i) * w + 2 * j;
                V8 a = __builtin_shuffle(t[2 * i], t[2 * i + 1], I8{0, 8, 1, 9, 2, 10, 3, 11}) * scale;
                V8 b = __builtin_shuffle(t[2 * i], t[2 * i + 1], I8{4, 12, 5, 13, 6, 14, 7, 15}) * scale;
                if (residual) {
                    a += load<V8>(residual + idx);
                    b += load<V8>(residual + idx + lanes);
                }
                store(plane + idx, a);
                store(plane + idx + lanes, b);
            }
        }
        for (; j < cols; ++j) {
            float t[4];
            outputTiles<float>(in, stride, j, bias, slope, t);
            #pragma GCC unroll 8
            for (int i = 0; i < outRows; ++i)
                for (int c = 0; c < 2 && 2 * j + c < w; ++c) {
                    const int64_t idx = (y + i) * w + 2 * j + c;
                    plane[idx] = t[2 * i + c] * scale + (residual ? residual[idx] : 0.0f);
                }
        }
    }
}

// The products [16][channels][tiles], rows ld floats apart and the 16 slabs stride apart: both an
// odd number of cache lines, so that the 16 values of a tile fall in different sets of the L1
// cache instead of all in one, 4 KiB apart. Rows hold whole blocks of 16 tiles.
struct Slabs {
    int64_t ld, stride;

    static int64_t oddLines(int64_t floats) {
        const int64_t lines = (floats + 15) / 16;
        return (lines % 2 ? lines : lines + 1) * 16;
    }
    Slabs(int64_t channels, int64_t tiles) : ld(oddLines(tiles)), stride(oddLines(channels * ld)) {}
    int64_t floats() const { return 16 * stride; }
};

// The transformed windows [16][blocks of 16 tiles][channels][16]: a product reads a block's
// channels as one run. Slabs are an odd number of cache lines apart, as above. The last block's
// missing tiles (zero, or an earlier band's) give products that are never read.
struct Blocks {
    int64_t block, stride;

    Blocks(int64_t channels, int64_t tiles) : block(16 * channels), stride(Slabs::oddLines((tiles + 15) / 16 * block)) {}
    int64_t floats() const { return 16 * stride; }
};

// Each loop is built twice, for AVX2 with FMA and for any x86-64, and the first is taken where the
// processor has both. (A clone for "arch=haswell" would be taken on Intel's Haswell only.)
inline bool fastBuild() {
    static const bool fast = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return fast;
}

#define PELLIX_BUILT_TWICE(name)                                                                                        \
    template <class... A>                                                                                               \
    [[gnu::target("avx2,fma")]] void name##Fast(A... a) {                                                               \
        name##Body(a...);                                                                                               \
    }                                                                                                                   \
    template <class... A>                                                                                               \
    void name##Plain(A... a) {                                                                                          \
        name##Body(a...);                                                                                               \
    }                                                                                                                   \
    template <class... A>                                                                                               \
    void name(A... a) {                                                                                                 \
        fastBuild() ? name##Fast(a...) : name##Plain(a...);                                                             \
    }

PELLIX_BUILT_TWICE(transformChannel)
PELLIX_BUILT_TWICE(untransformChannel)

// Channels [0, c) of src into v's first c channels (channel ch 16·ch floats into each block), for
// tile rows [r0, r1).
void transformBand(const float *src, int64_t c, int64_t h, int64_t w, int64_t r0, int64_t r1, float *v, const Blocks &blocks) {
    const int64_t cols = (w + 1) / 2;
    const int64_t planeRows = std::min(h, 2 * r1 + 1) - std::max<int64_t>(0, 2 * r0 - 1);
    at::parallel_for(0, c, 1, [&](int64_t begin, int64_t end) {
        std::vector<float> scratch((2 * planeRows + 1) * (cols + 1), 0.0f);
        for (int64_t ch = begin; ch < end; ++ch)
            transformChannel(src + ch * h * w, h, w, r0, r1, v + ch * 16, blocks.stride, blocks.block, scratch.data());
    });
}

// m[k][t] = Σ_c u[c·o + k] · v[c·ldv + t] for N outputs and 16 tiles: the accumulators stay in
// registers, and each step loads two vectors of tiles and N scalars of the kernel (broadcast)
// for 2·N fused multiply-adds.
template <int N>
[[gnu::always_inline]] inline void productBlock(const float *u, int64_t o, int64_t i, const float *v, int64_t ldv, float *m,
                                                int64_t ldm) {
    V8 acc[N][2] = {};
    for (int64_t c = 0; c < i; ++c) {
        const V8 a = load<V8>(v + c * ldv), b = load<V8>(v + c * ldv + lanes);
        #pragma GCC unroll 8
        for (int k = 0; k < N; ++k) {
            const float s = u[c * o + k];
            acc[k][0] += a * s;
            acc[k][1] += b * s;
        }
    }
    #pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        store(m + k * ldm, acc[k][0]);
        store(m + k * ldm + lanes, acc[k][1]);
    }
}

// One position's product for 16 tiles: m[o][·] = Σ_c u[c][o] · v[c][·], all o outputs.
[[gnu::always_inline]] inline void productTilesBody(const float *u, int64_t o, int64_t i, const float *v, int64_t ldv,
                                                    float *m, int64_t ldm) {
    int64_t o0 = 0;
    for (; o0 + 6 <= o; o0 += 6) productBlock<6>(u + o0, o, i, v, ldv, m + o0 * ldm, ldm);
    const float *uo = u + o0;
    float *mo = m + o0 * ldm;
    switch (o - o0) {
    case 5: productBlock<5>(uo, o, i, v, ldv, mo, ldm); break;
    case 4: productBlock<4>(uo, o, i, v, ldv, mo, ldm); break;
    case 3: productBlock<3>(uo, o, i, v, ldv, mo, ldm); break;
    case 2: productBlock<2>(uo, o, i, v, ldv, mo, ldm); break;
    case 1: productBlock<1>(uo, o, i, v, ldv, mo, ldm); break;
    default: break;
    }
}

PELLIX_BUILT_TWICE(productTiles)

// m[e][o][t] = Σ_c u[e][c][o] · v[e][c][t] for the 16 positions, in blocks of 16 tiles (rows are
// padded to whole blocks), split over the threads by position and block.
void products(const float *u, int64_t o, int64_t i, const float *v, const Blocks &vb, int64_t tiles, float *m, const Slabs &ms) {
    const int64_t blocks = (tiles + 15) / 16;
    at::parallel_for(0, 16 * blocks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t item = begin; item < end; ++item) {
            const int64_t e = item / blocks, t0 = (item % blocks) * 16;
            productTiles(u + e * i * o, o, i, v + e * vb.stride + t0 / 16 * vb.block, int64_t(16), m + e * ms.stride + t0, ms.ld);
        }
    });
}

void untransformBand(const float *m, const Slabs &ms, int64_t o, int64_t h, int64_t w, int64_t r0, int64_t r1, const float *bias,
                     const WinogradEpilogue &epilogue, float *out) {
    const float *residual = epilogue.residual.defined() ? epilogue.residual.data_ptr<float>() : nullptr;
    at::parallel_for(0, o, 1, [&](int64_t begin, int64_t end) {
        for (int64_t ch = begin; ch < end; ++ch)
            untransformChannel(m + ch * ms.ld, ms.stride, h, w, r0, r1, bias[ch], epilogue.slope, epilogue.scale,
                               residual ? residual + ch * h * w : nullptr, out + ch * h * w);
    });
}

void checkMap(const at::Tensor &x, int64_t channels, int64_t h, int64_t w, const char *what) {
    TORCH_CHECK(x.dim() == 4 && x.size(0) == 1 && x.size(1) == channels && x.size(2) == h && x.size(3) == w &&
                    x.scalar_type() == at::kFloat && x.is_contiguous(),
                what, ": a contiguous float map [1, ", channels, ", ", h, ", ", w, "] is needed, not ", x.sizes());
}

}  // namespace winograd

using namespace winograd;

WinogradKernel WinogradKernel::from(const at::Tensor &weight, const at::Tensor &bias) {
    TORCH_CHECK(weight.dim() == 4 && weight.size(2) == 3 && weight.size(3) == 3, "a 3 × 3 kernel is needed");
    const auto dbl = at::TensorOptions().dtype(at::kDouble);
    const at::Tensor g = at::tensor({1.0, 0.0, 0.0, 0.5, 0.5, 0.5, 0.5, -0.5, 0.5, 0.0, 0.0, 1.0}, dbl).view({4, 3});
    const at::Tensor u = at::matmul(at::matmul(g, weight.to(at::kDouble)), g.t());  // [O, I, 4, 4]
    const int64_t o = weight.size(0), i = weight.size(1);
    return {u.permute({2, 3, 1, 0}).reshape({16, i, o}).to(at::kFloat).contiguous(),
            bias.defined() ? bias.to(at::kFloat).contiguous() : at::zeros({o}, at::kFloat)};
}

WinogradTiles::WinogradTiles(int64_t capacity, int64_t h, int64_t w)
    : m_h(h), m_w(w), m_tiles(((h + 1) / 2) * ((w + 1) / 2)), m_capacity(capacity),
      m_v(at::zeros({Blocks(capacity, m_tiles).floats()}, at::kFloat)) {}

void WinogradTiles::append(const at::Tensor &x) {
    const int64_t c = x.dim() == 4 ? x.size(1) : 0;
    checkMap(x, c, m_h, m_w, "WinogradTiles::append");
    TORCH_CHECK(m_channels + c <= m_capacity, "WinogradTiles::append: ", m_channels + c, " channels exceed ", m_capacity);
    const Blocks blocks(m_capacity, m_tiles);
    transformBand(x.data_ptr<float>(), c, m_h, m_w, 0, (m_h + 1) / 2, m_v.data_ptr<float>() + m_channels * 16, blocks);
    m_channels += c;
}

void WinogradTiles::convolve(const WinogradKernel &kernel, const at::Tensor &out, const WinogradEpilogue &epilogue) {
    const int64_t o = kernel.outChannels(), i = kernel.inChannels();
    TORCH_CHECK(i <= m_channels, "WinogradTiles::convolve: the kernel reads ", i, " channels of ", m_channels);
    checkMap(out, o, m_h, m_w, "WinogradTiles::convolve");
    if (epilogue.residual.defined()) checkMap(epilogue.residual, o, m_h, m_w, "the residual");
    const Blocks vs(m_capacity, m_tiles);
    const Slabs ms(o, m_tiles);
    if (m_products.numel() < ms.floats()) m_products = at::empty({ms.floats()}, at::kFloat);
    float *m = m_products.data_ptr<float>();
    products(kernel.u.data_ptr<float>(), o, i, m_v.data_ptr<float>(), vs, m_tiles, m, ms);
    untransformBand(m, ms, o, m_h, m_w, 0, (m_h + 1) / 2, kernel.bias.data_ptr<float>(), epilogue, out.data_ptr<float>());
}

at::Tensor winogradConv2d(const at::Tensor &x, const WinogradKernel &kernel, const WinogradEpilogue &epilogue,
                          int64_t bandTiles) {
    const int64_t c = kernel.inChannels(), o = kernel.outChannels();
    TORCH_CHECK(x.dim() == 4, "winogradConv2d: a map [1, C, H, W] is needed");
    const int64_t h = x.size(2), w = x.size(3), rows = (h + 1) / 2, cols = (w + 1) / 2;
    checkMap(x, c, h, w, "winogradConv2d");
    if (epilogue.residual.defined()) checkMap(epilogue.residual, o, h, w, "the residual");
    at::Tensor out = at::empty({1, o, h, w}, at::kFloat);
    const int64_t band = std::clamp<int64_t>(bandTiles / cols, 1, rows);
    // The first band is the largest.
    const at::Tensor v = at::zeros({Blocks(c, band * cols).floats()}, at::kFloat);
    const at::Tensor m = at::empty({Slabs(o, band * cols).floats()}, at::kFloat);
    for (int64_t r0 = 0; r0 < rows; r0 += band) {
        const int64_t r1 = std::min(rows, r0 + band), tiles = (r1 - r0) * cols;
        const Blocks vs(c, tiles);
        const Slabs ms(o, tiles);
        transformBand(x.data_ptr<float>(), c, h, w, r0, r1, v.data_ptr<float>(), vs);
        products(kernel.u.data_ptr<float>(), o, c, v.data_ptr<float>(), vs, tiles, m.data_ptr<float>(), ms);
        untransformBand(m.data_ptr<float>(), ms, o, h, w, r0, r1, kernel.bias.data_ptr<float>(), epilogue, out.data_ptr<float>());
    }
    return out;
}

}  // namespace pellix::imagetools
