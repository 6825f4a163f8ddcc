#pragma once

#include "intents/intentmodelaccess.h"
#include "intents/intentresult.h"

#include "export/transcriptdates.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>
#include <vector>

namespace pellix::store {
class ModelContext;
}

namespace pellix::intents {

// A provider an intent can be told to use. Icon names are passed on as texts.
struct AIProviderEntity {
    QString id;
    QString displayName;
    QString iconName;
    bool operator==(const AIProviderEntity &) const = default;
    // The rows that can be picked, in order; "apple" has no model on this system and is left out.
    static const std::vector<AIProviderEntity> &allProviders();
    // The account's included provider, offered only while the model picker shows it.
    static const AIProviderEntity &included();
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
    // Rows whose id is asked for, in table order, each once, and the included provider when it is
    // offered; then the user's custom providers asked for by id or by name (any case), in store order.
    static std::vector<AIProviderEntity> entities(const QStringList &ids,
                                                  const std::vector<IntentCustomProvider> &custom = {},
                                                  bool includedOffered = false);
    // Providers with a key item (even an empty one) first, then the included provider when it is
    // offered (it needs no key), then the others, each in table order; then the user's custom
    // providers.
    static QCoro::Task<std::vector<AIProviderEntity>> suggestedEntities(const IntentModelServices &services);
    static AIProviderEntity entity(const IntentCustomProvider &custom);
    static IntentEntityDisplay display(const AIProviderEntity &e);
};

// One of the user's saved agents; providerName is its provider's name as every screen shows it.
struct AgentEntity {
    QString id;
    QString name;
    QString providerName;
    QString iconName;
    bool operator==(const AgentEntity &) const = default;
};

// One stored chat; messageCount counts its live branch.
struct ChatThreadEntity {
    QString id;
    QString title;
    qint64 messageCount = 0;
    QString dateLabel;
    bool operator==(const ChatThreadEntity &) const = default;
};

// What the store-backed queries read. The gate answers a locked error for a revealing type name.
struct StoreQueryServices {
    std::function<std::optional<IntentError>(const QString &typeName)> gate;
    store::ModelContext *context = nullptr;
    exports::TranscriptDates dates;  // the user's locale and zone unless a test fixes them
};

// Reveals the user's agents: refused while locked. A failed fetch answers an empty list.
class AgentQuery {
public:
    AgentQuery() = delete;
    static inline const QString typeName = QStringLiteral("AgentQuery");
    // The stored agents whose id is asked for, in store order, each once.
    static std::expected<std::vector<AgentEntity>, IntentError> entities(const StoreQueryServices &services,
                                                                         const QStringList &ids);
    // Every stored agent, in store order.
    static std::expected<std::vector<AgentEntity>, IntentError> suggestedEntities(const StoreQueryServices &services);
    static IntentEntityDisplay display(const AgentEntity &e);
};

// Reveals the user's chats: refused while locked. A failed fetch answers an empty list.
class ChatThreadQuery {
public:
    ChatThreadQuery() = delete;
    static inline const QString typeName = QStringLiteral("ChatThreadQuery");
    static constexpr int suggestionLimit = 20;
    // The chats whose id is asked for, newest first, each once.
    static std::expected<std::vector<ChatThreadEntity>, IntentError> entities(const StoreQueryServices &services,
                                                                              const QStringList &ids);
    // The 20 newest chats, newest first.
    static std::expected<std::vector<ChatThreadEntity>, IntentError>
    suggestedEntities(const StoreQueryServices &services);
    // "<count> messages · <short date>", the count as a whole number in the dates' locale.
    static QString subtitle(const ChatThreadEntity &e, const exports::TranscriptDates &dates);
    static IntentEntityDisplay display(const ChatThreadEntity &e, const exports::TranscriptDates &dates);
};

}  // namespace pellix::intents
