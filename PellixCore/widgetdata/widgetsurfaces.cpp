/*
 * Turns a widget snapshot into the title row and body text to show. Both are worked out from the
 * stored snapshot on every call, and a locked one gives fixed texts even if its content fields are
 * filled.
 */
#include "widgetdata/widgetsurfaces.h"

#include <utility>

namespace pellix::widgetdata {

namespace {
const QString lockSymbol = QStringLiteral("lock.fill");
}

PelMemoryDigestWidgetContent::PelMemoryDigestWidgetContent(WidgetDataProviders::MemoryDigestWidgetData d)
    : data(std::move(d)) {}

PelWidgetLabel PelMemoryDigestWidgetContent::label() const {
    return {QStringLiteral("Memory Digest"), data.isLocked ? lockSymbol : QStringLiteral("brain")};
}

PelWidgetBody PelMemoryDigestWidgetContent::body() const {
    if (data.isLocked) return {QStringLiteral("Locked. Unlock Pellix to see your digest."), true};
    // Presence decides, not length: a summary that is set but empty is shown as content, not as
    // the placeholder.
    if (data.summary) return {*data.summary, false};
    return {QStringLiteral("No digest yet — open Pellix to generate one."), true};
}

PelStandingAgentWidgetContent::PelStandingAgentWidgetContent(WidgetDataProviders::StandingAgentWidgetData d)
    : data(std::move(d)) {}

PelWidgetLabel PelStandingAgentWidgetContent::label() const {
    if (data.isLocked) return {QStringLiteral("Standing Agent"), lockSymbol};
    // An unlocked snapshot without an agent name falls back to the same title that the locked one
    // shows.
    return {data.agentName.value_or(QStringLiteral("Standing Agent")), QStringLiteral("clock.badge")};
}

PelWidgetBody PelStandingAgentWidgetContent::body() const {
    if (data.isLocked) return {QStringLiteral("Locked. Unlock Pellix to see the latest run."), true};
    if (data.latestMessageSnippet) return {*data.latestMessageSnippet, false};
    return {QStringLiteral("No Standing Agents configured."), true};
}

}  // namespace pellix::widgetdata
