#include "markdown/markdownblock.h"

#include <algorithm>

namespace pellix::markdown {

bool MarkdownList::Item::operator==(const Item &o) const { return checked == o.checked && blocks == o.blocks; }
bool MarkdownList::operator==(const MarkdownList &o) const {
    return ordered == o.ordered && start == o.start && items == o.items;
}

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
}  // namespace

MarkdownBlock MarkdownBlock::paragraph(RichText t) {
    auto b = make(Kind::Paragraph);
    b.text = std::move(t);
    return b;
}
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
    auto b = make(Kind::Quote);
    b.children = std::move(blocks);
    return b;
}
MarkdownBlock MarkdownBlock::ofList(MarkdownList l) {
    auto b = make(Kind::List);
    b.list = std::move(l);
    return b;
}
MarkdownBlock MarkdownBlock::ofTable(MarkdownTable t) {
    auto b = make(Kind::Table);
    b.table = std::move(t);
    return b;
}
MarkdownBlock MarkdownBlock::widget(QString raw) {
    auto b = make(Kind::Widget);
    b.content = std::move(raw);
    return b;
}
MarkdownBlock MarkdownBlock::math(QString tex) {
    auto b = make(Kind::Math);
    b.content = std::move(tex);
    return b;
}
MarkdownBlock MarkdownBlock::mathPending(QString partial) {
    auto b = make(Kind::MathPending);
    b.content = std::move(partial);
    return b;
}
MarkdownBlock MarkdownBlock::thematicBreak() { return make(Kind::ThematicBreak); }
MarkdownBlock MarkdownBlock::widgetPending() { return make(Kind::WidgetPending); }

}  // namespace pellix::markdown
