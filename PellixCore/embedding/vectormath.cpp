#include "embedding/vectormath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The clones are picked by an ifunc resolver while the loader relocates, before ThreadSanitizer's
// runtime is up; its instrumented resolver would crash there, so that build keeps one version.
#if defined(__SANITIZE_THREAD__)
#define PELLIX_CLONES(...)
#else
#define PELLIX_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif

namespace pellix::embedding {

namespace {

float plainDot(const float *a, const float *b, std::size_t n) {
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

#if defined(__x86_64__)
// Four multiply-add chains of eight, so each waits on none of the others and two loads feed one
// multiply-add, as fast as the rows stream in. Picked by what the processor supports.
__attribute__((target("avx2,fma"))) float fusedDot(const float *a, const float *b, std::size_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    const __m256 s = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_movehdup_ps(h));
    float sum = _mm_cvtss_f32(h);
    for (; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// Four rows against one query: each load of the query serves four multiply-adds, and four rows
// stream in at once, which is what keeps a matrix larger than the cache fed from memory.
__attribute__((target("avx2,fma"))) void fusedDots4(const float *const *rows, const float *b, std::size_t n, float *out) {
    const float *a0 = rows[0], *a1 = rows[1], *a2 = rows[2], *a3 = rows[3];
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    __m256 t0 = _mm256_setzero_ps(), t1 = _mm256_setzero_ps(), t2 = _mm256_setzero_ps(), t3 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 q = _mm256_loadu_ps(b + i), r = _mm256_loadu_ps(b + i + 8);
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + i), q, s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + i), q, s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a2 + i), q, s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a3 + i), q, s3);
        t0 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + i + 8), r, t0);
        t1 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + i + 8), r, t1);
        t2 = _mm256_fmadd_ps(_mm256_loadu_ps(a2 + i + 8), r, t2);
        t3 = _mm256_fmadd_ps(_mm256_loadu_ps(a3 + i + 8), r, t3);
    }
    if (i + 8 <= n) {
        const __m256 q = _mm256_loadu_ps(b + i);
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a0 + i), q, s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a1 + i), q, s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a2 + i), q, s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a3 + i), q, s3);
        i += 8;
    }
    const __m256 sums[4] = {_mm256_add_ps(s0, t0), _mm256_add_ps(s1, t1), _mm256_add_ps(s2, t2), _mm256_add_ps(s3, t3)};
    for (int k = 0; k < 4; ++k) {
        __m128 h = _mm_add_ps(_mm256_castps256_ps128(sums[k]), _mm256_extractf128_ps(sums[k], 1));
        h = _mm_add_ps(h, _mm_movehl_ps(h, h));
        h = _mm_add_ss(h, _mm_movehdup_ps(h));
        float sum = _mm_cvtss_f32(h);
        for (std::size_t j = i; j < n; ++j) sum += rows[k][j] * b[j];
        out[k] = sum;
    }
}

const bool hasFusedDot = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#endif

float rowDot(const float *a, const float *b, std::size_t n) {
#if defined(__x86_64__)
    if (hasFusedDot) return fusedDot(a, b, n);
#endif
    return plainDot(a, b, n);
}

// A row's dot product with the query over their norms: NaN for a kept norm that is not finite,
// 0 (or the NaN) when there is nothing to divide by.
float overNorms(float dot, float rowNorm, float queryNorm) {
    if (!std::isfinite(rowNorm)) return std::numeric_limits<float>::quiet_NaN();
    const float norms = rowNorm * queryNorm;
    if (!(norms > 0)) return std::isnan(norms) ? norms : 0;
    return dot / norms;
}

void rowDots(const float *const *rows, std::size_t count, const float *b, std::size_t n, float *out) {
    std::size_t r = 0;
#if defined(__x86_64__)
    // The four rows read together are a quarter of the rows apart, not neighbours: rows kept one
    // after another in memory are then read as four long runs, which the prefetchers follow,
    // where four neighbours jump ahead after every four rows (measured: a quarter to a third
    // faster, from 384 to 3,072 floats a row, in the cache or not).
    if (hasFusedDot) {
        const std::size_t quarter = count / 4;
        for (std::size_t j = 0; j < quarter; ++j) {
            const float *four[4] = {rows[j], rows[j + quarter], rows[j + 2 * quarter], rows[j + 3 * quarter]};
            float dots[4];
            fusedDots4(four, b, n, dots);
            for (std::size_t k = 0; k < 4; ++k) out[j + k * quarter] = dots[k];
        }
        r = 4 * quarter;
    }
#endif
    for (; r < count; ++r) out[r] = rowDot(rows[r], b, n);
}

}  // namespace

float dot(std::span<const float> a, std::span<const float> b) {
    return rowDot(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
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

float cosineSimilarity(std::span<const float> row, float rowNorm, std::span<const float> query, float queryNorm) {
    if (row.empty() || row.size() != query.size()) return 0;
    return overNorms(rowDot(row.data(), query.data(), row.size()), rowNorm, queryNorm);
}

void cosineSimilarities(std::span<const float *const> rows, std::span<const float> rowNorms, std::span<const float> query,
                        float queryNorm, std::span<float> out) {
    const std::size_t count = std::min({rows.size(), rowNorms.size(), out.size()});
    if (query.empty()) {
        std::fill_n(out.begin(), count, 0.0f);
        return;
    }
    rowDots(rows.data(), count, query.data(), query.size(), out.data());
    for (std::size_t r = 0; r < count; ++r) out[r] = overNorms(out[r], rowNorms[r], queryNorm);
}

}  // namespace pellix::embedding
