#pragma once

#include "chatviews/formulapresenter.h"
#include "markdown/markdownblock.h"

#include <QAbstractListModel>
#include <QColor>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace pellix::chatviews {

// The cells of one Markdown table, header row first, row by row, every row padded to the
// column count. Labels are worked out once, when a row arrives: a later stage of the same table
// updates only the rows that changed and inserts the new ones.
class ChatTableModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the block model")
    Q_PROPERTY(int columnCount READ columnCount CONSTANT)
    Q_PROPERTY(int bodyRowCount READ bodyRowCount NOTIFY bodyRowCountChanged)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY bodyRowCountChanged)
    // Goes up whenever cells change in place, for views that read them through cell().
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    enum Role { MarkupRole = Qt::UserRole + 1, IsHeaderRole, RowRole, ColumnRole, AlignmentRole, AccessibleLabelRole };

    struct Cell {
        QString markup;
        QString plainText;  // plainForm: set when the view may show the cell as plain text
        bool isHeader = false;
        int row = -1;  // -1 for the header row
        int column = 0;
        QString alignment;  // "leading", "center", "trailing"
        QString accessibleLabel;
    };

    // link: the colour of links in the cells (richTextMarkup).
    ChatTableModel(const markdown::MarkdownTable &table, const FormulaPresenter &formulas, const QColor &link = {},
                   QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int columnCount() const { return m_columns; }
    int bodyRowCount() const { return m_bodyRows; }
    int revision() const { return m_revision; }
    QString accessibleLabel() const;
    const std::vector<Cell> &cells() const { return m_cells; }

    // The cell at a body row (-1: the header row) and column.
    Q_INVOKABLE QVariantMap cell(int row, int column) const;

    static QString bodyCellLabel(int row, int column, const QString &headerSpoken, const QString &cellSpoken);

    // A later stage of the table, taken in place; false (nothing changed) when its header,
    // alignments or column count differ, and the table must be made anew.
    bool setTable(const markdown::MarkdownTable &table);

Q_SIGNALS:
    void bodyRowCountChanged();
    void revisionChanged();

private:
    std::vector<Cell> rowCells(const markdown::MarkdownTable &table, int row) const;
    Cell makeCell(const markdown::RichText &text, bool isHeader, int row, int column, QString accessibleLabel) const;

    const FormulaPresenter &m_formulas;
    QColor m_link;
    markdown::MarkdownTable m_table;
    std::vector<QString> m_headerSpoken;  // one per column, shared by the header cell and every cell below it
    int m_columns = 0;
    int m_bodyRows = 0;
    int m_revision = 0;
    std::vector<Cell> m_cells;
};

}  // namespace pellix::chatviews
