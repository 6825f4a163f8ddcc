#pragma once

#include "knowledge/globalsearchservice.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace pellix::store {
class ModelContext;
}

namespace pellix::shell {

struct GlobalSearchResult;

// "Search Everything": the query, its hits in one section per kind, and opening a hit.
class GlobalSearchViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
    // [{title, hits: [{index, title, detail}]}], the kinds in their order, empty ones left out.
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(bool searched READ searched NOTIFY changed)

public:
    static constexpr int limitPerCategory = 20;
    using Open = std::function<void(const GlobalSearchResult &hit)>;

    GlobalSearchViewModel(store::ModelContext &context, Open open, QObject *parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    QVariantList sections() const { return m_sections; }
    bool searched() const { return m_searched; }
    const std::vector<knowledge::GlobalSearchResult> &hits() const { return m_hits; }

    Q_INVOKABLE void open(int index);
    Q_INVOKABLE void clear();

Q_SIGNALS:
    void changed();

private:
    store::ModelContext &m_context;
    Open m_open;
    QString m_query;
    std::vector<knowledge::GlobalSearchResult> m_hits;
    QVariantList m_sections;
    bool m_searched = false;
};

}  // namespace pellix::shell
