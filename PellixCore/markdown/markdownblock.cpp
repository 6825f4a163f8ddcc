#include "markdown/markdownblock.h"

#include <algorithm>
#include <type_traits>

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

// A block of kind whose one content member is value.
template <class T>
MarkdownBlock make(MarkdownBlock::Kind kind, T MarkdownBlock::*member, std::type_identity_t<T> value) {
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

}  // namespace pellix::markdown
