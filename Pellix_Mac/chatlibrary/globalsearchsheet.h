#pragma once

#include "knowledge/globalsearchservice.h"

#include <QAbstractListModel>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <vector>

namespace pellix::store {
class ModelContext;
}

namespace pellix::chatlibrary {

// The hits of one search, kind after kind; `section` names the kind's header.
class SearchHitListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the search sheet")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { SectionRole = Qt::UserRole + 1, TitleRole, DetailRole, KindRole };
    explicit SearchHitListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_hits.size()); }
    const std::vector<knowledge::GlobalSearchResult> &hits() const { return m_hits; }
    // Grouped in the sections' fixed order, each kind keeping the order it came in.
    void setHits(std::vector<knowledge::GlobalSearchResult> hits);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<knowledge::GlobalSearchResult> m_hits;
};

// The search-everything sheet: a pause after each change of the query, then one search; the
// last results stay until the next search has finished.
class GlobalSearchSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // "prompt" below two characters, "noResults", or "results".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(pellix::chatlibrary::SearchHitListModel *hits READ hits CONSTANT)
public:
    using Search = std::function<std::vector<knowledge::GlobalSearchResult>(const QString &query)>;
    using Select = std::function<void(const knowledge::GlobalSearchResult &hit)>;
    static constexpr int limitPerCategory = 20;

    // `search` none: the store search over `context`.
    GlobalSearchSheet(store::ModelContext &context, Select onSelect, Search search = {},
                      std::chrono::milliseconds pause = std::chrono::milliseconds(250), QObject *parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    QString state() const;
    SearchHitListModel *hits() const { return m_hits; }

    // Hands the row's hit to the opener, then closes.
    Q_INVOKABLE void open(int row);
    // Closes without a selection.
    Q_INVOKABLE void done() { Q_EMIT dismissed(); }

Q_SIGNALS:
    void queryChanged();
    void stateChanged();
    void dismissed();

private:
    void runSearch();

    Select m_onSelect;
    Search m_search;
    QString m_query;
    QTimer m_pause;
    SearchHitListModel *m_hits;
};

}  // namespace pellix::chatlibrary
