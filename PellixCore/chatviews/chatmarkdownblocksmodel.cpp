/*
 * Shows Markdown blocks as list models that change in place while a text grows. The blocks model
 * keeps two parallel vectors, the source blocks and the rows made from them, and compares new
 * blocks with old ones by position to signal only the rows that differ. Quotes, lists and tables
 * hold child models, and list items hold blocks models of their own, so nesting is a chain of flat
 * models. An update is first offered to the existing child, and the row is remade only if that
 * fails. Formula and link color changes remake just the rows whose text contains one.
 */
#include "chatviews/chatmarkdownblocksmodel.h"

#include "chatviews/chatcodeblock.h"
#include "chatviews/chattablemodel.h"
#include "chatviews/richtextmarkup.h"
#include "viewsupport/rowroles.h"

#include <algorithm>
#include <functional>

namespace pellix::chatviews {

using markdown::MarkdownBlock;
using Kind = markdown::MarkdownBlock::Kind;

namespace {
// Whether any rich text of the block, at any depth, passes the test.
bool anyText(const MarkdownBlock &block, const std::function<bool(const markdown::RichText &)> &test) {
    // Takes any range and stops at the first hit; an empty one gives false. It serves child
    // blocks, list items and table cells alike.
    const auto any = [](const auto &range, const auto &pass) { return std::any_of(range.begin(), range.end(), pass); };
    const auto inBlock = [&](const MarkdownBlock &child) { return anyText(child, test); };
    switch (block.kind) {
    case Kind::Paragraph:
    case Kind::Heading: return test(block.text);
    case Kind::Quote: return any(block.children, inBlock);
    case Kind::List:
        // The list and table pointers may be empty, so they are tested before use; such a block
        // counts as holding no text.
        return block.list && any(block.list->items, [&](const auto &item) { return any(item.blocks, inBlock); });
    case Kind::Table:
        return block.table && (any(block.table->header, test) ||
                               any(block.table->rows, [&](const auto &row) { return any(row, test); }));
    // The remaining kinds are not searched, so they never match a formula or link test.
    default: return false;
    }
}

bool holdsFormula(const markdown::RichText &text) { return text.containsInlineMath(); }
bool holdsLink(const markdown::RichText &text) {
    return std::any_of(text.runs().begin(), text.runs().end(), [](const auto &run) { return !run.attributes.link.isEmpty(); });
}

using Item = ChatListModel::Item;
// Built on first use and shared by all list models, as the table depends on no instance.
const viewsupport::RowRoles<Item> &itemRoles() {
    static const viewsupport::RowRoles<Item> roles(
        ChatListModel::MarkerRole,
        {{ChatListModel::MarkerRole, "marker", &Item::marker},
         {ChatListModel::MarkerKindRole, "markerKind", &Item::markerKind},
         {ChatListModel::MarkerAccessibleRole, "markerAccessible", &Item::accessible},
         {ChatListModel::BlocksRole, "blocks", [](const Item &i) { return QVariant::fromValue(static_cast<QObject *>(i.blocks)); }}});
    return roles;
}
}  // namespace

const viewsupport::RowRoles<ChatMarkdownBlocksModel::Entry> &ChatMarkdownBlocksModel::roles() {
    static const viewsupport::RowRoles<Entry> roles(
        MarkupRole,
        {{KindRole, "kind", [](const Entry &e) { return kindName(e.block.kind); }},
         {MarkupRole, "markup", [](const Entry &e) { return e.row.markup; }},
         {LevelRole, "level", [](const Entry &e) { return e.block.level; }},
         {SpokenRole, "spoken", [](const Entry &e) { return e.row.spoken; }},
         {ContentRole, "content", [](const Entry &e) { return e.block.content; }},
         {ChildRole, "child", [](const Entry &e) { return QVariant::fromValue(e.row.child.data()); }}});
    return roles;
}

ChatMarkdownBlocksModel::ChatMarkdownBlocksModel(const FormulaPresenter &formulas, QObject *parent)
    : QAbstractListModel(parent), m_formulas(formulas) {}

QString ChatMarkdownBlocksModel::kindName(Kind kind) {
    switch (kind) {
    case Kind::Paragraph: return QStringLiteral("paragraph");
    case Kind::Heading: return QStringLiteral("heading");
    case Kind::Code: return QStringLiteral("code");
    case Kind::Quote: return QStringLiteral("quote");
    case Kind::List: return QStringLiteral("list");
    case Kind::Table: return QStringLiteral("table");
    case Kind::Widget: return QStringLiteral("widget");
    case Kind::Math: return QStringLiteral("math");
    case Kind::MathPending: return QStringLiteral("mathPending");
    case Kind::ThematicBreak: return QStringLiteral("thematicBreak");
    case Kind::WidgetPending: return QStringLiteral("widgetPending");
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a name. QML receives
    // these strings through the kind role.
    return {};
}

// Builds the derived half of a row from its block, using the current link color and formulas.
// Children get this model as their QObject parent, so they go with it at the latest; a replaced
// child must be released by the caller.
ChatMarkdownBlocksModel::Row ChatMarkdownBlocksModel::makeRow(const MarkdownBlock &block) {
    Row row;
    switch (block.kind) {
    case Kind::Paragraph:
    case Kind::Heading:
        // Formulas inside a heading are sized by its level, those in a paragraph as body text.
        row.markup = richTextMarkup(block.text, m_formulas,
                                    block.kind == Kind::Heading ? headingFormulaText(block.level) : FormulaText::body,
                                    m_link);
        row.spoken = spokenForm(block.text, m_formulas);
        break;
    case Kind::Code: row.child = new ChatCodeBlock(block.language, block.content, this); break;
    case Kind::Quote: {
        auto *child = new ChatMarkdownBlocksModel(m_formulas, this);
        // The color is set while the child is still empty. After setBlocks it would make the child
        // build its linked rows twice.
        child->setLinkColor(m_link);
        child->setBlocks(block.children);
        row.child = child;
        break;
    }
    case Kind::List:
        // Without list data the row has no child. updateChild then refuses the row, so it is
        // remade once the data is there.
        if (block.list) row.child = new ChatListModel(*block.list, m_formulas, m_link, this);
        break;
    case Kind::Table:
        if (block.table) row.child = new ChatTableModel(*block.table, m_formulas, m_link, this);
        break;
    case Kind::Math:
    case Kind::MathPending: row.spoken = m_formulas.describe(block.content); break;
    default: break;
    }
    return row;
}

// Brings the model to the new blocks in two steps: shared positions are updated one by one, then
// the tail is cut or extended. Going from 3 blocks to 5 compares rows 0 to 2 and inserts rows 3
// and 4. Matching is by position, so a block inserted at the front makes the later ones count as
// changed too.
void ChatMarkdownBlocksModel::setBlocks(const std::vector<MarkdownBlock> &blocks) {
    const size_t common = std::min(blocks.size(), m_blocks.size());
    for (size_t i = 0; i < common; ++i) {
        // In a growing text the earlier blocks usually stay equal, so their rows keep their
        // children and emit nothing.
        if (blocks[i] == m_blocks[i]) continue;
        // Must run before the stored block is replaced, because it compares the new kind with the
        // old one.
        if (updateChild(i, blocks[i])) {
            m_blocks[i] = blocks[i];
            continue;
        }
        // Stored first, since remakeRow builds from m_blocks and not from an argument.
        m_blocks[i] = blocks[i];
        remakeRow(i);
    }
    if (blocks.size() < m_blocks.size()) {
        // Views must hear of the removal before the vectors shrink. The last row is inclusive:
        // cutting 5 blocks to 3 removes rows 3 to 4.
        beginRemoveRows({}, int(blocks.size()), int(m_blocks.size()) - 1);
        // deleteLater keeps the children alive until control is back in the event loop, so
        // delegates still bound to them can let go first.
        for (size_t i = blocks.size(); i < m_rows.size(); ++i)
            if (m_rows[i].child) m_rows[i].child->deleteLater();
        m_blocks.resize(blocks.size());
        m_rows.resize(blocks.size());
        endRemoveRows();
        Q_EMIT countChanged();
    } else if (blocks.size() > m_blocks.size()) {
        beginInsertRows({}, int(m_blocks.size()), int(blocks.size()) - 1);
        for (size_t i = m_blocks.size(); i < blocks.size(); ++i) {
            // Both vectors grow together; data() reads them with the same row number.
            m_blocks.push_back(blocks[i]);
            m_rows.push_back(makeRow(blocks[i]));
        }
        endInsertRows();
        Q_EMIT countChanged();
    }
}

// Tries to pass the new block to the row's existing child and returns whether that worked. On
// false the caller remakes the row. Keeping the child lets a view keep its nested delegates, and
// only the nested rows that differ are signalled.
bool ChatMarkdownBlocksModel::updateChild(size_t i, const MarkdownBlock &block) {
    // A row of these kinds shows nothing but its child, so the row itself stays as it is.
    if (block.kind != m_blocks[i].kind || !m_rows[i].child) return false;
    switch (block.kind) {
    case Kind::Quote:
        if (auto *quote = qobject_cast<ChatMarkdownBlocksModel *>(m_rows[i].child.data())) {
            quote->setBlocks(block.children);
            return true;
        }
        return false;
    case Kind::List:
        if (auto *list = qobject_cast<ChatListModel *>(m_rows[i].child.data()); list && block.list) {
            list->setList(*block.list);
            return true;
        }
        return false;
    case Kind::Table:
        // The table model itself decides whether it can take the new table; a refusal makes the
        // caller build a new one.
        if (auto *table = qobject_cast<ChatTableModel *>(m_rows[i].child.data()); table && block.table)
            return table->setTable(*block.table);
        return false;
    // Code blocks come here as well: their code property is declared CONSTANT, so changed code
    // needs a new object.
    default:
        return false;
    }
}

void ChatMarkdownBlocksModel::refreshFormulas() {
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        // The search goes to any depth, so a formula in a quote's second paragraph replaces the
        // quote's whole child model.
        if (anyText(m_blocks[i], holdsFormula)) remakeRow(i);
    }
}

void ChatMarkdownBlocksModel::setLinkColor(const QColor &color) {
    if (color == m_link) return;
    // Set before the loop, because makeRow reads it for the new markup and passes it on to new
    // children.
    m_link = color;
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        if (anyText(m_blocks[i], holdsLink)) remakeRow(i);
    }
    Q_EMIT linkColorChanged();
}

// Replaces a row's derived data and child while its position stays. The old child is released
// before the row is overwritten, as nothing here refers to it afterwards.
void ChatMarkdownBlocksModel::remakeRow(size_t i) {
    if (m_rows[i].child) m_rows[i].child->deleteLater();
    m_rows[i] = makeRow(m_blocks[i]);
    const QModelIndex at = index(int(i));
    Q_EMIT dataChanged(at, at);
}

int ChatMarkdownBlocksModel::rowCount(const QModelIndex &parent) const {
    // Flat by design: nested content is reached through the child role, not through child indexes.
    return parent.isValid() ? 0 : int(m_blocks.size());
}

QVariant ChatMarkdownBlocksModel::data(const QModelIndex &index, int role) const {
    // Refuses invalid or out-of-range indexes before the row number is used on the vectors.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return roles().value({m_blocks[size_t(index.row())], m_rows[size_t(index.row())]}, role);
}

QHash<int, QByteArray> ChatMarkdownBlocksModel::roleNames() const { return roles().names(); }

namespace {
// Picks the three marker texts for item i. A checkbox state wins over numbering, so a task in an
// ordered list shows its box and no number.
void setMarker(Item &item, const markdown::MarkdownList &list, size_t i) {
    const auto &source = list.items[i];
    if (source.checked) {
        item.marker = *source.checked ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square");
        item.markerKind = *source.checked ? QStringLiteral("done") : QStringLiteral("todo");
        item.accessible = *source.checked ? QStringLiteral("Done") : QStringLiteral("To do");
    } else if (list.ordered) {
        // Counted from the list's start in 64 bits, so a large start does not overflow int: with
        // start 3 the item at i = 1 shows "4.".
        item.marker = QStringLiteral("%1.").arg(qint64(list.start) + qint64(i));
        item.markerKind = QStringLiteral("number");
        item.accessible = item.marker;
    } else {
        item.marker = QStringLiteral("\u2022");
        item.markerKind = QStringLiteral("bullet");
        item.accessible = QStringLiteral("Bullet");
    }
}
}  // namespace

ChatListModel::ChatListModel(const markdown::MarkdownList &list, const FormulaPresenter &formulas, const QColor &link,
                             QObject *parent)
    : QAbstractListModel(parent), m_formulas(formulas), m_link(link) {
    // Starting from an empty model, setList takes its insert branch and creates every item.
    setList(list);
}

void ChatListModel::setList(const markdown::MarkdownList &list) {
    const size_t common = std::min(list.items.size(), m_items.size());
    // A new start or style changes the markers of items whose content is the same, so the shortcut
    // below must not skip them.
    const bool renumbered = list.ordered != m_list.ordered || list.start != m_list.start;
    for (size_t i = 0; i < common; ++i) {
        // Items the two stages share are the same; comparing them all would cost the whole list.
        if (!renumbered && (list.items.sharesItem(m_list.items, i) || list.items[i] == m_list.items[i])) continue;
        Item &item = m_items[i];
        // Only the markers are compared with this copy. Changes in the content are signalled by
        // the item's own blocks model, which stays the same object.
        const Item before = item;
        setMarker(item, list, i);
        item.blocks->setBlocks(list.items[i].blocks);
        if (item.marker != before.marker || item.markerKind != before.markerKind || item.accessible != before.accessible)
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {MarkerRole, MarkerKindRole, MarkerAccessibleRole});
    }
    if (list.items.size() < m_items.size()) {
        beginRemoveRows({}, int(list.items.size()), int(m_items.size()) - 1);
        for (size_t i = list.items.size(); i < m_items.size(); ++i) m_items[i].blocks->deleteLater();
        m_items.resize(list.items.size());
        endRemoveRows();
    } else if (list.items.size() > m_items.size()) {
        beginInsertRows({}, int(m_items.size()), int(list.items.size()) - 1);
        for (size_t i = m_items.size(); i < list.items.size(); ++i) {
            Item item;
            setMarker(item, list, i);
            item.blocks = new ChatMarkdownBlocksModel(m_formulas, this);
            // As with quotes, the color comes before the blocks so that the rows are built once.
            item.blocks->setLinkColor(m_link);
            item.blocks->setBlocks(list.items[i].blocks);
            m_items.push_back(item);
        }
        endInsertRows();
    }
    // Stored last, because the comparisons above need the previous list.
    m_list = list;
}

int ChatListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_items.size()); }

QVariant ChatListModel::data(const QModelIndex &index, int role) const {
    // The same index check as in the blocks model guards the access to m_items.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return itemRoles().value(m_items[size_t(index.row())], role);
}

QHash<int, QByteArray> ChatListModel::roleNames() const { return itemRoles().names(); }

}  // namespace pellix::chatviews
