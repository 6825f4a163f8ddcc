#pragma once

#include "store/storevalue.h"

#include <QString>

#include <optional>

namespace pellix::store {
class ModelContext;
}

namespace pellix::widgetdata {

// The two read-only snapshots the widgets show, each with the app lock already applied.
namespace WidgetDataProviders {

struct MemoryDigestWidgetData {
    std::optional<QString> summary;
    std::optional<store::Date> generatedAt;
    bool isLocked = false;
    bool operator==(const MemoryDigestWidgetData &) const = default;
};

struct StandingAgentWidgetData {
    std::optional<QString> agentName;
    std::optional<store::Date> lastRunAt;
    std::optional<QString> latestMessageSnippet;
    bool isLocked = false;
    bool operator==(const StandingAgentWidgetData &) const = default;
};

// The newest memory entry of category "summary". Locked: the locked snapshot, the store untouched.
// A failed fetch counts as nothing found. UI thread, on a context of its own container.
MemoryDigestWidgetData fetchMemoryDigestWidgetData(store::ModelContext &context, bool contentLocked);
// The standing agent that ran last and the newest message of its target conversation's live
// branch, read as one row (the conversation grows with every run).
StandingAgentWidgetData fetchStandingAgentWidgetData(store::ModelContext &context, bool contentLocked);

}  // namespace WidgetDataProviders

}  // namespace pellix::widgetdata
