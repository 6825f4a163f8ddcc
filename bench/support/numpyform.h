#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace pellix::bench {

// numpy's form of a vector search done in C++ through the BLAS numpy itself runs: the library
// behind libblas.so.3 (OpenBLAS built for OpenMP here, the one python3-numpy loads), so an
// anchor shares none of the product's own arithmetic. numpy's python scripts drop
// OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE; a bench that uses this one drops them as it starts
// (pellixBenchDroppedVariables), so both run the kernel OpenBLAS picks for the processor. m @ q is its sgemv called as numpy's
// matmul calls it, q @ q its sdot. A bench that runs it on several threads starts with
// OMP_WAIT_POLICY=PASSIVE (pellixBenchStartVariable): its threads then sleep between calls, as
// the product's pool threads do; left spinning, they hold the processors through the product's
// turn that follows, and on processors shared with other work a team split in fixed shares
// waits milliseconds for a thread behind a spinning one.
class NumpyBlas {
public:
    // Nothing when libblas.so.3 or its CBLAS entry points are missing.
    static const NumpyBlas *load() {
        static const NumpyBlas *loaded = [] {
            void *lib = ::dlopen("libblas.so.3", RTLD_NOW | RTLD_LOCAL);
            if (!lib) return static_cast<NumpyBlas *>(nullptr);
            auto *blas = new NumpyBlas;
            blas->m_gemv = reinterpret_cast<Gemv>(::dlsym(lib, "cblas_sgemv"));
            blas->m_dot = reinterpret_cast<Dot>(::dlsym(lib, "cblas_sdot"));
            blas->m_setThreads = reinterpret_cast<SetThreads>(::dlsym(lib, "openblas_set_num_threads"));
            const auto config = reinterpret_cast<const char *(*)()>(::dlsym(lib, "openblas_get_config"));
            const auto core = reinterpret_cast<const char *(*)()>(::dlsym(lib, "openblas_get_corename"));
            blas->m_name = config ? config() : "a BLAS of libblas.so.3";
            if (core) blas->m_name += std::string(", kernel ") + core();
            if (core) blas->m_core = core();
            const char *policy = std::getenv("OMP_WAIT_POLICY");
            blas->m_name += std::string(", OMP_WAIT_POLICY ") + (policy ? policy : "unset");
            // The kernel is the processor's own unless these told it otherwise as it loaded.
            for (const char *forcing : {"OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE"})
                if (const char *value = std::getenv(forcing)) blas->m_name += std::string(", ") + forcing + " " + value;
            if (!blas->m_gemv || !blas->m_dot) {
                delete blas;
                return static_cast<NumpyBlas *>(nullptr);
            }
            return blas;
        }();
        return loaded;
    }

    const std::string &name() const { return m_name; }
    // OpenBLAS's name of the kernel it runs (openblas_get_corename), empty when it cannot tell.
    const std::string &core() const { return m_core; }

    // The threads its next calls from this thread run on; false when it cannot be told. A call
    // of the new count is made at once, so its team and buffers are there before a clock starts.
    bool setThreads(int threads) const {
        if (!m_setThreads) return threads == 1;
        m_setThreads(threads);
        static const std::vector<float> m(256 * 256, 1.0f), q(256, 1.0f);
        std::vector<float> out(256);
        matVec(m.data(), 256, 256, q.data(), out.data());
        return true;
    }

    // out = m @ q for the row-major rows x cols m: numpy's matmul hands a C-ordered matrix to
    // gemv as its column-major transpose.
    void matVec(const float *m, size_t rows, size_t cols, const float *q, float *out) const {
        m_gemv(colMajor, transposed, int(cols), int(rows), 1.0f, m, int(cols), q, 1, 0.0f, out, 1);
    }

    float dot(const float *a, const float *b, size_t n) const { return m_dot(int(n), a, 1, b, 1); }

    // q / sqrt(q @ q), then m @ it, then argpartition(-s, k)[:k] ordered by argsort: the rows'
    // indices, best first.
    std::vector<std::uint32_t> topK(const float *m, size_t rows, std::span<const float> query, size_t k, std::vector<float> &scores) const {
        std::vector<float> q(query.begin(), query.end());
        const float n = std::sqrt(dot(q.data(), q.data(), q.size()));
        for (float &x : q) x /= n;
        scores.resize(rows);
        matVec(m, rows, q.size(), q.data(), scores.data());
        std::vector<std::uint32_t> order(rows);
        std::iota(order.begin(), order.end(), 0u);
        k = std::min(k, rows);
        if (k == 0) return {};
        const auto better = [&](std::uint32_t x, std::uint32_t y) { return scores[x] > scores[y]; };
        std::nth_element(order.begin(), order.begin() + std::ptrdiff_t(k - 1), order.end(), better);
        std::stable_sort(order.begin(), order.begin() + std::ptrdiff_t(k), better);
        order.resize(k);
        return order;
    }

private:
    using Gemv = void (*)(int, int, int, int, float, const float *, int, const float *, int, float, float *, int);
    using Dot = float (*)(int, const float *, int, const float *, int);
    using SetThreads = void (*)(int);
    static constexpr int colMajor = 102, transposed = 112;  // CblasColMajor, CblasTrans
    Gemv m_gemv = nullptr;
    Dot m_dot = nullptr;
    SetThreads m_setThreads = nullptr;
    std::string m_name, m_core;
};

}  // namespace pellix::bench
