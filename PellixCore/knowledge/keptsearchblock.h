#pragma once

// The kept index's vectors: one block of rows side by side, in memory of its own or at the end
// of a loaded file's private mapping. Shared by the index and its file.

#include "knowledge/keptsearchindex.h"
#include "knowledge/knowledgeranker.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include <sys/mman.h>
#include <unistd.h>

namespace pellix::knowledge {

// A saved index's file mapped privately (writes to it stay in this process), with room after
// it for rows the index gains: the vectors lie last in the file, so the block goes on past its
// end into memory of its own.
struct KeptSearchIndex::Mapping {
    char *data = nullptr;
    size_t bytes = 0;  // mapped in all: the file's pages, then the room after them
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() {
        if (data) ::munmap(data, bytes);
    }
    static std::shared_ptr<Mapping> map(int fd, size_t fileBytes, size_t room) {
        const auto page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t filePages = (fileBytes + page - 1) / page * page;
        auto m = std::make_shared<Mapping>();
        m->bytes = filePages + (room + page - 1) / page * page;
        // The file's start on a huge page's bound: the kernel maps a large folio of the page cache
        // in one go only where the address agrees with the file's offset. A first search touches
        // every vector: mapped anywhere, its faults took twice as long, eight times over a file
        // whose cache held large folios.
        const size_t reach = m->bytes + hugePage - page;
        void *reserved = ::mmap(nullptr, reach, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved == MAP_FAILED) return nullptr;
        const auto from = reinterpret_cast<uintptr_t>(reserved), at = (from + hugePage - 1) / hugePage * hugePage;
        if (at > from) ::munmap(reserved, at - from);
        if (from + reach > at + m->bytes) ::munmap(reinterpret_cast<void *>(at + m->bytes), from + reach - (at + m->bytes));
        m->data = reinterpret_cast<char *>(at);
        if (::mmap(m->data, filePages, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) return nullptr;
        // And read in huge folios: a file read again from the disk otherwise comes back a few
        // pages a folio, and every map of it after faults page by page. Mapping a 15 MB file
        // here took 1.5-1.9 ms then, against 45 us; its read from the disk 9.5 ms against 2.9.
        // Refused where the kernel has no such pages, and the mapping works as before.
        ::madvise(m->data, filePages, MADV_HUGEPAGE);
        return m;
    }
    static constexpr size_t hugePage = size_t(2) << 20;  // one page table's reach, on x86-64 and 4K-page arm64
    // Reads [offset, offset + bytes) of the mapping in, on threads of its own, until the mapping is gone.
    static void readIn(const std::shared_ptr<Mapping> &mapping, size_t offset, size_t bytes);
};

// The rows' vectors side by side, each on a cache line of its own: scoring streams one run of
// memory. Its own memory, or the end of a loaded file's mapping.
struct KeptSearchIndex::Block {
    size_t stride;
    size_t capacity;
    std::unique_ptr<KnowledgeRanker::FloatBlock> floats;
    std::shared_ptr<Mapping> mapping;
    float *data;

    static size_t strideOf(size_t dimensions) { return (dimensions + 15) / 16 * 16; }
    Block(size_t dimensions, size_t rows)
        : stride(strideOf(dimensions)), capacity(std::max<size_t>(rows, 1)),
          floats(std::make_unique<KnowledgeRanker::FloatBlock>(stride * capacity)), data(floats->data()) {}
    Block(size_t dimensions, std::shared_ptr<Mapping> mapped, size_t offset)
        : stride(strideOf(dimensions)), capacity((mapped->bytes - offset) / (stride * sizeof(float))), mapping(std::move(mapped)),
          data(reinterpret_cast<float *>(mapping->data + offset)) {}
    float *row(size_t i) const { return data + i * stride; }
    size_t bytes() const { return stride * capacity * sizeof(float); }
};

}  // namespace pellix::knowledge
