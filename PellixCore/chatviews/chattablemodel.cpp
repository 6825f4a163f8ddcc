#include "chatviews/chattablemodel.h"

#include "chatviews/richtextmarkup.h"
#include "viewsupport/rowroles.h"

namespace pellix::chatviews {

using markdown::MarkdownTable;
using markdown::RichText;

namespace {
QString alignmentName(const MarkdownTable &table, int column) {
    if (column >= int(table.alignments.size())) return QStringLiteral("leading");
    switch (table.alignments[size_t(column)]) {
    case MarkdownTable::Alignment::Center: return QStringLiteral("center");
    case MarkdownTable::Alignment::Trailing: return QStringLiteral("trailing");
    case MarkdownTable::Alignment::Leading: break;
    }
    return QStringLiteral("leading");
}

using Cell = ChatTableModel::Cell;
const viewsupport::RowRoles<Cell> &cellRoles() {
    static const viewsupport::RowRoles<Cell> roles(
        ChatTableModel::MarkupRole,
        {{ChatTableModel::MarkupRole, "markup", &Cell::markup},
         {ChatTableModel::IsHeaderRole, "isHeader", &Cell::isHeader},
         {ChatTableModel::RowRole, "row", &Cell::row},
         {ChatTableModel::ColumnRole, "column", &Cell::column},
         {ChatTableModel::AlignmentRole, "alignment", &Cell::alignment},
         {ChatTableModel::AccessibleLabelRole, "accessibleLabel", &Cell::accessibleLabel}});
    return roles;
}
}  // namespace

QString ChatTableModel::bodyCellLabel(int row, int column, const QString &headerSpoken, const QString &cellSpoken) {
    QString label = QStringLiteral("Row %1, column %2").arg(row + 1).arg(column + 1);
    if (!headerSpoken.isEmpty()) label += QStringLiteral(", ") + headerSpoken;
    return label + QStringLiteral(": ") + cellSpoken;
}

ChatTableModel::ChatTableModel(const MarkdownTable &table, const FormulaPresenter &formulas, const QColor &link,
                               QObject *parent)
    : QAbstractListModel(parent), m_columns(int(table.columnCount())), m_bodyRows(int(table.rows.size())) {
    // One spoken form per header, shared by the header cell and every body cell below it.
    auto headerSpoken = std::vector<QString>(size_t(m_columns));
    for (int c = 0; c < m_columns; ++c) {
        const RichText text = c < int(table.header.size()) ? table.header[size_t(c)] : RichText();
        headerSpoken[size_t(c)] = text.isEmpty() ? QString() : spokenForm(text, formulas);
        m_cells.push_back({richTextMarkup(text, formulas, FormulaText::tableHeader, link), true, -1, c, alignmentName(table, c), headerSpoken[size_t(c)]});
    }
    for (int r = 0; r < m_bodyRows; ++r) {
        const auto &row = table.rows[size_t(r)];
        for (int c = 0; c < m_columns; ++c) {
            const RichText text = c < int(row.size()) ? row[size_t(c)] : RichText();
            const QString spoken = text.isEmpty() ? QString() : spokenForm(text, formulas);
            m_cells.push_back({richTextMarkup(text, formulas, FormulaText::tableCell, link), false, r, c, alignmentName(table, c),
                               bodyCellLabel(r, c, headerSpoken[size_t(c)], spoken)});
        }
    }
}

QString ChatTableModel::accessibleLabel() const {
    return QStringLiteral("Table, %1 columns, %2 rows").arg(m_columns).arg(m_bodyRows);
}

QVariantMap ChatTableModel::cell(int row, int column) const {
    const qsizetype at = qsizetype(row + 1) * m_columns + column;
    if (row < -1 || row >= m_bodyRows || column < 0 || column >= m_columns) return {};
    const Cell &c = m_cells[size_t(at)];
    return {{QStringLiteral("markup"), c.markup},
            {QStringLiteral("isHeader"), c.isHeader},
            {QStringLiteral("alignment"), c.alignment},
            {QStringLiteral("accessibleLabel"), c.accessibleLabel}};
}

int ChatTableModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(m_cells.size());
}

QVariant ChatTableModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return cellRoles().value(m_cells[size_t(index.row())], role);
}

QHash<int, QByteArray> ChatTableModel::roleNames() const { return cellRoles().names(); }

}  // namespace pellix::chatviews
