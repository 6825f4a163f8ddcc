#pragma once

#include <ATen/ATen.h>

#include <cstdint>

namespace pellix::imagetools {

// Stride-1 3 × 3 convolutions with padding 1 as Winograd F(2 × 2, 3 × 3): each 2 × 2 block of
// outputs comes from its 4 × 4 window of the input in 16 multiplies instead of 36, and the
// multiplies are 16 matrix products over the channels. Maps are float, [1, C, H, W], contiguous,
// of any size.

// A kernel transformed once at load: G·g·Gᵀ for each channel pair, [16, I, O].
struct WinogradKernel {
    at::Tensor u;
    at::Tensor bias;  // [O]

    // weight [O, I, 3, 3]; an undefined bias is zero.
    static WinogradKernel from(const at::Tensor &weight, const at::Tensor &bias);
    int64_t inChannels() const { return u.size(1); }
    int64_t outChannels() const { return u.size(2); }
};

// What each output becomes before it is stored: residual + scale · act(conv + bias), act being
// a leaky ReLU of that negative slope (1: none) and the residual [1, O, H, W] or undefined.
struct WinogradEpilogue {
    float slope = 1;
    float scale = 1;
    at::Tensor residual;
};

// A map's transformed 4 × 4 windows, Bᵀ·d·B, [16, channels, tiles], with room for more channels:
// a dense block transforms its input and each growth once, and each convolution reads every
// channel appended before it.
class WinogradTiles {
public:
    WinogradTiles(int64_t capacity, int64_t h, int64_t w);

    void clear() { m_channels = 0; }
    int64_t channels() const { return m_channels; }
    // Transforms x [1, C, H, W] into the next C channels.
    void append(const at::Tensor &x);
    // The first kernel.inChannels() channels through the kernel into out [1, O, H, W].
    void convolve(const WinogradKernel &kernel, const at::Tensor &out, const WinogradEpilogue &epilogue = {});

private:
    int64_t m_h, m_w, m_tiles, m_capacity, m_channels = 0;
    at::Tensor m_v, m_products;
};

// at::conv2d(x, weight, bias, 1, 1) with the epilogue, done in bands of about `bandTiles` tiles
// so the transformed windows stay small whatever the map's size.
at::Tensor winogradConv2d(const at::Tensor &x, const WinogradKernel &kernel, const WinogradEpilogue &epilogue = {},
                          int64_t bandTiles = 1024);

}  // namespace pellix::imagetools
