#pragma once

#include "chatviews/formulapresenter.h"
#include "markdown/markdownblock.h"
#include "viewsupport/rowroles.h"

#include <QAbstractListModel>
#include <QColor>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace pellix::chatviews {

// A column of blocks. The position of a block is its identity: a new list updates the rows in
// place and signals only the rows whose block changed, so unchanged blocks are not redrawn.
// Quotes, lists, tables and code carry a child object (model or state) made when the row is.
class ChatMarkdownBlocksModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the message view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY linkColorChanged)

public:
    enum Role { KindRole = Qt::UserRole + 1, MarkupRole, LevelRole, SpokenRole, ContentRole, ChildRole };

    explicit ChatMarkdownBlocksModel(const FormulaPresenter &formulas = SourceFormulaPresenter::instance(),
                                     QObject *parent = nullptr);

    void setBlocks(const std::vector<markdown::MarkdownBlock> &blocks);
    // The presenter draws differently now (appearance, text size): rows holding inline formulas,
    // at any depth, are made again; the others stay as they are.
    void refreshFormulas();
    // The colour links are drawn in (the view binds the appearance's); rows holding links, at any
    // depth, are made again. Invalid: the toolkit's own link colour.
    QColor linkColor() const { return m_link; }
    void setLinkColor(const QColor &color);
    const std::vector<markdown::MarkdownBlock> &blocks() const { return m_blocks; }
    int count() const { return int(m_blocks.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString kindName(markdown::MarkdownBlock::Kind kind);

Q_SIGNALS:
    void countChanged();
    void linkColorChanged();

private:
    struct Row {
        QString markup;
        QString spoken;
        QPointer<QObject> child;
    };
    Row makeRow(const markdown::MarkdownBlock &block);
    // The row of block i made again, its old child let go, and the row signalled.
    void remakeRow(size_t i);
    // Block i, a quote, list or table, taken in by the child it has: false when it has none for it.
    bool updateChild(size_t i, const markdown::MarkdownBlock &block);
    // What a row's roles read.
    struct Entry {
        const markdown::MarkdownBlock &block;
        const Row &row;
    };
    static const viewsupport::RowRoles<Entry> &roles();

    const FormulaPresenter &m_formulas;
    QColor m_link;
    std::vector<markdown::MarkdownBlock> m_blocks;
    std::vector<Row> m_rows;
};

// The items of one list with their markers. A later stage of the same list updates the items in
// place: only items that changed are touched, and new ones are inserted.
class ChatListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the block model")

public:
    enum Role { MarkerRole = Qt::UserRole + 1, MarkerKindRole, MarkerAccessibleRole, BlocksRole };

    ChatListModel(const markdown::MarkdownList &list, const FormulaPresenter &formulas, const QColor &link = {},
                  QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    struct Item {
        QString marker;      // the visible text ("3.", "•") or the symbol name of a task box
        QString markerKind;  // "done", "todo", "number", "bullet"
        QString accessible;
        ChatMarkdownBlocksModel *blocks = nullptr;
    };
    const std::vector<Item> &items() const { return m_items; }

    void setList(const markdown::MarkdownList &list);

private:
    const FormulaPresenter &m_formulas;
    QColor m_link;
    markdown::MarkdownList m_list;
    std::vector<Item> m_items;
};

}  // namespace pellix::chatviews
