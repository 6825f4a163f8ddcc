#pragma once

#include "markdown/chunkedsequence.h"
#include "markdown/richtext.h"

#include <QByteArray>
#include <QString>

#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace pellix::markdown {

struct MarkdownBlock;
struct SafeSplitMemo;
struct OpenFenceMemo;
struct OpenContainerMemo;
struct OpenParagraphMemo;

struct MarkdownList {
    struct Item {
        std::optional<bool> checked;  // a task box, ticked or not; none for a plain item
        std::vector<MarkdownBlock> blocks;
        bool operator==(const Item &) const;
    };
    bool ordered = false;
    int start = 1;
    ChunkedSequence<Item> items;  // shared in chunks: a streaming list hands on its earlier items
    bool operator==(const MarkdownList &) const;
};

struct MarkdownTable {
    enum class Alignment { Leading, Center, Trailing };
    std::vector<RichText> header;
    std::vector<Alignment> alignments;
    ChunkedSequence<std::vector<RichText>> rows;
    qsizetype columnCount() const;
    bool operator==(const MarkdownTable &) const = default;
};

// One block of reply Markdown. Only the members of the block's kind are set.
struct MarkdownBlock {
    enum class Kind { Paragraph, Heading, Code, Quote, List, Table, Widget, Math, MathPending, ThematicBreak, WidgetPending };
    Kind kind = Kind::Paragraph;
    RichText text;                         // Paragraph, Heading
    int level = 0;                         // Heading
    std::optional<QString> language;       // Code
    QString content;                       // Code: the code; Widget: the raw block; Math: tex; MathPending: partial
    std::vector<MarkdownBlock> children;   // Quote
    std::optional<MarkdownList> list;      // List
    std::optional<MarkdownTable> table;    // Table

    static MarkdownBlock paragraph(RichText t);
    static MarkdownBlock heading(int level, RichText t);
    static MarkdownBlock code(std::optional<QString> language, QString code);
    static MarkdownBlock quote(std::vector<MarkdownBlock> blocks);
    static MarkdownBlock ofList(MarkdownList l);
    static MarkdownBlock ofTable(MarkdownTable t);
    static MarkdownBlock widget(QString raw);
    static MarkdownBlock math(QString tex);
    static MarkdownBlock mathPending(QString partial);
    static MarkdownBlock thematicBreak();
    static MarkdownBlock widgetPending();

    bool operator==(const MarkdownBlock &) const = default;
};

// The blocks of a stable prefix, in chunks that grow at the end only: each state of a streaming
// parse points at its last chunk, so handing the prefix on costs nothing, however long it is.
struct MarkdownBlockChunk {
    std::shared_ptr<const MarkdownBlockChunk> previous;
    std::vector<MarkdownBlock> blocks;
    qsizetype count = 0;  // the blocks of this chunk and every earlier one
    qsizetype chunks = 0;  // this chunk and every earlier one
    ~MarkdownBlockChunk();
};

// A list of blocks: a shared stable prefix followed by blocks of its own. Reads like a vector and
// converts to one (copying) for callers that keep one.
class MarkdownBlocks {
public:
    MarkdownBlocks() = default;
    MarkdownBlocks(std::vector<MarkdownBlock> blocks) : m_tail(std::move(blocks)) {}  // NOLINT: implicit on purpose
    MarkdownBlocks(std::shared_ptr<const MarkdownBlockChunk> prefix, std::vector<MarkdownBlock> tail);

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = MarkdownBlock;
        using difference_type = std::ptrdiff_t;
        using pointer = const MarkdownBlock *;
        using reference = const MarkdownBlock &;
        const_iterator() = default;
        reference operator*() const { return (*list->part(part))[index]; }
        pointer operator->() const { return &**this; }
        const_iterator &operator++();
        const_iterator operator++(int) {
            auto old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator &o) const { return part == o.part && index == o.index; }

    private:
        friend class MarkdownBlocks;
        const_iterator(const MarkdownBlocks *list, size_t part, size_t index);
        void skipEmptyParts();
        const MarkdownBlocks *list = nullptr;
        size_t part = 0;
        size_t index = 0;
    };
    using iterator = const_iterator;
    using value_type = MarkdownBlock;

    const_iterator begin() const { return {this, 0, 0}; }
    const_iterator end() const { return {this, m_chunks.size() + 1, 0}; }
    size_t size() const { return size_t(m_prefixCount) + m_tail.size(); }
    bool empty() const { return size() == 0; }
    const MarkdownBlock &operator[](size_t i) const;  // walks the chunks: iterate for a whole pass

    std::vector<MarkdownBlock> toVector() const;
    operator std::vector<MarkdownBlock>() const { return toVector(); }  // NOLINT: implicit on purpose

    bool operator==(const MarkdownBlocks &o) const;
    bool operator==(const std::vector<MarkdownBlock> &o) const;

private:
    // part i < chunk count: the i-th chunk's blocks; the last part: the tail
    const std::vector<MarkdownBlock> *part(size_t i) const { return i < m_chunks.size() ? m_chunks[i] : &m_tail; }

    std::shared_ptr<const MarkdownBlockChunk> m_prefix;
    std::vector<const std::vector<MarkdownBlock> *> m_chunks;  // held alive by m_prefix, first to last
    qsizetype m_prefixCount = 0;
    std::vector<MarkdownBlock> m_tail;
};

// The memo of one streaming parse: where the last safe split lies (none yet: offset 0) and the
// blocks before it.
// Callers only keep it and hand it back with the next, longer text of the same reply.
struct MarkdownStreamState {
    qsizetype prefixBytes = 0;  // the split offset in UTF-8
    qsizetype prefixChars = 0;  // the same offset in UTF-16 code units
    // The characters just before the split and at the start of the text: a text they no longer
    // match is another text, and the memo is not used. Comparing the whole prefix on every update
    // would make a stream quadratic.
    QString before;
    QString head;
    // The length of the text this state was made for and its last characters: the next text
    // must still hold them there, since the scan goes on from that text's end.
    qsizetype textChars = 0;
    QString last;
    std::shared_ptr<const MarkdownBlockChunk> blocks;  // the blocks of the prefix
    // So that the next scan reads only new bytes, and the next update only the new lines of a
    // fenced code block still open after the split. Each is changed in place by the update it is
    // handed to while this state is its only holder, and copied otherwise.
    std::shared_ptr<SafeSplitMemo> splitMemo;
    std::shared_ptr<OpenFenceMemo> openFence;
    std::shared_ptr<OpenContainerMemo> openContainer;  // a list or table open after the split: its settled items or rows
    std::shared_ptr<OpenParagraphMemo> openParagraph;  // a paragraph or quote open after the split: its settled lines
};

}  // namespace pellix::markdown
