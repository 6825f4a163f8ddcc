/*
 * Builds the timelines of the two widgets from the store. A provider's timeline() starts a
 * snapshot, which opens a container, reads the lock state and fetches the data with it; timelineOf
 * then adds the moment at which the next timeline is wanted. The container, clock and lock state
 * all come from the services handed in with each request.
 */
#include "PellixWidgets_Mac/pellixwidgets.h"

#include "store/modelcontext.h"

#include <chrono>

namespace pellix::widgetshost {

namespace {

namespace Data = widgetdata::WidgetDataProviders;

constexpr Instant hourMs = 3'600'000;

// Opens a container for this request alone, reads the lock, fetches on the UI thread and lets
// the container go when the request ends.
template <class Entry, class Fetch>
QCoro::Task<Entry> liveEntry(WidgetRequestServices services, Fetch fetch) {
    auto container = co_await services.openContainer();
    // Without a container or context the data keeps its defaults, and the entry still gets a date.
    Entry entry;
    if (container) {
        if (auto context = container->makeContext()) {
            // Clock and lock are read after the wait for the container, so a lock that engaged
            // meanwhile is taken into account.
            const Instant now = services.now();
            const bool locked = services.lockState().isContentLocked(now);
            entry.data = fetch(**context, locked);
        }
    }
    entry.date = services.now();
    co_return entry;
}

template <class Entry>
QCoro::Task<Timeline<Entry>> timelineOf(WidgetRequestServices services, QCoro::Task<Entry> building) {
    Entry entry = co_await std::move(building);
    // Read again after the build, so that the hour counts from the finished entry.
    const Instant now = services.now();
    co_return Timeline<Entry>{std::move(entry), refreshTime(now, services.lockState().nextLockTransition(now))};
}

}  // namespace

const WidgetDeclaration &MemoryDigestWidget::declaration() {
    static const WidgetDeclaration d{QStringLiteral("MemoryDigestWidget"), QStringLiteral("Memory Digest"),
                                     QStringLiteral("Shows your most recent weekly memory digest.")};
    return d;
}

const WidgetDeclaration &StandingAgentWidget::declaration() {
    static const WidgetDeclaration d{QStringLiteral("StandingAgentWidget"), QStringLiteral("Standing Agent"),
                                     QStringLiteral("Shows your most recently completed Standing Agent run.")};
    return d;
}

QList<WidgetDeclaration> PellixWidgetsBundle::widgets() {
    return {MemoryDigestWidget::declaration(), StandingAgentWidget::declaration()};
}

Instant refreshTime(Instant now, std::optional<Instant> nextLockTransition) {
    const Instant hourMark = now + hourMs;
    // With now at 0, a transition at 1,200,000 ms wins over the hour mark of 3,600,000, one at
    // 5,400,000 does not, and without a transition the hour mark stands.
    return nextLockTransition && *nextLockTransition < hourMark ? *nextLockTransition : hourMark;
}

// Made from fixed text, without opening the store or asking for the lock state.
MemoryDigestEntry MemoryDigestTimelineProvider::placeholder(Instant now) {
    return {now, {QStringLiteral("Your weekly digest will appear here."), std::nullopt, false}};
}

QCoro::Task<MemoryDigestEntry> MemoryDigestTimelineProvider::snapshot(WidgetRequestServices services) {
    return liveEntry<MemoryDigestEntry>(std::move(services), &Data::fetchMemoryDigestWidgetData);
}

QCoro::Task<Timeline<MemoryDigestEntry>> MemoryDigestTimelineProvider::timeline(WidgetRequestServices services) {
    // The services are copied here, because the next line moves them into timelineOf while the
    // snapshot needs its own.
    auto building = snapshot(services);
    return timelineOf<MemoryDigestEntry>(std::move(services), std::move(building));
}

StandingAgentEntry StandingAgentTimelineProvider::placeholder(Instant now) {
    return {now,
            {QStringLiteral("Morning Brief"), store::Date(std::chrono::milliseconds(now)),
             QStringLiteral("Today's summary will appear here."), false}};
}

QCoro::Task<StandingAgentEntry> StandingAgentTimelineProvider::snapshot(WidgetRequestServices services) {
    return liveEntry<StandingAgentEntry>(std::move(services), &Data::fetchStandingAgentWidgetData);
}

QCoro::Task<Timeline<StandingAgentEntry>> StandingAgentTimelineProvider::timeline(WidgetRequestServices services) {
    auto building = snapshot(services);
    return timelineOf<StandingAgentEntry>(std::move(services), std::move(building));
}

}  // namespace pellix::widgetshost
