#pragma once

#include "lock/applocksharedstate.h"
#include "store/modelcontainer.h"
#include "widgetdata/widgetdataproviders.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pellix::widgetshost {

using lock::Instant;

// A widget as the desktop lists it; the names and descriptions also name the tray rows.
struct WidgetDeclaration {
    QString kind;
    QString displayName;
    QString description;
};

struct MemoryDigestWidget {
    static const WidgetDeclaration &declaration();
};
struct StandingAgentWidget {
    static const WidgetDeclaration &declaration();
};
// The widgets in the order they are offered.
struct PellixWidgetsBundle {
    static QList<WidgetDeclaration> widgets();
};

struct MemoryDigestEntry {
    Instant date = 0;
    widgetdata::WidgetDataProviders::MemoryDigestWidgetData data;
    bool operator==(const MemoryDigestEntry &) const = default;
};
struct StandingAgentEntry {
    Instant date = 0;
    widgetdata::WidgetDataProviders::StandingAgentWidgetData data;
    bool operator==(const StandingAgentEntry &) const = default;
};

// One entry and the moment a new timeline is wanted.
template <class Entry>
struct Timeline {
    Entry entry;
    Instant refreshAfter = 0;
};

// What one request reads: a fresh container (nothing: the shared folder is unavailable), the
// lock state the controller last published (not the app-group file, which the user can edit)
// and the clock.
struct WidgetRequestServices {
    std::function<QCoro::Task<std::shared_ptr<store::ModelContainer>>()> openContainer;
    std::function<lock::AppLockSharedState()> lockState;
    std::function<Instant()> now;
};

// The earlier of one hour after now and the next lock transition.
Instant refreshTime(Instant now, std::optional<Instant> nextLockTransition);

struct MemoryDigestTimelineProvider {
    static MemoryDigestEntry placeholder(Instant now);
    static QCoro::Task<MemoryDigestEntry> snapshot(WidgetRequestServices services);
    static QCoro::Task<Timeline<MemoryDigestEntry>> timeline(WidgetRequestServices services);
};

struct StandingAgentTimelineProvider {
    static StandingAgentEntry placeholder(Instant now);
    static QCoro::Task<StandingAgentEntry> snapshot(WidgetRequestServices services);
    static QCoro::Task<Timeline<StandingAgentEntry>> timeline(WidgetRequestServices services);
};

}  // namespace pellix::widgetshost
