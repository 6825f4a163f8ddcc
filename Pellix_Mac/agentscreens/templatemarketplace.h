#pragma once

#include "Pellix_Mac/agentscreens/agentscreenrows.h"
#include "store/agenttemplate.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <expected>
#include <functional>

namespace pellix::store {
class ModelContext;
struct StoreError;
}  // namespace pellix::store
namespace pellix::shell {
class StoreWatch;
}

namespace pellix::agentscreens {

struct MarketplaceServices {
    store::ModelContext *context = nullptr;
    shell::StoreWatch *storeWatch = nullptr;
    // Saves the context; tests put a failing one in.
    std::function<std::expected<void, store::StoreError>()> saveStore;
};

struct TemplateRow {
    const store::AgentTemplate *entry = nullptr;
    bool isAdded = false;
};

// The built-in templates with a search and category chips; Add turns one into an agent.
class TemplateMarketplaceViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the agent screens")
    Q_PROPERTY(QStringList categories READ categories CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    // Empty: every category.
    Q_PROPERTY(QString selectedCategory READ selectedCategory NOTIFY changed)
    Q_PROPERTY(QAbstractItemModel *templates READ templatesModel CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    explicit TemplateMarketplaceViewModel(MarketplaceServices services, QObject *parent = nullptr);

    static QStringList categories();
    QString searchText() const { return m_search; }
    void setSearchText(const QString &text);
    QString selectedCategory() const { return m_category.value_or(QString()); }
    QAbstractItemModel *templatesModel() const { return m_templates; }
    QString errorText() const { return m_error; }

    // An empty category: All. Choosing the chosen one keeps it.
    Q_INVOKABLE void selectCategory(const QString &category);
    Q_INVOKABLE void reload();
    // Makes the template an agent unless one carries its name; a refused save takes it back out.
    Q_INVOKABLE void add(const QString &templateId);
    Q_INVOKABLE void dismiss() { Q_EMIT dismissed(); }

Q_SIGNALS:
    void changed();
    void dismissed();

private:
    QStringList agentNames() const;

    MarketplaceServices m_services;
    QString m_search;
    std::optional<QString> m_category;
    QString m_error;
    AgentScreenRows<TemplateRow> *m_templates;
};

}  // namespace pellix::agentscreens
