#pragma once

#include "markdown/richtext.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::markdown {

struct MarkdownBlock;
struct SafeSplitMemo;

struct MarkdownList {
    struct Item {
        std::optional<bool> checked;  // a task box, ticked or not; none for a plain item
        std::vector<MarkdownBlock> blocks;
        bool operator==(const Item &) const;
    };
    bool ordered = false;
    int start = 1;
    std::vector<Item> items;
    bool operator==(const MarkdownList &) const;
};

struct MarkdownTable {
    enum class Alignment { Leading, Center, Trailing };
    std::vector<RichText> header;
    std::vector<Alignment> alignments;
    std::vector<std::vector<RichText>> rows;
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

// The memo of one streaming parse: the text before the last safe split and its blocks.
// Callers only keep it and hand it back.
struct MarkdownStreamState {
    QString prefix;
    qsizetype prefixBytes = 0;  // the split offset: the length of prefix in UTF-8
    std::vector<MarkdownBlock> blocks;
    QByteArray prefixUtf8;      // kept so that the next call compares bytes without encoding again
    std::shared_ptr<const SafeSplitMemo> splitMemo;  // so that the next scan reads only new bytes
};

}  // namespace pellix::markdown
