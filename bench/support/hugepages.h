#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace pellix::bench {

// A copy of floats in memory advised onto transparent huge pages, as numpy (1.16 and later)
// advises its arrays of 4 MiB and more: a bench beside numpy then compares the sums, not the
// page walks. Falls back to the vector's own memory when the mapping fails.
class HugePageFloats {
public:
    explicit HugePageFloats(const std::vector<float> &v) : m_fallback(v.data()) {
        constexpr std::size_t huge = std::size_t(2) << 20;
        m_bytes = v.size() * sizeof(float) + huge;
        void *mapped = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return;
        m_mapping = mapped;
        auto *start = reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(mapped) + huge - 1) & ~(huge - 1));
        ::madvise(start, v.size() * sizeof(float), MADV_HUGEPAGE);
        std::memcpy(start, v.data(), v.size() * sizeof(float));
        m_data = reinterpret_cast<const float *>(start);
    }
    ~HugePageFloats() {
        if (m_mapping) ::munmap(m_mapping, m_bytes);
    }
    HugePageFloats(const HugePageFloats &) = delete;
    HugePageFloats &operator=(const HugePageFloats &) = delete;

    const float *data() const { return m_data ? m_data : m_fallback; }

private:
    const float *m_fallback;
    const float *m_data = nullptr;
    void *m_mapping = nullptr;
    std::size_t m_bytes = 0;
};

}  // namespace pellix::bench
