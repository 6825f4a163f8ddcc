#pragma once

#include "chatviews/rowsmodel.h"

#include <QObject>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

namespace pellix::localmodelscreens {

// What both model screens have: the storage summary, the catalogue rows by category with their
// chips, and the disk walk that runs on the pool one at a time.
class ModelScreen : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString diskUsage READ diskUsage NOTIFY summaryChanged)
    Q_PROPERTY(int downloadedCount READ downloadedCount NOTIFY summaryChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY summaryChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY summaryChanged)
    Q_PROPERTY(QObject *catalogue READ catalogueObject CONSTANT)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY filterChanged)
    Q_PROPERTY(QString selectedCategory READ selectedCategory NOTIFY filterChanged)

public:
    ~ModelScreen() override;

    QString diskUsage() const { return m_diskUsage; }
    int downloadedCount() const { return int(m_readyIds.size()); }
    int totalCount() const { return m_total; }
    QString summaryText() const;
    chatviews::RowsModel *catalogue() const { return m_catalogue.get(); }
    QObject *catalogueObject() const { return m_catalogue.get(); }
    // "All" first, then one chip a category: {raw, label, emoji, title, selected}; the label is
    // the emoji, a space and the raw value.
    QVariantList chips() const;
    QString selectedCategory() const { return m_selected; }
    // Whether a disk walk is running or waiting (tests wait for it).
    bool isMeasuring() const { return m_measuring; }

    // "" chooses every category; choosing the chosen one again keeps it.
    Q_INVOKABLE void selectCategory(const QString &raw);

Q_SIGNALS:
    void summaryChanged();
    void filterChanged();

protected:
    // The categories' raw values and chip emoji, in category order.
    ModelScreen(QByteArrayList catalogueRoles, QStringList categoryRaws, QStringList chipEmoji, QObject *parent);
    const QStringList &readyIds() const { return m_readyIds; }
    void setSummary(QStringList readyIds, int total);
    void setDiskBytes(qint64 bytes);
    virtual void rebuildCatalogue() = 0;
    // A job for the pool whose answer is applied on the main thread, if the screen still exists.
    using Measurement = std::function<std::function<void()>()>;
    virtual Measurement measurement() = 0;
    // A walk now, or once more after the one running.
    void measure();

private:
    std::unique_ptr<chatviews::RowsModel> m_catalogue;
    QStringList m_raws;
    QStringList m_emoji;
    QString m_selected;
    QStringList m_readyIds;
    int m_total = 0;
    QString m_diskUsage;
    bool m_measuring = false;
    bool m_measureAgain = false;
};

}  // namespace pellix::localmodelscreens
