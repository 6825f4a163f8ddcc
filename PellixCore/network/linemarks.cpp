#include "network/linemarks.h"

#include <algorithm>
#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELLIX_X86 1
#endif

namespace pellix::network {

namespace {

// Copies `blocks` blocks of 64 bytes and gives, per block, a bit per line end and a bit per CR.
using BlockMasks = void (*)(const char *in, char *out, size_t blocks, quint64 *ends, quint64 *crs);

#if defined(PELLIX_X86)
__attribute__((target("avx2"))) void masksAvx2(const char *in, char *out, size_t blocks, quint64 *ends,
                                                quint64 *crs) {
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    for (size_t b = 0; b < blocks; ++b) {
        const auto *from = reinterpret_cast<const __m256i *>(in + 64 * b);
        auto *to = reinterpret_cast<__m256i *>(out + 64 * b);
        const __m256i v0 = _mm256_loadu_si256(from);
        const __m256i v1 = _mm256_loadu_si256(from + 1);
        _mm256_storeu_si256(to, v0);
        _mm256_storeu_si256(to + 1, v1);
        const quint64 c = quint64(quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, cr)))) |
                          quint64(quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, cr)))) << 32;
        const quint64 l = quint64(quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, lf)))) |
                          quint64(quint32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, lf)))) << 32;
        ends[b] = l | c;
        crs[b] = c;
    }
}

__attribute__((target("sse2"))) void masksSse2(const char *in, char *out, size_t blocks, quint64 *ends, quint64 *crs) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const auto bits = [](__m128i v, __m128i c) { return quint64(quint32(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)))); };
    for (size_t b = 0; b < blocks; ++b) {
        const auto *from = reinterpret_cast<const __m128i *>(in + 64 * b);
        auto *to = reinterpret_cast<__m128i *>(out + 64 * b);
        quint64 l = 0;
        quint64 c = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(from + k);
            _mm_storeu_si128(to + k, v);
            l |= bits(v, lf) << (16 * k);
            c |= bits(v, cr) << (16 * k);
        }
        ends[b] = l | c;
        crs[b] = c;
    }
}
#endif

void masksScalar(const char *in, char *out, size_t blocks, quint64 *ends, quint64 *crs) {
    for (size_t b = 0; b < blocks; ++b) {
        quint64 l = 0;
        quint64 c = 0;
        for (int k = 0; k < 64; ++k) {
            const char ch = in[64 * b + k];
            out[64 * b + k] = ch;
            l |= quint64(ch == '\n') << k;
            c |= quint64(ch == '\r') << k;
        }
        ends[b] = l | c;
        crs[b] = c;
    }
}

BlockMasks masksFor(MarkKernel kernel) {
    switch (kernel) {
#if defined(PELLIX_X86)
    case MarkKernel::avx2: return masksAvx2;
    case MarkKernel::sse2: return masksSse2;
#else
    case MarkKernel::avx2:
    case MarkKernel::sse2: break;
#endif
    case MarkKernel::scalar: break;
    }
    return masksScalar;
}

MarkKernel fastestKernel() {
    static const MarkKernel fastest = supportedMarkKernels().front();
    return fastest;
}

}  // namespace

std::vector<MarkKernel> supportedMarkKernels() {
    std::vector<MarkKernel> out;
#if defined(PELLIX_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) out.push_back(MarkKernel::avx2);
    if (__builtin_cpu_supports("sse2")) out.push_back(MarkKernel::sse2);
#endif
    out.push_back(MarkKernel::scalar);
    return out;
}

void appendMarkingEnds(BodyPiece &piece, const char *data, size_t n) {
    appendMarkingEnds(piece, data, n, fastestKernel());
}

void appendMarkingEnds(BodyPiece &piece, const char *data, size_t n, MarkKernel kernel) {
    const BlockMasks masks = masksFor(kernel);
    const qsizetype at = piece.bytes.size();
    piece.bytes.resize(at + qsizetype(n));
    char *out = piece.bytes.data() + at;

    // 4 KB at a time: the marks gather in a local array, where writing them needs no check of
    // the list's room and no reload of its ends after every store.
    constexpr size_t chunkBlocks = 64;
    quint64 ends[chunkBlocks];
    quint64 crs[chunkBlocks];
    quint32 marks[chunkBlocks * 64];
    size_t i = 0;
    while (i + 64 <= n) {
        const size_t blocks = std::min(chunkBlocks, (n - i) / 64);
        masks(data + i, out + i, blocks, ends, crs);
        quint32 *w = marks;
        for (size_t b = 0; b < blocks; ++b) {
            const quint32 blockAt = quint32(at + qsizetype(i + 64 * b));
            const quint64 c = crs[b];
            for (quint64 m = ends[b]; m; m &= m - 1) {
                const int bit = std::countr_zero(m);
                *w++ = (blockAt + quint32(bit)) | (c >> bit & 1 ? crMark : 0u);
            }
        }
        piece.ends.insert(piece.ends.end(), marks, w);
        i += 64 * blocks;
    }
    for (; i < n; ++i) {
        out[i] = data[i];
        if (data[i] == '\n' || data[i] == '\r')
            piece.ends.push_back(quint32(at + qsizetype(i)) | (data[i] == '\r' ? crMark : 0u));
    }
}

}  // namespace pellix::network
