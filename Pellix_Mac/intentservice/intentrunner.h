#pragma once

#include "Pellix_Mac/intentservice/intentcatalog.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>

#include <expected>
#include <memory>
#include <stop_token>
#include <vector>

namespace pellix::intentservice {

using EntityRows = std::expected<std::vector<intents::IntentEntityDisplay>, intents::IntentError>;

// The one path every caller's run takes, the bus's and the action form's alike: the parameter
// reader, entity ids through their query (so a query's lock holds), then the intent itself.
class IntentRunner {
public:
    explicit IntentRunner(IntentCatalog catalog);
    const IntentCatalog &catalog() const { return m_catalog; }
    bool serves(const QString &intent) const { return m_catalog.performs.contains(intent); }

    // Each holds the runner weakly: a run whose runner went away meanwhile fails as quitting.
    static QCoro::Task<std::expected<intents::IntentResult, intents::IntentError>> perform(
        std::weak_ptr<IntentRunner> runner, QString intent, QVariantMap parameters, std::stop_token stop);
    // ids: the entities of those ids; none: the query's suggestions.
    static QCoro::Task<EntityRows> entities(std::weak_ptr<IntentRunner> runner, QString query,
                                            std::optional<QStringList> ids);

private:
    IntentCatalog m_catalog;
};

// A bus value arrives wrapped when the caller sent a variant inside a variant.
QVariantMap unwrappedBusValues(QVariantMap values);

}  // namespace pellix::intentservice
