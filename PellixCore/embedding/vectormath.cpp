#include "embedding/vectormath.h"

#include <cmath>
#include <cstddef>

// The clones are picked by an ifunc resolver while the loader relocates, before ThreadSanitizer's
// runtime is up; its instrumented resolver would crash there, so that build keeps one version.
#if defined(__SANITIZE_THREAD__)
#define PELLIX_CLONES(...)
#else
#define PELLIX_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif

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

// One pass, eight lanes per sum (the three sums stay in vector registers), built for AVX2 too
// and picked at run time.
PELLIX_CLONES("avx2", "default") float cosineSimilarity(std::span<const float> a,
                                                                          std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return 0;
    const std::size_t n = a.size();
    constexpr std::size_t lanes = 8;
    float d[lanes] = {}, na[lanes] = {}, nb[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j) {
            d[j] += a[i + j] * b[i + j];
            na[j] += a[i + j] * a[i + j];
            nb[j] += b[i + j] * b[i + j];
        }
    float ab = 0, aa = 0, bb = 0;
    for (std::size_t j = 0; j < lanes; ++j) {
        ab += d[j];
        aa += na[j];
        bb += nb[j];
    }
    for (; i < n; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const float norms = std::sqrt(aa) * std::sqrt(bb);
    if (!(norms > 0)) return std::isnan(norms) ? norms : 0;
    return ab / norms;
}

PELLIX_CLONES("arch=x86-64-v3", "default") float norm(std::span<const float> q) {
    constexpr std::size_t lanes = 8;
    float acc[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= q.size(); i += lanes)
        for (std::size_t l = 0; l < lanes; ++l) acc[l] += q[i + l] * q[i + l];
    float sum = 0;
    for (float v : acc) sum += v;
    for (; i < q.size(); ++i) sum += q[i] * q[i];
    return std::sqrt(sum);
}

// Four independent vectors of eight lanes per sum, so the multiply-adds don't wait on each other
// and the loop keeps up with memory (x86-64-v3 brings AVX2 and FMA; picked at run time by
// what the processor supports, not by its model name, as "arch=haswell" would be).
PELLIX_CLONES("arch=x86-64-v3", "default") float cosineSimilarity(std::span<const float> row,
                                                                                  std::span<const float> query,
                                                                                  float queryNorm) {
    if (row.empty() || row.size() != query.size()) return 0;
    const std::size_t n = row.size();
    const float *a = row.data();
    const float *b = query.data();
    constexpr std::size_t lanes = 32;
    float d[lanes] = {}, na[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j) {
            d[j] += a[i + j] * b[i + j];
            na[j] += a[i + j] * a[i + j];
        }
    float ab = 0, aa = 0;
    for (std::size_t j = 0; j < lanes; ++j) {
        ab += d[j];
        aa += na[j];
    }
    for (; i < n; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
    }
    const float norms = std::sqrt(aa) * queryNorm;
    if (!(norms > 0)) return std::isnan(norms) ? norms : 0;
    return ab / norms;
}

}  // namespace pellix::embedding
