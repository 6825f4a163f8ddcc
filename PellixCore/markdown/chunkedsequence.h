#pragma once

#include <QList>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace pellix::markdown {

// A sequence that grows at the end only, kept in shared chunks of a fixed size: a copy shares
// the list of full chunks and copies at most one chunk's worth of items, so a streaming parse
// can hand on a long list or table on every update without touching what came before. The
// last, open chunk is shared too until one copy changes it, so copying a short sequence (the
// runs of a table cell) costs no allocation.
template <class T>
class ChunkedSequence {
public:
    static constexpr size_t chunkSize = 32;

    ChunkedSequence() = default;
    ChunkedSequence(std::initializer_list<T> items) {
        for (const T &item : items) push_back(item);
    }
    ChunkedSequence(std::vector<T> items) {  // NOLINT: implicit on purpose, as a vector reads
        for (T &item : items) push_back(std::move(item));
    }

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T *;
        using reference = const T &;
        const_iterator() = default;
        reference operator*() const { return (*list)[index]; }
        pointer operator->() const { return &(*list)[index]; }
        const_iterator &operator++() {
            ++index;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++index;
            return old;
        }
        bool operator==(const const_iterator &o) const { return index == o.index; }

    private:
        friend class ChunkedSequence;
        const_iterator(const ChunkedSequence *list, size_t index) : list(list), index(index) {}
        const ChunkedSequence *list = nullptr;
        size_t index = 0;
    };
    using iterator = const_iterator;
    using value_type = T;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    size_t size() const { return chunkCount() * chunkSize + size_t(m_tail.size()); }
    bool empty() const { return size() == 0; }
    const T &operator[](size_t i) const {
        const size_t chunk = i / chunkSize;
        return chunk < chunkCount() ? (*(*m_chunks)[chunk])[qsizetype(i % chunkSize)] : m_tail[qsizetype(i - chunkCount() * chunkSize)];
    }
    const T &back() const { return m_tail.back(); }
    // The last item is always in the tail, which a copy shares until one of them changes it.
    T &back() { return m_tail.back(); }

    void push_back(T item) {
        // A full tail becomes a chunk only when an item follows it, so the tail is never empty
        // unless the sequence is.
        if (size_t(m_tail.size()) == chunkSize) sealTail();
        m_tail.push_back(std::move(item));
    }
    void append(const ChunkedSequence &other) {
        for (const T &item : other) push_back(item);
    }

    // Chunks that two copies share are equal without a look at their items, so comparing a long
    // sequence with the next stage of itself costs its new chunks only.
    bool operator==(const ChunkedSequence &o) const {
        if (size() != o.size()) return false;
        const size_t shared = std::min(chunkCount(), o.chunkCount());
        for (size_t k = 0; k < shared; ++k)
            if ((*m_chunks)[k] != (*o.m_chunks)[k] && *(*m_chunks)[k] != *(*o.m_chunks)[k]) return false;
        const size_t from = shared * chunkSize;
        return std::equal(const_iterator(this, from), end(), const_iterator(&o, from));
    }
    // Whether item i of this and of o is one object, shared by the two copies.
    bool sharesItem(const ChunkedSequence &o, size_t i) const {
        const size_t chunk = i / chunkSize;
        return chunk < chunkCount() && chunk < o.chunkCount() && (*m_chunks)[chunk] == (*o.m_chunks)[chunk];
    }

private:
    size_t chunkCount() const { return m_chunks ? m_chunks->size() : 0; }
    void sealTail() {
        // The list of chunks is shared by every copy: extended in place only while this holds it alone.
        if (!m_chunks || m_chunks.use_count() > 1) {
            auto chunks = std::make_shared<std::vector<std::shared_ptr<const QList<T>>>>();
            if (m_chunks) {
                chunks->reserve(m_chunks->size() + 1);
                *chunks = *m_chunks;
            }
            m_chunks = std::move(chunks);
        }
        m_chunks->push_back(std::make_shared<const QList<T>>(std::move(m_tail)));
        m_tail = {};
        m_tail.reserve(chunkSize);
    }

    std::shared_ptr<std::vector<std::shared_ptr<const QList<T>>>> m_chunks;  // each holds chunkSize items
    QList<T> m_tail;
};

}  // namespace pellix::markdown
