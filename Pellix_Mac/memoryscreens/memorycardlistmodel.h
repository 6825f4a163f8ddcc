#pragma once

#include "Pellix_Mac/memoryscreens/memoryrows.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace pellix::memoryscreens {

// Memory cards: a memory's badge, pin, agent, summary, text, stars, uses and date, and for a
// search hit its similarity.
class MemoryCardListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the memory screens")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        ContentRole,
        CategoryLabelRole,
        CategorySymbolRole,
        CategoryColorRole,
        IsPinnedRole,
        AgentNameRole,
        SummaryRole,
        StarsRole,
        AccessCountRole,
        DateTextRole,
        HasSimilarityRole,
        SimilarityTextRole,
        SimilarityColorRole,
    };
    struct Card {
        MemoryRow row;
        std::optional<float> similarity;
    };

    explicit MemoryCardListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_order.size()); }
    const MemoryRow &row(int card) const { return (*m_rows)[m_order[size_t(card)]]; }

    void setCards(std::vector<Card> cards);
    // Cards of rows shared with the caller, in that order, without a similarity: a list of every
    // memory is shown without copying one.
    void setRows(std::shared_ptr<const std::vector<MemoryRow>> rows, std::vector<quint32> order);
    // setRows in two steps around a read: the first lets go of the shown rows (the model is
    // empty and resetting until the second), so the read may reuse their memory.
    void beginRefill();
    void endRefill(std::shared_ptr<const std::vector<MemoryRow>> rows, std::vector<quint32> order);
    // Dates are read relative to this moment.
    void setNow(const QDateTime &now);

Q_SIGNALS:
    void countChanged();

private:
    void reset(std::shared_ptr<const std::vector<MemoryRow>> rows, std::vector<quint32> order,
               std::vector<std::optional<float>> similarities);

    std::shared_ptr<const std::vector<MemoryRow>> m_rows = std::make_shared<const std::vector<MemoryRow>>();
    std::vector<quint32> m_order;                       // the card's row
    std::vector<std::optional<float>> m_similarities;  // per card, or empty: none
    QDateTime m_now = QDateTime::currentDateTimeUtc();
    int m_countBeforeRefill = -1;  // -1: no refill running
};

}  // namespace pellix::memoryscreens
