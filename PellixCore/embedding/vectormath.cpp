#include "embedding/vectormath.h"

#include <cmath>
#include <cstddef>

namespace pellix::embedding {

float dot(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    constexpr std::size_t lanes = 8;
    float acc[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (std::size_t l = 0; l < lanes; ++l) acc[l] += a[i + l] * b[i + l];
    float sum = 0;
    for (; i < n; ++i) sum += a[i] * b[i];
    for (float v : acc) sum += v;
    return sum;
}

float cosineSimilarity(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return 0;
    const float norms = std::sqrt(dot(a, a)) * std::sqrt(dot(b, b));
    if (!(norms > 0)) return std::isnan(norms) ? norms : 0;
    return dot(a, b) / norms;
}

}  // namespace pellix::embedding
