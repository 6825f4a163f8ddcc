/*
 * Builds the markdown blocks and reads a reply's blocks as one sequence. The factories set a kind
 * and the members that go with it. MarkdownBlocks joins a shared, backward-linked chain of chunks
 * with a tail of its own; its constructor flattens the chain into m_chunks, which indexing and
 * iteration then walk from oldest to newest.
 */
#include "markdown/markdownblock.h"

#include <algorithm>
#include <type_traits>

namespace pellix::markdown {

bool MarkdownList::Item::operator==(const Item &o) const { return checked == o.checked && blocks == o.blocks; }
bool MarkdownList::operator==(const MarkdownList &o) const {
    return ordered == o.ordered && start == o.start && items == o.items;
}

// Rows may differ in length, so the widest counts: a header of 2 cells and a row of 3 give 3
// columns.
qsizetype MarkdownTable::columnCount() const {
    qsizetype n = qsizetype(header.size());
    for (const auto &row : rows) n = std::max(n, qsizetype(row.size()));
    return n;
}

namespace {
MarkdownBlock make(MarkdownBlock::Kind kind) {
    MarkdownBlock b;
    b.kind = kind;
    return b;
}

// A block of kind whose one content member is value.
template <class T>
MarkdownBlock make(MarkdownBlock::Kind kind, T MarkdownBlock::*member, std::type_identity_t<T> value) {
    // T is deduced from the member pointer alone; type_identity_t lets value convert to that type.
    auto b = make(kind);
    b.*member = std::move(value);
    return b;
}
}  // namespace

MarkdownBlock MarkdownBlock::paragraph(RichText t) { return make(Kind::Paragraph, &MarkdownBlock::text, std::move(t)); }
MarkdownBlock MarkdownBlock::heading(int level, RichText t) {
    auto b = make(Kind::Heading);
    b.level = level;
    b.text = std::move(t);
    return b;
}
MarkdownBlock MarkdownBlock::code(std::optional<QString> language, QString code) {
    auto b = make(Kind::Code);
    b.language = std::move(language);
    b.content = std::move(code);
    return b;
}
MarkdownBlock MarkdownBlock::quote(std::vector<MarkdownBlock> blocks) {
    return make(Kind::Quote, &MarkdownBlock::children, std::move(blocks));
}
MarkdownBlock MarkdownBlock::ofList(MarkdownList l) { return make(Kind::List, &MarkdownBlock::list, std::move(l)); }
MarkdownBlock MarkdownBlock::ofTable(MarkdownTable t) { return make(Kind::Table, &MarkdownBlock::table, std::move(t)); }
MarkdownBlock MarkdownBlock::widget(QString raw) { return make(Kind::Widget, &MarkdownBlock::content, std::move(raw)); }
MarkdownBlock MarkdownBlock::math(QString tex) { return make(Kind::Math, &MarkdownBlock::content, std::move(tex)); }
MarkdownBlock MarkdownBlock::mathPending(QString partial) {
    return make(Kind::MathPending, &MarkdownBlock::content, std::move(partial));
}
MarkdownBlock MarkdownBlock::thematicBreak() { return make(Kind::ThematicBreak); }
MarkdownBlock MarkdownBlock::widgetPending() { return make(Kind::WidgetPending); }

// A long reply makes a long chain: unlinked one by one, not by recursion.
MarkdownBlockChunk::~MarkdownBlockChunk() {
    auto p = std::move(previous);
    // Each chunk's link is taken out before the chunk is freed, so its own destructor finds
    // nothing to follow. The walk stops at a chunk someone else still holds, as the rest of the
    // chain belongs to that holder too.
    while (p && p.use_count() == 1) {
        auto next = std::move(const_cast<MarkdownBlockChunk &>(*p).previous);
        p = std::move(next);
    }
}

MarkdownBlocks::MarkdownBlocks(std::shared_ptr<const MarkdownBlockChunk> prefix, std::vector<MarkdownBlock> tail)
    : m_prefix(std::move(prefix)), m_tail(std::move(tail)) {
    if (!m_prefix) return;
    m_prefixCount = m_prefix->count;
    m_chunks.resize(size_t(m_prefix->chunks));
    size_t i = m_chunks.size();
    // The chain runs from newest to oldest, so slots fill from the back: with 3 chunks, 2, 1, then
    // 0. The chunks field must equal the chain's length. The stored pointers stay valid because
    // m_prefix keeps the chain alive.
    for (const MarkdownBlockChunk *c = m_prefix.get(); c; c = c->previous.get()) m_chunks[--i] = &c->blocks;
}

MarkdownBlocks::const_iterator::const_iterator(const MarkdownBlocks *list, size_t part, size_t index)
    : list(list), part(part), index(index) {
    skipEmptyParts();
}

MarkdownBlocks::const_iterator &MarkdownBlocks::const_iterator::operator++() {
    ++index;
    skipEmptyParts();
    return *this;
}

void MarkdownBlocks::const_iterator::skipEmptyParts() {
    // Steps over empty parts, several in a row if need be, so that dereferencing finds an item.
    // One part follows the chunks; with 2 chunks an exhausted iterator rests at part 3, index 0.
    while (part <= list->m_chunks.size() && index >= list->part(part)->size()) {
        ++part;
        index = 0;
    }
}

const MarkdownBlock &MarkdownBlocks::operator[](size_t i) const {
    // Needs i < size(), and m_prefixCount equal to the chunks' total. With chunks of 3 and 2
    // blocks, i = 4 becomes 1 in the second chunk, and i = 5 is the first of the tail.
    if (i >= size_t(m_prefixCount)) return m_tail[i - size_t(m_prefixCount)];
    for (const auto *chunk : m_chunks) {
        if (i < chunk->size()) return (*chunk)[i];
        i -= chunk->size();
    }
    Q_UNREACHABLE();
}

std::vector<MarkdownBlock> MarkdownBlocks::toVector() const {
    std::vector<MarkdownBlock> out;
    out.reserve(size());
    out.insert(out.end(), begin(), end());
    return out;
}

bool MarkdownBlocks::operator==(const MarkdownBlocks &o) const {
    // Compares block by block, so two sequences split differently into chunks and tail can be
    // equal. Sizes go first, as std::equal has no end for the second range here.
    return size() == o.size() && std::equal(begin(), end(), o.begin());
}

bool MarkdownBlocks::operator==(const std::vector<MarkdownBlock> &o) const {
    return size() == o.size() && std::equal(begin(), end(), o.begin());
}

}  // namespace pellix::markdown
