#pragma once

#include "Pellix_Mac/memoryscreens/memoryrows.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QtQml/qqmlregistration.h>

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
    int count() const { return int(m_cards.size()); }
    const std::vector<Card> &cards() const { return m_cards; }

    void setCards(std::vector<Card> cards);
    // Dates are read relative to this moment.
    void setNow(const QDateTime &now);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<Card> m_cards;
    QDateTime m_now = QDateTime::currentDateTimeUtc();
};

}  // namespace pellix::memoryscreens
