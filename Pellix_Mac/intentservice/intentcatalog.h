#pragma once

#include "intents/intentdeclaration.h"
#include "intents/intententities.h"
#include "intents/intentresult.h"

#include <QCoro/QCoroTask>

#include <expected>
#include <functional>
#include <map>
#include <stop_token>

namespace pellix::intentservice {

// What the service runs: each served intent's perform, and each entity query.
struct IntentCatalog {
    using Perform = std::function<QCoro::Task<std::expected<intents::IntentResult, intents::IntentError>>(
        intents::IntentArguments arguments, std::stop_token stop)>;
    struct Query {
        // The entities of the ids asked for; ids it does not answer are left out.
        std::function<QCoro::Task<std::expected<std::vector<intents::IntentEntityDisplay>, intents::IntentError>>(
            QStringList ids)>
            entities;
        std::function<QCoro::Task<std::expected<std::vector<intents::IntentEntityDisplay>, intents::IntentError>>()>
            suggested;
    };
    std::map<QString, Perform> performs;  // by intent type name
    std::map<QString, Query> queries;     // by query type name
};

}  // namespace pellix::intentservice
