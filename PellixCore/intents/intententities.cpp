/*
 * Supplies the pickable values behind entity parameters: AI providers, agents and chats, each with
 * an id and what a picker shows for it. Providers come from a fixed table, an optional included
 * entry and the user's custom ones, while agents and chats are read from the store. The store
 * queries ask the gate before reading, then share two helpers that serve both lookup by id and
 * suggestions. Ids that match nothing are left out of the answer without an error.
 */
#include "intents/intententities.h"

#include "store/agentprofile.h"
#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/modelcontext.h"
#include "providerdefaults/providerids.h"
#include "store/providernames.h"
#include "text/counted.h"

#include <QLocale>
#include <QSet>

namespace pellix::intents {

namespace {
AIProviderEntity row(const QString &id, const QString &icon) { return {id, store::providerDisplayName(id), icon}; }
}  // namespace

// The order here is the order in which matches and suggestions are given, so moving a row moves it
// for the user.
const std::vector<AIProviderEntity> &AIProviderEntity::allProviders() {
    static const std::vector<AIProviderEntity> rows{
        row(QStringLiteral("openai"), QStringLiteral("brain.head.profile")),
        row(QStringLiteral("anthropic"), QStringLiteral("bolt.fill")),
        row(QStringLiteral("gemini"), QStringLiteral("sparkles")),
        row(QStringLiteral("openrouter"), QStringLiteral("arrow.triangle.branch")),
        row(QStringLiteral("ollama"), QStringLiteral("desktopcomputer")),
        row(QStringLiteral("local"), QStringLiteral("iphone")),
    };
    return rows;
}

// Kept out of the table above because it is offered on a condition; callers add it themselves.
const AIProviderEntity &AIProviderEntity::included() {
    static const AIProviderEntity offered = row(providers::ProviderIds::included, QStringLiteral("sparkles"));
    return offered;
}

// A provider without a name is shown by its id, so its row is not blank.
AIProviderEntity AIProviderQuery::entity(const IntentCustomProvider &custom) {
    return {custom.id, custom.name.isEmpty() ? custom.id : custom.name, QStringLiteral("server.rack")};
}

// The result follows the table, then the included entry, then the custom ones, not the order of
// ids. Custom providers also match by name in any case; the empty-name test keeps a nameless one
// from matching an empty string in ids.
std::vector<AIProviderEntity> AIProviderQuery::entities(const QStringList &ids, const std::vector<IntentCustomProvider> &custom,
                                                        bool includedOffered) {
    std::vector<AIProviderEntity> out;
    for (const auto &row : AIProviderEntity::allProviders())
        if (ids.contains(row.id)) out.push_back(row);
    if (includedOffered && ids.contains(AIProviderEntity::included().id)) out.push_back(AIProviderEntity::included());
    for (const auto &c : custom)
        if (ids.contains(c.id) || (!c.name.isEmpty() && ids.contains(c.name, Qt::CaseInsensitive))) out.push_back(entity(c));
    return out;
}

// Keys are looked up one after another, which keeps table order within both groups. With keys for
// gemini and ollama the result is gemini, ollama, the included entry if offered, openai,
// anthropic, openrouter, local, then custom ones. services is a reference held across co_await, so
// it has to outlive the task.
QCoro::Task<std::vector<AIProviderEntity>> AIProviderQuery::suggestedEntities(const IntentModelServices &services) {
    std::vector<AIProviderEntity> withKey;
    std::vector<AIProviderEntity> without;
    for (const auto &row : AIProviderEntity::allProviders()) {
        auto key = co_await services.keyLookup(row.id);
        (key ? withKey : without).push_back(row);
    }
    if (services.includedOffered && services.includedOffered()) withKey.push_back(AIProviderEntity::included());
    withKey.insert(withKey.end(), without.begin(), without.end());
    if (services.customProviders)
        for (const auto &c : services.customProviders()) withKey.push_back(entity(c));
    co_return withKey;
}

IntentEntityDisplay AIProviderQuery::display(const AIProviderEntity &e) {
    return {e.id, e.displayName, QString(), e.iconName};
}

namespace {

using store::FetchDescriptor;
using store::Predicate;

// The live branch counted by the file, without loading a chat's messages.
qint64 liveMessageCount(store::ModelContext &context, const store::ChatThread &thread) {
    if (thread.persistentId() == 0) return thread.messages().size();
    store::FetchSpec spec;
    spec.predicate = Predicate::allOf({Predicate::equal(QStringLiteral("thread"), thread.persistentId()),
                                       Predicate::isNull(QStringLiteral("archivedBranchId"))});
    // A failed count shows as 0 and keeps the chat in the list.
    return context.fetchCount(store::ChatMessage::description(), spec).value_or(0);
}

// A null context or failed fetch gives an empty list, not an error. Chats come newest first,
// whatever the order of ids.
std::vector<ChatThreadEntity> chats(const StoreQueryServices &services, std::optional<int> limit,
                                    const std::optional<QStringList> &ids) {
    std::vector<ChatThreadEntity> out;
    if (!services.context) return out;
    FetchDescriptor<store::ChatThread> fetch;
    fetch.sortBy = {{QStringLiteral("createdAt"), false}};
    // Limits the fetched rows before duplicates are dropped, so the list can end up shorter than
    // the limit.
    fetch.fetchLimit = limit;
    if (ids) {
        std::vector<store::StoreValue> wanted;
        for (const auto &id : *ids) wanted.emplace_back(id);
        fetch.predicate = Predicate::in(QStringLiteral("id"), std::move(wanted));
    }
    auto rows = services.context->fetch(fetch);
    if (!rows) return out;
    QSet<QString> seen;
    for (const auto &t : *rows) {
        // Of rows sharing an id the first is kept, which is the newest because of the sort.
        if (seen.contains(t->id())) continue;
        seen.insert(t->id());
        out.push_back({t->id(), t->title(), liveMessageCount(*services.context, *t), services.dates.shortDate(t->createdAt())});
    }
    return out;
}

// Fetches all agents and filters by id in memory. No sort is set, so the order is whatever the
// fetch returns.
std::vector<AgentEntity> agents(const StoreQueryServices &services, const std::optional<QStringList> &ids) {
    std::vector<AgentEntity> out;
    if (!services.context) return out;
    auto rows = services.context->fetch(FetchDescriptor<store::AgentProfile>());
    if (!rows) return out;
    QSet<QString> seen;
    for (const auto &a : *rows) {
        if ((ids && !ids->contains(a->id())) || seen.contains(a->id())) continue;
        seen.insert(a->id());
        out.push_back({a->id(), a->name(), store::providerDisplayName(a->providerId(), services.context),
                       a->avatarSystemImage()});
    }
    return out;
}

}  // namespace

std::expected<std::vector<AgentEntity>, IntentError> AgentQuery::entities(const StoreQueryServices &services,
                                                                          const QStringList &ids) {
    // A refusal is returned as an error, so the caller can tell it from an empty match.
    if (auto refused = services.gate(typeName)) return std::unexpected(*refused);
    return agents(services, ids);
}

std::expected<std::vector<AgentEntity>, IntentError> AgentQuery::suggestedEntities(const StoreQueryServices &services) {
    if (auto refused = services.gate(typeName)) return std::unexpected(*refused);
    return agents(services, std::nullopt);
}

IntentEntityDisplay AgentQuery::display(const AgentEntity &e) { return {e.id, e.name, e.providerName, e.iconName}; }

std::expected<std::vector<ChatThreadEntity>, IntentError> ChatThreadQuery::entities(const StoreQueryServices &services,
                                                                                    const QStringList &ids) {
    if (auto refused = services.gate(typeName)) return std::unexpected(*refused);
    return chats(services, std::nullopt, ids);
}

std::expected<std::vector<ChatThreadEntity>, IntentError>
ChatThreadQuery::suggestedEntities(const StoreQueryServices &services) {
    if (auto refused = services.gate(typeName)) return std::unexpected(*refused);
    return chats(services, suggestionLimit, std::nullopt);
}

// The date label was already formatted when the entity was built; dates supplies just the locale
// for the count, with an empty name meaning the default locale.
QString ChatThreadQuery::subtitle(const ChatThreadEntity &e, const exports::TranscriptDates &dates) {
    const QLocale locale = dates.localeName.isEmpty() ? QLocale() : QLocale(dates.localeName);
    return text::counted(e.messageCount, QStringLiteral("message"), locale) + QStringLiteral(" \u00B7 ") + e.dateLabel;
}

IntentEntityDisplay ChatThreadQuery::display(const ChatThreadEntity &e, const exports::TranscriptDates &dates) {
    return {e.id, e.title, subtitle(e, dates), QString()};
}

}  // namespace pellix::intents
