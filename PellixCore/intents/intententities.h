#pragma once

#include "intents/intentmodelaccess.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <vector>

namespace pellix::intents {

// A provider an intent can be told to use. Icon names are passed on as texts.
struct AIProviderEntity {
    QString id;
    QString displayName;
    QString iconName;
    bool operator==(const AIProviderEntity &) const = default;
    // The rows that can be picked, in order; "apple" has no model on this system and is left out.
    static const std::vector<AIProviderEntity> &allProviders();
};

// What a picker shows for an entity.
struct IntentEntityDisplay {
    QString id;
    QString title;
    QString subtitle;
    QString iconName;
    bool operator==(const IntentEntityDisplay &) const = default;
};

// Reveals nothing: no store and no lock, only the keychain.
class AIProviderQuery {
public:
    AIProviderQuery() = delete;
    static inline const QString typeName = QStringLiteral("AIProviderQuery");
    // Rows whose id is asked for, in table order, each once.
    static std::vector<AIProviderEntity> entities(const QStringList &ids);
    // Providers with a key item (even an empty one) first, then the others, each in table order.
    static QCoro::Task<std::vector<AIProviderEntity>> suggestedEntities(const IntentModelServices &services);
    static IntentEntityDisplay display(const AIProviderEntity &e);
};

}  // namespace pellix::intents
