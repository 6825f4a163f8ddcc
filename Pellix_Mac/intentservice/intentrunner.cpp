/*
 * Runs a named intent, or answers an entity query, with the functions held in the runner's
 * catalog. A run checks the values against the intent's declaration, swaps entity ids for the ids
 * their queries answer with, then calls the intent. The coroutines copy what they need out of the
 * runner before their first suspension and hold it only weakly, so the runner may go away while
 * they wait.
 */
#include "Pellix_Mac/intentservice/intentrunner.h"

#include <QDBusVariant>

namespace pellix::intentservice {

using intents::IntentError;

namespace {

// Texts made outside the coroutines: g++ 12 cannot lay out QStringLiteral's storage in one.
IntentError unknownIntent(const QString &name) {
    return {IntentError::Kind::unknownIntent, QStringLiteral("Pellix has no intent or query named \u201C%1\u201D.").arg(name)};
}
IntentError quitting() { return {IntentError::Kind::failed, QStringLiteral("Pellix is quitting.")}; }
IntentError noSuchProvider(const QString &name) {
    return {IntentError::Kind::invalidParameter,
            QStringLiteral("The parameter \u201C%1\u201D names no provider Pellix offers.").arg(name)};
}

}  // namespace

QVariantMap unwrappedBusValues(QVariantMap values) {
    // A value wrapped twice, a variant holding a variant holding 5, takes two rounds and ends as
    // 5; a plain value takes none.
    for (auto it = values.begin(); it != values.end(); ++it)
        while (it->metaType() == QMetaType::fromType<QDBusVariant>()) *it = it->value<QDBusVariant>().variant();
    return values;
}

IntentRunner::IntentRunner(IntentCatalog catalog) : m_catalog(std::move(catalog)) {}

QCoro::Task<std::expected<intents::IntentResult, IntentError>> IntentRunner::perform(std::weak_ptr<IntentRunner> runner,
                                                                                    QString intent, QVariantMap parameters,
                                                                                    std::stop_token stop) {
    const auto *d = intents::intentDeclaration(intent);
    IntentCatalog::Perform run;
    std::map<QString, IntentCatalog::Query> queries;
    // The locked pointer lives only inside this block: held across a co_await it would keep the
    // runner alive, and expired() below could not tell that Pellix is quitting.
    if (auto self = runner.lock()) {
        const auto found = self->m_catalog.performs.find(intent);
        if (found != self->m_catalog.performs.end()) run = found->second;
        queries = self->m_catalog.queries;
    } else {
        co_return std::unexpected(quitting());
    }
    if (!d || !run) co_return std::unexpected(unknownIntent(intent));
    auto read = intents::IntentParameterReader::read(*d, unwrappedBusValues(std::move(parameters)));
    if (!read) co_return std::unexpected(IntentError{IntentError::Kind::invalidParameter, read.error().message});
    for (const auto &p : d->parameters) {
        if (p.type != intents::IntentParameterType::entity || !read->contains(p.name)) continue;
        const auto q = queries.find(p.query);
        if (q == queries.end()) continue;
        QStringList ids;
        ids << read->value(p.name).toString();
        auto found = co_await q->second.entities(ids);
        // The wait may have outlasted the runner; the intent is then not started.
        if (runner.expired()) co_return std::unexpected(quitting());
        if (!found) co_return std::unexpected(found.error());
        // An empty answer stops the run only for the provider type; for other types the id goes on
        // as the caller gave it.
        if (found->empty() && p.query == intents::AIProviderQuery::typeName)
            co_return std::unexpected(noSuchProvider(p.name));
        // A provider named as the picker shows it runs under its id.
        if (!found->empty()) read->insert(p.name, found->front().id);
    }
    auto result = co_await run(*read, stop);
    co_return result;
}

QCoro::Task<EntityRows> IntentRunner::entities(std::weak_ptr<IntentRunner> runner, QString query,
                                               std::optional<QStringList> ids) {
    IntentCatalog::Query q;
    if (auto self = runner.lock()) {
        const auto found = self->m_catalog.queries.find(query);
        if (found == self->m_catalog.queries.end()) co_return std::unexpected(unknownIntent(query));
        q = found->second;
    } else {
        co_return std::unexpected(quitting());
    }
    // An empty list still counts as ids and goes to entities(), not to the suggestions.
    if (ids) {
        auto rows = co_await q.entities(*ids);
        co_return rows;
    }
    auto rows = co_await q.suggested();
    co_return rows;
}

}  // namespace pellix::intentservice
