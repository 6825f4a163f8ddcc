/*
 * Lays a Markdown table out as one flat list of cells, the header first and then the body row by
 * row, so that a cell stands at (row + 1) * columns + column, with row -1 for the header. Markup,
 * plain text and spoken label are worked out when a cell is made, and the roles merely read them.
 * A later stage of the table goes through setTable(), which keeps the cells of unchanged rows and
 * signals the others, provided that columns, header and alignments are the same.
 */
#include "chatviews/chattablemodel.h"

#include "chatviews/richtextmarkup.h"
#include "viewsupport/rowroles.h"

#include <algorithm>
#include <iterator>

namespace pellix::chatviews {

using markdown::MarkdownTable;
using markdown::RichText;

namespace {
// A column past the end of the alignment list counts as leading.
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

// Positions are spoken from 1: row 0, column 1 under "Price" holding "5" gives "Row 1, column 2,
// Price: 5". An empty header leaves its part out.
QString ChatTableModel::bodyCellLabel(int row, int column, const QString &headerSpoken, const QString &cellSpoken) {
    QString label = QStringLiteral("Row %1, column %2").arg(row + 1).arg(column + 1);
    if (!headerSpoken.isEmpty()) label += QStringLiteral(", ") + headerSpoken;
    return label + QStringLiteral(": ") + cellSpoken;
}

ChatTableModel::ChatTableModel(const MarkdownTable &table, const FormulaPresenter &formulas, const QColor &link,
                               QObject *parent)
    : QAbstractListModel(parent), m_formulas(formulas), m_link(link), m_table(table), m_columns(int(table.columnCount())),
      m_bodyRows(int(table.rows.size())) {
    // Filled before the body rows are made, since rowCells() reads it for their labels.
    m_headerSpoken.resize(size_t(m_columns));
    for (int c = 0; c < m_columns; ++c) {
        // A missing cell becomes an empty one, as in rowCells(): the index arithmetic needs
        // exactly m_columns cells in each row.
        const RichText text = c < int(table.header.size()) ? table.header[size_t(c)] : RichText();
        m_headerSpoken[size_t(c)] = text.isEmpty() ? QString() : spokenForm(text, formulas);
        m_cells.push_back(makeCell(text, true, -1, c, m_headerSpoken[size_t(c)]));
    }
    for (int r = 0; r < m_bodyRows; ++r) {
        auto cells = rowCells(table, r);
        std::move(cells.begin(), cells.end(), std::back_inserter(m_cells));
    }
}

// Takes the row from the table passed in, because setTable() calls this while m_table still holds
// the previous stage. makeCell() reads the alignments from m_table all the same, which works
// because setTable() has checked that they are equal.
std::vector<Cell> ChatTableModel::rowCells(const MarkdownTable &table, int r) const {
    std::vector<Cell> out;
    const auto &row = table.rows[size_t(r)];
    for (int c = 0; c < m_columns; ++c) {
        const RichText text = c < int(row.size()) ? row[size_t(c)] : RichText();
        const QString spoken = text.isEmpty() ? QString() : spokenForm(text, m_formulas);
        out.push_back(makeCell(text, false, r, c, bodyCellLabel(r, c, m_headerSpoken[size_t(c)], spoken)));
    }
    return out;
}

ChatTableModel::Cell ChatTableModel::makeCell(const RichText &text, bool isHeader, int row, int column,
                                              QString accessibleLabel) const {
    return {richTextMarkup(text, m_formulas, isHeader ? FormulaText::tableHeader : FormulaText::tableCell, m_link),
            plainForm(text),
            isHeader,
            row,
            column,
            alignmentName(m_table, column),
            std::move(accessibleLabel)};
}

// False leaves the model untouched. The header's text is part of the body labels and the
// alignments are part of the cells, so a change in either would reach beyond the rows compared
// here.
bool ChatTableModel::setTable(const MarkdownTable &table) {
    if (int(table.columnCount()) != m_columns || table.header != m_table.header || table.alignments != m_table.alignments)
        return false;
    const int rows = int(table.rows.size());
    bool changed = false;
    for (int r = 0; r < std::min(rows, m_bodyRows); ++r) {
        // Rows the two stages share are the same; comparing them all would cost the whole table.
        if (table.rows.sharesItem(m_table.rows, size_t(r)) || table.rows[size_t(r)] == m_table.rows[size_t(r)]) continue;
        auto cells = rowCells(table, r);
        // The + 1 skips the header: with 3 columns, body row 1 covers cells 6 to 8. They are
        // replaced before the signal, as views read them back on it.
        const int first = (r + 1) * m_columns;
        std::move(cells.begin(), cells.end(), m_cells.begin() + first);
        Q_EMIT dataChanged(index(first), index(first + m_columns - 1));
        changed = true;
    }
    const int before = m_bodyRows;
    if (rows < before) {
        // Going from 5 rows to 3 with 2 columns removes cells 8 to 11. Without columns there are
        // no cells to announce, so only the row count changes.
        if (m_columns > 0) beginRemoveRows({}, (rows + 1) * m_columns, (before + 1) * m_columns - 1);
        m_cells.resize(size_t((rows + 1) * m_columns));
        m_bodyRows = rows;
        if (m_columns > 0) endRemoveRows();
    } else if (rows > before) {
        if (m_columns > 0) beginInsertRows({}, (before + 1) * m_columns, (rows + 1) * m_columns - 1);
        for (int r = before; r < rows; ++r) {
            auto cells = rowCells(table, r);
            std::move(cells.begin(), cells.end(), std::back_inserter(m_cells));
        }
        m_bodyRows = rows;
        if (m_columns > 0) endInsertRows();
    }
    // Replaced only now, because the comparisons above needed the old rows; the signals below find
    // the new table in place.
    m_table = table;
    if (rows != before) Q_EMIT bodyRowCountChanged();
    // The revision counts changes to rows that were already there; adding or removing rows alone
    // leaves it as it is.
    if (changed) {
        ++m_revision;
        Q_EMIT revisionChanged();
    }
    return true;
}

QString ChatTableModel::accessibleLabel() const {
    return QStringLiteral("Table, %1 columns, %2 rows").arg(m_columns).arg(m_bodyRows);
}

QVariantMap ChatTableModel::cell(int row, int column) const {
    // Row 1, column 2 of 4 columns is cell 10. The position is used only after the range check,
    // which lets -1 through for the header.
    const qsizetype at = qsizetype(row + 1) * m_columns + column;
    if (row < -1 || row >= m_bodyRows || column < 0 || column >= m_columns) return {};
    const Cell &c = m_cells[size_t(at)];
    return {{QStringLiteral("markup"), c.markup},
            {QStringLiteral("plainText"), c.plainText},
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
