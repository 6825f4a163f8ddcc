/*
 * Reads from a store context what the widgets show: the newest memory summary, and the standing
 * agent that ran last with the newest message of its thread. Both fetch functions look at the
 * content lock before any query, so a locked widget gets the flag and no stored text. A failed
 * fetch and an empty one end in the same default result, so a caller cannot tell them apart.
 */
#include "widgetdata/widgetdataproviders.h"

#include "store/chatmessage.h"
#include "store/chatthread.h"
#include "store/memoryentry.h"
#include "store/modelcontext.h"
#include "store/standingagent.h"

namespace pellix::widgetdata::WidgetDataProviders {

using store::FetchDescriptor;
using store::Predicate;

MemoryDigestWidgetData fetchMemoryDigestWidgetData(store::ModelContext &context, bool contentLocked) {
    if (contentLocked) return {std::nullopt, std::nullopt, true};
    FetchDescriptor<store::MemoryEntry> fetch(Predicate::equal(QStringLiteral("category"), QStringLiteral("summary")),
                                              {{QStringLiteral("createdAt"), false}});
    fetch.fetchLimit = 1;
    const auto rows = context.fetch(fetch);
    if (!rows || rows->empty()) return {};
    const auto &entry = rows->front();
    // An entry without a summary of its own is shown by its full content.
    return {entry->summary().value_or(entry->content()), entry->createdAt(), false};
}

namespace {

// Takes two fetches, since messages refer to their thread by its persistent key and not by the id
// given here. Messages with an archivedBranchId are left out.
std::optional<QString> newestLiveMessage(store::ModelContext &context, const QString &threadId) {
    const auto threads = context.fetch(FetchDescriptor<store::ChatThread>(Predicate::equal(QStringLiteral("id"), threadId)));
    if (!threads || threads->empty()) return std::nullopt;
    const qint64 pk = threads->front()->persistentId();
    // A key of 0 is taken as no key, and no messages are looked up with it.
    if (pk == 0) return std::nullopt;
    // Equal times: the later in the conversation's order wins, as a stable sort's last would.
    FetchDescriptor<store::ChatMessage> fetch(
        Predicate::allOf({Predicate::equal(QStringLiteral("thread"), pk), Predicate::isNull(QStringLiteral("archivedBranchId"))}),
        {{QStringLiteral("createdAt"), false}, {QStringLiteral("threadOrder"), false}});
    fetch.fetchLimit = 1;
    const auto rows = context.fetch(fetch);
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front()->content();
}

}  // namespace

StandingAgentWidgetData fetchStandingAgentWidgetData(store::ModelContext &context, bool contentLocked) {
    if (contentLocked) return {std::nullopt, std::nullopt, std::nullopt, true};
    // An agent that has not run yet has no lastRunAt and is left out.
    FetchDescriptor<store::StandingAgent> fetch(Predicate::isNotNull(QStringLiteral("lastRunAt")),
                                                {{QStringLiteral("lastRunAt"), false}});
    fetch.fetchLimit = 1;
    const auto rows = context.fetch(fetch);
    if (!rows || rows->empty()) return {};
    const auto &agent = rows->front();
    std::optional<QString> snippet;
    // Without a target thread or a live message the snippet stays empty, but the name and time are
    // still returned.
    if (const auto target = agent->targetThreadId()) snippet = newestLiveMessage(context, *target);
    return {agent->name(), agent->lastRunAt(), snippet, false};
}

}  // namespace pellix::widgetdata::WidgetDataProviders
