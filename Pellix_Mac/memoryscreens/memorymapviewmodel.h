#pragma once

#include "Pellix_Mac/memoryscreens/memoryrows.h"

#include <QAbstractListModel>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

namespace pellix::memoryscreens {

// The memory map's timeline: one row per day and slice of as many dots as fit a row of the
// grid, so a list view makes only the rows in sight; flowed again when the width changes.
class MemoryTimelineModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the memory map")
public:
    enum Role { DayRole = Qt::UserRole + 1, DotsRole, ColumnWidthRole };
    struct Day {
        QDate date;
        std::vector<MemoryRow> entries;  // earliest first
    };
    explicit MemoryTimelineModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setDays(std::vector<Day> days);
    void setWidth(qreal width);
    const std::vector<Day> &days() const { return m_days; }

    // A dot's diameter: 24 points, and 20 more for full importance.
    static qreal dotSize(float importance);

private:
    struct Slice {
        int day;
        int from, to;
    };
    void reflow();

    std::vector<Day> m_days;
    std::vector<Slice> m_slices;
    qreal m_width = 0;
    int m_columns = 1;
    qreal m_columnWidth = 60;
};

// A read-only overview of every memory: counters, the share of each category and the timeline.
class MemoryMapViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the memory screens")
    Q_PROPERTY(int total READ total NOTIFY changed)
    Q_PROPERTY(int pinned READ pinned NOTIFY changed)
    Q_PROPERTY(int types READ types NOTIFY changed)
    Q_PROPERTY(QVariantList categoryCounts READ categoryCounts NOTIFY changed)
    Q_PROPERTY(MemoryTimelineModel *timeline READ timeline CONSTANT)
    Q_PROPERTY(bool showingDetail READ showingDetail NOTIFY changed)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY changed)
public:
    explicit MemoryMapViewModel(store::ModelContext *context, QObject *parent = nullptr);
    ~MemoryMapViewModel() override;

    int total() const { return int(m_rows.size()); }
    int pinned() const;
    int types() const { return int(m_categoryCounts.size()); }
    QVariantList categoryCounts() const;
    MemoryTimelineModel *timeline() const { return m_timeline.get(); }

    // The day section's title ("March 10, 2026") and its count, by the section's key.
    Q_INVOKABLE QString dayTitle(const QString &day) const;
    Q_INVOKABLE int dayCount(const QString &day) const;
    Q_INVOKABLE void setTimelineWidth(qreal width) { m_timeline->setWidth(width); }
    // A dot clicked: its memory's detail shows.
    Q_INVOKABLE void showDetail(const QString &entryId);
    Q_INVOKABLE void closeDetail();
    bool showingDetail() const { return m_showingDetail; }
    // The shown memory as the store has it now; empty when it is gone: category, symbol, color,
    // stars, content, and the particulars (symbol, label, value) in order.
    QVariantMap detail() const;

    // Days newest first, each earliest first, by the local day of its last change.
    static std::vector<MemoryTimelineModel::Day> daysOf(std::vector<MemoryRow> rows);
    void reload();

Q_SIGNALS:
    void changed();

private:
    QPointer<store::ModelContext> m_context;
    std::unique_ptr<MemoryStoreWatch> m_watch;
    std::vector<MemoryRow> m_rows;
    std::vector<std::pair<QString, int>> m_categoryCounts;  // largest first
    std::unique_ptr<MemoryTimelineModel> m_timeline;
    QString m_selectedEntryId;
    bool m_showingDetail = false;
};

}  // namespace pellix::memoryscreens
